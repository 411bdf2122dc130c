// The handler group of each message at each state of a partition's machines, found by index
// when a message is delivered, and the actions of a group whose choice is fixed, sorted by how
// they run, worked out once per run.
//
//   DeliveryPlans plans;
//   plans.Make(cfg, part.machines);  // once, before the first delivery
//   if (const DeliveryPlan* p = plans.Find(machine, state.Index, message)) {
//     if (p->group == nullptr) Drop();
//     for (const HandlerStep& s : plans.Steps(*p)) Run(s);
//   }
//
// Finding the group by a search of the state's groups and then the machine's, and testing at
// every delivery whether its choice is fixed, cost as much as the handler's own work on a
// model that answers every message. A machine whose table would be large (many states times
// many messages) gets none, and Find returns null for it: the caller searches as before.
// Plans point into the config they were made of, which must outlive them. Read-only after Make;
// each partition's task has its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/config.h"
#include "core/engine/model/state.h"

namespace ot::runtime {

// How one action of a handler whose choice is fixed runs when nothing records its effects:
// the checks that pick its call are made once, here, not at every delivery.
enum class HandlerStepKind : uint8_t {
  kIntAdd,      // an own-field add of an int literal to an int field: added in place at `slice`
  kIntLiteral,  // any other own-field update of an int field by an int literal: written in place
  kOwnField,    // any other own-field update (IsOwnFieldUpdate): WriteOwnField
  kReply,       // emit_message to the sender, of no payload, within the turn: queued in place
  kSend,        // any other emit_message: SendMessage
  kDispatch,    // anything else: DispatchAction
};

struct HandlerStep {
  HandlerStepKind kind = HandlerStepKind::kDispatch;
  const model::Action* action = nullptr;
  // For kIntAdd: the field's int slot in the machine's layout, and the literal added.
  model::SlotIdx slice = 0;
  int64_t operand = 0;
};

// What delivering one message to one state does.
struct DeliveryPlan {
  const model::MessagesAccepted* group = nullptr;  // null: the state and machine have no handlers for it
  // The group chooses its first handler without evaluating anything (first valid wins, no
  // handler has conditions); its actions are then `steps`, stepCount of them.
  bool firstHandler = false;
  bool transitions = false;  // some action of the first handler is a transition to a state
  // When firstHandler: its actions only update the recipient's own fields and send at most one
  // reply (kReply), so a delivery leaves at most that reply to deliver after it.
  bool repliesAlone = false;
  // When repliesAlone: every action is an int add in place (kIntAdd) or the reply, so a
  // delivery reads nothing of the message but its sender.
  bool addsAndReplies = false;
  uint32_t stepCount = 0;
  const HandlerStep* steps = nullptr;  // the first handler's actions, when firstHandler
};

// Whether the group always chooses its first handler without evaluating anything: first valid
// wins and no handler has conditions, so every flag is set, nothing draws, and the choice
// needs neither the condition mask nor the selector.
bool ChoosesFirstHandler(const model::MessagesAccepted& group);
// The handlers of the message at the recipient: its state's group first, then the machine's;
// null for none.
const model::MessagesAccepted* HandlerGroup(const model::State& state, const model::StateMachine& machine,
                                            model::MessageIdx message);

class DeliveryPlans {
 public:
  // Plans every (state, message) of the listed machines of cfg. Made again when called with
  // another config.
  void Make(const model::Config& cfg, std::span<const model::MachineIdx> machines);
  // Whether the plans are of this config.
  bool MadeFor(const model::Config& cfg) const { return cfg_ == &cfg; }
  // The plan of the message at the machine's state; null when the machine has no table or an
  // index lies outside it.
  // Every delivery looks its plan up here: the bounds are kept apart from the vectors, whose
  // sizes take a division each.
  const DeliveryPlan* Find(model::MachineIdx machine, model::StateIdx state, model::MessageIdx message) const {
    return Of(machine).Find(state, message, messages_);
  }

  // A machine's plans: states x messages of them from `first`; states 0 for none.
  struct Table {
    const DeliveryPlan* first = nullptr;
    size_t states = 0;
    // Find's plan of this machine, among `messages` messages.
    const DeliveryPlan* Find(model::StateIdx state, model::MessageIdx message, size_t messages) const {
      if (static_cast<size_t>(state) >= states || static_cast<size_t>(message) >= messages) return nullptr;
      return first + static_cast<size_t>(state) * messages + static_cast<size_t>(message);
    }
  };
  // The plans of one machine, for a caller that finds many of them; none for a machine outside
  // the tables.
  Table Of(model::MachineIdx machine) const {
    if (static_cast<size_t>(machine) >= machines_) return {};
    return tables_[static_cast<size_t>(machine)];
  }
  size_t Messages() const { return messages_; }

 private:
  const model::Config* cfg_ = nullptr;
  size_t messages_ = 0;
  size_t machines_ = 0;          // tables_.size()
  std::vector<Table> tables_{};  // by machine index
  std::vector<DeliveryPlan> plans_{};
  std::vector<HandlerStep> steps_{};
};

}  // namespace ot::runtime
