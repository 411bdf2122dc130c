// "run.start": the first run of a scenario or a re-run of its experiment.
#include <memory>
#include <string>
#include <utility>

#include "base/jsonrecord/parse.h"
#include "base/log/log.h"
#include "core/engine/compile/compile.h"
#include "core/ostrel/ostrel.h"
#include "manage/laboratory/access/targets.h"
#include "manage/laboratory/experiment/errors.h"
#include "manage/laboratory/scenario/scenario.h"
#include "manage/procedure/procedure.h"
#include "runtime/local/application/experiment_run.h"
#include "runtime/local/application/facade.h"

namespace ot::application {

canonjson::Value IssuesValue(const issue::IssueList& issues) {
  canonjson::Value::Array out;
  for (const issue::ValidationIssue& one : issues) {
    // Issue texts quote the author's file, which need not be valid UTF-8.
    std::string text = issue::ToJSON(one).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Result<canonjson::Value> parsed = jsonrecord::Parse(text);
    out.push_back(parsed.ok() ? std::move(*parsed) : canonjson::Value());
  }
  return canonjson::Value(std::move(out));
}

namespace {

canonjson::Value Accepted(std::string_view status, const Address& identity, std::string error = {},
                       const issue::IssueList* diagnostics = nullptr) {
  canonjson::Value::Object out{
      {"status", canonjson::Value(std::string(status))},
      {"identity", canonjson::Value(canonjson::Value::Object{{"scenarioId", canonjson::Value(identity.ScenarioID)},
                                                       {"experimentId", canonjson::Value(identity.ExperimentID)}})}};
  if (!error.empty()) out.emplace("error", canonjson::Value(std::move(error)));
  if (diagnostics != nullptr && !diagnostics->empty()) out.emplace("diagnostics", IssuesValue(*diagnostics));
  return canonjson::Value(std::move(out));
}

// The reply for an error that is a refusal rather than a failure; nothing for any other. A run
// already going names the experiment it is going on.
std::optional<canonjson::Value> Refused(const Error& err, const Address& running = {}) {
  if (const auto* invalid = As<labscenario::ValidationError>(err)) {
    return Accepted("failed", {}, err.message(), &invalid->Issues);
  }
  if (const auto* invalid = As<labexperiment::ValidationError>(err)) {
    return Accepted("failed", {}, err.message(), &invalid->Issues);
  }
  if (Is(err, ostrel::ErrRunInProgress)) return Accepted("already-running", running);
  return std::nullopt;
}

// The run input of a first run: the config compiled, its issues refusing it when one is an
// error.
Result<procedure::RunInput> FirstRun(const labscenario::Scenario& scenario) {
  OT_ASSIGN_OR_RETURN(std::string config, scenario.ConfigPath());
  compile::CompileResult compiled = compile::Compile(compile::FileSource{.Path = config});
  if (compiled.HasError || compiled.Config == nullptr) {
    return Fail(labscenario::MakeValidationError(std::move(compiled.Issues), compiled.Config));
  }
  return procedure::RunInput(procedure::Start{.Turns = compiled.Config->DefaultTurns, .SeedCount = 0});
}

// Waits for the first run to end and checkpoints it unless it failed.
void CheckpointFirstRun(labexperiment::LabExperiment& experiment, const models::Actor& actor) {
  if (std::shared_ptr<sync::Signal> done = experiment.Done()) done->Wait();
  if (experiment.Err()) return;
  if (Result<ostrel::PersistOutcome> saved = experiment.Persist(actor); !saved.ok()) {
    log::Default().Error("checkpointing the first run",
                         {{"experiment_id", experiment.Record().ID.String()}, {"error", saved.error()}});
  }
}

}  // namespace

Result<canonjson::Value> StartRun(const Scope& scope, const Resolved& resolved) {
  std::shared_ptr<registry::Registry> reg = scope.lab.Laboratory();
  const std::shared_ptr<labscenario::Scenario>& scenario = resolved.Objects.Scenario;
  if (reg == nullptr || scenario == nullptr) return Fail(Error::From(models::ErrNoScenario));

  OT_ASSIGN_OR_RETURN(registry::LabExperimentPtr existing, OpenedExperiment(scope, *scenario));
  models::Actor actor = resolved.Actor;
  procedure::RunInput input;
  if (existing) {
    Result<models::Actor> rerun = reg->CreateActor(
        scope.ctx, models::ByActor{resolved.Actor},
        access::ExperimentRecordTarget{.ScenarioID = scenario->ID(), .ExperimentID = existing->Record().ID});
    if (!rerun.ok()) return Fail(rerun.error());
    actor = std::move(*rerun);
    input = procedure::Refresh{};
  } else {
    Result<procedure::RunInput> first = FirstRun(*scenario);
    if (!first.ok()) {
      if (std::optional<canonjson::Value> refusal = Refused(first.error())) return std::move(*refusal);
      return Fail(first.error());
    }
    input = std::move(*first);
  }

  procedure::Ran ran = procedure::RunExperiment(scope.ctx, reg, actor, input);
  if (!ran.ok()) {
    registry::LabExperimentPtr going = ran.Experiment ? ran.Experiment : existing;
    const Address running{.ScenarioID = resolved.ScenarioID, .ExperimentID = going ? going->Record().ID.String() : ""};
    if (std::optional<canonjson::Value> refusal = Refused(*ran.Err, running)) return std::move(*refusal);
    return Fail(*ran.Err);
  }
  if (std::holds_alternative<procedure::Start>(input)) {
    // The task owns the registry and the experiment it writes, so neither goes while it runs.
    Status started = scope.app.Go("checkpointing the first run", [reg, experiment = ran.Experiment, actor = ran.Actor] {
      CheckpointFirstRun(*experiment, actor);
    });
    if (!started.ok()) {
      log::Default().Error("checkpointing the first run",
                           {{"experiment_id", ran.Experiment->Record().ID.String()}, {"error", started.error()}});
    }
  }
  return Accepted("accepted",
                  Address{.ScenarioID = resolved.ScenarioID, .ExperimentID = ran.Experiment->Record().ID.String()});
}

}  // namespace ot::application
