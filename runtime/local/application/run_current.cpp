// "run.current": the scenario's experiment as the page shows it.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/files/read_file.h"
#include "base/timetext/time.h"
#include "base/jsonrecord/parse.h"
#include "core/engine/compile/compile.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/scenario/scenario.h"
#include "runtime/local/application/experiment_run.h"
#include "runtime/local/application/facade.h"
#include "runtime/local/application/rows.h"
#include "runtime/local/store/store.h"

namespace ot::application {
namespace {

// Rounds down rather than toward zero so the remainder is never negative: a quarter second before
// the epoch becomes second -1 plus 750 ms, not second 0 minus 250 ms.
std::string TimeText(models::Time t) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return timetext::FormatRFC3339Nano(timetext::TimePoint{.Seconds = seconds, .Nanos = t - seconds});
}

// Gathers the page's view of one experiment from its config file, its authored model and its
// observed state. A failure to read or encode any of these fails the whole snapshot; a config that
// does not compile does not.
Result<canonjson::Value> SnapshotOf(labexperiment::LabExperiment& experiment, const models::Actor& actor) {
  const std::string config_path = experiment.ConfigPath();
  OT_ASSIGN_OR_RETURN(std::string source, files::ReadRegularFile(config_path));
  OT_ASSIGN_OR_RETURN(ostrel::ScenarioModel view, experiment.Model(actor, projection::ModelFormAuthored));
  OT_ASSIGN_OR_RETURN(canonjson::Value model, jsonrecord::Parse(projection::ToJSON(view)));

  // A frozen config that no longer compiles still shows, with no machines and no default turns.
  const size_t slash = config_path.find_last_of('/');
  // Directory handed to the compiler along with the text: "/a/b/c.yaml" gives "/a/b", and a bare
  // file name gives ".".
  const std::string dir = slash == std::string::npos ? "." : config_path.substr(0, slash);
  // Compiles the text already read instead of opening the file again, so the settings and the
  // source shown come from the same bytes.
  compile::CompileResult compiled =
      compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(source, dir)});
  // Named so that the reference below can bind to it without a copy; both this and the compile
  // result must live as long as cfg is used.
  const model::Config empty;
  const model::Config& cfg = (compiled.HasError || compiled.Config == nullptr) ? empty : *compiled.Config;

  // The current turn sets a floor for the turns offered below: a default of 50 with the experiment
  // at turn 80 gives 80, while at turn 20 it stays 50.
  const labexperiment::Info info = labexperiment::View(experiment);
  OT_ASSIGN_OR_RETURN(canonjson::Value state, jsonrecord::Parse(localstore::ToJSON(localstore::Observe(experiment))));
  // The run settings the page starts from: turns, seed count and each machine's table name.
  OT_ASSIGN_OR_RETURN(canonjson::Value settings,
                      ValueOf(SettingsOf(cfg, std::max(cfg.DefaultTurns, info.CurrentTurn), info.SeedCount)));
  return canonjson::Value(canonjson::Value::Object{
      {"identity", canonjson::Value(canonjson::Value::Object{{"scenarioId", canonjson::Value(info.ScenarioID)},
                                                       {"experimentId", canonjson::Value(info.ID)}})},
      {"state", std::move(state)},
      {"source", canonjson::Value(std::move(source))},
      {"model", std::move(model)},
      {"settings", std::move(settings)},
      {"createdAt", canonjson::Value(TimeText(info.CreatedAt))}});
}

}  // namespace

// Looks the experiment up twice: first through the scenario, to learn whether there is one and
// that it is not still being created, then as a target of its own, to get its live object and an
// actor built for it.
Result<canonjson::Value> CurrentRun(const Scope& scope, const Resolved& resolved) {
  const std::shared_ptr<labscenario::Scenario>& scenario = resolved.Objects.Scenario;
  if (scenario == nullptr) return Fail(Error::From(models::ErrNoScenario));
  OT_ASSIGN_OR_RETURN(registry::LabExperimentPtr existing, OpenedExperiment(scope, *scenario));
  // A scenario without an experiment is an ordinary answer, an empty value, not an error.
  if (!existing) return canonjson::Value();
  // Resolving the experiment brings it into memory when it is not.
  OT_ASSIGN_OR_RETURN(Resolved live,
                      scope.app.Objects(scope.ctx, Target{ExperimentTarget{.Scenario = scenario->ID(),
                                                                           .Experiment = existing->Record().ID}}));
  if (live.Objects.Experiment == nullptr) return Fail(Error::From(models::ErrNoExperiment));
  // Uses the actor resolved for the experiment, not the caller's, which was built for the target
  // of the request. The local result keeps hold of the experiment until the snapshot is done.
  return SnapshotOf(*live.Objects.Experiment, live.Actor);
}

}  // namespace ot::application
