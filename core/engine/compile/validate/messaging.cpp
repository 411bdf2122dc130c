// Messages against their contracts, from the connectivity rows: a message sent to a sender or
// through a reference needs a handler on the receiving machine, a handler needs a message that
// something sends, a reference an action goes through needs something that writes it, a
// messages_accepted list accepts each message once, and a for_each's message must be accepted
// by the collection's child machine.
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/list_at.h"
#include "core/engine/compile/validate/reference_uses.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {
namespace {

using provenance::ConfigPath;
using MachineMessage = std::pair<model::MachineIdx, model::MessageIdx>;

// The machine's name; empty for an index outside the machines.
std::string NameOf(const model::Config& cfg, int64_t machine) {
  const model::StateMachine* found = ListAt(cfg.StateMachines, machine);
  return found != nullptr ? found->Name : std::string();
}

ConfigPath MachinePath(const model::Config& cfg, int64_t machine) { return ConfigPath::Machine(NameOf(cfg, machine)); }

// Emits whose receiving machine has no handler for the message. A reply may reach any of the
// machines that can have sent the message being answered; each one without a handler is named
// once, however many emits send the same.
void validateEmitsWithoutHandlers(const model::Config& cfg, issue::IssueList& out) {
  std::set<MachineMessage> received;
  for (const model::Receive& row : cfg.Connectivity.Receives) received.insert({row.Machine, row.Message});
  std::set<std::pair<std::string_view, std::string>> raised;  // code and message text
  const auto raise = [&](const issue::Rule& rule, model::MachineIdx sender, std::vector<printfmt::Arg> args) {
    issue::IssueList one;
    Report(one, rule, MachinePath(cfg, sender), std::move(args));
    if (raised.insert({rule.Code, one.front().Message}).second) out.push_back(std::move(one.front()));
  };
  for (const model::Send& send : cfg.Connectivity.Sends) {
    const std::string sender = NameOf(cfg, send.Machine);
    const std::string message = MessageName(cfg, send.Message);
    if (const auto* reply = std::get_if<model::MessageSender>(&send.To)) {
      for (const model::MachineIdx r : reply->Machines) {
        if (received.contains({r, send.Message})) continue;
        const std::string name = NameOf(cfg, r);
        raise(ruleEmitToSenderNoHandler, send.Machine, {sender, message, name, name});
      }
    } else if (const auto* referenced = std::get_if<model::ReferencedEntity>(&send.To)) {
      if (referenced->Machine < 0 || received.contains({referenced->Machine, send.Message})) continue;
      const model::StateMachine* owner = ListAt(cfg.StateMachines, send.Machine);
      const model::ReferenceSlot* slot = owner != nullptr ? ListAt(owner->ReferenceSlots, referenced->Slot) : nullptr;
      const std::string name = NameOf(cfg, referenced->Machine);
      raise(ruleEmitToReferenceNoHandler, send.Machine,
            {sender, message, slot != nullptr ? slot->Name : std::string(), name, name});
    }
    // Sends to a collection's children are judged with the for_each messages.
  }
}

// Handlers of messages that nothing sends, once per machine and message.
void validateDeadHandlers(const model::Config& cfg, issue::IssueList& out) {
  std::set<model::MessageIdx> sent;
  for (const model::Send& send : cfg.Connectivity.Sends) sent.insert(send.Message);
  std::set<MachineMessage> reported;
  for (const model::Receive& row : cfg.Connectivity.Receives) {
    if (row.Message < 0 || sent.contains(row.Message) || !reported.insert({row.Machine, row.Message}).second) continue;
    Report(out, ruleDeadHandler, MachinePath(cfg, row.Machine),
           {NameOf(cfg, row.Machine), MessageName(cfg, row.Message)});
  }
}

// Reference slots that an evaluated element goes through while nothing ever writes them.
void validateUnwrittenReferences(const model::Config& cfg, issue::IssueList& out) {
  const SlotSet written = writtenSlots(cfg);
  std::set<std::tuple<model::MachineIdx, model::MachineIdx, model::ReferenceIdx>> reported;
  for (const slotUse& use : referenceSlotUses(cfg)) {
    if (written.contains(use.slot) || !reported.insert({use.user, use.slot.Machine, use.slot.Slot}).second) continue;
    // referenceSlotUses keeps only slots that name a slot of a machine.
    const model::StateMachine& owner = cfg.StateMachines[static_cast<size_t>(use.slot.Machine)];
    const std::string& slot = owner.ReferenceSlots[static_cast<size_t>(use.slot.Slot)].Name;
    const std::string name = use.slot.Machine == use.user ? slot : owner.Name + "." + slot;
    Report(out, ruleReferenceNeverWritten, MachinePath(cfg, use.user), {NameOf(cfg, use.user), name, use.how});
  }
}

// Whether `machine` has a group, machine-level or in any state, for `message`.
bool Accepts(const model::StateMachine& machine, model::MessageIdx message) {
  for (const model::MessagesAccepted& group : machine.MessagesAccepted) {
    if (group.MessageIdx == message) return true;
  }
  for (const model::State& state : machine.States) {
    for (const model::MessagesAccepted& group : state.MessagesAccepted) {
      if (group.MessageIdx == message) return true;
    }
  }
  return false;
}

// The for_each actions of one list; `where` gives the context text and the path of an issue,
// made only when one is raised. The child is the first machine the collection slot allows; a
// slot that allows none, or an unknown machine, leaves nothing to judge.
template <class Where>
void CheckForEachActions(const model::Config& cfg, const model::StateMachine& owner,
                         const std::vector<model::Action>& actions, const Where& where, issue::IssueList& out) {
  for (const model::Action& action : actions) {
    if (action.Type != model::ActionType::kForEach || action.CollectionIdx < 0) continue;
    const model::CollectionSlot* slot = ListAt(owner.CollectionSlots, action.CollectionIdx);
    if (slot == nullptr || slot->AllowedEntityIdxs.empty()) continue;
    const model::StateMachine* child = ListAt(cfg.StateMachines, slot->AllowedEntityIdxs.front());
    if (child == nullptr) continue;
    if (action.MessageIdx >= 0 && Accepts(*child, action.MessageIdx)) continue;
    const std::string* message = ListAt(cfg.MessageNames, action.MessageIdx);
    auto [context, path] = where();
    Report(out, ruleForEachMessageNotAccepted, std::move(path),
           {std::move(context), message != nullptr ? *message : std::string(), child->Name, slot->Name});
  }
}

}  // namespace

