/*
 * Compiles the deployed scenario, counts what seeding it would create and holds that total against
 * the tier's limit.
 */
#include "manage/laboratory/experiment/seed_count.h"

#include "base/printfmt/printfmt.h"
#include "core/engine/seed/seed.h"
#include "core/ostrel/ostrel.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::labexperiment {

int64_t SeedsOf(const model::Config& config, int64_t seed_count) {
  return seed::RequestedTotal(config, ostrel::NewSeedCount(seed_count), kDefaultSeedCount);
}

Result<int64_t> SeedTotal(const std::string& scenario_dir, const Spec& spec) {
  OT_ASSIGN_OR_RETURN(auto deployed, LabExperiment::deployedConfig(scenario_dir, spec.NoSeedFiles));
  return SeedsOf(*deployed.Config, spec.SeedCount);
}

Status CheckSeedCount(const std::string& scenario_dir, const Spec& spec, const models::Actor& actor) {
  OT_ASSIGN_OR_RETURN(int64_t total, SeedTotal(scenario_dir, spec));
  const int64_t limit = actor.Principal().Tier().MaxSeedCount();
  // The whole total is compared, not the count per machine: 500 seeded by count plus 51 file rows
  // make 551, refused at a limit of 550, while exactly 550 passes.
  if (limit > 0 && total > limit) {
    return printfmt::Errorf("%w: %d entities requested, limit is %d", Error::From(seed::ErrSeedLimitExceeded), total,
                         limit);
  }
  return {};
}

}  // namespace ot::labexperiment
