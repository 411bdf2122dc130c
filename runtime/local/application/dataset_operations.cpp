// The lab group's dataset names and the dataset group: the operator's datasets, pages of an
// experiment's instances and events, its projections, and the dispatch to the exports.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"
#include "core/experiment/event_pages.h"
#include "data/models/errors.h"
#include "data/models/slug.h"
#include "endpoints/api/dataset/handlers.h"
#include "endpoints/api/experiment/records.h"
#include "features/animation/experiment_projection.h"
#include "manage/laboratory/access/targets.h"
#include "manage/laboratory/registry/registry.h"
#include "runtime/local/application/dataset_exports.h"
#include "runtime/local/application/dataset_input.h"
#include "runtime/local/application/facade.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations.h"
#include "runtime/local/application/payload.h"

namespace ot::application {
namespace {

// The names of the dataset group, all of which act on the resolved experiment.
constexpr std::array<std::string_view, 7> kDatasetOperations = {
    "dataset.instances",       "dataset.events",          "dataset.projection",       "dataset.metrics",
    "dataset.download.entity", "dataset.download.events", "dataset.download.database"};

// Tells the group's own names from foreign ones, so that DatasetOperation can decline a name
// before it looks for an experiment.
bool IsDatasetOperation(std::string_view operation) {
  return std::find(kDatasetOperations.begin(), kDatasetOperations.end(), operation) != kDatasetOperations.end();
}

// Every dataset of a scenario the operator may read in the local lab, with its file's path.
Result<canonjson::Value> ListDatasets(const Scope& scope) {
  OT_ASSIGN_OR_RETURN(std::shared_ptr<registry::Registry> reg, RegistryOf(scope));
  OT_ASSIGN_OR_RETURN(models::Actor actor, LocalActor(scope, *reg));
  OT_ASSIGN_OR_RETURN(std::vector<registry::Registry::ScenarioDataset> listed, reg->ListDatasets(scope.ctx, actor));
  canonjson::Value::Array rows;
  rows.reserve(listed.size());
  // The reference is not const because the scenario and the path are moved out of each entry. The
  // path is copied into the row first and moved only at the emplace below; swapping the two would
  // leave the row without it.
  for (registry::Registry::ScenarioDataset& d : listed) {
    const datasetapi::DatasetRow row =
        datasetapi::DatasetRowFor(datasetapi::DatasetEntry{.Scenario = std::move(d.Scenario),
                                                           .ExperimentID = d.ExperimentID,
                                                           .Path = d.File.Path,
                                                           .Modified = d.File.Modified});
    OT_ASSIGN_OR_RETURN(canonjson::Value value, ReplyOf(jsonrecord::Marshal(row)));
    // The path joins the row after marshalling, as a further member of the parsed object. std::get
    // throws unless the row parsed as an object.
    std::get<canonjson::Value::Object>(value.V).emplace("path", std::move(d.File.Path));
    rows.push_back(std::move(value));
  }
  return canonjson::Value(std::move(rows));
}

// The scenario id of an identity, refused with the id parser's own words.
Result<models::ScenarioID> IdentityScenario(std::string_view text) {
  Result<models::ScenarioID> id = models::ParseScenarioID(text);
  // Recasting the parser's error as a fault fixes the code as invalid-request and keeps the
  // parser's message as the whole text.
  if (!id.ok()) return Fail(NewFault(kInvalidRequest, id.error().message()));
  // A zero UUID can parse, so it needs a check of its own. Value() is called only for the wording
  // of its refusal, and "zero UUID" is used if it gives none.
  if (id->IsZero()) {
    Result<std::string> zero = id->Value();
    return Fail(NewFault(kInvalidRequest, zero.ok() ? "zero UUID" : zero.error().message()));
  }
  return id;
}

// Only the scenario id is used; an experiment id in the identity does not change which database is
// sent.
Result<canonjson::Value> DownloadScenarioDatabase(const Scope& scope, const Address& identity) {
  OT_ASSIGN_OR_RETURN(models::ScenarioID id, IdentityScenario(identity.ScenarioID));
  OT_ASSIGN_OR_RETURN(Resolved resolved, scope.app.Objects(scope.ctx, Target{ScenarioByID{id}}));
  // The lookup can succeed without a scenario, so the pointer is checked before it is dereferenced
  // below.
  if (!resolved.Objects.Scenario) return Fail(Error::From(models::ErrNotFound));
  return DatabaseDownload(scope.ctx, *resolved.Objects.Scenario);
}

// Filters are decoded before the machine is resolved, so bad filters are reported ahead of an
// unknown machine. The resolved name, not the request's spelling, labels the page.
Result<canonjson::Value> Instances(labexperiment::LabExperiment& experiment, const models::Actor& actor,
                                const DatasetInput& in) {
  OT_ASSIGN_OR_RETURN(ostrel::InstanceFilters filters, InstanceFiltersOf(in));
  OT_ASSIGN_OR_RETURN(std::string machine, MachineOf(experiment, in.Machine));
  OT_ASSIGN_OR_RETURN(ostrel::InstancePage page,
                      experiment.ReadInstances(actor, machine, in.From, in.Limit, filters, !in.ExcludeSystemColumns));
  return ReplyOf(experimentapi::instanceListJSON(machine, page));
}

Result<canonjson::Value> Events(labexperiment::LabExperiment& experiment, const models::Actor& actor,
                             const DatasetInput& in) {
  OT_ASSIGN_OR_RETURN(ostrel::EventFilters filters, EventFiltersOf(in));
  Result<ostrel::EventOrder> order = experiment::ParseEventOrder(in.Order);
  // The parser's error turns into a fault so that a bad order counts as the request's mistake.
  if (!order.ok()) return Fail(NewFault(kInvalidRequest, order.error().message()));
  OT_ASSIGN_OR_RETURN(ostrel::EventPage page, experiment.ReadEvents(actor, in.From, in.Limit, *order, filters));
  return ReplyOf(experimentapi::eventsJSON(page));
}

// The spec is decoded before Browse opens the data, so a malformed one costs no read. After that
// either Browse or the projection can fail, and both errors end up in `read`.
Result<canonjson::Value> Projection(labexperiment::LabExperiment& experiment, const models::Actor& actor,
                                 const DatasetInput& in) {
  Result<animation::Projection> projection = animation::DecodeProjection(in.Spec.String());
  if (!projection.ok()) return Fail(NewFault(kInvalidRequest, projection.error().message()));
  // A starting value that survives only if Browse reports success without calling the function.
  Result<animation::Result> result = Fail("projection: no answer");
  Status read = experiment.Browse(actor, [&](const labexperiment::LabExperiment::Facade& run) -> Status {
    // The function returns success even when the projection failed, which keeps that failure in
    // `result` and apart from errors of Browse itself.
    result = animation::ProjectExperiment(*run, *projection);
    return {};
  });
  // Browse's own error comes first; the projection's counts only when the read went well.
  if (read.ok() && !result.ok()) read = result.error();
  if (!read.ok()) {
    // A spec can decode and still be refused when it is run. That too is the request's fault,
    // while other errors pass on unchanged.
    if (Is(read.error(), animation::ErrInvalidProjectionSpec)) {
      return Fail(NewFault(kInvalidRequest, read.error().message()));
    }
    return Fail(read.error());
  }
  return ReplyOf(animation::EncodeResult(*result));
}

}  // namespace

// These two names need no resolved experiment, unlike the group below. For other names the empty
// result means "not handled", which differs from an error.
Handled LabDatasetOperation(const Scope& scope, const Address& identity, std::string_view operation, std::string_view) {
  if (operation == "dataset.list") return ListDatasets(scope);
  if (operation == "dataset.download") return DownloadScenarioDatabase(scope, identity);
  return std::nullopt;
}

Handled DatasetOperation(const Scope&, const Resolved& resolved, std::string_view operation, std::string_view payload) {
  DatasetInput in;
  // Decoding comes before the name check, so a payload that does not decode fails even for a name
  // outside this group.
  if (Status decoded = DecodeCommandPayload(payload, in); !decoded.ok()) return Fail(decoded.error());
  if (!IsDatasetOperation(operation)) return std::nullopt;
  const registry::LabObjects& objects = resolved.Objects;
  // The code below and the exports dereference both pointers without checking again, so they rely
  // on this line.
  if (!objects.Scenario || !objects.Experiment) return Fail(NewFault(kInternal, "the Actor has no experiment"));
  labexperiment::LabExperiment& experiment = *objects.Experiment;
  if (operation == "dataset.instances") return Instances(experiment, resolved.Actor, in);
  if (operation == "dataset.events") return Events(experiment, resolved.Actor, in);
  if (operation == "dataset.projection") return Projection(experiment, resolved.Actor, in);
  // The three names above leave four of the seven, and ExportDataset has a branch for each. A name
  // added to kDatasetOperations needs a branch here or there, or it ends as not handled.
  return ExportDataset(operation, resolved, in);
}

}  // namespace ot::application
