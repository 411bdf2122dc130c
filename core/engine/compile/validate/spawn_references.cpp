// Spawning and references: the machine a reference slot declares against what fills it (a
// set_reference scan, a new_entity's reference bindings) and against the field a scan matches
// on; self-reference slots that paths read but nothing fills; min_active spawn policies that
// new entities born passive can never meet.
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/list_at.h"
#include "core/engine/compile/validate/reference_uses.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/compile/validate/walkers.h"

namespace ot::validate {
namespace {

// Indexes taken from the config may point at no machine. The checks below skip such an entry
// without a report and go on with the rest.
bool ValidMachine(const model::Config& cfg, int64_t index) { return ListAt(cfg.StateMachines, index) != nullptr; }

// Indexes without a bounds check, so ValidMachine must have accepted `index` first; the callers
// below do that.
const std::string& MachineName(const model::Config& cfg, int64_t index) {
  return cfg.StateMachines[static_cast<size_t>(index)].Name;
}

// The names go into the message of ruleMatchFieldTypeMismatch. kAbsent and numbers outside the
// enum fall through to the numeric form: a value of 7 with no enumerator would read
// "ValueType(7)".
std::string ValueTypeName(model::ValueTypeEnum type) {
  switch (type) {
    case model::ValueTypeEnum::kInt:
      return "int";
    case model::ValueTypeEnum::kFloat:
      return "float";
    case model::ValueTypeEnum::kDimension:
      return "dimension";
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return printfmt::Sprintf("ValueType(%d)", static_cast<int>(type));
}

// The action of machine `m` that a connectivity row sits at; null when the row points outside
// the machine's lists.
const model::Action* ActionAt(const model::Config& cfg, model::MachineIdx m, const model::ActionRef& at) {
  const model::StateMachine* machine = ListAt(cfg.StateMachines, m);
  if (machine == nullptr) return nullptr;
  const std::vector<model::Action>* actions = nullptr;
  // The trigger decides how the row's indexes are read: an event is looked up in the state
  // at.From, a handler in the group of the message it accepts. Any step that finds nothing ends
  // the lookup with null.
  if (const auto* trigger = std::get_if<model::EventTrigger>(&at.Trigger)) {
    const model::State* state = ListAt(machine->States, at.From);
    const model::Event* event = state != nullptr ? ListAt(state->Events, trigger->Event) : nullptr;
    if (event == nullptr) return nullptr;
    actions = &event->Actions;
  } else {
    // std::get throws if the trigger holds something else, so a third kind of trigger would need
    // its own branch before this one.
    const auto& trigger_handler = std::get<model::HandlerTrigger>(at.Trigger);
    const model::MessagesAccepted* group = model::AcceptedMessage(*machine, at.From, trigger_handler.Ref);
    const model::Handler* handler = group != nullptr ? ListAt(group->Handlers, trigger_handler.Handler) : nullptr;
    if (handler == nullptr) return nullptr;
    actions = &handler->Actions;
  }
  // The result points into the config's own vectors. SetReferenceSlots relies on that, as it uses
  // the address as the identity of the action.
  return ListAt(*actions, at.Action);
}

// Every set_reference action of the config, by its place in the config, to the slot it writes.
// An action that several runs reach (a machine-level handler's) keeps the slot of its last row.
std::map<const model::Action*, model::SlotRef> SetReferenceSlots(const model::Config& cfg) {
  // Keyed by address, so two actions with equal contents stay apart. The keys hold as long as the
  // config's vectors are not changed or copied.
  std::map<const model::Action*, model::SlotRef> slots;
  for (const model::ReferenceWrite& row : cfg.Connectivity.ReferenceWrites) {
    const model::Action* action = ActionAt(cfg, row.Machine, row.At);
    // The write rows can come from other kinds of action, which have no place in this map.
    if (action == nullptr || action->Type != model::ActionType::kSetReference) continue;
    slots[action] = row.Slot;
  }
  return slots;
}

// Checks that what is put into a reference slot is of the machine the slot declares. Run walks the
// actions once and sends each to NewEntity or SetReference; both pass a scan's match field to
// MatchField before they look at the slot type. Findings carry the path of the machine that acts,
// and `where` tells the place within it.
class ReferenceTypeCheck {
 public:
  ReferenceTypeCheck(const model::Config& cfg, issue::IssueList& out)
      : cfg_(cfg), out_(out), set_reference_slots_(SetReferenceSlots(cfg)) {}

  void Run() {
    const auto visit = [&](const model::StateMachine& machine, model::MachineIdx, const model::Action& action,
                           const std::string& where) {
      if (action.Type == model::ActionType::kNewEntity) NewEntity(machine, action, where);
      if (action.Type == model::ActionType::kSetReference) SetReference(machine, action, where);
    };
    // The walk is limited to these types, so a new kind of check needs its type here as well as a
    // branch in `visit`.
    static constexpr model::ActionType kChecked[] = {model::ActionType::kNewEntity, model::ActionType::kSetReference};
    forEachMachineAction(cfg_, kChecked, visit);
  }

 private:
  void NewEntity(const model::StateMachine& spawner, const model::Action& action, const std::string& where) {
    // Without a known spawned machine there are no slots to compare the bindings with.
    if (!ValidMachine(cfg_, action.EntityIdx)) return;
    const model::StateMachine& spawned = cfg_.StateMachines[static_cast<size_t>(action.EntityIdx)];
    for (const auto& [k, source] : action.References) {  // ascending slot order
      const model::ReferenceSlot* slot_at = ListAt(spawned.ReferenceSlots, k);
      // Skips this binding alone; the other bindings of the action are still checked.
      if (slot_at == nullptr) continue;
      const model::ReferenceSlot& slot = *slot_at;
      // `self` is the entity that runs the action, so its type is the spawner's machine and not
      // the spawned one.
      if (std::holds_alternative<model::Self>(source)) {
        SourceType(spawner, spawned, slot, spawner.Name, "self", where);
      } else if (const auto* scan = std::get_if<model::PopulationScan>(&source)) {
        if (!ValidMachine(cfg_, scan->Entity)) continue;
        // The field index belongs to the spawner. This comes before the slot comparison, so a scan
        // wrong in both ways gives the field finding first, and a slot without a valid machine
        // does not hide it.
        if (scan->MatchField >= 0) MatchField(spawner, scan->Entity, scan->MatchField, where);
        if (slot.EntityIdx >= 0 && ValidMachine(cfg_, slot.EntityIdx) && slot.EntityIdx != scan->Entity) {
          Report(out_, ruleNewEntityScanTypeMismatch, provenance::ConfigPath::Machine(spawner.Name),
                 {spawner.Name, spawned.Name, slot.Name, MachineName(cfg_, slot.EntityIdx),
                  MachineName(cfg_, scan->Entity), where});
        }
      } else if (const auto* own = std::get_if<model::OwnSlot>(&source)) {
        // An own slot is judged by the machine it declares. In a Cow whose `mate` is declared as
        // Cow, binding `farm: mate` on a new Calf passes "Cow" as the source type; Calf's farm
        // declares Farm, so the binding is reported as reference "mate".
        const model::ReferenceSlot* own_slot = ListAt(spawner.ReferenceSlots, own->Slot);
        if (own_slot == nullptr || !ValidMachine(cfg_, own_slot->EntityIdx)) continue;
        SourceType(spawner, spawned, slot, MachineName(cfg_, own_slot->EntityIdx),
                   printfmt::Sprintf("reference %q", own_slot->Name), where);
      }
    }
  }

  // The entity a binding takes, of machine `source_type`, must be of the slot's declared machine.
  void SourceType(const model::StateMachine& spawner, const model::StateMachine& spawned,
                  const model::ReferenceSlot& slot, const std::string& source_type, const std::string& description,
                  const std::string& where) {
    if (!ValidMachine(cfg_, slot.EntityIdx)) return;
    const std::string& declared = MachineName(cfg_, slot.EntityIdx);
    // Compares names, as the callers pass the source type as a name, where the scan checks compare
    // machine indexes.
    if (source_type == declared) return;
    Report(out_, ruleNewEntitySourceTypeMismatch, provenance::ConfigPath::Machine(spawner.Name),
           {spawner.Name, spawned.Name, slot.Name, declared, description, source_type, where});
  }

  void SetReference(const model::StateMachine& owner, const model::Action& action, const std::string& where) {
    // A set_reference whose source is not a scan is not judged here.
    const auto* scan = std::get_if<model::PopulationScan>(&action.RefSource);
    if (scan == nullptr || !ValidMachine(cfg_, scan->Entity)) return;
    // Needs no slot, so it runs before the lookups below, which may return early.
    if (scan->MatchField >= 0) MatchField(owner, scan->Entity, scan->MatchField, where);
    // The action itself does not tell which slot it writes when it goes through a path, so the
    // slot comes from the connectivity rows. The lookup works because the walk hands out
    // references to the config's own actions, not copies.
    const auto found = set_reference_slots_.find(&action);
    if (found == set_reference_slots_.end()) return;
    const model::StateMachine* slot_machine_at = ListAt(cfg_.StateMachines, found->second.Machine);
    if (slot_machine_at == nullptr) return;
    const model::StateMachine& slot_machine = *slot_machine_at;
    const model::ReferenceSlot* slot_at = ListAt(slot_machine.ReferenceSlots, found->second.Slot);
    if (slot_at == nullptr) return;
    const model::ReferenceSlot& slot = *slot_at;
    if (!ValidMachine(cfg_, slot.EntityIdx) || slot.EntityIdx == scan->Entity) return;
    // A slot of another machine, written through a path, is named with its machine.
    const std::string slot_name = &slot_machine == &owner ? slot.Name : slot_machine.Name + "." + slot.Name;
    // For self.farm.keeper written by a Cow, the slot is named "Farm.keeper", but the path stays
    // at Cow, where the action to be corrected stands.
    Report(out_, ruleSetReferenceScanTypeMismatch, provenance::ConfigPath::Machine(owner.Name),
           {owner.Name, slot_name, MachineName(cfg_, slot.EntityIdx), MachineName(cfg_, scan->Entity), where});
  }

  // A scan matches the owner's field against the scanned machine's field of the same name; the
  // two must hold the same kind of value.
  void MatchField(const model::StateMachine& owner, model::MachineIdx scanned_index, model::FieldIdx field,
                  const std::string& where) {
    const model::Field* own_at = ListAt(owner.Fields, field);
    if (own_at == nullptr) return;
    const model::Field& own = *own_at;
    // Unchecked access: both callers have passed scan->Entity through ValidMachine.
    const model::StateMachine& scanned = cfg_.StateMachines[static_cast<size_t>(scanned_index)];
    const model::FieldIdx namesake = model::ResolveField(scanned, own.Name);
    // No field of that name on the scanned machine means no types to compare, so this rule stays
    // silent.
    if (namesake < 0) return;
    const model::Field& other = scanned.Fields[static_cast<size_t>(namesake)];
    if (own.ValueType == other.ValueType) return;
    // For example, a counter `tag` on Cow is an int and a measure `tag` on Barn a float, so a Cow
    // scanning Barn by tag is reported with "int" and "float".
    Report(out_, ruleMatchFieldTypeMismatch, provenance::ConfigPath::Machine(owner.Name),
           {own.Name, owner.Name, ValueTypeName(own.ValueType), scanned.Name, ValueTypeName(other.ValueType), where});
  }

  // Held by reference, as is the issue list, so an instance must not outlive the call that made
  // it.
  const model::Config& cfg_;
  issue::IssueList& out_;
  // Built once in the constructor, so a set_reference costs one map lookup instead of a search
  // through the rows.
  const std::map<const model::Action*, model::SlotRef> set_reference_slots_;
};

// Reports a slot when three things hold together: it declares its own machine, some path reads
// through it, and nothing in the config writes it. Both sets are gathered over the whole config
// first, since another machine's action can read or write the slot.
void SelfReferenceWiring(const model::Config& cfg, issue::IssueList& out) {
  const SlotSet written = writtenSlots(cfg);
  SlotSet read_in_paths;
  for (const slotUse& use : referenceSlotUses(cfg)) {
    // Other uses do not count: a slot that is merely the target of an emit_message is left alone.
    if (use.inPath) read_in_paths.insert(use.slot);
  }
  for (size_t i = 0; i < cfg.StateMachines.size(); ++i) {
    const model::StateMachine& machine = cfg.StateMachines[i];
    const auto index = static_cast<model::MachineIdx>(i);
    for (size_t j = 0; j < machine.ReferenceSlots.size(); ++j) {
      const model::ReferenceSlot& slot = machine.ReferenceSlots[j];
      // Built from the positions in both lists, so it must match the index pairs the two sets
      // hold.
      const model::SlotRef key{.Machine = index, .Slot = static_cast<model::ReferenceIdx>(j)};
      if (slot.EntityIdx != index || !read_in_paths.contains(key) || written.contains(key)) continue;
      Report(out, ruleSelfReferenceUnwired, provenance::ConfigPath::Machine(machine.Name), {machine.Name, slot.Name});
    }
  }
}

// A min_active policy counts active entities; entities born passive never count, so the policy
// would create its whole deficit again every turn.
void PolicyDeficits(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    // The other strategies do not refill toward a count of active entities, so a passive start is
    // no conflict for them.
    if (!machine.Spawn || machine.Spawn->Strategy != model::SpawnStrategy::kMinActive) continue;
    const model::State* init = ListAt(machine.States, machine.InitState);
    // An init state that does not resolve is skipped, as nothing is known about how its entities
    // are born.
    if (init == nullptr || !init->PassiveOnEntry) continue;
    Report(out, ruleMinActivePolicyPassiveInit, provenance::ConfigPath::Machine(machine.Name),
           {machine.Name, init->Name});
  }
}

}  // namespace

// The three checks do not depend on each other; their order here just fixes the order of the
// findings.
void validateSpawnAndReferences(const model::Config& cfg, issue::IssueList& out) {
  ReferenceTypeCheck(cfg, out).Run();
  SelfReferenceWiring(cfg, out);
  PolicyDeficits(cfg, out);
}

}  // namespace ot::validate
