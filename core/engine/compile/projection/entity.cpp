// One machine of the view: its slots, fields, states, events, actions and message groups.
#include <algorithm>

#include "core/engine/compile/projection/build.h"
#include "core/engine/model/view.h"
#include "core/engine/render/render.h"

namespace ot::projection {
namespace {

using provenance::ConfigPath;

// What the builders below share while one machine is shown. It holds references and a pointer, so
// it must not outlive the config, the machine or the source map; the source map may be null. Every
// form other than the authored one counts as lowered.
struct EntityContext {
  const model::Config& cfg;
  const model::StateMachine& machine;
  ModelForm form;
  const provenance::SourceMap* source_map;
  bool Lowered() const { return form != ModelFormAuthored; }
};

std::string FieldName(const model::StateMachine& machine, int64_t idx) { return NameAt(machine.Fields, idx); }

// Categories not named here, such as taxonomy, catalog and dimension, are shown as "string".
std::string FieldDisplayType(std::string_view category) {
  if (category == "counter") return "int";
  if (category == "measure") return "float";
  if (category == "location") return "location";
  if (category == "timestamp") return "timestamp";
  return "string";
}

// Creation is tested first, so a field stamped both at creation and on entering a state shows
// "create". Otherwise the first state in declaration order that lists the field wins, and a field
// no list holds gives an empty text.
std::string TimestampTrigger(const model::StateMachine& machine, int64_t idx) {
  const auto holds = [idx](const std::vector<model::FieldIdx>& fields) {
    return std::find(fields.begin(), fields.end(), idx) != fields.end();
  };
  if (holds(machine.CreateTimestampFields)) return "create";
  for (const model::State& state : machine.States) {
    if (holds(state.EnterTimestampFields)) return "enter: " + state.Name;
  }
  return {};
}

// `idx` must be a valid position in the machine's fields, as it is not checked. What Init and Func
// hold in the view depends on the category, so the branches below are not interchangeable.
ModelField ModelFieldFor(const EntityContext& ctx, int64_t idx, const std::string& category,
                         const std::string& inherit_parent, const ConfigPath& machine_path) {
  const model::Field& field = ctx.machine.Fields[static_cast<size_t>(idx)];
  ModelField shown{.Name = field.Name,
                   .Category = category,
                   .Type = FieldDisplayType(category),
                   .FilterType = std::string(model::FilterTypeOf(field)),
                   .Func = field.Func};
  if (category == "catalog") {
    // A catalog field shows its catalog's name in the place of an initial value.
    shown.Init = field.CatalogName;
  } else if (category == "location") {
    shown.Tracked = field.Tracked;
  } else if (category == "taxonomy") {
    if (field.Func == "inherit") shown.InheritedFrom = inherit_parent;
    if (const auto it = ctx.cfg.Taxonomy.find(field.TaxonomyName); it != ctx.cfg.Taxonomy.end()) {
      shown.Values = it->second.Values;
      // The sort works on the view's copy. The config's own list must keep its order, because
      // taxonomy values are stored as positions in it; a position in the shown list is therefore
      // not the stored value.
      std::sort(shown.Values.begin(), shown.Values.end());
    }
  } else if (category == "timestamp") {
    // Replaces the Func copied above by what sets the timestamp.
    shown.Func = TimestampTrigger(ctx.machine, idx);
  } else if (!std::holds_alternative<std::monostate>(field.InitAuthored)) {
    // Counters, dimensions and measures get here; one without an authored initial value leaves
    // Init empty.
    shown.Init = render::Scalar(field.InitAuthored);
  }
  shown.Position = PositionAt(ctx.source_map, machine_path.Field(field.Name, field.Name));
  return shown;
}

// Fields come out by category, and in declaration order within one. A machine declaring a counter
// and then a taxonomy field shows the taxonomy field first. A field of a category that is not
// listed here is left out.
std::vector<ModelField> BuildModelFields(const EntityContext& ctx, const std::string& inherit_parent,
                                         const ConfigPath& machine_path) {
  std::vector<ModelField> fields;
  const auto by_category = [&](const std::string& category) {
    for (size_t i = 0; i < ctx.machine.Fields.size(); ++i) {
      if (ctx.machine.Fields[i].Category == category) {
        fields.push_back(ModelFieldFor(ctx, static_cast<int64_t>(i), category, inherit_parent, machine_path));
      }
    }
  };
  by_category("taxonomy");
  by_category("catalog");
  // Families live in a list of their own and not among the fields, so they are added directly,
  // between the catalogs and the counters.
  for (const model::FieldFamily& family : ctx.machine.Families) {
    fields.push_back({.Name = family.Name,
                      .Category = "family",
                      .Type = "family",
                      .Init = render::Scalar(family.Init),
                      .Position = PositionAt(ctx.source_map, machine_path.Field(family.Name, family.Name))});
  }
  for (const char* category : {"counter", "dimension", "measure", "timestamp", "location"}) by_category(category);
  return fields;
}

// Turns the compiled threshold back into readable text. It gives an empty text when the threshold
// is absent or a dimension cannot be resolved.
std::string ConditionValue(const EntityContext& ctx, const model::Condition& condition) {
  const model::PayloadValue& t = condition.Threshold;
  switch (t.Kind) {
    case model::ValueTypeEnum::kFloat:
      return render::Scalar(t.F);
    case model::ValueTypeEnum::kDimension: {
      if (ctx.cfg.Dimensions == nullptr) return {};
      const std::optional<std::string_view> text = ctx.cfg.Dimensions->Resolve(t.D);
      return text ? std::string(*text) : std::string();
    }
    case model::ValueTypeEnum::kInt: {
      // An int compared with a taxonomy field is a position in that taxonomy's values: with values
      // red, green, a threshold of 1 shows "green". Without such a field, or when the position is
      // out of range or its label is empty, the number itself is shown.
      const model::Field* field = At(ctx.machine.Fields, condition.OwnField(ctx.machine));
      if (field != nullptr) {
        if (const auto it = ctx.cfg.Taxonomy.find(field->TaxonomyName); it != ctx.cfg.Taxonomy.end()) {
          const std::string* label = At(it->second.Values, t.I);
          if (label != nullptr && !label->empty()) return *label;
        }
      }
      return std::to_string(t.I);
    }
    case model::ValueTypeEnum::kAbsent:
      return {};
  }
  return {};
}

std::vector<ModelCondition> BuildModelConditions(const EntityContext& ctx,
                                                 const std::vector<model::Condition>& conditions) {
  std::vector<ModelCondition> shown;
  shown.reserve(conditions.size());
  for (const model::Condition& c : conditions) {
    // A condition that reads no field of the machine's own gets an empty Field, since NameAt
    // returns an empty name for an index outside the list.
    shown.push_back({.Field = FieldName(ctx.machine, c.OwnField(ctx.machine)),
                     .Operator = std::string(model::String(c.Operator)),
                     .Value = ConditionValue(ctx, c)});
  }
  return shown;
}

// The machine of the own reference slot named `target`; empty when there is none.
std::string ReferenceTargetEntity(const EntityContext& ctx, const std::string& target) {
  const auto it = ctx.machine.ReferenceIndex.find(target);
  const model::ReferenceSlot* slot = nullptr;
  if (it != ctx.machine.ReferenceIndex.end()) {
    slot = At(ctx.machine.ReferenceSlots, it->second);
  } else {
    // The slots are searched by name only when the index has no entry for the target.
    for (const model::ReferenceSlot& s : ctx.machine.ReferenceSlots) {
      if (s.Name == target) {
        slot = &s;
        break;
      }
    }
  }
  return slot == nullptr ? std::string() : NameAt(ctx.cfg.StateMachines, slot->EntityIdx);
}

// `schema` is the schema of the message being handled, and null for the actions of an event. Names
// are looked up through At and NameAt, so an index the action does not use leaves its part of the
// view empty.
ModelAction BuildModelAction(const EntityContext& ctx, const model::Action& action, const ConfigPath& path,
                             const model::MessageSchema* schema) {
  ModelAction shown;
  shown.Position = PositionAt(ctx.source_map, path);
  // In the authored form an update written against a reference is shown as it was written. It
  // returns early so that nothing of the compiled action mixes with the authored parts.
  if (!ctx.Lowered() && action.AuthoredUpdateRef) {
    const model::AuthoredUpdateRef& authored = *action.AuthoredUpdateRef;
    shown.Type = "update_reference";
    shown.Target = authored.Target;
    shown.Field = authored.Field;
    shown.Operator = authored.Operator;
    shown.Value = render::Scalar(authored.Value);
    shown.TargetEntity = ReferenceTargetEntity(ctx, authored.Target);
    shown.Unresolved = shown.TargetEntity.empty();
    return shown;
  }
  shown.Type = std::string(model::String(action.Type));
  // The operator is shown for updates alone; for other actions the view leaves it empty.
  if (action.Type == model::ActionType::kUpdate) shown.Operator = std::string(model::String(action.Operator));
  if (!std::holds_alternative<std::monostate>(action.Value)) {
    shown.Value =
        render::Value(ctx.cfg, render::UpdateSlot{&ctx.machine, schema, path, action.Value}, ctx.source_map).Text;
  }
  shown.Field = FieldName(ctx.machine, action.Field);
  shown.Reference = NameAt(ctx.machine.ReferenceSlots, action.ReferenceIdx);
  if (const std::string* message = At(ctx.cfg.MessageNames, action.MessageIdx)) shown.Message = *message;
  switch (action.Type) {
    case model::ActionType::kTransition:
      // Unresolved marks a name the compiler could not tie to a state, entity or reference, which
      // shows as a negative index.
      shown.State = NameAt(ctx.machine.States, action.StateIdx);
      shown.Unresolved = action.StateIdx < 0;
      break;
    case model::ActionType::kNewEntity:
      if (const model::StateMachine* child = At(ctx.cfg.StateMachines, action.EntityIdx)) {
        shown.Entity = child->Name;
        // The state belongs to the machine being created, so it is looked up among the child's
        // states and not among this machine's.
        shown.State = NameAt(child->States, action.StateIdx);
      }
      shown.Unresolved = action.EntityIdx < 0;
      break;
    case model::ActionType::kSetReference:
      shown.Unresolved = action.ReferenceIdx < 0;
      break;
    case model::ActionType::kEmitMessage:
      // An emit without a valid target slot leaves both Target and TargetEntity empty, and is not
      // marked unresolved.
      if (const model::ReferenceSlot* slot = At(ctx.machine.ReferenceSlots, action.TargetRefIdx)) {
        shown.Target = slot->Name;
        shown.TargetEntity = ReferenceTargetEntity(ctx, slot->Name);
      }
      break;
    default:
      break;
  }
  return shown;
}

std::vector<ModelAction> BuildModelActions(const EntityContext& ctx, const std::vector<model::Action>& actions,
                                           const ConfigPath& parent, const model::MessageSchema* schema) {
  std::vector<ModelAction> shown;
  shown.reserve(actions.size());
  for (size_t i = 0; i < actions.size(); ++i) {
    // The action's place in the list is part of its path, so every action must be kept and in
    // order for positions to match the source.
    shown.push_back(BuildModelAction(ctx, actions[i], parent.Action(static_cast<int>(i)), schema));
  }
  return shown;
}

// The rows the form shows: the authored rows in the authored form when there are as many.
const std::vector<model::ProbabilityDistribution>& ShownRows(const EntityContext& ctx, const model::AgeMatrix& m) {
  // Authored rows stand in only if they match the compiled rows in number, so that each row still
  // lines up with its age key. With 3 compiled rows and no authored ones, the compiled rows are
  // shown. The result refers into `m` and is not a copy.
  if (!ctx.Lowered() && m.Authored.size() == m.Rows.size()) return m.Authored;
  return m.Rows;
}

// The numbers must stay in step with the values of model::SelectorKind; any other value shows as
// "unknown".
std::string HandlerDecision(model::SelectorKind kind) {
  switch (static_cast<int64_t>(kind)) {
    case 1:
      return "first_wins";
    case 2:
      return "probabilistic_with_stay";
    case 3:
      return "stochastic";
    default:
      return "unknown";
  }
}

// Used for the groups of a state and for those of the machine itself; `parent` is the path of
// whichever holds them, and the positions of groups, handlers and actions are looked up below it.
std::vector<ModelMessageGroup> BuildModelMessageGroups(const EntityContext& ctx,
                                                       const std::vector<model::MessagesAccepted>& groups,
                                                       const ConfigPath& parent) {
  std::vector<ModelMessageGroup> shown;
  for (const model::MessagesAccepted& group : groups) {
    // Synthetic groups, and synthetic handlers further down, appear only in the lowered forms.
    if (group.Synthetic && !ctx.Lowered()) continue;
    const ConfigPath group_path = parent.Message(group.Message);
    ModelMessageGroup g{.Message = group.Message,
                        .Decision = HandlerDecision(group.SelectorKind),
                        .AgeKeys = group.Probabilities.AgeKeys.value_or(std::vector<int64_t>{}),
                        .Synthetic = group.Synthetic,
                        .Position = PositionAt(ctx.source_map, group_path)};
    const std::vector<model::ProbabilityDistribution>& rows = ShownRows(ctx, group.Probabilities);
    const model::MessageSchema* schema = At(ctx.cfg.MessageSchemas, group.MessageIdx);
    // `h` counts hidden handlers too. With handlers A, a synthetic S and B, and a row 50, 20, 30,
    // the authored form shows A with 50 and B with 30; counting only the shown ones would give B
    // the 20.
    for (size_t h = 0; h < group.Handlers.size(); ++h) {
      const model::Handler& handler = group.Handlers[h];
      if (handler.Synthetic && !ctx.Lowered()) continue;
      const ConfigPath handler_path = group_path.Handler(handler.Name);
      ModelHandler shown_handler{.Name = handler.Name,
                                 .Conditions = BuildModelConditions(ctx, handler.Conditions),
                                 .Actions = BuildModelActions(ctx, handler.Actions, handler_path, schema),
                                 .Position = PositionAt(ctx.source_map, handler_path)};
      // A hidden handler keeps its column: the column is the handler's place among all of them.
      for (const model::ProbabilityDistribution& row : rows) {
        // A row shorter than the handler list gives 0 for the handlers past its end.
        shown_handler.Probabilities.push_back(h < row.size() ? row[h] : 0);
      }
      g.Handlers.push_back(std::move(shown_handler));
    }
    shown.push_back(std::move(g));
  }
  return shown;
}

ModelState BuildModelState(const EntityContext& ctx, const model::State& state, const ConfigPath& machine_path) {
  const ConfigPath state_path = machine_path.State(state.Name);
  ModelState shown{.Name = state.Name, .Description = state.Description, .Terminal = state.Terminal};
  shown.Events.reserve(state.Events.size());
  for (const model::Event& event : state.Events) {
    const ConfigPath event_path = state_path.Event(event.Name);
    // An event handles no message, so there is no schema to render its values with.
    shown.Events.push_back({.Name = event.Name,
                            .Conditions = BuildModelConditions(ctx, event.Conditions),
                            .Actions = BuildModelActions(ctx, event.Actions, event_path, nullptr),
                            .Position = PositionAt(ctx.source_map, event_path)});
  }
  shown.Probabilities = ShownRows(ctx, state.Probabilities);
  shown.AgeKeys = state.Probabilities.AgeKeys.value_or(std::vector<int64_t>{});
  // Without a source map the list of row positions stays empty; with one it has an entry for each
  // shown row, even where that entry holds no position.
  if (ctx.source_map != nullptr) {
    for (size_t i = 0; i < shown.Probabilities.size(); ++i) {
      shown.ProbabilityPositions.push_back(PositionAt(ctx.source_map, state_path.ProbRow(static_cast<int>(i))));
    }
  }
  shown.MessagesAccepted = BuildModelMessageGroups(ctx, state.MessagesAccepted, state_path);
  shown.Position = PositionAt(ctx.source_map, state_path);
  if (state.Policy) {
    // The policy is shown only when its table index is valid; otherwise both the table and the
    // selector stay empty.
    if (const model::PolicyTable* table = At(ctx.cfg.PolicyTables, state.Policy->TableIdx)) {
      shown.PolicyTable = table->Name;
      shown.PolicySelector = FieldName(ctx.machine, state.Policy->FieldIdx);
    }
  }
  return shown;
}

}  // namespace

// `machine_idx` must be a valid position, and `rows` must be the rows gathered for that same
// machine.
ModelEntity BuildModelEntity(const model::Config& cfg, int64_t machine_idx, ModelForm form,
                             const provenance::SourceMap* source_map, const MachineRows& rows) {
  const model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(machine_idx)];
  const EntityContext ctx{cfg, machine, form, source_map};
  const ConfigPath machine_path = ConfigPath::Machine(machine.Name);
  // A machine with at least one reference slot is a "child", and one with none is a "root".
  ModelEntity entity{.Name = machine.Name,
                     .Kind = machine.ReferenceSlots.empty() ? "root" : "child",
                     .Passive = machine.Passive,
                     .LoadFile = machine.LoadFile,
                     .Spawn = machine.Spawn};
  if (const model::State* init = At(machine.States, machine.InitState)) {
    entity.InitState = init->Name;
  } else {
    entity.InitStateUnresolved = true;
  }
  for (const model::ReferenceSlot& slot : machine.ReferenceSlots) {
    entity.References.push_back({.Name = slot.Name,
                                 .Entity = NameAt(cfg.StateMachines, slot.EntityIdx),
                                 .Position = PositionAt(source_map, machine_path.Reference(slot.Name, slot.Name)),
                                 .Unresolved = slot.EntityIdx < 0});
  }
  // Inherited fields are shown as coming from the machine of the first reference slot, so the
  // order of the slots matters and the references must be filled in before the fields are built.
  const std::string inherit_parent = entity.References.empty() ? std::string() : entity.References[0].Entity;
  entity.Fields = BuildModelFields(ctx, inherit_parent, machine_path);
  // Looks up the "fields" property itself, with no fall back to the machine's position, so a
  // machine without a recorded one has none here.
  entity.FieldsPosition = ExactPositionAt(source_map, machine_path.Property("fields"));
  entity.States.reserve(machine.States.size());
  for (const model::State& state : machine.States) entity.States.push_back(BuildModelState(ctx, state, machine_path));
  entity.MessagesAccepted = BuildModelMessageGroups(ctx, machine.MessagesAccepted, machine_path);
  entity.Transitions = BuildModelTransitionsWithPositions(cfg, machine, source_map, machine_path, rows);
  // Both lists have the same type, so swapping them here would still compile: action types come
  // first, event names second.
  std::tie(entity.ActionTypes, entity.EventNames) = EventFilterVocab(cfg, machine_idx, rows);
  entity.Position = PositionAt(source_map, machine_path);
  return entity;
}

}  // namespace ot::projection
