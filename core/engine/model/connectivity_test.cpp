/*
 * Checks the hand-written helpers over the connectivity tables: the texts of a reason set, the
 * receivers of a send, the per-machine and per-state views, and the lookup of an accepted-message
 * group. The tables are filled by hand, so no scenario is compiled, and every index a test leaves
 * out stays at -1. The views are judged by row counts and a few telling fields.
 */
#include "core/engine/model/connectivity.h"

#include <gtest/gtest.h>

#include "core/engine/model/machine.h"
#include "core/engine/model/state.h"

namespace ot::model {
namespace {

using Texts = std::vector<std::string>;

TEST(NeverFires, NamesAndHas) {
  EXPECT_EQ(Names({}), Texts{});
  EXPECT_EQ(Names(kNeverFiresUnreachableState | kNeverFiresUndeliveredMessage),
            (Texts{"unreachable_state", "undelivered_message"}));
  // 1024 lies above the highest named bit, 256.
  EXPECT_EQ(Names(NeverFires{1024}), Texts{});
  EXPECT_TRUE(NeverFires{5}.Has({}));
  // Has needs every bit of its argument: 2 & 3 is 2, not 3, so a partial overlap does not count.
  EXPECT_FALSE(NeverFires{2}.Has(NeverFires{3}));
  EXPECT_EQ(String(ElementKind::kAccepted), "messages_accepted");
  EXPECT_EQ(String(static_cast<ElementKind>(10)), "");
}

TEST(Send, Receivers) {
  // A machine of -1 gives an empty list, not a list holding -1.
  EXPECT_EQ(Receivers(Send{.To = ReferencedEntity{.Slot = 0, .Machine = -1}}), std::vector<MachineIdx>{});
  EXPECT_EQ(Receivers(Send{.To = CollectionChildren{.Collection = 0, .Machine = 3}}), std::vector<MachineIdx>{3});
  // The stored order is kept: 4 stays ahead of 1.
  EXPECT_EQ(Receivers(Send{.To = MessageSender{.Machines = {4, 1}}}), (std::vector<MachineIdx>{4, 1}));
  EXPECT_EQ(Receivers(Send{}), std::vector<MachineIdx>{});
}

TEST(Connectivity, MachineAndStateViews) {
  Connectivity c;
  c.Machines = {{.Machine = 2}, {.Machine = 5}};
  c.Relationships = {{.From = 2, .To = 5, .Reasons = {Reason::kSend}}, {.From = 5, .To = 2}};
  // The two transitions differ only in From, and both lead to state 0. The view of state 0 must
  // therefore select by From; selecting by To would return both.
  Transition held_by_1;
  held_by_1.Machine = 2;
  held_by_1.At.From = 1;
  held_by_1.To = 0;
  Transition held_by_0 = held_by_1;
  held_by_0.At.From = 0;
  c.Transitions = {held_by_1, held_by_0};
  c.Dereferences = {{.Machine = 2}, {.Machine = 2, .At = Site{DwellRef{.From = 0}}}};
  c.EnvironmentUnited = true;

  Connectivity machine = c.Machine(2);
  ASSERT_EQ(machine.Relationships.size(), 1u);
  EXPECT_EQ(machine.Relationships[0].To, 5);
  EXPECT_EQ(machine.Machines.size(), 1u);
  EXPECT_EQ(machine.Transitions.size(), 2u);
  EXPECT_TRUE(machine.EnvironmentUnited);

  Connectivity state = c.State(2, 0);
  EXPECT_TRUE(state.Machines.empty());
  EXPECT_TRUE(state.Relationships.empty());
  ASSERT_EQ(state.Transitions.size(), 1u);
  EXPECT_EQ(state.Transitions[0].At.From, 0);
  ASSERT_EQ(state.Dereferences.size(), 1u);  // the one without a site is dropped
  EXPECT_TRUE(state.Dereferences[0].At.has_value());
}

TEST(AcceptedMessage, ScopesAndBounds) {
  StateMachine m;
  m.MessagesAccepted = {{.Message = "machine-wide"}};
  m.States = {State{.Name = "s"}};
  m.States[0].MessagesAccepted = {{.Message = "own"}, {.Message = "own again"}};
  const MessageRef state_ref{.Scope = MessageRef::Scope::kState, .Message = 1};
  const MessageRef machine_ref{.Scope = MessageRef::Scope::kMachine, .Message = 0};
  ASSERT_NE(AcceptedMessage(m, 0, state_ref), nullptr);
  EXPECT_EQ(AcceptedMessage(m, 0, state_ref)->Message, "own again");
  // State 7 does not exist, yet the lookup succeeds, because a machine-wide group does not depend
  // on the state index.
  EXPECT_EQ(AcceptedMessage(m, 7, machine_ref)->Message, "machine-wide");
  EXPECT_EQ(AcceptedMessage(m, -1, MessageRef{.Scope = MessageRef::Scope::kState, .Message = 0}), nullptr);
  // The state has two groups, so 2 is the first index past its list.
  EXPECT_EQ(AcceptedMessage(m, 0, MessageRef{.Scope = MessageRef::Scope::kState, .Message = 2}), nullptr);
}

}  // namespace
}  // namespace ot::model
