// The preview run: after a scenario is saved, created or copied, its experiment is replaced by
// a freshly seeded one that runs its default turns in the background.
//
//   Result<bool> started = scenario::RunPreview(*registry, live_scenario, actor);
//   // true: a run started; false: nothing done (no write, or a run already in progress)
//
// What can refuse is checked before anything is deleted: the new text compiles and its seed
// count fits the actor's tier; a refused preview keeps the old experiment, its dataset and its
// checkpoints. One preview of a scenario is set up at a time (a second meanwhile answers false).
// All laboratory calls use a background context, so a client that leaves does not stop it.
//
// The run is tracked with the registry's TrackScenarioRun, so a delete of the scenario and the
// registry's Close wait for it. The background task is the registry's: it holds the lab
// experiment and a copy of the actor, catches every exception, and ends the tracked run exactly
// once. `logger` (null: the process logger) must outlive the registry's Close.
#pragma once

#include "base/errors/error.h"
#include "base/log/log.h"
#include "data/models/actor.h"
#include "manage/laboratory/registry/registry.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::scenario {

// The turn limit of the actor's tier: 0 for none.
int64_t PreviewTurnLimit(const models::Actor& actor);

Result<bool> RunPreview(registry::Registry& lab, labscenario::Scenario& scenario, const models::Actor& actor,
                        log::Logger* logger = nullptr);

}  // namespace ot::scenario
