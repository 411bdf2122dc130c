/*
 * Checks how move actions, layer writes and location updates are converted and then linked. A test
 * puts an environment into the fixture's config, adds a Walker machine, and has Convert turn YAML
 * actions into model actions or findings. Expressions are compiled in a second step: LinkAction
 * takes the places and directions of moves and layer writes, and LinkUpdateExpr takes the computed
 * values of updates. Both need the converted action together with the raw one at the same index.
 * Some mistakes therefore surface at conversion, and others only once an expression's type is
 * known.
 */
#include "core/engine/compile/load/environment/spatial_actions.h"

#include <gtest/gtest.h>

#include "core/engine/compile/load/action_test_util.h"
#include "core/engine/compile/load/update_value.h"

namespace ot::load {
namespace {

using action_testing::ActionFixture;
using action_testing::Described;
using action_testing::Lines;

// The two locations follow different rules: "pos" is tracked and changes only through move, while
// "home" can be set by an update. "n" is the integer field for the type checks.
constexpr std::string_view kWalker = R"(
fields:
  counters: [{name: n}]
  locations: [{name: pos, tracked: true}, {name: home}]
)";
// One float layer and one integer layer, so that tests can see a written value follow the type of
// its layer.
constexpr const char* kGrid =
    "type: grid2d\nsize: [4, 5]\nlayers: {food: {type: float, init: 1.5}, rocks: {type: int, init: 0}}\n";
constexpr const char* kTopology = "type: topology\nnodes: {layout: grid, size: [2, 2]}\nedges: {generate: lattice}\n";

class SpatialActionTest : public ActionFixture {
 protected:
  // The walker on an environment of `block` (none when empty), and the findings of `action`.
  Lines Walk(const std::string& block, const std::string& action) {
    // The environment has to be in place before the machine is added, because the tracked field is
    // accepted only if there is one.
    if (!block.empty()) SetEnvironment(block);
    // Without an environment a tracked field is refused with its machine.
    AddMachine("Walker", block.empty() ? "fields: {locations: [{name: home}]}\n" : kWalker);
    // The action becomes a list of one, which is why the expected paths end in action[0].
    return Described(Convert("- " + action, false, "Walker"));
  }
  std::vector<model::Action> WalkOk(const std::string& block, const std::string& list) {
    if (!block.empty()) SetEnvironment(block);
    AddMachine("Walker", kWalker);
    Result<std::vector<model::Action>> actions = Convert(list, false, "Walker");
    EXPECT_TRUE(actions.ok()) << actions.error().message();
    // A failed conversion is recorded by the expectation above and gives an empty list, so callers
    // assert the size before they index into it.
    return actions.ok() ? *actions : std::vector<model::Action>{};
  }
};

TEST_F(SpatialActionTest, MoveAndItsForms) {
  std::vector<model::Action> moves = WalkOk(kGrid, R"y(
- {type: move, direction: dir_north}
- {type: move, to: "marker(nest)"}
- {type: move, leave: true}
)y");
  const model::FieldIdx pos = Machine("Walker").FieldIndex.at("pos");
  ASSERT_EQ(moves.size(), 3u);
  for (const model::Action& move : moves) {
    ASSERT_TRUE(move.Move.has_value());
    EXPECT_EQ(move.Move->Field, pos);
    // A move reads its own machine's fields live but those of others from the snapshot, whichever
    // form it takes.
    EXPECT_EQ(move.Reads, (model::Reads{.Own = model::Frame::kLive, .Other = model::Frame::kSnapshot}));
  }
  // Each way of writing a move has its own variant case: direction: gives MoveBy, to: gives MoveTo
  // and leave: gives MoveLeave.
  EXPECT_TRUE(std::holds_alternative<model::MoveBy>(moves[0].Move->Step));
  EXPECT_TRUE(std::holds_alternative<model::MoveTo>(moves[1].Move->Step));
  EXPECT_TRUE(std::holds_alternative<model::MoveLeave>(moves[2].Move->Step));
}

TEST_F(SpatialActionTest, SpatialFindings) {
  struct Case {
    std::string environment;
    std::string action;
    std::string want;
  };
  const std::string path = "machine \"Walker\".Idle.tick.action[0] | ";
  // "leave: false" counts as giving no form at all, so it gets the same finding as giving two. For
  // layer writes the name after "env." is looked up as it stands, so a bare "env." is reported
  // with an empty layer name; without an environment the finding asks for the block instead.
  const Case cases[] = {
      {kGrid, "{type: move, direction: dir_north, to: \"marker(nest)\"}",
       "R1807 " + path + "machine \"Walker\": move: give exactly one of direction:, to: and leave: true"},
      {kGrid, "{type: move, leave: false}",
       "R1807 " + path + "machine \"Walker\": move: give exactly one of direction:, to: and leave: true"},
      {kTopology, "{type: move, direction: dir_north, to: \"neighbour_at(pos, 0)\"}",
       "R1820 " + path +
           "a move's direction: belongs to a type: grid2d environment, and this one is type: topology; move along an "
           "edge with to: \"neighbour_at(position, i)\" or to: \"path_next(position, target)\""},
      {kGrid, "{type: transition, leave: true}",
       "R1805 " + path +
           "machine \"Walker\": transition action cannot take direction:, to: and leave: (only move does)"},
      {kGrid, "{type: move, leave: true, at: pos}",
       "R1805 " + path + "machine \"Walker\": move action cannot take at: (only an update of env.<layer> does)"},
      {kGrid, "{type: update, field: env.water, at: pos, value: 1}",
       "R1806 " + path + "update of \"env.water\": \"water\" is not a layer of the environment"},
      {kGrid, "{type: update, field: env., at: pos, value: 1}",
       "R1806 " + path + "update of \"env.\": \"\" is not a layer of the environment"},
      {"", "{type: update, field: env.food, at: pos, value: 1}",
       "R1806 " + path + "update of \"env.food\": needs an environment: block"},
      {kGrid, "{type: update, field: pos, operator: set, expr: \"located_at(1, 1)\"}",
       "R1808 " + path + "machine \"Walker\": location field \"pos\" is the tracked position, which only move changes"},
      {kGrid, "{type: update, field: home, operator: add, expr: \"located_at(1, 1)\"}",
       "R1808 " + path + "machine \"Walker\": location field \"home\" takes only operator: set"},
      {kTopology, "{type: update, field: home, value: 3}",
       "R1808 " + path +
           "machine \"Walker\": location field \"home\" is set from a location expression: expr: \"marker(name)\", "
           "\"located_at(r, c)\" or another location"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Each round adds Walker anew, so the machine list and its index are cleared together. The
    // environment is dropped too, otherwise the case without one would still see the grid of an
    // earlier round.
    cfg.StateMachines.clear();
    cfg.StateMachineIndex.clear();
    cfg.Environment = nullptr;
    EXPECT_EQ(Walk(c.environment, c.action), Lines{c.want});
  }
}

TEST_F(SpatialActionTest, MoveNeedsATrackedField) {
  // The grid is present, so the absent tracked field is the first thing wrong. The action also
  // gives both direction: and to:, yet only one finding is expected.
  SetEnvironment(kGrid);
  AddMachine("Walker", "fields: {locations: [{name: home}]}\n");
  // The missing tracked field is reported before the move's own forms.
  EXPECT_EQ(Described(Convert("- {type: move, direction: dir_north, to: x}", false, "Walker")),
            Lines{"R1807 machine \"Walker\".Idle.tick.action[0] | machine \"Walker\": move: the machine has no "
                  "tracked location field to move"});
}

TEST_F(SpatialActionTest, LayerWritesAndLocationUpdatesThatConvert) {
  std::vector<model::Action> a = WalkOk(kGrid, R"y(
- {type: update, field: env.food, at: pos, value: 2}
- {type: update, field: env.rocks, at: pos, operator: set, value: 1}
- {type: update, field: home, expr: "located_at(1, 2)"}
)y");
  ASSERT_EQ(a.size(), 3u);
  ASSERT_TRUE(a[0].LayerWrite.has_value());
  EXPECT_EQ(a[0].LayerWrite->Layer, cfg.Environment->LayerIndex.at("food"));
  // The target is a layer and not a field of the machine, so the field index stays at -1.
  EXPECT_EQ(a[0].Field, -1);
  EXPECT_EQ(a[0].Into, model::ValueTypeEnum::kFloat);
  // The literal is stored in the type of its target: "2" written to the float layer becomes 2.0.
  EXPECT_EQ(std::get<model::Literal>(a[0].Value).V.F, 2.0);
  // No operator was written, and a layer write then adds to the cell instead of replacing it.
  EXPECT_EQ(a[0].Operator, model::UpdateOp::kAdd);
  EXPECT_EQ(a[1].Into, model::ValueTypeEnum::kInt);
  EXPECT_EQ(a[1].Operator, model::UpdateOp::kSet);
  // A location update keeps operator set and takes no literal; its expression is linked later.
  EXPECT_EQ(a[2].Field, Machine("Walker").FieldIndex.at("home"));
  EXPECT_EQ(a[2].Operator, model::UpdateOp::kSet);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a[2].Value));
}

