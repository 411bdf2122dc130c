/*
 * Checks the order of the slot walks, what they pass over, and that a false from a visitor ends
 * them. The helpers build hosts whose programs and paths carry distinct names, and Recorder turns
 * a walk into a list of those names to compare with the expected one. Full fills an action's
 * walked and unwalked slots together, so one comparison covers both the order and the omissions.
 */
#include "core/engine/model/walk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ot::model {
namespace {

PathExpr P(std::string raw) {
  return PathExpr{.Raw = std::move(raw), .Hops = {{.RefSlotIdx = 0, .TargetMachineIdx = 1}}};
}

// A program named `raw` whose operations read the given paths (and one operation without a path
// between them).
std::shared_ptr<const ExprProgram> Prog(std::string raw, std::vector<std::string> paths = {}) {
  auto p = std::make_shared<ExprProgram>();
  p->Raw = std::move(raw);
  // Operations without a path stand before, between and after the ones with a path. Prog("x",
  // {"a.f", "b.g"}) has five operations, of which only the second and fourth have one, so a
  // collector must skip the gaps rather than stop at them.
  p->Ops.push_back(ExprOp{});
  for (auto& path : paths) {
    p->Ops.push_back(ExprOp{.Path = P(path)});
    p->Ops.push_back(ExprOp{});
  }
  return p;
}

// Everything a walk meets, as "prog:<raw>" and "path:<raw>", stopping after `stopAfter` items
// (never when negative).
struct Recorder {
  std::vector<std::string> seen{};
  int stopAfter = -1;
  bool Take(std::string item) {
    // The item is recorded before the limit is tested, so the one that stops the walk is still in
    // the list. With stopAfter = 2 the first call returns 1 < 2, true, and the second 2 < 2,
    // false.
    seen.push_back(std::move(item));
    return stopAfter < 0 || static_cast<int>(seen.size()) < stopAfter;
  }
  // Both callbacks capture `this`, so the Recorder has to stay alive and in place while its
  // visitor is in use.
  SlotVisitor Visitor() {
    return SlotVisitor{
        .Program = [this](const ExprProgram& p) { return Take("prog:" + p.Raw); },
        .Path = [this](const PathExpr& p) { return Take("path:" + p.Raw); },
    };
  }
};

// Only three of the five parameters yield a program: Min is a literal and Max an expression
// without a program. Value's program also reads the path "d.v", which Paths reports and WalkSlots
// does not.
ComputedDwell Dwell5() {
  return ComputedDwell{
      .Kind = DwellKind::kNormal,
      .Value = ExprOrElse{.Program = Prog("dwell.value", {"d.v"})},
      .Min = Literal{},
      .Max = ExprOrElse{},  // no program: passed over
      .Mean = ExprOrElse{.Program = Prog("dwell.mean")},
      .Std = ExprOrElse{.Program = Prog("dwell.std")},
  };
}

// An action with every walked slot filled, and the unwalked ones too.
Action Full() {
  Action a{.Type = ActionType::kUpdate};
  a.RefSource = PathToSlot{.Path = P("ref")};
  a.Value = Expr{.Program = Prog("value", {"v.a"})};
  // Cells without a program, here a literal, a field read and an empty Expr, sit between the
  // others to show that they do not end the loop.
  a.Cells = {Literal{}, Expr{.Program = Prog("cell0")}, FieldRead{.Field = 1}, Expr{},
             ExprOrElse{.Program = Prog("cell1")}};
  a.SpawnFields = {SpawnField{.Value = Expr{.Program = Prog("spawn0")}}, SpawnField{.Value = FieldRead{}}};
  a.Dwell = Dwell5();
  a.LayerWrite = LayerWrite{.Layer = 0, .At = Prog("layer")};
  a.Move = MoveSpec{.Field = 2, .Step = MoveBy{.Direction = Prog("move")}};
  // The walk must leave this path, the bracket and the reference below alone. Visiting the path
  // would add an item and break the comparison with kFullWalk.
  a.Path = P("own.path");
  a.Bracket = BracketExpr{.FamilyBaseIdx = 3};
  a.References[0] = PopulationScan{.Entity = 1};
  return a;
}

// The paths "v.a" and "d.v" are missing on purpose: they lie inside programs, and WalkSlots hands
// a program over whole without opening it.
const std::vector<std::string> kFullWalk = {
    "path:ref",         "prog:value",      "prog:cell0",     "prog:cell1", "prog:spawn0",
    "prog:dwell.value", "prog:dwell.mean", "prog:dwell.std", "prog:layer", "prog:move",
};

TEST(WalkTest, ActionOrder) {
  Recorder r;
  EXPECT_TRUE(WalkSlots(Full(), r.Visitor()));
  EXPECT_EQ(r.seen, kFullWalk);
}

TEST(WalkTest, StoppingEndsTheWholeWalk) {
  // Stops once at each of the ten positions, so a slot that drops its visitor's false shows up as
  // extra items or a true result. At k = 10 nothing is left to visit, yet the walk must still
  // return false.
  for (size_t k = 1; k <= kFullWalk.size(); ++k) {
    Recorder r{.stopAfter = static_cast<int>(k)};
    EXPECT_FALSE(WalkSlots(Full(), r.Visitor())) << k;
    EXPECT_EQ(r.seen, std::vector<std::string>(kFullWalk.begin(), kFullWalk.begin() + k)) << k;
  }
}

TEST(WalkTest, PathsAndProgramsOfAnUpdate) {
  const Action update{.Type = ActionType::kUpdate, .Field = 0, .Value = Expr{.Program = Prog("x", {"a.f", "b.g"})}};
  std::vector<std::string> paths;
  // push_back returns nothing, so the comma operator supplies the true that keeps the walk going.
  EXPECT_TRUE(Paths(update, [&](const PathExpr& p) { return paths.push_back(p.Raw), true; }));
  EXPECT_EQ(paths, (std::vector<std::string>{"a.f", "b.g"}));
  int programs = 0;
  EXPECT_TRUE(Programs(update, [&](const ExprProgram&) { return ++programs, true; }));
  EXPECT_EQ(programs, 1);
}

TEST(WalkTest, PathsOfTheFullAction) {
  std::vector<std::string> paths;
  Paths(Full(), [&](const PathExpr& p) { return paths.push_back(p.Raw), true; });
  // "ref" is a slot of its own, while "v.a" and "d.v" come from operations inside the value and
  // dwell programs. They appear in the order in which the walk meets those slots.
  EXPECT_EQ(paths, (std::vector<std::string>{"ref", "v.a", "d.v"}));

  std::vector<std::string> firstTwo;
  // The size is compared after the push: 1 < 2 goes on and 2 < 2 stops. The stop happens inside
  // the value program, so this also shows that a false from an operation's path leaves the outer
  // walk, before "d.v".
  EXPECT_FALSE(Paths(Full(), [&](const PathExpr& p) { return firstTwo.push_back(p.Raw), firstTwo.size() < 2; }));
  EXPECT_EQ(firstTwo, (std::vector<std::string>{"ref", "v.a"}));
}

TEST(WalkTest, StopAtFirstPayloadProgram) {
  std::vector<std::string> programs;
  EXPECT_FALSE(Programs(Full(), [&](const ExprProgram& p) {
    programs.push_back(p.Raw);
    // Returns false on "cell0" after recording it, so the later "cell1" must not appear.
    return p.Raw != "cell0";
  }));
  EXPECT_EQ(programs, (std::vector<std::string>{"value", "cell0"}));
}

TEST(WalkTest, Aggregates) {
  Aggregate agg{.Op = AggregateOp::kSum, .Slots = {0, 1, 2}};
  agg.Where = {WherePredicate{.Operand = Expr{.Program = Prog("w1")}}, WherePredicate{.Operand = FieldRead{}},
               WherePredicate{.Operand = Expr{.Program = Prog("w2", {"w2.p"})}}};
  // The empty middle entry must be passed over without ending the loop. Slot paths come before
  // predicate programs in the result, and "w2.p" is not expected because it lies inside a program.
  agg.SlotPaths = {P("s1"), std::nullopt, P("s2")};
  const std::vector<std::string> want = {"path:s1", "path:s2", "prog:w1", "prog:w2"};

  // The same aggregate is walked from an action and from a condition, and both must give the same
  // list.
  Recorder fromAction;
  WalkSlots(Action{.Type = ActionType::kAggregate, .Value = AggregateFold{.Aggregate = agg}}, fromAction.Visitor());
  EXPECT_EQ(fromAction.seen, want);

  Recorder fromCondition;
  WalkSlots(Condition{.Operand = AggregateFold{.Aggregate = agg}}, fromCondition.Visitor());
  EXPECT_EQ(fromCondition.seen, want);
}

TEST(WalkTest, Conditions) {
  struct Case {
    ConditionOperand operand;
    std::vector<std::string> want;
  };
  // The first row expects only "prog:c", since the Recorder does not look into operations for
  // "c.p". The rows with an empty list must still return true, because finding nothing is not a
  // stop.
  const Case cases[] = {
      {Expr{.Program = Prog("c", {"c.p"})}, {"prog:c"}},
      {Expr{}, {}},
      {PathRead{.Path = P("owner.age"), .Age = true}, {"path:owner.age"}},
      {FieldRead{.Field = 1}, {}},
      {BracketRead{}, {}},
      {std::monostate{}, {}},
  };
  for (const Case& c : cases) {
    Recorder r;
    EXPECT_TRUE(WalkSlots(Condition{.Operand = c.operand}, r.Visitor()));
    EXPECT_EQ(r.seen, c.want);
  }
}

TEST(WalkTest, StatesAndMoves) {
  Recorder computed;
  WalkSlots(State{.Dwell = Dwell5()}, computed.Visitor());
  EXPECT_EQ(computed.seen, (std::vector<std::string>{"prog:dwell.value", "prog:dwell.mean", "prog:dwell.std"}));

  // One recorder serves both walks, a static dwell and no dwell at all, so a single check shows
  // that neither adds an item.
  Recorder fixed;
  WalkSlots(State{.Dwell = StaticDwell{.Kind = DwellKind::kFixed, .Value = 3}}, fixed.Visitor());
  WalkSlots(State{}, fixed.Visitor());
  EXPECT_TRUE(fixed.seen.empty());

  struct Case {
    MoveStep step;
    std::vector<std::string> want;
  };
  // A step holds one kind of move, so at most one program is reported; MoveLeave has none to
  // report.
  const Case moves[] = {
      {MoveTo{.Dest = Prog("dest")}, {"prog:dest"}},
      {MoveBy{.Direction = Prog("dir")}, {"prog:dir"}},
      {MoveLeave{}, {}},
  };
  for (const Case& c : moves) {
    Recorder r;
    WalkSlots(Action{.Type = ActionType::kMove, .Move = MoveSpec{.Step = c.step}}, r.Visitor());
    EXPECT_EQ(r.seen, c.want);
  }
}

}  // namespace
}  // namespace ot::model
