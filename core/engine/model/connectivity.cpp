/*
 * Narrows the connectivity record to one machine or one state, and answers small questions about
 * its rows: names of reasons and kinds, receivers of a send, the accepted group a reference points
 * to. Both narrowing methods pass a predicate to the same Filter, which builds a new record and
 * leaves the source unchanged.
 */
#include "core/engine/model/connectivity.h"

#include <array>
#include <string_view>

#include "core/engine/model/machine.h"
#include "core/engine/model/state.h"

namespace ot::model {
namespace {

// The position is the bit number in NeverFires::Bits, so reordering this list would change what
// Names reports.
constexpr std::array<std::string_view, 9> kNeverFiresTexts = {
    "passive_machine", "passive_state",    "unreachable_state", "undelivered_message", "zero_weight",
    "shadowed",        "repeated_message", "no_sender",         "no_handlers",
};

// Indexed by the numeric value of ElementKind, with an empty text for value 0.
constexpr std::array<std::string_view, 10> kElementKindTexts = {
    "", "machine", "state", "event", "messages_accepted", "handler", "condition", "action", "reference", "collection",
};

// The generic visitor needs each alternative of Site to have a From of the same type.
StateIdx SiteState(const Site& site) {
  return std::visit([](const auto& s) { return s.From; }, site);
}

// Keeps the rows for which keep(machine, state, declared) holds, list by list, in order.
template <class Keep>
Connectivity Filter(const Connectivity& c, Keep keep) {
  // EnvironmentUnited is carried over whole; the row lists are what gets filtered. A new list in
  // Connectivity needs its own copy call here, or it comes out empty.
  Connectivity out;
  out.EnvironmentUnited = c.EnvironmentUnited;
  auto copy = [&](const auto& rows, auto& into, auto machine, auto state, bool declared) {
    for (const auto& row : rows) {
      if (keep(machine(row), state(row), declared)) into.push_back(row);
    }
  };
  auto none = [](const auto&) -> StateIdx { return -1; };
  auto by_machine = [](const auto& row) { return row.Machine; };
  auto at_state = [](const auto& row) { return row.At.From; };
  copy(c.Machines, out.Machines, by_machine, none, true);
  copy(
      c.Receives, out.Receives, by_machine, [](const Receive& r) { return r.State; }, false);
  copy(c.Transitions, out.Transitions, by_machine, at_state, false);
  copy(c.Sends, out.Sends, by_machine, at_state, false);
  copy(c.Spawns, out.Spawns, by_machine, at_state, false);
  copy(c.References, out.References, by_machine, none, true);
  copy(c.Collections, out.Collections, by_machine, none, true);
  copy(c.ReferenceWrites, out.ReferenceWrites, by_machine, at_state, false);
  copy(c.Scans, out.Scans, by_machine, at_state, false);
  copy(
      c.Dereferences, out.Dereferences, by_machine,
      [](const Dereference& d) { return d.At ? SiteState(*d.At) : StateIdx{-1}; }, false);
  copy(c.ChildReads, out.ChildReads, by_machine, at_state, false);
  copy(c.CollectionAppends, out.CollectionAppends, by_machine, at_state, false);
  copy(c.EnvironmentUses, out.EnvironmentUses, by_machine, none, true);
  // A relationship belongs to the machine it starts from, so filtering by its target machine does
  // not find it.
  copy(
      c.Relationships, out.Relationships, [](const Relationship& r) { return r.From; }, none, true);
  return out;
}

}  // namespace

std::vector<std::string> Names(NeverFires reasons) {
  std::vector<std::string> names;
  // Names come out in bit order: Bits of 5 has bits 0 and 2 set and gives "passive_machine",
  // "unreachable_state".
  for (size_t bit = 0; bit < kNeverFiresTexts.size(); ++bit) {
    if (reasons.Bits & (1u << bit)) names.emplace_back(kNeverFiresTexts[bit]);
  }
  return names;
}

std::string String(ElementKind kind) {
  const auto i = static_cast<size_t>(kind);
  return i < kElementKindTexts.size() ? std::string(kElementKindTexts[i]) : std::string();
}

std::vector<MachineIdx> Receivers(const Send& send) {
  if (const auto* sender = std::get_if<MessageSender>(&send.To)) return sender->Machines;
  MachineIdx m = -1;
  if (const auto* ref = std::get_if<ReferencedEntity>(&send.To)) m = ref->Machine;
  if (const auto* coll = std::get_if<CollectionChildren>(&send.To)) m = coll->Machine;
  // A negative index, either stored in the target or left from the start value, means no known
  // receiver.
  if (m < 0) return {};
  return {m};
}

Connectivity Connectivity::Machine(MachineIdx m) const {
  return Filter(*this, [m](MachineIdx machine, StateIdx, bool) { return machine == m; });
}

Connectivity Connectivity::State(MachineIdx m, StateIdx s) const {
  return Filter(*this, [m, s](MachineIdx machine, StateIdx state, bool declared) {
    // Rows of machine-level lists report state -1. The `declared` test keeps them out even when
    // `s` is -1, which then selects just the rows of the other lists that have no state.
    return !declared && machine == m && state == s;
  });
}

const MessagesAccepted* AcceptedMessage(const StateMachine& machine, StateIdx state, const MessageRef& ref) {
  const std::vector<MessagesAccepted>* groups = &machine.MessagesAccepted;
  // `state` matters for a state-scoped reference alone; otherwise it is ignored and may be -1.
  if (ref.Scope == MessageRef::Scope::kState) {
    if (state < 0 || state >= static_cast<StateIdx>(machine.States.size())) return nullptr;
    groups = &machine.States[static_cast<size_t>(state)].MessagesAccepted;
  }
  // Message is a position in the chosen group list, so the same number can mean different groups
  // in the two scopes.
  if (ref.Message < 0 || ref.Message >= static_cast<MessagesAcceptedIdx>(groups->size())) return nullptr;
  return &(*groups)[static_cast<size_t>(ref.Message)];
}

}  // namespace ot::model
