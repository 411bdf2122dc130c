#include "endpoints/api/experiment/seed_count.h"

#include "base/gofmt/gofmt.h"
#include "core/ostrel/ostrel.h"

namespace ot::experimentapi {

Status SeedCountWithinTier(const labscenario::Scenario& scenario, const labexperiment::Spec& spec,
                           const models::Actor& actor) {
  if (!scenario.Permissions().Write || spec.SeedCount <= 0) return {};
  const int64_t limit = actor.Principal().Tier().MaxSeedCount();
  // Every machine seeded by count gets at least this many entities, so a count above the limit
  // can never seed.
  if (limit <= 0 || spec.SeedCount <= limit) return {};
  return gofmt::Errorf("%w: %d entities requested, limit is %d", Error::From(ostrel::ErrSeedLimitExceeded),
                       spec.SeedCount, limit);
}

}  // namespace ot::experimentapi