TEST_F(SpatialActionTest, LinkActionCompilesTheLocationAndDirectionExpressions) {
  std::vector<model::Action> a = WalkOk(kGrid, R"y(
- {type: update, field: env.food, at: "located_at(1, 1)", value: 2}
- {type: move, direction: dir_north}
- {type: move, to: "home"}
- {type: move, direction: "1.5"}
- {type: move, to: "n"}
)y");
  ASSERT_EQ(a.size(), 5u);
  const calc::Scope scope = calc::EventScope{.Machine = &Machine("Walker"), .Config = &cfg};
  // The path, the converted action and the raw action must share one index, or a finding would
  // point at the wrong entry.
  auto link = [&](size_t i) {
    const provenance::ConfigPath at = Owner("Walker").Action(static_cast<int>(i));
    return environment::LinkAction(a[i], scope, at, LastRaw()[i]);
  };
  ASSERT_TRUE(link(0).ok());
  ASSERT_NE(a[0].LayerWrite->At, nullptr);
  EXPECT_EQ(a[0].LayerWrite->At->Kind, model::ExprKind::kLocation);
  ASSERT_TRUE(link(1).ok());
  EXPECT_NE(std::get<model::MoveBy>(a[1].Move->Step).Direction, nullptr);
  ASSERT_TRUE(link(2).ok());
  EXPECT_EQ(std::get<model::MoveTo>(a[2].Move->Step).Dest->Kind, model::ExprKind::kLocation);
  // "1.5" passes conversion, since the direction is still text at that point. It is refused here,
  // when the compiled expression turns out to be a float.
  Status fraction = link(3);
  ASSERT_FALSE(fraction.ok());
  EXPECT_EQ(fraction.error().message(),
            "machine \"Walker\": move: direction \"1.5\" is a float; directions are ints (dir_north \u2026 dir_west)");
  // "n" is a valid expression but yields a number, while to: needs a location.
  Status number = link(4);
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(As<issue::Violation>(number.error())->Rule->Code, std::string("Q1731"));
}

