// The reusable component schemas, the per-type field maps and the query parameters of the
// experiment routes.
#include "endpoints/api/codegen/schemas.h"

#include "base/printfmt/printfmt.h"
#include "base/text/utf8.h"
#include "core/engine/model/view.h"

namespace ot::codegen {
namespace {

// Both strings are taken by value and moved, and fields not named here keep their defaults.
OASSchema Typed(std::string type, std::string description = {}) {
  return OASSchema{.Type = std::move(type), .Description = std::move(description)};
}

// Properties sit in a std::map, so they iterate by name and not in the order a caller writes them.
// A property counts as optional unless its name is also passed in `required`.
OASSchema Object(std::map<std::string, OASSchema> properties, std::string description = {},
                 std::vector<std::string> required = {}) {
  return OASSchema{.Type = "object",
                   .Description = std::move(description),
                   .Properties = std::move(properties),
                   .Required = std::move(required)};
}

// Open means that properties beyond the declared ones may hold any value; it suits payloads whose
// keys depend on the scenario.
OASSchema OpenObject() { return OASSchema{.Type = "object", .Additional = {.Any = true}}; }

// The keys are free but each value must be an integer, for example {"cow": 12, "barn": 1}.
OASSchema CountMap() { return OASSchema{.Type = "object", .Additional = {.Schema = Box(Typed("integer"))}}; }

// Type stays empty on purpose of the description: a single type name could not cover a string, a
// number and a boolean.
OASSchema AnyValue() { return OASSchema{.Description = "decoded value (string, number, or boolean)"}; }

OASSchema Enumerated(std::string type, std::vector<std::string> values, std::string description = {}) {
  OASSchema s = Typed(std::move(type), std::move(description));
  s.Enum = std::move(values);
  return s;
}

}  // namespace

// The schema moves to the heap as const and copies of the box share it, so a schema must be
// finished, defaults and enum included, before it is boxed.
SchemaBox Box(OASSchema schema) { return SchemaBox{std::make_shared<const OASSchema>(std::move(schema))}; }

// This only builds the pointer text: Ref("EventView") gives "#/components/schemas/EventView". The
// name is neither escaped nor looked up, so it must match the key under which the schema is
// stored.
OASSchema Ref(std::string_view name) { return OASSchema{.Ref = "#/components/schemas/" + std::string(name)}; }

OASSchema ArrayOf(OASSchema items) { return OASSchema{.Type = "array", .Items = Box(std::move(items))}; }

// Entries are assigned by key, so a schema already stored under one of these names is replaced and
// other entries stay. References are plain strings, so the order of the assignments does not
// matter.
void AddSharedSchemas(std::map<std::string, OASSchema>& schemas) {
  schemas["Error"] =
      Object({{"error", Typed("string")}}, "The error envelope every endpoint returns on failure.", {"error"});
  // No required list is passed, so a summary may leave properties out, as open_turn does when no
  // turn is open.
  schemas["ExperimentSummary"] = Object({
      {"id", Typed("string")},
      {"scenario_id", Typed("string")},
      {"status", Enumerated("string", {"running", "ready", "error"})},
      {"seed_count", Typed("integer")},
      {"turns", Typed("integer")},
      {"current_turn", Typed("integer")},
      {"open_turn", Typed("integer",
                          "The turn a single-step request has left open, with some instances already "
                          "moved in it; absent when every turn is closed.")},
      {"entity_counts", CountMap()},
      {"created_at", Typed("string")},
      {"error", Typed("string")},
      {"event_log", Typed("boolean")},
      {"decision_log", Typed("boolean")},
  });
  schemas["EntityTypeList"] = Object({
      {"turn", Typed("integer")},
      {"total", Typed("integer")},
      {"entities", ArrayOf(Object({{"name", Typed("string")}, {"count", Typed("integer")}}))},
  });
  // The field map and the spawned entities are open objects because their keys differ from one
  // entity type to the next.
  schemas["StepResponse"] = Object(
      {
          {"previous_state", Typed("string")},
          {"event_fired", Typed("string")},
          {"new_state", Typed("string")},
          {"fields", OpenObject()},
          {"spawned_entities", ArrayOf(OpenObject())},
          {"turn", Typed("integer")},
          {"outcome", Enumerated("string", {"fired", "stayed"})},
      },
      "The outcome of a requested event: \"fired\" (the event's conditions passed and it fired) or \"stayed\" (the "
      "request was refused — conditions unmet, so nothing fired; a no-op).");
  // Nothing is marked required, since each of the two forms leaves out the other's properties; the
  // either-or rule is stated in the description alone. AddSharedSchemas does not add RunTarget, so
  // a document using this body needs a schema under that name.
  schemas["RunRequest"] = Object(
      {
          {"turns", Typed("integer", "Advance N whole turns.")},
          {"target", Ref("RunTarget")},
          {"event", Typed("string", "The event to request on target.")},
          {"single_step", Typed("boolean")},
      },
      "The unified advance body: either {turns} or {target, event}, never both.");
  // The "required" entry is a property of the condition, the value it asks for, and has nothing to
  // do with the schema's own Required list.
  schemas["ConditionView"] = Object({
      {"field", Typed("string")},
      {"operator", Typed("string")},
      {"required", AnyValue()},
      {"actual", AnyValue()},
      {"met", Typed("boolean")},
  });
  schemas["ActionView"] = Object({{"type", Typed("string")}, {"state", Typed("string")}});
  schemas["EventView"] = Object({
      {"name", Typed("string")},
      {"all_conditions_met", Typed("boolean")},
      {"conditions", ArrayOf(Ref("ConditionView"))},
      {"actions", ArrayOf(Ref("ActionView"))},
  });
  schemas["Actions"] = Object({
      {"type", Typed("string")},
      {"id", Typed("string")},
      {"current_state", Typed("string")},
      {"available_events", ArrayOf(Ref("EventView"))},
  });
  schemas["EventLog"] = Object({
      {"events", ArrayOf(OpenObject())},
      {"total", Typed("integer")},
      {"from", Typed("integer")},
      {"limit", Typed("integer")},
      {"no_event_log", Typed("boolean")},
  });
  schemas["Dataset"] = Object({
      {"experiment_id", Typed("string")},
      {"scenario_id", Typed("string")},
      {"status", Typed("string")},
      {"entity_counts", CountMap()},
  });
}

// Declared fields become typed properties, while Additional.Any still admits keys the model does
// not declare. The state property is added after the loop, so it replaces a declared field that is
// also named current_state.
OASSchema EntityFieldsSchema(const projection::ModelEntity& entity) {
  OASSchema s{.Type = "object",
              .Description = "Decoded field map for a " + entity.Name + " instance.",
              .Additional = {.Any = true}};
  for (const projection::ModelField& field : entity.Fields) {
    // A field type that matches no branch leaves Type empty, so the property is listed without a
    // type constraint.
    OASSchema property;
    if (field.Type == "int") {
      property.Type = "integer";
    } else if (field.Type == "float") {
      property.Type = "number";
    } else if (field.Type == "string" || field.Type == "location") {
      property.Type = "string";
    } else if (field.Type == "timestamp") {
      property.Type = "string";
      property.Format = "date-time";
    }
    // The location hint is appended to the category text, so a location field without a category
    // gets no description at all. With the category "input" it reads "input field (row:col; empty
    // when unplaced)".
    if (!field.Category.empty()) {
      property.Description = field.Category + " field";
      if (field.Type == "location") property.Description += " (row:col; empty when unplaced)";
    }
    s.Properties[field.Name] = std::move(property);
  }
  OASSchema state = Typed("string", "current state machine state");
  // The enum follows the model's state order and stays empty for an entity without states.
  for (const projection::ModelState& st : entity.States) state.Enum.push_back(st.Name);
  s.Properties["current_state"] = std::move(state);
  return s;
}

FixedParams MakeFixedParams() {
  // Each call boxes a schema of its own, because a boxed schema is const and the two offsets need
  // different defaults, 0 and 100.
  auto integer = [](int64_t fallback) {
    return Box(OASSchema{.Type = "integer", .Format = "int32", .Default = canonjson::Value(fallback)});
  };
  // The order schema is a named local so that its default can be set before Box makes it const.
  OASSchema order = Enumerated("string", {"oldest", "newest"});
  order.Default = canonjson::Value(std::string("oldest"));
  // The default limit of 100 stands both in the description and in the schema, and the names in
  // the order text repeat the enum; change them together.
  return FixedParams{
      .EntityID = {.Name = "entityId",
                   .In = "path",
                   .Required = true,
                   .Description = "Display id of one instance of the type.",
                   .Schema = Box(Typed("string"))},
      .From = {.Name = "_from",
               .In = "query",
               .Description = "Zero-based offset of the first row to return (default 0).",
               .Schema = integer(0)},
      .Limit = {.Name = "_limit",
                .In = "query",
                .Description = printfmt::Sprintf("Maximum rows to return (default %d, clamped to %d).", 100, 1000),
                .Schema = integer(100)},
      .Order = {.Name = "_order",
                .In = "query",
                .Description = printfmt::Sprintf("Which end of the log %s counts from: %s (the default) pages from the "
                                              "first row, %s from the most recent, newest first.",
                                              "_from", "oldest", "newest"),
                .Schema = Box(std::move(order))},
  };
}

// The items are plain strings without an enum, since a comma-separated value such as "a,b" is not
// itself a state name. States "idle" and "busy" end the description with " States: idle, busy."
OASParameter StateParam(const projection::ModelEntity& entity) {
  std::string description =
      "Filter to instances whose current state is one of the given names (an OR set). Repeatable "
      "(?_state=a&_state=b) or comma-separated (?_state=a,b).";
  // Without this check an entity that has no states would end its description with an empty list.
  if (!entity.States.empty()) {
    description += " States: ";
    for (size_t i = 0; i < entity.States.size(); ++i) {
      if (i > 0) description += ", ";
      description += entity.States[i].Name;
    }
    description += ".";
  }
  return OASParameter{
      .Name = "_state", .In = "query", .Description = std::move(description), .Schema = Box(ArrayOf(Typed("string")))};
}

std::vector<OASParameter> FilterParams(const model::StateMachine* machine) {
  std::vector<OASParameter> params;
  if (machine == nullptr) return params;
  for (const model::Field& field : machine->Fields) {
    // System and family fields get no parameter, whatever their type.
    if (field.IsSystem || field.IsFamily) continue;
    // An empty filter type means the field cannot be filtered on, so it is skipped before a schema
    // is built.
    const std::string_view filter_type = model::FilterTypeOf(field);
    if (filter_type.empty()) continue;
    OASSchema schema;
    if (filter_type == "int") {
      schema.Type = "integer";
    } else if (filter_type == "float") {
      schema.Type = "number";
    } else if (filter_type == "timestamp") {
      schema.Type = "string";
      schema.Format = "date-time";
    } else {
      schema.Type = "string";
    }
    // The wording comes from the filter kind, while the schema and the bounds below come from the
    // filter type.
    const bool substring = model::FilterMatchesSubstring(model::FilterKindOf(field));
    // The schema is copied into the box and not moved, because the two bounds may box it again.
    params.push_back({.Name = field.Name,
                      .In = "query",
                      .Description = "Filter " + field.Name +
                                     (substring ? " to values containing this text, ignoring case." : " by equality."),
                      .Schema = Box(schema)});
    // Only ordered types get bounds: an int field "age" yields age, age.gte and age.lte in that
    // order, a string field just the one parameter.
    if (filter_type == "int" || filter_type == "float" || filter_type == "timestamp") {
      params.push_back({.Name = field.Name + ".gte",
                        .In = "query",
                        .Description = "Filter " + field.Name + " by lower bound (>=).",
                        .Schema = Box(schema)});
      params.push_back({.Name = field.Name + ".lte",
                        .In = "query",
                        .Description = "Filter " + field.Name + " by upper bound (<=).",
                        .Schema = Box(schema)});
    }
  }
  return params;
}

// The entity_type enum lists the model's entities in model order, and the remaining filters do not
// depend on the model.
std::vector<OASParameter> EventFilterParams(const projection::ScenarioModel& model) {
  std::vector<std::string> types;
  for (const projection::ModelEntity& e : model.Entities) types.push_back(e.Name);
  auto query = [](std::string name, std::string description, OASSchema schema) {
    return OASParameter{.Name = std::move(name),
                        .In = "query",
                        .Description = std::move(description),
                        .Schema = Box(std::move(schema))};
  };
  // Being const, this schema is copied into each of the three timestamp parameters.
  const OASSchema date_time{.Type = "string", .Format = "date-time"};
  return {
      query("entity_type", "Filter to event rows for this entity type.", Enumerated("string", std::move(types))),
      query("action_type",
            "Filter to event rows of this action type (e.g. transition, update, new_entity, emit_message).",
            Typed("string")),
      query("event", "Filter to event rows whose event_name or message_name equals this value.", Typed("string")),
      query("timestamp", "Filter to event rows in the turn at this wall-clock value.", date_time),
      query("timestamp.gte", "Filter to event rows at or after this wall-clock bound.", date_time),
      query("timestamp.lte", "Filter to event rows at or before this wall-clock bound.", date_time),
  };
}

// The name is walked by code point and not by byte, so "Café Bar" becomes "Caf__Bar", with one
// underscore for the two-byte letter and one for the space. Different names can give the same
// result: "a b" and "a/b" both become "a_b". An empty name stays empty.
std::string SanitizeSchemaName(std::string_view name) {
  std::string out;
  for (size_t at = 0; at < name.size();) {
    size_t length = 1;
    const char32_t c = text::DecodeRuneAt(name, at, length);
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    // The narrowing cast loses nothing, because the characters kept are all ASCII.
    out.push_back(keep ? static_cast<char>(c) : '_');
    at += length;
  }
  return out;
}

}  // namespace ot::codegen
