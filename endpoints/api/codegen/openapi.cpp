/*
 * Builds the OpenAPI document of one scenario's experiment from its model. BuildOpenAPISpec writes
 * the fixed reads, then a group of paths per entity type, then run, events and dataset, and last
 * the component schemas. Paths point at schemas by name through Ref, so the names in both halves
 * must agree; SchemaNames is computed once and used for both. Small helpers wrap schemas, answers
 * and operations into the boxed forms the encoder writes. Tags, parameters and enums keep the
 * order in which they are added.
 */
#include "endpoints/api/codegen/openapi.h"

#include <set>

#include "core/experiment/machine_names.h"
#include "endpoints/api/codegen/schemas.h"
#include "manage/laboratory/layout/layout.h"

namespace ot::codegen {
namespace {

constexpr std::string_view kJSON = "application/json";

// The literal routes under the experiment that a GET of a type's slug never reaches: the
// experiment's own reads, and those of the dataset, model and document groups.
constexpr std::string_view kLiteralGets[] = {"entities", "events", "vocabulary",   "dataset",     "db",
                                             "osi",      "model",  "openapi.json", "openapi.yaml"};

OASMediaType JSONOf(OASSchema schema) { return OASMediaType{.Schema = Box(std::move(schema))}; }

// schema is a component name, not a schema: Ref turns it into a reference, so the name must be a
// key that AddSharedSchemas or the end of BuildOpenAPISpec puts in.
OASResponse Answer(std::string description, std::string_view schema) {
  return OASResponse{.Description = std::move(description), .Content = {{std::string(kJSON), JSONOf(Ref(schema))}}};
}

OASResponse AnswerWith(std::string description, OASSchema schema) {
  return OASResponse{.Description = std::move(description),
                     .Content = {{std::string(kJSON), JSONOf(std::move(schema))}}};
}

// "default" covers the statuses not listed, so an operation names just its successes, and the 400s
// and 409s told of in the descriptions fall to the Error schema.
std::map<std::string, OASResponse> Responses(std::initializer_list<std::pair<const std::string, OASResponse>> ok) {
  std::map<std::string, OASResponse> out(ok);
  out["default"] = Answer("Error envelope.", "Error");
  return out;
}

OperationBox Op(OASOperation op) { return OperationBox{std::make_shared<const OASOperation>(std::move(op))}; }

// title is the caller's value after its fallback, so a scenario without a name shows its path in
// both places.
std::string Description(std::string_view title, std::string_view scenario_path) {
  std::string d = "REST endpoints for querying and controlling a running experiment of the \"";
  d += title;
  d += "\" scenario (at ";
  d += scenario_path;
  d += "), the scenario's one runtime experiment. Reads browse the entities, instances, "
       "event log, and dataset; the per-type \".../request\" endpoints request an event on an "
       "instance. Auto-generated from the deployed scenario model; the entity types, their "
       "field shapes, and the per-type endpoints below reflect this scenario's configuration.";
  return d;
}

std::string RequestDescription(std::string_view name) {
  std::string d = "Request one event on a ";
  d += name;
  d += " instance. The event's conditions still gate it: outcome \"fired\" when they pass, \"stayed\" when the "
       "request is refused (conditions unmet — a no-op, never a roll on a different event). 400 for an unknown "
       "event, 409 when the event is valid only in another state. A per-type convenience surface over POST "
       ".../run.";
  return d;
}

// The two modes match the two successes of the /run operation: 202 for turns, 200 for a target. A
// change to one needs the other.
constexpr std::string_view kRunDescription =
    "Supply {\"turns\":N} to advance N whole turns (202; poll GET .../experiment until ready), or "
    "{\"target\":{\"type\",\"id\"},\"event\":…} to request one event on one entity (200 StepResponse). turns and "
    "target are mutually exclusive.";

OASSchema RequestSchema(const projection::ModelEntity& entity) {
  // An entity with no events leaves Enum empty; the encoder then drops "enum", and the schema
  // accepts any string.
  OASSchema event{.Type = "string", .Description = "The event to request."};
  std::set<std::string> seen;
  for (const projection::ModelState& state : entity.States) {
    for (const projection::ModelEvent& ev : state.Events) {
      // An event may be declared in several states, but enum values should be unique. seen filters
      // the repeats while the vector keeps first-seen order: one state with start and stop and a
      // next one with stop and fail give start, stop, fail.
      if (seen.insert(ev.Name).second) event.Enum.push_back(ev.Name);
    }
  }
  return OASSchema{
      .Type = "object",
      .Description = "Request one event on this " + entity.Name + " instance.",
      .Properties = {{"event", std::move(event)},
                     {"single_step",
                      OASSchema{.Type = "boolean",
                                .Description = "Optional: advance only this entity rather than the whole turn."}}},
      .Required = {"event"}};
}

// Only instances differs between types. fields_schema is the full component name, with its
// "Fields_" prefix.
OASSchema PageSchema(std::string_view fields_schema) {
  return OASSchema{.Type = "object",
                   .Properties = {{"type", OASSchema{.Type = "string"}},
                                  {"total", OASSchema{.Type = "integer"}},
                                  {"from", OASSchema{.Type = "integer"}},
                                  {"limit", OASSchema{.Type = "integer"}},
                                  {"instances", ArrayOf(Ref(fields_schema))}}};
}

// The schema names of the types in model order: the sanitized name, made unique by the type's
// position where an earlier type has it already.
std::vector<std::string> SchemaNames(const projection::ScenarioModel& model) {
  // names[i] belongs to model.Entities[i]; BuildOpenAPISpec relies on the two lists running in
  // step.
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (size_t i = 0; i < model.Entities.size(); ++i) {
    // If the first and third types both sanitise to Pump, the third (i = 2) becomes Pump_3. Should
    // the second type already hold Pump_3, the loop runs again and gives Pump_3_3. These names
    // also end the operationIds, which OpenAPI wants unique.
    std::string name = SanitizeSchemaName(model.Entities[i].Name);
    while (!taken.insert(name).second) name += "_" + std::to_string(i + 1);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

OASDoc BuildOpenAPISpec(std::string_view scenario_path, std::string_view scenario_name, std::string_view server_url,
                        const projection::ScenarioModel& model, const model::Config* cfg) {
  const std::string e = std::string(scenario_path) + "/experiment";
  const std::string title = scenario_name.empty() ? std::string(scenario_path) : std::string(scenario_name);
  OASDoc doc{
      .OpenAPI = "3.0.3",
      .Info = {
          .Title = title + " — Experiment API", .Description = Description(title, scenario_path), .Version = "1.0.0"}};
  // With no URL the list stays empty and the encoder leaves "servers" out.
  if (!server_url.empty()) doc.Servers.push_back({std::string(server_url)});

  // Tag names must be unique in a document. The set catches repeats and the vector keeps the
  // order: a type called Entities shares the fixed tag, and one called Telemetry keeps its place
  // among the types, the later fixed call adding nothing.
  std::set<std::string> tag_names;
  auto tag = [&](const std::string& name) {
    if (tag_names.insert(name).second) doc.Tags.push_back({name});
  };
  tag("Experiments");
  tag("Entities");
  for (const projection::ModelEntity& entity : model.Entities) tag(entity.Name);
  tag("Telemetry");

  const FixedParams fixed = MakeFixedParams();
  auto& paths = doc.Paths;
  paths[e].Get = Op({.Summary = "Get experiment status",
                     .Description = "Status and progress of the scenario's experiment.",
                     .OperationID = "getExperiment",
                     .Tags = {"Experiments"},
                     .Responses = Responses({{"200", Answer("The experiment.", "ExperimentSummary")}})});
  paths[e + "/entities"].Get =
      Op({.Summary = "List entity types",
          .Description = "The machine types present in the experiment with their live instance counts. A request made "
                         "while a run is in progress waits for the run to end.",
          .OperationID = "listEntityTypes",
          .Tags = {"Entities"},
          .Responses = Responses({{"200", Answer("Entity types and counts.", "EntityTypeList")}})});

  const std::vector<std::string> schema_names = SchemaNames(model);
  std::set<std::string> literal_paths;
  for (std::string_view segment : kLiteralGets) literal_paths.insert(e + "/" + std::string(segment));
  for (size_t i = 0; i < model.Entities.size(); ++i) {
    const projection::ModelEntity& entity = model.Entities[i];
    const std::string& name = entity.Name;
    const std::string& n = schema_names[i];
    // The path uses the slug of the raw name, not n: n only names things inside the document.
    const std::string t = e + "/" + layout::PathSegmentEscape(experiment::SlugifyMachineType(name));
    const std::string fields = "Fields_" + n;
    // A type whose slug is "entities" would otherwise replace the operation set above, and one
    // whose slug is "events" would be replaced by the one set below. Only the list is skipped; the
    // paths with {entityId} are described for such a type too.
    if (!literal_paths.contains(t)) {
      std::vector<OASParameter> params = {fixed.From, fixed.Limit, StateParam(entity)};
      // cfg may be null, and FilterParams then gets a null machine. The loop variable is a plain
      // reference into the returned list, so each parameter can be moved out.
      for (OASParameter& p : FilterParams(cfg != nullptr ? cfg->GetStateMachine(name) : nullptr)) {
        params.push_back(std::move(p));
      }
      paths[t].Get = Op(
          {.Summary = "List " + name + " instances",
           .Description = "One paginated window of " + name +
                          " instances, each a fully decoded field map. Filter the window with the _state selector and "
                          "the per-field filter params below. Available only once the experiment is ready (409 while "
                          "running).",
           .OperationID = "list_" + n,
           .Tags = {name},
           .Parameters = std::move(params),
           .Responses = Responses({{"200", AnswerWith("A page of " + name + " instances.", PageSchema(fields))}})});
    }
    // OpenAPI wants a declared parameter for each {entityId} in a path, so this operation and the
    // next two carry fixed.EntityID.
    paths[t + "/{entityId}"].Get =
        Op({.Summary = "Get one " + name + " instance",
            .Description = "The fully decoded field map of a single " + name + " instance.",
            .OperationID = "get_" + n,
            .Tags = {name},
            .Parameters = {fixed.EntityID},
            .Responses = Responses({{"200", Answer("The instance's decoded fields.", fields)}})});
    paths[t + "/{entityId}/actions"].Get =
        Op({.Summary = "Get a " + name + " instance's available events",
            .Description = "The instance's current state and the events declared on it, each with its gating "
                           "conditions evaluated against the instance's live values.",
            .OperationID = "actions_" + n,
            .Tags = {name},
            .Parameters = {fixed.EntityID},
            .Responses = Responses({{"200", Answer("Current state and available events.", "Actions")}})});
    // Written in place rather than as a component, as its event list belongs to this type alone.
    OASRequestBody body{.Required = true, .Content = {{std::string(kJSON), JSONOf(RequestSchema(entity))}}};
    paths[t + "/{entityId}/request"].Post =
        Op({.Summary = "Request an event on a " + name + " instance",
            .Description = RequestDescription(name),
            .OperationID = "request_" + n,
            .Tags = {name},
            .Parameters = {fixed.EntityID},
            .RequestBody = {std::make_shared<const OASRequestBody>(std::move(body))},
            .Responses = Responses({{"200", Answer("The request outcome.", "StepResponse")}})});
  }

  OASRequestBody run_body{.Required = true, .Content = {{std::string(kJSON), JSONOf(Ref("RunRequest"))}}};
  paths[e + "/run"].Post =
      Op({.Summary = "Advance the experiment (turns or a targeted event)",
          .Description = std::string(kRunDescription),
          .OperationID = "run",
          .Tags = {"Experiments"},
          .RequestBody = {std::make_shared<const OASRequestBody>(std::move(run_body))},
          .Responses =
              Responses({{"200", Answer("Targeted request outcome.", "StepResponse")},
                         {"202", Answer("Bulk run started; poll the experiment until ready.", "ExperimentSummary")}})});
  // Order is offered here and not on the per-type lists; the model's own filters follow the fixed
  // parameters.
  std::vector<OASParameter> event_params = {fixed.From, fixed.Limit, fixed.Order};
  for (OASParameter& p : EventFilterParams(model)) event_params.push_back(std::move(p));
  paths[e + "/events"].Get =
      Op({.Summary = "Read the event log",
          .Description = "One paginated window of the experiment's event log (the event_log table of its dataset). "
                         "Filter the window with the entity_type, action_type, event, and timestamp bound params "
                         "below. Available once the experiment is ready (409 while a run is in progress); a finished "
                         "run's rows are all there.",
          .OperationID = "getEventLog",
          .Tags = {"Telemetry"},
          .Parameters = std::move(event_params),
          .Responses = Responses({{"200", Answer("A page of event-log rows.", "EventLog")}})});
  paths[e + "/dataset"].Get =
      Op({.Summary = "Get the experiment dataset summary",
          .Description = "A summary of the experiment's dataset: run status and the per-machine entity counts it "
                         "holds. The dataset itself downloads whole from /db, or as files per table from POST "
                         ".../export. Available only once the experiment is ready (409 while running).",
          .OperationID = "getDataset",
          .Tags = {"Telemetry"},
          .Responses = Responses({{"200", Answer("The dataset summary.", "Dataset")}})});

  auto& schemas = doc.Components.Schemas;
  // Runs before the model's own entries are assigned, so those stand if a key is the same in both.
  AddSharedSchemas(schemas);
  std::vector<std::string> types;
  for (size_t i = 0; i < model.Entities.size(); ++i) {
    // The key must be spelled as fields was in the path loop, or the references from the list and
    // get operations lead nowhere.
    schemas["Fields_" + schema_names[i]] = EntityFieldsSchema(model.Entities[i]);
    // The enum takes the raw model names, unlike the sanitised ones in the schema keys.
    types.push_back(model.Entities[i].Name);
  }
  OASSchema type{.Type = "string", .Description = "Entity (machine) type.", .Enum = std::move(types)};
  schemas["RunTarget"] =
      OASSchema{.Type = "object",
                .Properties = {{"type", std::move(type)},
                               {"id", OASSchema{.Type = "string", .Description = "Display id of one instance."}}},
                .Required = {"type", "id"}};
  return doc;
}

}  // namespace ot::codegen
