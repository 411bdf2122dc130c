/*
 * Turns a config into one flat list of delivery plans and one flat list of handler steps that the
 * plans point into. Make walks the listed machines state by state and message by message, takes
 * the group from HandlerGroup, and asks ChoosesFirstHandler whether its choice is fixed. If so,
 * stepOf and kindOf sort each action of the first handler, and the plan's flags are folded from
 * the resulting kinds. Tables and plans get their pointers last, so Find must wait until Make has
 * returned.
 */
#include "core/engine/runtime/delivery/delivery_plan.h"

#include <algorithm>
#include <variant>

#include "core/engine/runtime/actions/updates.h"

namespace ot::runtime {
namespace {

// A machine with more (state, message) pairs than this gets no table: its deliveries search
// the groups, which costs a little more than an index but takes no memory.
constexpr size_t kMaxTablePlans = size_t{1} << 16;

HandlerStepKind kindOf(const model::Action& action);

// The step of one action of a fixed handler of the machine.
HandlerStep stepOf(const model::StateMachine& machine, const model::Action& action) {
  HandlerStep step{.action = &action};
  step.kind = kindOf(action);
  // A negative field wraps to a huge value here, so the one bound test below rejects it too.
  const auto field = static_cast<size_t>(action.Field);
  if (step.kind == HandlerStepKind::kIntLiteral && action.Operator == model::UpdateOp::kAdd &&
      field < machine.FieldMapping.size()) {
    // With field 1 mapped to slice 3, an add of literal 2 becomes slice 3, operand 2.
    step.kind = HandlerStepKind::kIntAdd;
    step.slice = machine.FieldMapping[field].SliceIndex;
    // Cannot throw: kindOf gives kIntLiteral only after finding a Literal in Value.
    step.operand = std::get<model::Literal>(action.Value).V.I;
  }
  return step;
}

HandlerStepKind kindOf(const model::Action& action) {
  if (IsOwnFieldUpdate(action)) {
    const auto* lit = std::get_if<model::Literal>(&action.Value);
    return lit != nullptr && action.Into == model::ValueTypeEnum::kInt ? HandlerStepKind::kIntLiteral
                                                                       : HandlerStepKind::kOwnField;
  }
  if (action.Type == model::ActionType::kEmitMessage) {
    // A delay below zero counts as within the turn, like 0.
    const bool plain = action.Cells.empty() && action.StaticPayload.empty() && action.Delay <= 0;
    return action.TargetIsSender && plain ? HandlerStepKind::kReply : HandlerStepKind::kSend;
  }
  return HandlerStepKind::kDispatch;
}

}  // namespace

// The emptiness test matters: all_of holds for an empty list, and Make takes front() of a group
// that passes.
bool ChoosesFirstHandler(const model::MessagesAccepted& group) {
  return group.SelectorKind == model::SelectorKind::kFirstValidWins && !group.Handlers.empty() &&
         std::ranges::all_of(group.Handlers, [](const model::Handler& h) { return h.Conditions.empty(); });
}

const model::MessagesAccepted* HandlerGroup(const model::State& state, const model::StateMachine& machine,
                                            model::MessageIdx message) {
  // The first match wins, so a second group for the same message in one list is never reached.
  for (const model::MessagesAccepted& g : state.MessagesAccepted) {
    if (g.MessageIdx == message) return &g;
  }
  for (const model::MessagesAccepted& g : machine.MessagesAccepted) {
    if (g.MessageIdx == message) return &g;
  }
  return nullptr;
}

void DeliveryPlans::Make(const model::Config& cfg, std::span<const model::MachineIdx> machines) {
  cfg_ = &cfg;
  messages_ = cfg.MessageNames.size();
  machines_ = cfg.StateMachines.size();
  // Resets every machine to zero states, so Find returns null for those not listed or skipped
  // below.
  tables_.assign(machines_, Table{});
  plans_.clear();
  steps_.clear();
  // Positions first; the pointers once both lists are whole and will not move.
  std::vector<size_t> firstPlan(machines_, 0);
  std::vector<size_t> firstStep;
  for (const model::MachineIdx m : machines) {
    if (m < 0 || static_cast<size_t>(m) >= cfg.StateMachines.size()) continue;
    const model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(m)];
    const size_t states = machine.States.size();
    // Dividing avoids overflow in states * messages, and the zero test guards the division. With 3
    // messages the limit is 65536 / 3 = 21845 states.
    if (messages_ == 0 || states > kMaxTablePlans / messages_) continue;
    // A delivery finds its row by the state's own index.
    bool indexed = true;
    for (size_t s = 0; s < states; ++s) indexed = indexed && machine.States[s].Index == static_cast<model::StateIdx>(s);
    if (!indexed) continue;
    firstPlan[static_cast<size_t>(m)] = plans_.size();
    tables_[static_cast<size_t>(m)].states = states;
    for (size_t s = 0; s < states; ++s) {
      // This nesting is the layout Find computes: with 3 messages, state 1 and message 2 lie at 1
      // * 3 + 2 = 5. A pair without a group still takes its place.
      for (size_t msg = 0; msg < messages_; ++msg) {
        DeliveryPlan plan{.group = HandlerGroup(machine.States[s], machine, static_cast<model::MessageIdx>(msg))};
        if (plan.group != nullptr && ChoosesFirstHandler(*plan.group)) {
          const model::Handler& first = plan.group->Handlers.front();
          plan.firstHandler = true;
          plan.stepCount = static_cast<uint32_t>(first.Actions.size());
          int replies = 0;
          bool ownWritesOnly = true;
          bool addsOnly = true;  // besides the replies
          for (const model::Action& action : first.Actions) {
            const HandlerStep step = stepOf(machine, action);
            // Only a dispatched action can be a transition: an update or a send is none.
            plan.transitions =
                plan.transitions || (step.kind == HandlerStepKind::kDispatch &&
                                     action.Type == model::ActionType::kTransition && action.StateIdx >= 0);
            replies += step.kind == HandlerStepKind::kReply ? 1 : 0;
            addsOnly = addsOnly && (step.kind == HandlerStepKind::kIntAdd || step.kind == HandlerStepKind::kReply);
            ownWritesOnly =
                ownWritesOnly && step.kind != HandlerStepKind::kSend && step.kind != HandlerStepKind::kDispatch;
            steps_.push_back(step);
          }
          // A handler with no actions passes both tests.
          plan.repliesAlone = ownWritesOnly && replies <= 1;
          plan.addsAndReplies = plan.repliesAlone && addsOnly;
        }
        // Where this plan's steps begin: after a first plan of 5 steps, 5 - 5 = 0; a following
        // plan without a fixed handler adds none and records 5, which goes unused.
        firstStep.push_back(steps_.size() - plan.stepCount);
        plans_.push_back(plan);
      }
    }
  }
  for (size_t m = 0; m < machines_; ++m) {
    if (tables_[m].states != 0) tables_[m].first = plans_.data() + firstPlan[m];
  }
  for (size_t p = 0; p < plans_.size(); ++p) {
    if (plans_[p].firstHandler) plans_[p].steps = steps_.data() + firstStep[p];
  }
}

}  // namespace ot::runtime
