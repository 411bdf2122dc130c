/*
 * Builds event-log entries by combining what a step recorded with what the entity store holds in
 * its live frame. A creation entry is read wholly from the store, while action entries walk the
 * step result and look into the store only for display ids, dimension labels and reference
 * targets. Because those lookups see the state at the time of the call, the action entries have to
 * be built after the step's writes are in the store. Indexes taken from the config are
 * bounds-checked, and one that doesn't fit leaves its column empty.
 */
#include "core/engine/telemetry/entity_entries.h"

#include <optional>
#include <type_traits>
#include <utility>

#include "core/engine/model/entity_id.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/timing.h"
#include "core/engine/store/frame.h"

namespace ot::telemetry {
namespace {

// Null when the name is unknown or its index lies outside Fields. The negative test comes before
// the cast, since a negative index would turn into a huge size_t. The pointer leads into the
// machine and lasts only as long as its Fields stay in place.
const model::Field* FieldNamed(const model::StateMachine& m, std::string_view name) {
  const auto it = m.FieldIndex.find(name);
  if (it == m.FieldIndex.end() || it->second < 0 || static_cast<size_t>(it->second) >= m.Fields.size()) return nullptr;
  return &m.Fields[static_cast<size_t>(it->second)];
}

// Null for an index outside the config, so callers can pass on an unset or foreign machine index
// and test the result once.
const model::StateMachine* MachineAt(const model::Config& cfg, int64_t idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= cfg.StateMachines.size()) return nullptr;
  return &cfg.StateMachines[static_cast<size_t>(idx)];
}

std::string LocationText(const model::Config& cfg, spatial::LocationID at) {
  return spatial::Format(cfg.Environment.get(), at);
}

// The field that decides whether an update writes a location: the path's target field when the
// action writes through a reference path, else the own machine's field of that name.
const model::Field* LocationTestField(const model::Config& cfg, const model::Action& action, const model::Field* own) {
  // A path without hops stays on the acting entity, so its own field decides. With hops, a target
  // that can't be found gives null, and the caller then doesn't treat the value as a location.
  if (!action.Path || action.Path->Hops.empty()) return own;
  const model::StateMachine* end = MachineAt(cfg, action.Path->EndMachine());
  if (end == nullptr || action.Path->FieldIdx < 0 || static_cast<size_t>(action.Path->FieldIdx) >= end->Fields.size()) {
    return nullptr;
  }
  return &end->Fields[static_cast<size_t>(action.Path->FieldIdx)];
}

}  // namespace

canonjson::Value JSONValue(const model::PlainValue& value) {
  return std::visit(
      [](const auto& v) -> canonjson::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, model::PlainDimension>) {
          // Only the index is known here, so PlainDimension{7} becomes the number 7. A caller that
          // wants the label has to read it from the entity, as BuildActionEntries does.
          return int64_t{v.Idx};
        } else if constexpr (std::is_same_v<T, model::PlainComposite>) {
          return v.JSON;
        } else {
          return v;
        }
      },
      value);
}

std::string EntityDisplayID(store::EntityStore& st, model::EntityHandle h) {
  const store::Frame live = st.Frame(model::Frame::kLive);
  const std::optional<store::ArchetypeView> v = live.Access(h);
  if (!v) return "";
  // Every logged entry names its entity: the archetype keeps the live slot of the machine's
  // "ID" field, so no field is looked up by name here.
  if (v->arch->idSlot < 0) return "";
  // With the machine name "Coffee Shop" and an ID of 2 this gives "CoffeeShop-00000002".
  return model::FormatID(v->GetMachine().Name, v->arch->intAt(v->arch->idSlot, v->row));
}

