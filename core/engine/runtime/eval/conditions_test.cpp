/*
 * Runs small hand-built lists of conditions through the evaluator and compares the index of the
 * first unmet one, the per-condition reports and the counted faults with known answers. The tests
 * of single operands set up one entity whose values are fixed, so an expected result can be worked
 * out from the fixture alone. The condition plan is checked differently: it and the general mask
 * run on the same events, rows and random seeds, and must agree on bits, faults and draws. The
 * parameterised tests repeat per storage layout, and the test of display names needs no store and
 * runs once.
 */
#include "core/engine/runtime/eval/conditions.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/engine/runtime/eval/expr_test_world.h"
#include "core/engine/store/test_world.h"
#include "core/engine/store/view.h"

namespace ot::eval {
namespace {

using model::Condition;
using model::Operator;
using model::PayloadValue;
using model::ValueTypeEnum;
using store::testing::AddField;
using store::testing::TestWorld;

// The taxonomy index says which taxonomy backs the number; the default -1 names none. A payload
// read that asks for a taxonomy compares this index, so Int(1, 0) matches a read with Dim 0 and is
// a narrowing fault for one with Dim 1.
PayloadValue Int(int64_t i, model::TaxonomyIdx tax = -1) {
  return {.Kind = ValueTypeEnum::kInt, .Taxonomy = tax, .I = i};
}
PayloadValue Float(double f) { return {.Kind = ValueTypeEnum::kFloat, .F = f}; }
PayloadValue Dim(model::DimensionIdx d) { return {.Kind = ValueTypeEnum::kDimension, .D = d}; }

// One Person with a value of every kind, an age of 6, a three-place history ring whose head
// is 0, and a home House (value 250.5, age 2); a message with an int, an absent value, a
// float and a taxonomy-backed int.
struct ConditionWorld {
  // Declared first because the initialisers below add fields to w.person, and members are
  // initialised in declaration order. Moving it down would make them use an object that does not
  // exist yet.
  TestWorld w;
  model::FieldIdx head = AddField(w.person, {.Name = "HistoryHead", .IsSystem = true});
  // The three ring places have to be added one after another: a lag read names only the first, as
  // HistBase, and the count, as HistK, and finds the others by their distance from the first.
  model::FieldIdx ring = AddField(w.person, {.Name = "score_h0", .IsSystem = true});
  model::FieldIdx ring1 = AddField(w.person, {.Name = "score_h1", .IsSystem = true});
  model::FieldIdx ring2 = AddField(w.person, {.Name = "score_h2", .IsSystem = true});
  // Null until the constructor's body runs, since the store can be made only once the fields above
  // have been added to the machine.
  std::unique_ptr<store::ArchetypeEntityStore> st;
  // The handles are an archetype index and a row: 0 is the Person's archetype and 1 the House's.
  // They get their rows in the constructor.
  model::EntityHandle me{}, home{};
  // The tests address these values by slot: 0 is the int 5, 1 is absent, 2 is the float 1.5 and 3
  // is the int 1 backed by taxonomy 0. Slot 4 is the first one beyond the payload, so adding a
  // value here changes what the test of that slot means.
  model::Message msg{.Payload = {Int(5), PayloadValue{}, Float(1.5), Int(1, 0)}};

  // Fills the store in the order its parts depend on: the machine is completed, the store is made
  // from it, the rows are added, and only then are values and the reference written through the
  // handles.
  explicit ConditionWorld(std::string_view layout) {
    // The lag reads in the tests carry the ring's base and size but not its head, so the head
    // field is made known through the machine.
    w.person.HistoryHeadIdx = head;
    st = w.MakeStore(layout);
    me = {0, TestWorld::Add(*st, 0, &w.idle, 1)};
    home = {1, TestWorld::Add(*st, 1, &w.idle, 1)};
    // Ages are the current turn less the entry turn. With turn 10, the Person that entered at 4
    // has age 6 and the House that entered at 8 has age 2.
    st->Archetype(0)->CurrentTurn = 10;
    st->Archetype(1)->CurrentTurn = 10;
    const store::ArchetypeView v = st->Access(me);
    v.SetInt(w.pScore, 7);
    // In doubles this sum is 0.30000000000000004, not 0.3. The value is chosen so that a test with
    // the threshold 0.3 shows that equality of floats allows a small difference.
    v.SetFloat(w.pCash, 0.1 + 0.2);
    v.SetDimension(w.pColour, 2);
    v.SetEntryTurn(4);
    // With the head at 0, lag n lies n places back, wrapping round the three places: lag 1 is
    // place 2 with 102, lag 2 is place 1 with 101, and lag 3 is place 0 again with 100. The
    // distinct values show which place was read.
    v.SetInt(head, 0);
    v.SetInt(ring, 100);
    v.SetInt(ring1, 101);
    v.SetInt(ring2, 102);
    // Only reference slot 0 is filled. Slot 1 stays empty on purpose, for the path that cannot be
    // resolved.
    st->SetReference(me, 0, home);
    st->Access(home).SetFloat(w.hValue, 250.5);
    st->Access(home).SetEntryTurn(8);
  }

