// The preview run: after a scenario is saved, created or copied, its experiment is replaced by
// a freshly seeded one that runs its default turns in the background.
//
//   scenario::PreviewLab lab{.DeleteExperiment = ..., .Runs = runs, .Logger = &log::Default()};
//   Result<bool> started = scenario::RunPreview(lab, live_scenario, actor);
//   // true: a run started; false: nothing done (no write, or a run already in progress)
//
// What can refuse is checked before anything is deleted: the new text compiles and its seed
// count fits the actor's tier; a refused preview keeps the old experiment, its dataset and its
// checkpoints. One preview of a scenario is set up at a time (a second meanwhile answers false).
// All laboratory calls use a background context, so a client that leaves does not stop it.
//
// The background task holds the lab experiment and a copy of the actor, catches every
// exception, and ends the tracked run exactly once, so a deletion or shutdown waiting for
// the scenario's runs never hangs. The `Runs` table and the logger must outlive the task (the
// task holds `Runs`; the logger is the process's or the owner's, kept until Runs drains).
#pragma once

#include <functional>
#include <memory>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/log/log.h"
#include "data/models/actor.h"
#include "endpoints/api/scenario/runs.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::scenario {

// The registry's part of a preview.
struct PreviewLab {
  // Deletes an experiment as the registry does (its row, folder and table entry).
  std::function<Status(const Context&, const labscenario::LabExperimentPtr&)> DeleteExperiment;
  std::shared_ptr<scenario::Runs> Runs;
  log::Logger* Logger = nullptr;  // null: the process logger
};

// The turn limit of the actor's tier: 0 for none.
int64_t PreviewTurnLimit(const models::Actor& actor);

Result<bool> RunPreview(const PreviewLab& lab, labscenario::Scenario& scenario, const models::Actor& actor);

}  // namespace ot::scenario
