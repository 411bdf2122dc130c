#include <algorithm>
#include <map>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"

// Checks of the entity bindings of event and handler actions: a new_entity's `bound` reference
// must name an entity bound by an earlier new_entity of the same list, of the machine the slot
// holds. Reports only; nothing in the config changes.

namespace ot::load {
namespace {

// Checks one action list with a bind table of its own (bind name -> MachineIdx).
void CheckActionList(std::span<const authoring::RawAction> actions, const model::Config& cfg,
                     const provenance::ConfigPath& path, std::string_view context, ErrorList& errors) {
  std::map<std::string, model::MachineIdx> bound;
  const auto report = [&](const issue::Rule& rule, std::vector<printfmt::Arg> args) {
    errors.Add(printfmt::Errorf("%s: %w", std::string(context), issue::Violation{rule, path, std::move(args)}.AsError()));
  };
  for (const authoring::RawAction& action : actions) {
    // Only the exact type name: an alias creates no binding here.
    if (action.type != "new_entity") continue;
    const model::StateMachine* created = cfg.GetStateMachine(action.entity);
    for (const auto& [slot, spec] : action.references) {
      if (spec.bound.empty()) continue;
      auto binding = bound.find(spec.bound);
      if (binding == bound.end()) {
        report(ruleBoundUndefined, {slot, spec.bound});
        continue;
      }
      // An unknown created machine, slot or slot type is reported by the reference linking.
      if (created == nullptr) continue;
      auto slot_at = created->ReferenceIndex.find(slot);
      if (slot_at == created->ReferenceIndex.end()) continue;
      const int64_t holds = created->ReferenceSlots[static_cast<size_t>(slot_at->second)].EntityIdx;
      if (holds < 0 || holds == binding->second) continue;
      report(ruleBoundTypeMismatch, {slot, spec.bound, cfg.StateMachines[static_cast<size_t>(binding->second)].Name,
                                     cfg.StateMachines[static_cast<size_t>(holds)].Name});
    }
    // Visible to the later actions only, and only when the entity type is known.
    if (!action.bind.empty() && created != nullptr) {
      bound[action.bind] = cfg.StateMachineIndex.find(action.entity)->second;
    }
  }
}

// True when some action of the list could bind or use a binding: only those lists are checked,
// so the others build no path or context text.
bool HasNewEntity(std::span<const authoring::RawAction> actions) {
  return std::any_of(actions.begin(), actions.end(),
                     [](const authoring::RawAction& action) { return action.type == "new_entity"; });
}

void CheckGroups(std::span<const authoring::RawMessagesAccepted> groups, const model::Config& cfg,
                 const provenance::ConfigPath& path, std::string_view prefix, ErrorList& errors) {
  for (const authoring::RawMessagesAccepted& group : groups) {
    for (const authoring::RawHandler& handler : group.handlers) {
      if (!HasNewEntity(handler.actions)) continue;
      const std::string context =
          printfmt::Sprintf("%s, message %q, handler %q", std::string(prefix), group.message, handler.name);
      CheckActionList(handler.actions, cfg, path, context, errors);
    }
  }
}

}  // namespace

Status ValidateBindings(const RawMachines& machines, const model::Config& cfg) {
  ErrorList errors;
  for (const auto& [name, raw] : machines) {
    if (cfg.GetStateMachine(name) == nullptr) continue;
    const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(name);
    for (const auto& [state_name, state] : raw.states) {
      // Most states create nothing and accept no message: their path is made only when needed.
      const auto state_path = [&] { return machine_path.State(state_name); };
      for (const authoring::RawEvent& event : state.events) {
        if (!HasNewEntity(event.actions)) continue;
        const std::string context = printfmt::Sprintf("machine %q, state %q, event %q", name, state_name, event.name);
        CheckActionList(event.actions, cfg, state_path().Event(event.name), context, errors);
      }
      if (!state.messages_accepted.empty()) {
        CheckGroups(state.messages_accepted, cfg, state_path(),
                    printfmt::Sprintf("machine %q, state %q", name, state_name), errors);
      }
    }
    if (!raw.messages_accepted.empty()) {
      CheckGroups(raw.messages_accepted, cfg, machine_path, printfmt::Sprintf("machine %q", name), errors);
    }
  }
  return errors.Join();
}

}  // namespace ot::load