  store::ArchetypeView view() { return st->Access(me); }
  // Evaluates for the Person with no world and no random stream, so it suits field, age, lag, path
  // and payload operands. Returns the index of the first unmet condition, or -1 when they all
  // hold.
  int first(const std::vector<Condition>& cs, const model::Message* m, Faults& faults) {
    return FirstFailedCondition(view(), cs, m, st->Frames(), {}, nullptr, faults);
  }
  // The path makes one hop through reference slot 0 to a row of machine 1. With `age` the read
  // gives the target's age, 2, in place of its field value, 250.5, although the field index stays
  // set.
  model::PathRead homeValue(bool age = false) const {
    return {.Path = {.Raw = "home.value", .Hops = {{.RefSlotIdx = 0, .TargetMachineIdx = 1}}, .FieldIdx = w.hValue},
            .Age = age};
  }
};

// Leaves Reads at its default, so conditions made here share the same frames. The plan test builds
// one condition by hand to get different frames.
Condition Cond(model::ConditionOperand operand, Operator op, PayloadValue threshold) {
  return Condition{.Operand = std::move(operand), .Operator = op, .Threshold = threshold};
}

// The parameter is the name of a storage layout, which the fixtures hand on when they make their
// store. The expected results do not depend on it.
class ConditionsTest : public ::testing::TestWithParam<const char*> {};

// An unmet result alone does not tell a value that was missing from one of the wrong kind, so the
// fault count is checked too: a mismatch of kind or taxonomy counts one narrowing fault, while an
// absent value or a slot beyond the payload counts none. The path through the empty slot uses
// kIsNot with -1, which a default of 0 would meet, so failing shows that nothing was read.
TEST_P(ConditionsTest, EachOperandKind) {
  ConditionWorld cw(GetParam());
  const TestWorld& w = cw.w;
  const model::PayloadRead slot0{.Slot = 0, .Kind = ValueTypeEnum::kInt};
  struct Case {
    std::string name;
    Condition c;
    bool want;
    int64_t wantFaults = 0;
  } cases[] = {
      {"int field is", Cond(model::FieldRead{w.pScore}, Operator::kIs, Int(7)), true},
      {"int field atLeast above", Cond(model::FieldRead{w.pScore}, Operator::kAtLeast, Int(8)), false},
      {"float field 0.1+0.2 is 0.3", Cond(model::FieldRead{w.pCash}, Operator::kIs, Float(0.3)), true},
      {"dimension field is", Cond(model::FieldRead{w.pColour}, Operator::kIs, Dim(2)), true},
      {"dimension field atLeast", Cond(model::FieldRead{w.pColour}, Operator::kAtLeast, Dim(1)), false},
      {"threshold of no kind", Cond(model::FieldRead{w.pScore}, Operator::kIs, PayloadValue{}), false},
      {"age atLeast", Cond(model::AgeRead{}, Operator::kAtLeast, Int(6)), true},
      {"age is older", Cond(model::AgeRead{}, Operator::kIs, Int(7)), false},
      {"age compares I whatever the kind",
       Cond(model::AgeRead{}, Operator::kIs, {.Kind = ValueTypeEnum::kFloat, .I = 6}), true},
      {"lag 1 from head 0 of 3 is the last ring place",
       Cond(model::LagRead{.Field = w.pScore, .Lag = 1, .HistBase = cw.ring, .HistK = 3}, Operator::kIs, Int(102)),
       true},
      {"lag 2",
       Cond(model::LagRead{.Field = w.pScore, .Lag = 2, .HistBase = cw.ring, .HistK = 3}, Operator::kIs, Int(101)),
       true},
      {"lag 3 wraps to the base",
       Cond(model::LagRead{.Field = w.pScore, .Lag = 3, .HistBase = cw.ring, .HistK = 3}, Operator::kIs, Int(100)),
       true},
      {"path field", Cond(cw.homeValue(), Operator::kAtLeast, Float(250.5)), true},
      {"path age", Cond(cw.homeValue(true), Operator::kIs, Int(2)), true},
      {"path through an empty slot",
       Cond(model::PathRead{.Path = {.Raw = "friend.score", .Hops = {{.RefSlotIdx = 1}}, .FieldIdx = w.pScore}},
            Operator::kIsNot, Int(-1)),
       false},
      {"payload int", Cond(slot0, Operator::kIs, Int(5)), true},
      {"payload of another kind is narrowing",
       Cond(model::PayloadRead{.Slot = 0, .Kind = ValueTypeEnum::kFloat}, Operator::kIsNot, Float(0)), false, 1},
      {"payload value absent counts nothing", Cond(model::PayloadRead{.Slot = 1}, Operator::kIsNot, Int(0)), false},
      {"payload slot beyond the payload", Cond(model::PayloadRead{.Slot = 4}, Operator::kIsNot, Int(0)), false},
      {"payload taxonomy matches", Cond(model::PayloadRead{.Slot = 3, .Dim = 0}, Operator::kIs, Int(1)), true},
      {"payload taxonomy differs", Cond(model::PayloadRead{.Slot = 3, .Dim = 1}, Operator::kIs, Int(1)), false, 1},
      {"no operand", Cond(std::monostate{}, Operator::kIs, Int(0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults faults;
    // The list holds a single condition, so the index can only be 0 when it is unmet and -1 when
    // it is met.
    EXPECT_EQ(cw.first({c.c}, &cw.msg, faults), c.want ? -1 : 0);
    int64_t total = 0;
    // Faults are counted per key, so the counts are added up after checking that the key belongs
    // to this machine and surface and is a narrowing. No other outcome is expected from these
    // operands.
    for (const auto& [key, n] : faults.Counts()) {
      EXPECT_EQ(key.Machine, 0);
      EXPECT_EQ(key.Surface, Surface::kCondition);
      EXPECT_EQ(key.Outcome, calc::Outcome::kNarrowing);
      total += n;
    }
    EXPECT_EQ(total, c.wantFaults);
  }
}

// The score is 7, so the condition at index 0 holds and the one at index 1, which wants 8, does
// not. The result must be 1, and the empty fault record proves that the condition at index 2 was
// never reached.
TEST_P(ConditionsTest, StopsAtTheFirstUnmetCondition) {
  ConditionWorld cw(GetParam());
  const std::vector<Condition> cs = {
      Cond(model::FieldRead{cw.w.pScore}, Operator::kIs, Int(7)),
      Cond(model::FieldRead{cw.w.pScore}, Operator::kIs, Int(8)),
      // Would count a narrowing fault if it were evaluated.
      Cond(model::PayloadRead{.Slot = 0, .Kind = ValueTypeEnum::kFloat}, Operator::kIs, Float(0)),
  };
  Faults faults;
  EXPECT_EQ(cw.first(cs, &cw.msg, faults), 1);
  EXPECT_TRUE(faults.Counts().empty());
  // An empty list has nothing to fail and gives -1, and the report on an empty list is empty as
  // well.
  EXPECT_EQ(cw.first({}, &cw.msg, faults), -1);
  EXPECT_TRUE(CheckConditions(cw.view(), {}, nullptr, cw.st->Frames(), {}).empty());
}

TEST_P(ConditionsTest, NonFiniteFloatsMeetNoOperator) {
  ConditionWorld cw(GetParam());
  // Plain comparison would let some of these through: NaN differs from 0, so it would meet kIsNot,
  // and infinity would meet kIsNot and kAtLeast. The evaluator has to reject the value before it
  // applies the operator.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    cw.view().SetFloat(cw.w.pCash, bad);
    for (Operator op : {Operator::kIs, Operator::kIsNot, Operator::kAtLeast, Operator::kAtMost}) {
      Faults faults;
      EXPECT_EQ(cw.first({Cond(model::FieldRead{cw.w.pCash}, op, Float(0))}, nullptr, faults), 0)
          << bad << " " << model::String(op);
    }
  }
}

// A row at or beyond the frame's total count is not read; payload conditions do not read the row.
TEST_P(ConditionsTest, RowOutsideTheFrameFailsEveryNonPayloadCondition) {
  ConditionWorld cw(GetParam());
  // Rows count from 0, so the total count is the first index that the frame does not hold.
  store::ArchetypeView beyond{cw.st->Archetype(0), cw.st->Archetype(0)->TotalCount};
  // The conditions are ones that a value of zero would meet: 0 is not -1, and 0 is at least 0. A
  // reader that gave zero for a missing row would pass them, so their failing shows that the row
  // was not read.
  const Condition conditions[] = {
      Cond(model::FieldRead{cw.w.pScore}, Operator::kIsNot, Int(-1)),
      Cond(model::AgeRead{}, Operator::kAtLeast, Int(0)),
      Cond(cw.homeValue(), Operator::kIsNot, Float(-1)),
  };
  Faults faults;
  for (const Condition& c : conditions) {
    EXPECT_EQ(FirstFailedCondition(beyond, {c}, &cw.msg, cw.st->Frames(), {}, nullptr, faults), 0);
  }
  // This value comes from the message, so the same row outside the frame does not matter and the
  // condition holds.
  const Condition payload = Cond(model::PayloadRead{.Slot = 0}, Operator::kIs, Int(5));
  EXPECT_EQ(FirstFailedCondition(beyond, {payload}, &cw.msg, cw.st->Frames(), {}, nullptr, faults), -1);
  // A default view has no archetype at all, which must count as a row that is not visible and not
  // be followed as a pointer.
  EXPECT_EQ(
      FirstFailedCondition(store::ArchetypeView{}, {conditions[0]}, &cw.msg, cw.st->Frames(), {}, nullptr, faults), 0);
}

// An expression is not evaluated on a row beyond the frame: its condition fails and counts
// no fault, whatever the threshold's kind.
TEST_P(ConditionsTest, ExpressionOnARowOutsideTheFrameFailsWithoutAFault) {
  testing::ExprWorld x(GetParam());
  const store::ArchetypeView beyond{x.st->Archetype(0), x.st->Archetype(0)->TotalCount};
  const model::Expr expr{x.Program("score * 2")};
  // Int and float thresholds are both tried because the kind of the threshold decides how an
  // expression's result is taken. As 0 is not -1, a result made up from empty registers would
  // wrongly pass.
  for (const Condition& c : {Cond(expr, Operator::kIsNot, Int(-1)), Cond(expr, Operator::kIsNot, Float(-1))}) {
    Faults faults;
    EXPECT_EQ(FirstFailedCondition(beyond, {c}, nullptr, x.st->Frames(), {}, nullptr, faults), 0);
    EXPECT_TRUE(faults.Drain().empty());
  }
}

// A plan's mask is EventConditionMask's, with the same faults and draws, and a plan is made only
// of expressions against int thresholds whose registers share one fill.
TEST_P(ConditionsTest, ConditionPlanMasksAsTheGeneralMask) {
  // Compares two ways of computing the same mask. The expected bits are not written down; only
  // whether a plan can be made is. A case is therefore useful for the branches it drives, such as
  // a draw that must be skipped after an unmet condition, and not for which events pass.
  testing::ExprWorld x(GetParam());
  // The constants in the cases are fitted to these values and to a score of 7. For example, (score
  // + b0) % 4 - b1 * (b0 - score) is 10 % 4 - 5 * (3 - 7), which is 2 + 20 = 22. Changing a value
  // here can silently turn an overflow case into an ordinary one.
  x.View().SetInt(x.b0, 3);
  x.View().SetInt(x.b1, 5);
  // Makes a condition on an expression compiled from source. The order in which the source first
  // names its fields matters here, because it fixes the order of the program's registers.
  const auto when = [&](std::string_view src, Operator op, PayloadValue threshold) {
    return Cond(model::Expr{x.Program(src)}, op, threshold);
  };
  const auto event = [](std::vector<Condition> cs) { return model::Event{.Conditions = std::move(cs)}; };
  const auto field = [](model::FieldIdx f) { return model::FieldRead{f}; };
  // wantUsable is expected both without and with the machine, since giving the machine may change
  // how a plan compares int fields but not whether there is a plan.
  struct PlanCase {
    std::string name;
    std::vector<model::Event> events;
    bool wantUsable;
  };
  // Register lists must be beginnings of one common list. score, b0, b1 and score, b0 both begin
  // score, b0, b1, b2, so they share a fill; b0, score and score, b1 do not. The large factor is
  // chosen because 7 * 1317624576693539401 is exactly 9223372036854775807: that product still
  // fits, and adding b0 to it overflows. In the same way score - 9223372036854775807 - 8 is the
  // smallest int64, which overflows when negated.
  const PlanCase cases[] = {
      {"fields shared by every condition",
       {event({}), event({when("score + b0 - b1", Operator::kAtLeast, Int(5))}),
        event({when("score + b0 - b1 + b2 * 2", Operator::kAtMost, Int(4)), when("score", Operator::kIs, Int(9))}),
        event({when("score + b0", Operator::kIs, Int(10)), when("score * 2", Operator::kIs, Int(14))})},
       true},
      {"faults and draws",
       {event({when("score / (b2 - b2)", Operator::kIs, Int(0))}),
        event({when("random() + score", Operator::kAtLeast, Int(0))}),
        event({when("score * 9223372036854775807", Operator::kIsNot, Int(0)),
               when("random() + score", Operator::kAtLeast, Int(0))})},
       true},
      {"int arithmetic with its overflows",
       {event({when("(score + b0) % 4 - b1 * (b0 - score)", Operator::kIs, Int(22))}),
        event({when("-score + (b0 - 2) % -3 * 5", Operator::kAtMost, Int(-7)),
               when("9223372036854775807 - score * -1", Operator::kIsNot, Int(0))}),
        event({when("score * 1317624576693539401 + b0", Operator::kIsNot, Int(0))}),
        event({when("score - 1317624576693539401 * (b0 + b1)", Operator::kIsNot, Int(0)),
               when("3 * (score - b0)", Operator::kIs, Int(18))}),
        event({when("score - 9223372036854775807 - b0 * 9", Operator::kIsNot, Int(0))}),
        event({when("-(score - 9223372036854775807 - 8)", Operator::kIsNot, Int(0))}),
        event({when("score + b0 * (score * 1317624576693539401)", Operator::kIsNot, Int(0))}),
        event(
            {when("2 + score % 5 + b0", Operator::kIs, Int(7)), when("score + b0 + b1 + b2", Operator::kIs, Int(15))}),
        event({}),
        event({when("score", Operator::kIs, Int(8)), when("score * 1317624576693539401 * 2", Operator::kIs, Int(0))})},
       true},
      {"a field read", {event({Cond(model::FieldRead{x.w.pScore}, Operator::kIs, Int(7))})}, true},
      {"a float threshold", {event({when("score", Operator::kAtLeast, Float(1))})}, true},
      {"fields of every kind beside expressions",
       {event({when("score + b0", Operator::kAtLeast, Int(10)), Cond(field(x.w.pScore), Operator::kAtMost, Int(6))}),
        event({Cond(field(x.w.pCash), Operator::kAtMost, Float(2.5)), Cond(field(x.w.pColour), Operator::kIs, Dim(2))}),
        event({Cond(field(x.w.pScore), Operator::kIs, Int(0)), when("random()", Operator::kAtLeast, Float(0))}),
        event({})},
       true},
      {"float thresholds with draws and faults",
       {event({when("random()", Operator::kAtMost, Float(0.5)), when("score * 0.5", Operator::kIs, Float(3.5))}),
        event({when("score / (b2 - b2)", Operator::kIs, Float(0)), when("random()", Operator::kAtLeast, Float(0))}),
        event({when("score * 0.5", Operator::kIs, Int(3))}), event({when("score", Operator::kIs, Dim(1))}),
        event({when("random() * 0", Operator::kIsNot, Float(0)), when("random()", Operator::kAtLeast, Float(0))})},
       true},
      {"world calls, field reads and draws",
       {event({when("num_occupants(Person, spot)", Operator::kAtLeast, Int(1))}),
        event({Cond(field(x.w.pScore), Operator::kAtMost, Int(-1))}),
        event({when("random()", Operator::kAtMost, Float(0.04))}), event({})},
       true},
      {"calls in int arithmetic and draws after met and unmet conditions",
       {event({when("num_occupants(Person, spot) * 2 + b0", Operator::kIs, Int(5)),
               when("random()", Operator::kAtLeast, Float(0.5))}),
        event({Cond(field(x.w.pCash), Operator::kAtMost, Float(2.5)), when("random()", Operator::kIsNot, Float(0.25)),
               when("num_occupants(Person, spot) - 1", Operator::kIs, Int(0))}),
        event({when("num_occupants(Person, spot) + b0 * 9223372036854775807", Operator::kIsNot, Int(0))}),
        event({when("random()", Operator::kAtLeast, Float(std::numeric_limits<double>::quiet_NaN())),
               when("random()", Operator::kAtMost, Float(1))}),
        event({Cond(field(x.w.pColour), Operator::kIs, Dim(2)), when("random()", Operator::kAtMost, Float(1))}),
        event({when("random()", Operator::kAtMost, Float(0.5)),
               when("num_occupants(Person, spot)", Operator::kIs, Int(1)),
               Cond(field(x.w.pScore), Operator::kIs, Int(7))})},
       true},
      {"registers tested alone and counts of a register first in an event and after an unmet test",
       {event({Cond(field(x.w.pScore), Operator::kAtMost, Int(6)),
               when("num_occupants(Person, spot)", Operator::kIs, Int(1))}),
        event({when("num_occupants(Person, spot)", Operator::kAtLeast, Int(1)),
               Cond(field(x.b0), Operator::kIs, Int(3))}),
        event({Cond(field(x.b1), Operator::kAtLeast, Int(5))})},
       true},
      {"int fields held in the fill, added to it and beside other fields",
       {event({Cond(field(x.w.pScore), Operator::kAtLeast, Int(7)), Cond(field(x.b0), Operator::kIs, Int(3))}),
        event({when("score * 2", Operator::kIs, Int(14)), Cond(field(x.b1), Operator::kIsNot, Int(5))}),
        event({Cond(field(x.w.pRegion), Operator::kIs, Int(0, 0)), Cond(field(x.w.pCash), Operator::kAtMost, Float(11)),
               Cond(field(x.b1), Operator::kAtMost, Int(5))}),
        event({})},
       true},
      {"a call after an overflow",
       {event({when("b0 * 9223372036854775807 + num_occupants(Person, spot)", Operator::kIsNot, Int(0)),
               when("random()", Operator::kAtMost, Float(1))}),
        event({when("b0 - num_occupants(Person, spot)", Operator::kIs, Int(2))})},
       true},
      {"sums of neighbour counts, one reaching off the grid, beside a draw",
       {event({when("num_occupants(Person, neighbour(spot, 2)) + num_occupants(Person, neighbour(spot, 3)) - b0",
                    Operator::kAtLeast, Int(-3)),
               when("random()", Operator::kAtMost, Float(0.5))}),
        event({when("num_occupants(Person, neighbour(spot, 1)) + num_occupants(Person, neighbour(spot, 2))",
                    Operator::kIs, Int(0))}),
        event({when("num_occupants(Person, neighbour(spot, 3)) + num_occupants(Person, neighbour(spot, 2)) + b0 - "
                    "(num_occupants(Person, neighbour(spot, 2)) + num_occupants(Person, neighbour(spot, 3)))",
                    Operator::kAtMost, Int(3)),
               Cond(field(x.w.pScore), Operator::kIs, Int(7))}),
        event({when("num_occupants(Person, neighbour(spot, 2)) + num_occupants(Person, neighbour(spot, 3)) - "
                    "(num_occupants(Person, neighbour(spot, 2)) + num_occupants(Person, neighbour(spot, 3)))",
                    Operator::kIs, Int(0))}),
        event({when("(num_occupants(Person, neighbour(spot, 3)) + num_occupants(Person, neighbour(spot, 2)) + "
                    "(num_occupants(Person, neighbour(spot, 3)) + num_occupants(Person, neighbour(spot, 2)))) * b0",
                    Operator::kIs, Int(6))})},
       true},
      // The lone condition of a state, as the plan compares it without its list.
      {"two neighbour sums added, alone",
       {event({when("num_occupants(Person, neighbour(spot, 3)) + num_occupants(Person, neighbour(spot, 2)) + "
                    "(num_occupants(Person, neighbour(spot, 3)) + num_occupants(Person, neighbour(spot, 2)))",
                    Operator::kAtLeast, Int(2))})},
       true},
      {"two neighbour sums subtracted, alone",
       {event({when("num_occupants(Person, neighbour(spot, 3)) + num_occupants(Person, neighbour(spot, 2)) - "
                    "(num_occupants(Person, neighbour(spot, 3)) + num_occupants(Person, neighbour(spot, 2)))",
                    Operator::kIsNot, Int(0))})},
       true},
      {"an age read", {event({Cond(model::AgeRead{}, Operator::kAtLeast, Int(0))})}, false},
      {"a field read through other frames",
       {event({when("score", Operator::kIs, Int(7)), Condition{.Operand = field(x.w.pScore),
                                                               .Operator = Operator::kIs,
                                                               .Threshold = Int(7),
                                                               .Reads = {.Own = model::Frame::kLive}}})},
       false},
      {"fields in another order",
       {event({when("b0 + score", Operator::kIs, Int(10))}), event({when("score + b1", Operator::kIs, Int(12))})},
       false},
  };
  // Beside "me" at 0:0: an unplaced Person and one at a location off the grid, with me's b0.
  const store::ArchetypeView unplaced = x.View(x.AddPerson(7));
  // Only the Person's own field changes. The world's occupant counts are kept apart from it and
  // are changed through Move.
  unplaced.SetInt(x.w.pSpot, spatial::LocationID::Unplaced().Value());
  const store::ArchetypeView offGrid = x.View(x.AddPerson(7));
  offGrid.SetInt(x.w.pSpot, testing::At(5, 5).Value());
  // Keeps the arithmetic on score and b0 the same for these rows, overflows included, so that what
  // differs is the location.
  for (const store::ArchetypeView& other : {unplaced, offGrid}) other.SetInt(x.b0, 3);
  // A Person south of me, whom the sums of neighbour counts find.
  x.world->Move(0, spatial::LocationID::Unplaced(), testing::At(1, 0));
  // The last row is one past the frame. A plan fills registers straight from a row, so it needs
  // another route for a row that is not held, and that route must give the general mask's answer.
  const store::ArchetypeView rows[] = {
      x.View(), unplaced, offGrid, {x.st->Archetype(0), x.st->Archetype(0)->TotalCount}};
  // The first entry has no world, so calls such as num_occupants have nothing to read. The plan
  // must treat that as the general mask does, including which later draws still happen.
  const space::Access worlds[] = {{}, {.World = x.world.get(), .Search = &x.search}};
  // With the machine, int field reads compare from the registers.
  const model::StateMachine* const machines[] = {nullptr, &x.w.person};
  for (const PlanCase& c : cases) {
    for (const model::StateMachine* machine : machines) {
      SCOPED_TRACE(c.name + (machine == nullptr ? "" : " with the machine"));
      // The plan keeps pointers into c.events, which the array of cases holds for the whole loop.
      // A temporary list of events would leave the plan dangling.
      const ConditionPlan plan(c.events, machine);
      ASSERT_EQ(plan.Usable(), c.wantUsable);
      // MaskBits requires a usable plan, so for the other cases the check on Usable is the whole
      // test.
      if (!plan.Usable()) continue;
      for (const space::Access& space : worlds) {
        for (const store::ArchetypeView& row : rows) {
          SCOPED_TRACE(::testing::Message()
                       << "row " << row.row << (space.World == nullptr ? " without" : " with") << " a world");
          for (const bool drawing : {true, false}) {
            // Both streams start from the same seed, so equal sequences of draws give equal
            // numbers, and conditions on random() come out the same on both sides.
            ot::random::Pcg planRng(7, 1), maskRng(7, 1);
            Faults planFaults, maskFaults;
            const uint32_t bits = plan.MaskBits(row, x.st->Frames(), space, drawing ? &planRng : nullptr, planFaults);
            // A plain array, because std::vector<bool> packs its flags and cannot be viewed as a
            // span of bool. It has room for the largest plan, and the span is cut to the number of
            // events.
            bool mask[ConditionPlan::kMaxEvents] = {};
            EventConditionMask(row, c.events, x.st->Frames(), space, drawing ? &maskRng : nullptr, maskFaults,
                               std::span(mask, c.events.size()));
            for (size_t i = 0; i < c.events.size(); ++i) EXPECT_EQ(((bits >> i) & 1) != 0, mask[i]) << "event " << i;
            // Fault keys hold the address of the site. The two sides can be compared directly
            // because both evaluate the same c.events and so report the same addresses.
            EXPECT_EQ(planFaults.Drain(), maskFaults.Drain());
            // Taking one more number from both streams reveals a difference in how many were drawn
            // before, even where the mask came out equal. Without a stream neither generator was
            // used, and the check holds trivially.
            EXPECT_EQ(planRng.Uint64(), maskRng.Uint64());
          }
        }
      }
    }
  }
}

// Unlike the search for the first unmet condition, the report goes on after a failure: index 1 is
// already unmet, yet entries 2 to 6 must still carry their values.
TEST_P(ConditionsTest, CheckConditionsReportsEveryCondition) {
  ConditionWorld cw(GetParam());
  const std::vector<Condition> cs = {
      Cond(model::FieldRead{cw.w.pScore}, Operator::kAtLeast, Int(5)),
      Cond(model::FieldRead{cw.w.pCash}, Operator::kIs, Float(1)),
      Cond(model::FieldRead{cw.w.pColour}, Operator::kIsNot, Dim(3)),
      Cond(model::AgeRead{}, Operator::kAtMost, Int(2)),
      Cond(model::PayloadRead{.Slot = 0}, Operator::kIs, Int(5)),  // no message
      Cond(cw.homeValue(), Operator::kAtLeast, Float(1)),
      Cond(model::LagRead{.Field = cw.w.pScore, .Lag = 1, .HistBase = cw.ring, .HistK = 3}, Operator::kIs, Int(1)),
  };
  const std::vector<ConditionResult> got = CheckConditions(cw.view(), cs, nullptr, cw.st->Frames(), {});
  // An assertion that ends the test, since the loop below indexes the results by position.
  ASSERT_EQ(got.size(), cs.size());
  // The reports compare as variants, so the kind must match as well as the number: int64_t{5} is
  // not equal to 5.0. The payload read without a message has a threshold of 5 and no actual value.
  // The path read is reported with an empty field name, although ConditionFieldName gives the
  // path's text.
  struct Want {
    std::string field;
    ReportValue expected, actual;
    bool passed;
  } want[] = {
      {"score", int64_t{5}, int64_t{7}, true},
      {"cash", 1.0, 0.1 + 0.2, false},
      {"colour", model::DimensionIdx{3}, model::DimensionIdx{2}, true},
      {"Age", int64_t{2}, int64_t{6}, false},
      {"payload", int64_t{5}, std::monostate{}, false},
      {"", 1.0, 250.5, true},
      {"score", int64_t{1}, int64_t{102}, false},
  };
  for (size_t k = 0; k < cs.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].Field, want[k].field);
    EXPECT_EQ(got[k].Operator, cs[k].Operator);
    EXPECT_EQ(got[k].Expected, want[k].expected);
    EXPECT_EQ(got[k].Actual, want[k].actual);
    EXPECT_EQ(got[k].Passed, want[k].passed);
  }
  // A condition that read nothing reports no threshold, except for payload reads.
  const std::vector<ConditionResult> unread = CheckConditions(
      cw.view(), {Cond(model::FieldRead{cw.w.pScore}, Operator::kIs, PayloadValue{})}, nullptr, cw.st->Frames(), {});
  EXPECT_EQ(unread[0].Expected, ReportValue{});
  // The score itself is there, with the value 7, but a threshold of no kind keeps it from being
  // reported.
  EXPECT_EQ(unread[0].Actual, ReportValue{});
}

// Bracket, aggregate and expression operands: their value, the narrowing of an aggregate's
// kind against the threshold's, and the faults counted under the condition's site.
TEST_P(ConditionsTest, ComputedOperands) {
  testing::ExprWorld x(GetParam());
  const store::ArchetypeView me = x.View();
  // Together with the pick of 1 this serves the bracket read: the family starts at b0, and place 1
  // in it is b1, so the read gives 40.
  me.SetInt(x.b1, 40);
  me.SetInt(x.pick, 1);
  const model::EntityHandle kid = x.AddPerson(3, 1.5);
  // The kid is the one child the aggregates see, so the sum of scores is the int 3 and the sum of
  // cash is the float 1.5.
  x.st->AppendToCollection(x.me, 0, kid);
  const auto expr = [&](std::string_view src) { return model::Expr{x.Program(src)}; };
  // The score is 7, so the divisor is 0 and the division faults. Its condition uses kIsNot with 0,
  // to show that a fault makes even a negative test unmet.
  const model::Expr divide = expr("score / (score - 7)");
  const model::BracketRead bracket{.Bracket = {.FamilyBaseIdx = x.b0,
                                               .FamilySize = 3,
                                               .Source = model::BracketSource::kFromPayload,
                                               .Payload = {.Slot = 0, .Kind = ValueTypeEnum::kFloat}}};
  // Takes its place in the family from the entity's own field, where the bracket above takes it
  // from the message and asks for a float that slot 0 does not hold.
  const model::BracketRead ownBracket{
      .Bracket = {
          .FamilyBaseIdx = x.b0, .FamilySize = 3, .Source = model::BracketSource::kFromSelf, .SourceIdx = x.pick}};
  const model::AggregateFold sumScores{
      .Aggregate = {.Op = model::AggregateOp::kSum, .CollectionIdx = 0, .ChildField = x.w.pScore}};
  // ChildFloat marks the child field as a float, which makes the sum a float. That is what narrows
  // against an int threshold, while an int sum against a float threshold is accepted.
  const model::AggregateFold sumCash{
      .Aggregate = {.Op = model::AggregateOp::kSum, .CollectionIdx = 0, .ChildField = x.w.pCash, .ChildFloat = true}};
  // Folds over a reference slot that is not set. A maximum of nothing has no value, so the
  // condition is unmet without a fault, even with kIsNot.
  const model::AggregateFold maxScore{
      .Aggregate = {.Op = model::AggregateOp::kMax, .Slots = {1}, .ChildField = x.w.pScore}};
  // Where the one fault a case counts is recorded: the program of an expression, the
  // aggregate, or the condition itself for a bracket read.
  enum class Site { kNone, kProgram, kAggregate, kCondition };
  struct Case {
    std::string name;
    Condition c;
    bool want;
    Site site = Site::kNone;
    calc::Outcome fault = calc::Outcome::kOK;
  };
  // Ints widen to a float threshold freely: the score 7 is at least 6.5. The other direction is a
  // fault. A missing program and a draw without a stream are unmet and count nothing, which
  // separates a value that is not there from a computation that went wrong.
  const Case cases[] = {
      {"expression", Cond(expr("score * 2"), Operator::kIs, Int(14)), true},
      {"expression as a float", Cond(expr("score"), Operator::kAtLeast, Float(6.5)), true},
      {"expression narrowing", Cond(expr("cash"), Operator::kIs, Int(2)), false, Site::kProgram,
       calc::Outcome::kNarrowing},
      {"expression with a fault", Cond(divide, Operator::kIsNot, Int(0)), false, Site::kProgram,
       calc::Outcome::kDivideByZero},
      {"expression below an int threshold", Cond(expr("score * 2"), Operator::kAtLeast, Int(15)), false},
      {"expression that overflows", Cond(expr("score * 9223372036854775807"), Operator::kIsNot, Int(0)), false,
       Site::kProgram, calc::Outcome::kOverflow},
      {"expression of no program", Cond(model::Expr{}, Operator::kIsNot, Int(0)), false},
      {"expression drawing without a stream", Cond(expr("random()"), Operator::kAtLeast, Float(0)), false},
      {"aggregate", Cond(sumScores, Operator::kIs, Int(3)), true},
      {"int aggregate against a float threshold", Cond(sumScores, Operator::kIs, Float(3)), true},
      {"float aggregate against an int threshold", Cond(sumCash, Operator::kIs, Int(1)), false, Site::kAggregate,
       calc::Outcome::kNarrowing},
      {"aggregate against a dimension threshold", Cond(sumScores, Operator::kIs, Dim(3)), false, Site::kAggregate,
       calc::Outcome::kNarrowing},
      {"max over an unset slot has no value", Cond(maxScore, Operator::kIsNot, Int(0)), false},
      {"own bracket", Cond(ownBracket, Operator::kIs, Int(40)), true},
      {"bracket of another payload kind", Cond(bracket, Operator::kIs, Int(0)), false, Site::kCondition,
       calc::Outcome::kNarrowing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults faults;
    const std::vector<Condition> one = {c.c};  // sites are compared by address: this copy is evaluated
    EXPECT_EQ(FirstFailedCondition(me, one, &x.msg, x.st->Frames(), {.World = x.world.get(), .Search = &x.search},
                                   nullptr, faults),
              c.want ? -1 : 0);
    const void* site = nullptr;
    // The program is held by a shared pointer, so its address is the same in c.c and in the copy.
    // The aggregate and the condition lie inside the copy itself, so their addresses must be taken
    // from one[0].
    switch (c.site) {
      case Site::kNone:
        break;
      case Site::kProgram:
        site = std::get<model::Expr>(one[0].Operand).Program.get();
        break;
      case Site::kAggregate:
        site = &std::get<model::AggregateFold>(one[0].Operand).Aggregate;
        break;
      case Site::kCondition:
        site = &one[0];
        break;
    }
    // Either empty or a single key with the count 1. Comparing the whole map also catches a fault
    // that is counted twice or under a second site.
    std::map<FaultKey, int64_t> want;
    if (site != nullptr) want[{.Machine = 0, .Surface = Surface::kCondition, .Site = site, .Outcome = c.fault}] = 1;
    EXPECT_EQ(faults.Drain(), want);
  }
  // With the partition's stream an expression may draw; CheckConditions never gives it one.
  ot::random::Pcg rng(1, 1);
  Faults faults;
  const Condition draws = Cond(expr("random()"), Operator::kAtLeast, Float(0));
  // A threshold of 0 makes the result depend on whether there is a stream and not on which number
  // is drawn.
  EXPECT_EQ(FirstFailedCondition(me, {draws}, nullptr, x.st->Frames(), {}, &rng, faults), -1);
  const std::vector<ConditionResult> checked = CheckConditions(me, {draws}, nullptr, x.st->Frames(), {});
  ASSERT_EQ(checked.size(), 1u);
  // The same condition is unmet here because the check has no stream to draw from. It is still
  // reported, under the source text of its expression.
  EXPECT_FALSE(checked[0].Passed);
  EXPECT_EQ(checked[0].Field, "random()");
  const std::vector<ConditionResult> agg =
      CheckConditions(me, {Cond(sumScores, Operator::kAtLeast, Int(2))}, nullptr, x.st->Frames(), {});
  // The sum keeps its int kind in the report: 3, which is at least the threshold 2.
  EXPECT_EQ(agg[0].Actual, ReportValue{int64_t{3}});
  EXPECT_TRUE(agg[0].Passed);
}

// Runs the parameterised tests above once per layout and puts the layout in the test's name, so a
// failure shows which layout it belongs to.
INSTANTIATE_TEST_SUITE_P(Layouts, ConditionsTest, ::testing::ValuesIn(store::testing::kLayouts),
                         store::testing::LayoutName);

// Names depend on the machine, the schema and the operand, so no store or entity is made.
TEST(ConditionFieldNameTest, ByOperand) {
  TestWorld w;
  // Only the source text is set and nothing is compiled, which is enough because the name of an
  // expression is that text.
  auto program = std::make_shared<model::ExprProgram>();
  program->Raw = "score * 2";
  // A payload slot indexes these keys: slot 1 gives payload.kind. Slot 2 is past the end and falls
  // back to plain payload, as does a read with no schema.
  const model::MessageSchema schema{.Keys = {{.Name = "amount"}, {.Name = "kind"}}};
  struct Case {
    model::ConditionOperand operand;
    const model::MessageSchema* schema;
    std::string want;
  } cases[] = {
      {model::Expr{program}, nullptr, "score * 2"},
      {model::Expr{}, nullptr, ""},
      {model::PayloadRead{.Slot = 1}, &schema, "payload.kind"},
      {model::PayloadRead{.Slot = 2}, &schema, "payload"},
      {model::PayloadRead{.Slot = 0}, nullptr, "payload"},
      {model::PathRead{.Path = {.Raw = "home.value"}}, nullptr, "home.value"},
      {model::FieldRead{w.pCash}, nullptr, "cash"},
      {model::LagRead{.Field = w.pScore, .Lag = 1}, nullptr, "score"},
      {model::AgeRead{}, nullptr, "Age"},
      {model::AggregateFold{}, nullptr, "aggregate"},
      {model::BracketRead{.Bracket = {.FamilyBaseIdx = w.pColour}}, nullptr, "colour"},
      {std::monostate{}, nullptr, ""},
  };
  for (const Case& c : cases) {
    // Operator and threshold stay at their defaults, as the name covers the left side alone. A lag
    // read is named after its field without the lag, and a bracket read after the first field of
    // its family.
    EXPECT_EQ(ConditionFieldName(w.person, c.schema, Condition{.Operand = c.operand}), c.want);
  }
}

}  // namespace
}  // namespace ot::eval
