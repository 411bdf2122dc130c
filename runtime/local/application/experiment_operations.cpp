// The experiment group: runs, their status and the experiment's queries.
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/jsonrecord/parse.h"
#include "base/jsonrecord/record.h"
#include "endpoints/api/apicore/broker.h"
#include "endpoints/api/codegen/openapi.h"
#include "endpoints/api/dataset/analytics.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/registry/registry.h"
#include "manage/laboratory/scenario/scenario.h"
#include "runtime/local/application/experiment_run.h"
#include "runtime/local/application/payload.h"
#include "runtime/local/store/store.h"

namespace ot::application {
namespace {

// The default Limit of 0 asks for no particular number of rows: the experiment answers 0 or a
// negative limit with at most 1000 rows, and cuts 50000 down to 10000.
struct QueryInput {
  std::string SQL{};
  int64_t Limit = 0;
};

}  // namespace
}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::QueryInput> {
  static constexpr std::string_view kName = "application.queryInput";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("sql", &ot::application::QueryInput::SQL),
                                             jsonrecord::Field("limit", &ot::application::QueryInput::Limit)};
};

namespace ot::application {
namespace {

// Where the scenario's open stands, as the stream's first event tells it.
Result<canonjson::Value> Observe(const Scope& scope, const Resolved& resolved) {
  // The local shared_ptr keeps the registry alive until the event is built, whatever happens to
  // the lab meanwhile.
  std::shared_ptr<registry::Registry> reg = scope.lab.Laboratory();
  if (reg == nullptr || resolved.Objects.Scenario == nullptr) return Fail(Error::From(models::ErrNoScenario));
  const models::ScenarioID& id = resolved.Objects.Scenario->ID();
  // back() takes the latest of the open's events and needs at least one to be there. The type is
  // then overwritten before marshalling, so the reader sees a stream-open that carries the current
  // stage.
  apicore::SSEEvent event = apicore::OpenEvents(reg->OpenProgressOf(id), id).back();
  event.Type = "stream-open";
  OT_ASSIGN_OR_RETURN(std::string json, jsonrecord::Marshal(event));
  // Writing the record and parsing it again turns a typed record into the generic value a handler
  // returns, with the record's own member names and omissions applied.
  return jsonrecord::Parse(json);
}

// Two kinds of trouble are kept apart: an error Result from RefreshModel fails the operation,
// while a non-empty overlay text means the model was refreshed and is reported in a successful
// answer. With neither, the answer is {}.
Result<canonjson::Value> RefreshSemanticModel(const Scope& scope, const Resolved& resolved) {
  if (resolved.Objects.Scenario == nullptr) return Fail(Error::From(models::ErrNoScenario));
  OT_ASSIGN_OR_RETURN(std::string overlay_error, datasetapi::RefreshModel(scope.ctx, *resolved.Objects.Scenario));
  canonjson::Value out{canonjson::Value::Object{}};
  if (!overlay_error.empty()) std::get<canonjson::Value::Object>(out.V)["overlay_error"] = std::move(overlay_error);
  return out;
}

// Experiment is dereferenced without a check here and in the two functions below;
// ExperimentOperation tests it before calling any of them.
Result<canonjson::Value> Query(const Scope& scope, const Resolved& resolved, std::string_view payload) {
  QueryInput input;
  OT_RETURN_IF_ERROR(DecodeCommandPayload(payload, input));
  // The experiment clamps the limit and runs the statement confined to its dataset, read-only.
  auto [rows, err] = resolved.Objects.Experiment->QueryDataset(scope.ctx, resolved.Actor, input.SQL, input.Limit);
  if (err) return Fail(*err);
  OT_ASSIGN_OR_RETURN(std::string json, jsonrecord::Marshal(rows));
  return jsonrecord::Parse(json);
}

Result<canonjson::Value> Vocabulary(const Resolved& resolved) {
  OT_ASSIGN_OR_RETURN(ostrel::Vocabulary vocabulary, resolved.Objects.Experiment->Vocabulary(resolved.Actor, "text"));
  // The whole vocabulary travels as one JSON string, not as an object or a list.
  return canonjson::Value(std::move(vocabulary.Data));
}

Result<canonjson::Value> OpenAPI(const Resolved& resolved) {
  labexperiment::LabExperiment& experiment = *resolved.Objects.Experiment;
  OT_ASSIGN_OR_RETURN(ostrel::ScenarioModel view, experiment.Model(resolved.Actor, projection::ModelFormAuthored));
  // The document needs the run's configuration as well as the model, so an experiment whose
  // runtime cannot be had fails here. The facade stays in a local because the address of its
  // Config() is passed on below.
  OT_ASSIGN_OR_RETURN(labexperiment::LabExperiment::Facade run, experiment.Runtime());
  const codegen::OASDoc doc = codegen::BuildOpenAPISpec(resolved.ScenarioRESTPath, view.Name, "", view, &run->Config());
  OT_ASSIGN_OR_RETURN(std::string json, codegen::EncodeJSON(doc));
  return jsonrecord::Parse(json);
}

}  // namespace

// An empty optional means the name is not one of this group's, which differs from an operation
// that ran and failed. The payload is left unnamed because none of these four reads it.
Handled ScenarioExperimentOperation(const Scope& scope, const Resolved& resolved, std::string_view operation,
                                    std::string_view) {
  if (operation == "run.start") return StartRun(scope, resolved);
  if (operation == "run.current") return CurrentRun(scope, resolved);
  if (operation == "scenario.observe") return Observe(scope, resolved);
  if (operation == "dataset.metrics.refresh") return RefreshSemanticModel(scope, resolved);
  return std::nullopt;
}

Handled ExperimentOperation(const Scope& scope, const Resolved& resolved, std::string_view operation,
                            std::string_view payload) {
  // Without an experiment even this group's own names go unanswered, so a request such as query is
  // turned down by the caller and not here.
  if (resolved.Objects.Experiment == nullptr) return std::nullopt;
  if (operation == "query") return Query(scope, resolved, payload);
  if (operation == "run.status") {
    // The status is observed on the live experiment at each call, which is what makes polling it
    // useful.
    return jsonrecord::Parse(localstore::ToJSON(localstore::Observe(*resolved.Objects.Experiment)));
  }
  if (operation == "run.vocabulary") return Vocabulary(resolved);
  if (operation == "experiment.openapi") return OpenAPI(resolved);
  return std::nullopt;
}

}  // namespace ot::application