EventLogEntry BuildEntityCreatedEntry(store::EntityStore& st, model::EntityHandle h, int64_t turn,
                                      const model::Config* cfg) {
  EventLogEntry e{.Turn = turn,
                  .EntityType = st.MachineName(h),
                  .InstanceID = EntityDisplayID(st, h),
                  .ActionType = std::string(kEntityCreated)};
  const store::Frame live = st.Frame(model::Frame::kLive);
  const std::optional<store::ArchetypeView> v = live.Access(h);
  // An entity that can't be read still gets an entry, with its turn and action type but no fields,
  // references or state.
  if (!v) return e;
  const model::StateMachine& m = v->GetMachine();
  const std::optional<store::FieldExport> values = st.ExportFields(h, /*includeSystem=*/true);
  // There are two ways to have no timing: a null cfg gives a null pointer here, and a config
  // without timing gives an empty optional. Both are tested before the value is used.
  const std::optional<model::TimingConfig>* timing = cfg != nullptr ? &cfg->Timing : nullptr;
  for (const model::Field& f : m.Fields) {
    if (f.IsSystem) continue;
    model::PlainValue value;
    if (values) {
      const auto it = values->find(f.Name);
      if (it != values->end()) value = it->second;
    }
    // A timestamp field stores a turn number. With one day per turn from 2024-01-01, a stored 3
    // becomes "2024-01-04T00:00:00Z", and a negative turn has no text and becomes null. Without
    // timing the bare number is written.
    if (f.IsTimestamp && timing != nullptr && timing->has_value()) {
      const auto* stored = std::get_if<int64_t>(&value);
      const std::optional<std::string> at = model::FormatTimestampField(stored ? *stored : 0, **timing);
      e.Fields[f.Name] = at ? canonjson::Value(*at) : canonjson::Value(nullptr);
    } else {
      e.Fields[f.Name] = JSONValue(value);
    }
  }
  for (size_t slot = 0; slot < m.ReferenceSlots.size(); ++slot) {
    // An unset slot adds no key at all, so ReferenceIDs lists set slots only.
    if (const auto target = live.Reference(h, static_cast<int64_t>(slot))) {
      e.ReferenceIDs[m.ReferenceSlots[slot].Name] = EntityDisplayID(st, *target);
    }
  }
  if (const model::State* state = live.State(h)) e.ToState = state->Name;
  return e;
}

