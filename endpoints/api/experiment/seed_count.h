// Whether a seed request fits the caller's tier, checked before an existing experiment is
// replaced: the replacement deletes the old experiment first, so a seed refused only while
// seeding would cost it and its checkpoints.
#pragma once

#include "base/errors/error.h"
#include "data/models/actor.h"
#include "manage/laboratory/experiment/create.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::experimentapi {

// Callers without write permission seed nothing (their settings are ignored). Otherwise a seed
// count above the tier's largest seed fails as seeding fails: "seed count exceeds tier limit:
// %d entities requested, limit is %d".
Status SeedCountWithinTier(const labscenario::Scenario& scenario, const labexperiment::Spec& spec,
                           const models::Actor& actor);

}  // namespace ot::experimentapi
