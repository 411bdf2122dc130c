// The delivery plans: the group a (state, message) finds, which groups fix their handler, and
// how a fixed handler's actions are sorted.
#include "core/engine/runtime/delivery/delivery_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace ot::runtime {
namespace {

using model::Action;
using model::ActionType;

Action AddInt(model::FieldIdx field, int64_t by) {
  return Action{.Type = ActionType::kUpdate,
                .Field = field,
                .Operator = model::UpdateOp::kAdd,
                .Value = model::Literal{.V = {.Kind = model::ValueTypeEnum::kInt, .I = by}},
                .Into = model::ValueTypeEnum::kInt};
}

Action Send(model::MessageIdx message, bool toSender, int64_t delay) {
  return Action{.Type = ActionType::kEmitMessage,
                .TargetRefIdx = toSender ? -1 : 0,
                .TargetIsSender = toSender,
                .MessageIdx = message,
                .Delay = delay};
}

model::MessagesAccepted Group(model::MessageIdx message, std::vector<model::Handler> handlers) {
  return model::MessagesAccepted{
      .MessageIdx = message, .SelectorKind = model::SelectorKind::kFirstValidWins, .Handlers = std::move(handlers)};
}

// Machine 1 of three messages: state 0 answers message 0 itself, the machine answers 0 and 1
// (the latter only under a condition), and state 1 has no group of its own. Machine 0 is left
// out of the plans.
model::Config TwoMachines() {
  model::Config cfg;
  cfg.MessageNames = {"ping", "poke", "nudge"};
  cfg.StateMachines.resize(2);
  model::StateMachine& m = cfg.StateMachines[1];
  // Field 1 lives in int slot 3.
  m.FieldMapping = {{.SliceIndex = 0}, {.SliceIndex = 3}};
  m.States.resize(2);
  m.States[0].Index = 0;
  m.States[1].Index = 1;
  m.States[0].MessagesAccepted.push_back(
      Group(0, {{.Actions = {AddInt(1, 2), Send(1, true, 0), Send(1, false, 0), Send(1, true, 2),
                             Action{.Type = ActionType::kTransition, .StateIdx = 1}}}}));
  m.MessagesAccepted.push_back(Group(0, {{.Actions = {AddInt(0, 1)}}}));
  m.MessagesAccepted.push_back(Group(1, {{.Conditions = {model::Condition{}}, .Actions = {AddInt(0, 1)}}}));
  return cfg;
}

TEST(DeliveryPlans, FindsTheStateGroupBeforeTheMachineGroupByIndex) {
  const model::Config cfg = TwoMachines();
  const std::vector<model::MachineIdx> machines{1};
  DeliveryPlans plans;
  plans.Make(cfg, machines);
  ASSERT_TRUE(plans.MadeFor(cfg));
  const model::StateMachine& m = cfg.StateMachines[1];

  struct Case {
    model::MachineIdx machine;
    model::StateIdx state;
    model::MessageIdx message;
    bool planned;
    const model::MessagesAccepted* group;
    bool firstHandler;
  };
  const Case cases[] = {
      {1, 0, 0, true, &m.States[0].MessagesAccepted[0], true},  // the state's own group wins
      {1, 1, 0, true, &m.MessagesAccepted[0], true},            // the machine's, for a state without one
      {1, 1, 1, true, &m.MessagesAccepted[1], false},           // a handler with conditions is chosen each time
      {1, 0, 2, true, nullptr, false},                          // no group: the message is dropped
      {0, 0, 0, false, nullptr, false},                         // a machine left out has no table
      {1, 2, 0, false, nullptr, false},                         // a state past the machine's
      {1, 0, 3, false, nullptr, false},                         // a message past the config's
      {1, 0, -1, false, nullptr, false},
      {-1, 0, 0, false, nullptr, false},
      {2, 0, 0, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "machine " << c.machine << " state " << c.state << " message " << c.message);
    const DeliveryPlan* plan = plans.Find(c.machine, c.state, c.message);
    ASSERT_EQ(plan != nullptr, c.planned);
    if (plan == nullptr) continue;
    EXPECT_EQ(plan->group, c.group);
    EXPECT_EQ(plan->firstHandler, c.firstHandler);
    if (!plan->firstHandler) {
      EXPECT_EQ(plan->stepCount, 0u);
    }
  }
}

TEST(DeliveryPlans, SortsAFixedHandlersActionsByHowTheyRun) {
  const model::Config cfg = TwoMachines();
  DeliveryPlans plans;
  plans.Make(cfg, std::vector<model::MachineIdx>{1});
  const DeliveryPlan* plan = plans.Find(1, 0, 0);
  ASSERT_NE(plan, nullptr);
  const std::vector<model::Action>& actions = cfg.StateMachines[1].States[0].MessagesAccepted[0].Handlers[0].Actions;
  ASSERT_EQ(plan->stepCount, actions.size());
  const HandlerStepKind kinds[] = {HandlerStepKind::kIntAdd, HandlerStepKind::kReply, HandlerStepKind::kSend,
                                   HandlerStepKind::kSend, HandlerStepKind::kDispatch};
  for (size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(plan->steps[i].kind, kinds[i]) << "action " << i;
    EXPECT_EQ(plan->steps[i].action, &actions[i]) << "action " << i;
  }
  // The add keeps the field's slot in the machine's layout, not the field's index.
  EXPECT_EQ(plan->steps[0].slice, 3);
  EXPECT_EQ(plan->steps[0].operand, 2);
  EXPECT_TRUE(plan->transitions);
  EXPECT_FALSE(plans.Find(1, 1, 0)->transitions);
}

}  // namespace
}  // namespace ot::runtime
