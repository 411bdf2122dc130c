// The runs of the experiment group: "run.start" and "run.current", and the issue list as the
// replies carry it.
#pragma once

#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "core/engine/issue/validation_issue.h"
#include "manage/laboratory/registry/registry.h"
#include "manage/laboratory/scenario/scenario.h"
#include "runtime/local/application/operations.h"

namespace ot::application {

// Starts the scenario's run: a first run compiles the config, seeds the experiment and starts
// its default turns, and a task of the facade checkpoints it once it ends without error; a
// re-run resets the experiment to the scenario's current config and runs it again. A config
// that does not compile or a run already going is a reply ("failed", "already-running" with
// the identity of the experiment the run goes on), not an error.
Result<canonjson::Value> StartRun(const Scope& scope, const Resolved& resolved);

// The scenario's experiment as the page shows it: frozen source, authored model, run state and
// settings; null when the scenario has no experiment.
Result<canonjson::Value> CurrentRun(const Scope& scope, const Resolved& resolved);

// The scenario's default experiment once the scenario's open is over, which for a published
// scenario includes readying that experiment (made, and its run started): a request never finds
// it half made. Null when there is none; an experiment another request is still creating is
// ErrExperimentNotReady.
Result<registry::LabExperimentPtr> OpenedExperiment(const Scope& scope, const labscenario::Scenario& scenario);

// The issues in their JSON form; a text that is not valid UTF-8 gets replacement characters.
canonjson::Value IssuesValue(const issue::IssueList& issues);

}  // namespace ot::application