std::vector<EventLogEntry> BuildActionEntries(store::EntityStore& st, model::EntityHandle h, int64_t turn,
                                              const model::StepResult& result, const model::Config& cfg) {
  std::vector<EventLogEntry> entries;
  // A lower bound, as an action with several resolved updates yields an entry for each of them.
  entries.reserve(result.Actions.size());
  const std::string machineName = st.MachineName(h);
  const std::string instanceID = EntityDisplayID(st, h);
  const model::StateMachine* machine = MachineAt(cfg, h.MachineIdx);
  const store::Frame live = st.Frame(model::Frame::kLive);
  std::optional<store::FieldExport> decoded;  // the entity's labels, read once when needed
  // Counts the spawned entities already handed out. Spawned has no entry per action, so it is
  // matched to the new_entity actions by order alone.
  size_t spawned = 0;
  for (size_t k = 0; k < result.Actions.size(); ++k) {
    const model::Action& action = *result.Actions[k];
    EventLogEntry base{.Turn = turn,
                       .EntityType = machineName,
                       .InstanceID = instanceID,
                       .ActionType = std::string(model::String(action.Type)),
                       .EventName = result.EventName,
                       .FromState = result.FromState};
    switch (action.Type) {
      case model::ActionType::kTransition:
        if (machine != nullptr && action.StateIdx >= 0 &&
            static_cast<size_t>(action.StateIdx) < machine->States.size()) {
          base.ToState = machine->States[static_cast<size_t>(action.StateIdx)].Name;
        }
        entries.push_back(std::move(base));
        break;
      case model::ActionType::kUpdate:
      case model::ActionType::kAggregate:
      case model::ActionType::kMove: {
        // Updates runs parallel to Actions by index but may be shorter. An action past its end, or
        // one with an empty list, still gets its base entry.
        const std::vector<model::ResolvedUpdate>* updates = k < result.Updates.size() ? &result.Updates[k] : nullptr;
        if (updates == nullptr || updates->empty()) {
          entries.push_back(std::move(base));
          break;
        }
        for (const model::ResolvedUpdate& u : *updates) {
          // The last update's entry takes the base over; the others copy it.
          EventLogEntry e = &u == &updates->back() ? EventLogEntry(std::move(base)) : EventLogEntry(base);
          // A refused write reports its reason only: operator, field, value and path stay out of
          // the entry, so it can't be taken for a write that happened.
          if (!u.Reason.empty()) {
            e.Fields = {{"reason", u.Reason}};
            entries.push_back(std::move(e));
            continue;
          }
          e.Operator = u.Operator;
          const model::Field* own = machine != nullptr ? FieldNamed(*machine, u.FieldName) : nullptr;
          // The two fields can belong to different machines. For a shop writing supplier.Depot,
          // own is null because a shop has no Depot, while located is the truck's Depot field and
          // marks the value as a location.
          const model::Field* located = LocationTestField(cfg, action, own);
          canonjson::Value value = JSONValue(u.Value);
          if (located != nullptr && located->Category == "location") {
            value = LocationText(cfg, spatial::LocationID(model::ToInt(u.Value)));
          } else if (own != nullptr && own->ValueType == model::ValueTypeEnum::kDimension) {
            // The update carries just an index, so the label is read from the entity's exported
            // fields. The export is kept for later updates, as it covers all the fields at once.
            if (!decoded) decoded = st.ExportFields(h, /*includeSystem=*/true);
            value = nullptr;
            if (decoded) {
              const auto it = decoded->find(u.FieldName);
              if (it != decoded->end()) value = JSONValue(it->second);
            }
          }
          // Replaces the whole object, so "at" and "indirect_path" have to be added after it.
          e.Fields = {{u.FieldName, std::move(value)}};
          if (u.At) e.Fields["at"] = LocationText(cfg, *u.At);
          if (action.Path) e.Fields["indirect_path"] = action.Path->Raw;
          entries.push_back(std::move(e));
        }
        break;
      }
      case model::ActionType::kNewEntity:
        if (const model::StateMachine* target = MachineAt(cfg, action.EntityIdx)) base.TargetEntityType = target->Name;
        // When there are fewer spawned entities than new_entity actions, the later actions keep an
        // empty target id: one spawn for two actions fills the first entry only.
        if (spawned < result.Spawned.size()) base.TargetInstanceID = EntityDisplayID(st, result.Spawned[spawned++]);
        entries.push_back(std::move(base));
        break;
      case model::ActionType::kSetReference:
        if (const auto* scan = std::get_if<model::PopulationScan>(&action.RefSource)) {
          if (const model::StateMachine* scanned = MachineAt(cfg, scan->Entity)) base.TargetEntityType = scanned->Name;
        }
        if (action.Path && action.Path->IsRefTarget()) {
          // A slot of the entity the path reaches, not one of this entity's: the entry names
          // that slot, as its machine names it, and its target as the references stand after
          // the actions.
          const store::Reader now = st.Frames().Reader({.Own = model::Frame::kLive, .Other = model::Frame::kLive});
          const store::Found holder = now.ResolvePathTarget(h, *action.Path);
          // A path that doesn't resolve, for example over an unset reference, leaves the target id
          // empty. The slot name below comes from the config and is still written.
          if (holder.OK) {
            if (const auto target = live.Reference(holder.Handle, action.Path->RefSlotIdx)) {
              base.TargetInstanceID = EntityDisplayID(st, *target);
            }
          }
          // A negative RefSlotIdx would turn into a huge size_t and fail this bound, so it needs
          // no test of its own.
          if (const model::StateMachine* end = MachineAt(cfg, action.Path->EndMachine());
              end != nullptr && static_cast<size_t>(action.Path->RefSlotIdx) < end->ReferenceSlots.size()) {
            base.Fields = {{"reference", end->ReferenceSlots[static_cast<size_t>(action.Path->RefSlotIdx)].Name}};
          }
        } else if (machine != nullptr && action.ReferenceIdx >= 0 &&
                   static_cast<size_t>(action.ReferenceIdx) < machine->ReferenceSlots.size()) {
          if (const auto target = live.Reference(h, action.ReferenceIdx)) {
            base.TargetInstanceID = EntityDisplayID(st, *target);
          }
          base.Fields = {{"reference", machine->ReferenceSlots[static_cast<size_t>(action.ReferenceIdx)].Name}};
        }
        entries.push_back(std::move(base));
        break;
      case model::ActionType::kEmitMessage:
      case model::ActionType::kSetNextWake:
      case model::ActionType::kForEach:
      case model::ActionType::kPassivate:
        entries.push_back(std::move(base));
        break;
      default:  // a code outside the known types: the base entry with an empty action type
        entries.push_back(std::move(base));
        break;
    }
  }
  return entries;
}

}  // namespace ot::telemetry