// A location that is only the read of an own field is marked with that field, so that a run
// reads it from the store; any other location is evaluated (-1).
TEST_F(SpatialActionTest, LinkActionMarksALocationThatOnlyReadsAnOwnField) {
  struct Case {
    std::string action;
    std::string field;  // empty: none marked
  };
  const std::vector<Case> cases = {
      {"{type: update, field: env.food, at: pos, value: 2}", "pos"},
      {"{type: update, field: env.rocks, at: home, value: 1}", "home"},
      {"{type: update, field: env.food, at: \"located_at(1, 1)\", value: 2}", ""},
      {"{type: update, field: env.food, at: \"neighbour(pos, 1)\", value: 2}", ""},
      {"{type: move, to: home}", "home"},
      {"{type: move, to: \"neighbour(pos, 2)\"}", ""},
  };
  // The actions go into one list in the order of the cases, so index i names the same entry in
  // both.
  std::string list;
  for (const Case& c : cases) list += "- " + c.action + "\n";
  std::vector<model::Action> a = WalkOk(kGrid, list);
  ASSERT_EQ(a.size(), cases.size());
  const model::StateMachine& walker = Machine("Walker");
  const calc::Scope scope = calc::EventScope{.Machine = &walker, .Config = &cfg};
  for (size_t i = 0; i < cases.size(); ++i) {
    const provenance::ConfigPath at = Owner("Walker").Action(static_cast<int>(i));
    ASSERT_TRUE(environment::LinkAction(a[i], scope, at, LastRaw()[i]).ok()) << cases[i].action;
    // "neighbour(pos, 1)" mentions a field but computes another place from it, so it is expected
    // to stay at -1, just like "located_at(1, 1)".
    const model::FieldIdx want = cases[i].field.empty() ? -1 : walker.FieldIndex.at(cases[i].field);
    // The list holds only layer writes and moves, so an action without a layer write has its mark
    // in the move.
    const model::FieldIdx got = a[i].LayerWrite ? a[i].LayerWrite->AtField : a[i].Move->ToField;
    EXPECT_EQ(got, want) << cases[i].action;
  }
}

