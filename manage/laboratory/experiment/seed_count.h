// The check made before an experiment is replaced: would seeding the deployed scenario fit the
// caller's tier? Counted exactly as seeding counts (seed::RequestedTotal), so a check that
// passes here is never refused by the seeding for its size.
//
//   OT_RETURN_IF_ERROR(labexperiment::CheckSeedCount(scenario.ContentRoot(), labexperiment::Spec{}, actor));
//   // only now delete the old experiment and seed the new one
//
// Reads and compiles the scenario folder's one scenario file (with its seed files unless the
// spec says otherwise); changes nothing. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"
#include "data/models/actor.h"
#include "manage/laboratory/experiment/create.h"

namespace ot::model {
struct Config;
}  // namespace ot::model

namespace ot::labexperiment {

// A machine's count when neither the row nor the scenario gives one.
inline constexpr int64_t kDefaultSeedCount = 100;

// The entities a seeding of the compiled scenario with the seed count `seed_count` (0: none
// asked) creates: that count per machine, else the machine's spawn seed count, else 100, plus
// every seed file's rows.
int64_t SeedsOf(const model::Config& config, int64_t seed_count);

// The entities a seeding of the scenario folder with `spec` creates: the spec's count per
// machine, else the machine's spawn seed count, else 100, plus every seed file's rows. A text
// that does not compile gives the ValidationError seeding would give.
Result<int64_t> SeedTotal(const std::string& scenario_dir, const Spec& spec);

// SeedTotal against the limit of the actor's tier (0: none). Over it: the seeding's own
// ErrSeedLimitExceeded, "seed count exceeds tier limit: %d entities requested, limit is %d".
Status CheckSeedCount(const std::string& scenario_dir, const Spec& spec, const models::Actor& actor);

}  // namespace ot::labexperiment
