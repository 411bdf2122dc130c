// Lookups of the machine graph, and the own field a condition reads.
#include <gtest/gtest.h>

#include "core/engine/model/condition.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/operand.h"

namespace ot::model {
namespace {

// Builds a machine whose states take positions 0, 1 and so on in the order given: {"Open",
// "Closed"} gives Open 0 and Closed 1. InitState is 0 whatever the list holds, so pass at least
// one state if a test reads the initial state.
StateMachine Machine(std::string name, std::vector<std::string> states) {
  StateMachine m{.Name = std::move(name)};
  for (auto& s : states) {
    // The size is read before the push_back below, so the name maps to the position the state is
    // about to take. A repeated name would end up pointing at its last state.
    m.StateIndex[s] = static_cast<StateIdx>(m.States.size());
    m.States.push_back(State{.Name = s, .Index = static_cast<StateIdx>(m.States.size())});
  }
  m.InitState = 0;
  return m;
}

// "Open" is both a state of Shop and a machine of its own, so a lookup that confused the two kinds
// of name would show up in the tests below.
Config TwoMachines() {
  Config cfg;
  for (auto m : {Machine("Shop", {"Open", "Closed"}), Machine("Open", {"Idle"})}) {
    cfg.StateMachineIndex[m.Name] = static_cast<MachineIdx>(cfg.StateMachines.size());
    cfg.StateMachines.push_back(m);
  }
  return cfg;
}

TEST(MachineGraphTest, GetStateMachine) {
  const Config cfg = TwoMachines();
  struct Case {
    std::string_view name;
    const StateMachine* want;
  };
  // The expected pointers lead into cfg itself, so the test demands the stored machine and not an
  // equal copy. "shop" misses by case alone, and "Closed" names only a state.
  for (const Case& c : {Case{"Shop", &cfg.StateMachines[0]}, Case{"Open", &cfg.StateMachines[1]}, Case{"shop", nullptr},
                        Case{"", nullptr}, Case{"Closed", nullptr}}) {
    EXPECT_EQ(cfg.GetStateMachine(c.name), c.want) << c.name;
  }
}

TEST(MachineGraphTest, GetState) {
  const Config cfg = TwoMachines();
  const StateMachine& shop = cfg.StateMachines[0];
  struct Case {
    std::string_view name;
    const State* want;
  };
  for (const Case& c : {Case{"Open", &shop.States[0]}, Case{"Closed", &shop.States[1]},
                        // A machine of that name exists; it is still no state of this machine.
                        Case{"Shop", nullptr}, Case{"Idle", nullptr}, Case{"open", nullptr}}) {
    EXPECT_EQ(shop.GetState(c.name), c.want) << c.name;
  }
}

// A run changes its own copy (a clock override makes states passive on entry); the compiled
// Config it was copied from must not see that.
TEST(Config, ACopyOwnsItsMachinesAndStates) {
  const Config compiled = TwoMachines();
  Config copy = compiled;
  StateMachine& shop = copy.StateMachines[0];
  // InitState is 0 here, so this marks "Open", the state the checks below look up by name.
  shop.States[shop.InitState].PassiveOnEntry = true;
  shop.Passive = true;

  EXPECT_FALSE(compiled.GetStateMachine("Shop")->GetState("Open")->PassiveOnEntry);
  EXPECT_FALSE(compiled.StateMachines[0].Passive);
  // StateIndex holds positions, not pointers, so the copied index leads to the copy's own states.
  EXPECT_TRUE(copy.GetStateMachine("Shop")->GetState("Open")->PassiveOnEntry);
}

TEST(MachineGraphTest, TrackedField) {
  struct Case {
    std::vector<bool> tracked;
    std::pair<FieldIdx, bool> want;
  };
  for (const Case& c : {Case{{}, {-1, false}}, Case{{false, false}, {-1, false}}, Case{{false, true, true}, {1, true}},
                        Case{{true, false, true}, {0, true}}}) {
    StateMachine m;
    // The fields share one name, so only the flag and the position can decide the result.
    for (bool t : c.tracked) m.Fields.push_back(Field{.Name = "f", .Tracked = t});
    EXPECT_EQ(m.TrackedField(), c.want);
  }
}

TEST(MachineGraphTest, IsSeedMachine) {
  // A load file is enough without a spawn policy; a name alone, as below, is not.
  EXPECT_TRUE(StateMachine{.LoadFile = "shops.csv"}.IsSeedMachine());
  EXPECT_FALSE(StateMachine{.Name = "Shop"}.IsSeedMachine());
}

TEST(MachineGraphTest, ResolveFieldUsesTheIndexOnceThereIsOne) {
  StateMachine m{.Fields = {Field{.Name = "a"}, Field{.Name = "b"}, Field{.Name = "b"}}};
  EXPECT_EQ(ResolveField(m, "b"), 1);  // scanned: the first match
  EXPECT_EQ(ResolveField(m, "nope"), -1);
  // The index names position 2 on purpose, where the scan found 1, so the result tells which route
  // was taken.
  m.FieldIndex = {{"b", 2}};
  EXPECT_EQ(ResolveField(m, "b"), 2);
  EXPECT_EQ(ResolveField(m, "a"), -1);  // the index is the truth once it exists
}

TEST(ConditionTest, OwnField) {
  StateMachine withAge{.AgeIdx = 5};
  StateMachine noAge;
  struct Case {
    ConditionOperand operand;
    const StateMachine* machine;
    FieldIdx want;
  };
  // An age read resolves through the machine's AgeIdx, hence 5 with withAge and -1 with noAge. A
  // lag read gives the field itself (2), not the start of its history ring (8), and a bracket read
  // gives the family's first field (6). The remaining operands have no own field and give -1.
  const Case cases[] = {
      {FieldRead{.Field = 3}, &noAge, 3},
      {AgeRead{}, &withAge, 5},
      {AgeRead{}, &noAge, -1},
      {LagRead{.Field = 2, .Lag = 1, .HistBase = 8, .HistK = 3}, &noAge, 2},
      {BracketRead{.Bracket = {.FamilyBaseIdx = 6, .FamilySize = 2}}, &noAge, 6},
      {Expr{}, &withAge, -1},
      {PathRead{}, &withAge, -1},
      {PayloadRead{.Slot = 0}, &withAge, -1},
      {AggregateFold{}, &withAge, -1},
      {std::monostate{}, &withAge, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Condition{.Operand = cases[i].operand}.OwnField(*cases[i].machine), cases[i].want) << "case " << i;
  }
}

TEST(SenderFieldTest, For) {
  const SenderFieldIdx fields = {4, -1, 7};
  EXPECT_EQ(For(fields, 0), 4);
  // This -1 is stored in the list; those for machines 3 and -1 come from the bounds check.
  EXPECT_EQ(For(fields, 1), -1);
  EXPECT_EQ(For(fields, 2), 7);
  EXPECT_EQ(For(fields, 3), -1);
  EXPECT_EQ(For(fields, -1), -1);
  EXPECT_EQ(For(SenderFieldIdx{}, 0), -1);
}

}  // namespace
}  // namespace ot::model