TEST_F(SpatialActionTest, UpdateExpressionsAreTypedAgainstTheirTarget) {
  // Division gives a float even for integers, so "n / 2" does not fit the counter while "n * 2"
  // does. The opposite direction is allowed: the integer "n + 1" may go into the float layer.
  std::vector<model::Action> a = WalkOk(kGrid, R"y(
- {type: update, field: n, expr: "n * 2"}
- {type: update, field: n, expr: "n / 2"}
- {type: update, field: env.rocks, at: pos, expr: "0.5"}
- {type: update, field: env.food, at: pos, expr: "n + 1"}
- {type: update, field: home, expr: "located_at(1, 1)"}
)y");
  ASSERT_EQ(a.size(), 5u);
  const calc::Scope scope = calc::EventScope{.Machine = &Machine("Walker"), .Config = &cfg};
  auto link = [&](size_t i) {
    return LinkUpdateExpr(a[i], LastRaw()[i], scope, Owner("Walker").Action(static_cast<int>(i)));
  };
  ASSERT_TRUE(link(0).ok());
  EXPECT_EQ(std::get<model::Expr>(a[0].Value).Program->Kind, model::ExprKind::kInt);
  EXPECT_EQ(a[0].Into, model::ValueTypeEnum::kInt);
  EXPECT_EQ(link(1).error().message(),
            "machine \"Walker\": update on \"n\" computes the float expression \"n / 2\" into an integer field, which "
            "would silently truncate; wrap it in floor(...) to convert explicitly");
  // The same rule holds for layers: "0.5" is refused for the integer layer, and the message says
  // layer where the previous one says field.
  EXPECT_EQ(link(2).error().message(),
            "machine \"Walker\": update on \"env.rocks\" computes the float expression \"0.5\" into an integer layer, "
            "which would silently truncate; wrap it in floor(...) to convert explicitly");
  ASSERT_TRUE(link(3).ok());
  // The target's type decides, so Into remains float although the expression is an integer.
  EXPECT_EQ(a[3].Into, model::ValueTypeEnum::kFloat);
  ASSERT_TRUE(link(4).ok());
  // Linking fills in the value that conversion left empty for a location update.
  EXPECT_EQ(std::get<model::Expr>(a[4].Value).Program->Kind, model::ExprKind::kLocation);
}

}  // namespace
}  // namespace ot::load