void validateMessagingContracts(const model::Config& cfg, issue::IssueList& out) {
  validateEmitsWithoutHandlers(cfg, out);
  validateDeadHandlers(cfg, out);
  validateUnwrittenReferences(cfg, out);
}

void validateRepeatedMessages(const model::Config& cfg, issue::IssueList& out) {
  // The first group of each (machine, state, message); a machine-level group counts as state -1.
  std::map<std::tuple<model::MachineIdx, model::StateIdx, model::MessageIdx>, int64_t> first;
  // Every field of a receive row; a machine-level group's rows, one per state, compare with
  // their state and gate cleared, so only the first of them counts.
  using RowKey = std::tuple<model::MachineIdx, model::StateIdx, enum model::MessageRef::Scope,
                            model::MessagesAcceptedIdx, bool, model::MessageIdx, model::GateID>;
  std::set<RowKey> seen;
  for (const model::Receive& row : cfg.Connectivity.Receives) {
    const bool machine_level = row.Ref.Scope == model::MessageRef::Scope::kMachine;
    const model::StateIdx state_key = machine_level ? -1 : row.State;
    if (!seen.insert({row.Machine, state_key, row.Ref.Scope, row.Ref.Message, row.Ref.Repeated, row.Message,
                      machine_level ? model::kNoGate : row.Source})
             .second) {
      continue;
    }
    const model::StateMachine* machine = ListAt(cfg.StateMachines, row.Machine);
    if (machine == nullptr) continue;
    const std::tuple<model::MachineIdx, model::StateIdx, model::MessageIdx> at{row.Machine, state_key, row.Message};
    if (!row.Ref.Repeated) {
      first.emplace(at, row.Ref.Message);
      continue;
    }
    const model::MessagesAccepted* group = model::AcceptedMessage(*machine, row.State, row.Ref);
    if (group == nullptr) continue;
    ConfigPath owner = ConfigPath::Machine(machine->Name);
    std::string where = printfmt::Sprintf("machine %q", machine->Name);
    if (!machine_level) {
      const model::State* state = ListAt(machine->States, row.State);
      if (state == nullptr) continue;
      owner = owner.State(state->Name);
      where = printfmt::Sprintf("machine %q, state %q", machine->Name, state->Name);
    }
    const auto found = first.find(at);
    Report(out, ruleMessageAcceptedTwice, owner.Message(group->Message),
           {where, row.Ref.Message, group->Message, found != first.end() ? found->second : int64_t{0}});
  }
}

void validateForEachMessages(const model::Config& cfg, issue::IssueList& out) {
  using Where = std::pair<std::string, ConfigPath>;
  for (const model::StateMachine& machine : cfg.StateMachines) {
    for (const model::State& state : machine.States) {
      for (const model::Event& event : state.Events) {
        CheckForEachActions(
            cfg, machine, event.Actions,
            [&] {
              return Where{printfmt::Sprintf("machine %q, state %q, event %q", machine.Name, state.Name, event.Name),
                           ConfigPath::Machine(machine.Name).State(state.Name).Event(event.Name)};
            },
            out);
      }
      for (const model::MessagesAccepted& group : state.MessagesAccepted) {
        for (const model::Handler& handler : group.Handlers) {
          CheckForEachActions(
              cfg, machine, handler.Actions,
              [&] {
                return Where{printfmt::Sprintf("machine %q, state %q, handler %q", machine.Name, state.Name, handler.Name),
                             ConfigPath::Machine(machine.Name).State(state.Name)};
              },
              out);
        }
      }
    }
    for (const model::MessagesAccepted& group : machine.MessagesAccepted) {
      for (const model::Handler& handler : group.Handlers) {
        CheckForEachActions(
            cfg, machine, handler.Actions,
            [&] {
              return Where{printfmt::Sprintf("machine %q, handler %q", machine.Name, handler.Name),
                           ConfigPath::Machine(machine.Name)};
            },
            out);
      }
    }
  }
}

}  // namespace ot::validate
