#include "core/engine/compile/load/reference.h"

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/action_link.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"

// Resolution of what machines name of each other once all are converted: the machines of
// reference slots and collections, initial states, and the names used by event actions.
// Machines and states are visited in the authored maps' (sorted) order, so the findings come
// in a fixed order.

namespace ot::load {
namespace {

model::StateMachine* CompiledMachine(model::Config& cfg, std::string_view name) {
  auto it = cfg.StateMachineIndex.find(name);
  if (it == cfg.StateMachineIndex.end()) return nullptr;
  return &cfg.StateMachines[static_cast<size_t>(it->second)];
}

// Phase 1: the machine each reference slot holds, by its `entity` or else by its own name
// under the casing fallbacks.
void ResolveReferenceSlots(const RawMachines& machines, model::Config& cfg, std::vector<Error>& findings) {
  for (const auto& [name, raw] : machines) {
    model::StateMachine* machine = CompiledMachine(cfg, name);
    if (machine == nullptr) continue;
    const provenance::ConfigPath path = provenance::ConfigPath::Machine(name);
    const std::vector<authoring::RawReference>& slots = raw.reference.slots;
    for (size_t i = 0; i < slots.size() && i < machine->ReferenceSlots.size(); ++i) {
      const authoring::RawReference& slot = slots[i];
      const std::string entity = slot.entity.empty() ? ResolveReferenceName(slot.name, cfg) : slot.entity;
      auto target = cfg.StateMachineIndex.find(entity);
      if (target != cfg.StateMachineIndex.end()) {
        machine->ReferenceSlots[i].EntityIdx = target->second;
        continue;
      }
      const std::string reason = slot.entity.empty() ? std::string("cannot resolve entity type")
                                                     : printfmt::Sprintf("entity type %q not found", slot.entity);
      findings.push_back(
          issue::Violation{ruleReferenceSlotEntity, path.Reference(slot.name, path.String()), {slot.name, name, reason}}
              .AsError());
    }
  }
}

// Phase 2: the child machine of each collection, matched exactly; a child machine may be held
// by one collection of a machine only.
void ResolveCollections(const RawMachines& machines, model::Config& cfg, std::vector<Error>& findings) {
  for (model::StateMachine& machine : cfg.StateMachines) {
    auto raw = machines.find(machine.Name);
    if (raw == machines.end()) continue;
    const std::vector<authoring::RawCollectionSlot>& authored = raw->second.collections;
    const provenance::ConfigPath path = provenance::ConfigPath::Machine(machine.Name);
    std::map<model::MachineIdx, std::string> claimed;  // child machine -> the collection holding it
    for (size_t i = 0; i < machine.CollectionSlots.size() && i < authored.size(); ++i) {
      const authoring::RawCollectionSlot& slot = authored[i];
      if (slot.entity.empty()) {
        findings.push_back(
            issue::Violation{ruleCollectionEntity, path, {slot.name, machine.Name, "missing entity type"}}.AsError());
        continue;
      }
      auto child = cfg.StateMachineIndex.find(slot.entity);
      if (child == cfg.StateMachineIndex.end()) {
        findings.push_back(
            issue::Violation{ruleCollectionEntity,
                             path,
                             {slot.name, machine.Name, printfmt::Sprintf("entity type %q not found", slot.entity)}}
                .AsError());
        continue;
      }
      model::CollectionSlot& compiled = machine.CollectionSlots[i];
      if (compiled.AllowedEntityIdxs.empty()) compiled.AllowedEntityIdxs.push_back(-1);
      compiled.AllowedEntityIdxs.front() = child->second;
      auto [earlier, fresh] = claimed.emplace(child->second, slot.name);
      if (!fresh) {
        findings.push_back(issue::Violation{
            ruleCollectionDuplicateChild, path, {earlier->second, slot.name, machine.Name, slot.entity}}
                               .AsError());
      }
    }
  }
}

// Phase 3: initial states, and the names used by the actions of every event.
void LinkStatesAndEvents(const RawMachines& machines, model::Config& cfg, std::vector<Error>& findings) {
  for (const auto& [name, raw] : machines) {
    model::StateMachine* machine = CompiledMachine(cfg, name);
    if (machine == nullptr) continue;
    const provenance::ConfigPath path = provenance::ConfigPath::Machine(name);
    auto init = machine->StateIndex.find(raw.init_state);
    if (init != machine->StateIndex.end()) {
      machine->InitState = init->second;
    } else {
      findings.push_back(issue::Violation{ruleInitStateNotFound, path, {raw.init_state, name}}.AsError());
    }
    for (const auto& [state_name, raw_state] : raw.states) {
      auto state_at = machine->StateIndex.find(state_name);
      if (state_at == machine->StateIndex.end()) continue;
      model::State& state = machine->States[static_cast<size_t>(state_at->second)];
      for (size_t j = 0; j < raw_state.events.size() && j < state.Events.size(); ++j) {
        const authoring::RawEvent& raw_event = raw_state.events[j];
        // The event's path and context are made only for a problem.
        const auto event_path = [&] { return path.State(state_name).Event(raw_event.name); };
        const auto context = [&] {
          return printfmt::Sprintf("machine %q, state %q, event %q", name, state_name, raw_event.name);
        };
        for (Error& err :
             LinkActionSlice(state.Events[j].Actions, raw_event.actions, *machine, cfg, false, event_path, context)) {
          findings.push_back(std::move(err));
        }
      }
    }
  }
}

}  // namespace

Error LinkError(std::vector<Error> findings) {
  std::string text = printfmt::Sprintf("linkReferences found %d error(s):\n  ", static_cast<int64_t>(findings.size()));
  for (size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) text += "\n  ";
    text += findings[i].message();
  }
  return Error::WithCause(std::move(text), Error::Join(std::move(findings)));
}

Status LinkReferences(const RawMachines& machines, model::Config& cfg) {
  std::vector<Error> findings;
  ResolveReferenceSlots(machines, cfg, findings);
  ResolveCollections(machines, cfg, findings);
  LinkStatesAndEvents(machines, cfg, findings);
  if (findings.empty()) return {};
  return LinkError(std::move(findings));
}

}  // namespace ot::load
