/*
 * Checks when an environment rule is due, which programs it lists and in what order, and what a
 * scan of those programs reports for a layer. Programs are built by hand from single operations,
 * so the raw operation and function numbers here must agree with those the scan matches on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/engine/model/environment_rule.h"

namespace ot::model {
namespace {

// call_env operations as the expression compiler emits them.
ExprOp CallEnv(ExprFunc func, int64_t layer) { return ExprOp{.Code = 13, .Func = func, .Layer = layer}; }

std::shared_ptr<const ExprProgram> Program(std::vector<ExprOp> ops) {
  return std::make_shared<const ExprProgram>(ExprProgram{.Ops = std::move(ops)});
}

TEST(EnvironmentRule, DueWhenTurnModEveryIsOffset) {
  struct Case {
    int64_t every, offset, turn;
    bool want;
  };
  // Every 3 with Offset 2 is due on turn 5, since 5 mod 3 is 2, but not on turn 6. The last case
  // has Every 0, which counts as 1, so turn 9 leaves 0 and is due.
  const Case cases[] = {{1, 0, 0, true}, {1, 0, 17, true}, {2, 1, 3, true},  {2, 1, 4, false},
                        {3, 0, 6, true}, {3, 2, 5, true},  {3, 2, 6, false}, {0, 0, 9, true}};
  for (const Case& c : cases) {
    const EnvironmentRule rule{.Every = c.every, .Offset = c.offset, .Step = Decay{.Rate = 0.1}};
    EXPECT_EQ(rule.Due(c.turn), c.want) << c.every << " " << c.offset << " " << c.turn;
  }
}

// Both programs are empty, so only their addresses tell them apart and prove that Where comes
// first.
TEST(EnvironmentRule, ProgramsWhereThenExpr) {
  auto where = Program({});
  auto value = Program({});
  struct Case {
    const char* name;
    RuleStep step;
    std::vector<const ExprProgram*> want;
  };
  const Case cases[] = {
      {"assign with where", Assign{.Expr = value, .Where = where}, {where.get(), value.get()}},
      {"assign to all cells", Assign{.Op = UpdateOp::kAdd, .Expr = value}, {value.get()}},
      {"assign without programs", Assign{}, {}},
      {"decay", Decay{.Rate = 0.5}, {}},
      {"diffuse", Diffuse{.Rate = 0.25, .RespectWalls = true}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(EnvironmentRule{.Step = c.step}.Programs(), c.want) << c.name;
}

TEST(OwnReads, FindsEnvironmentCallsOnTheLayer) {
  auto cell_value = Program({CallEnv(18, 2)});
  auto neighbours = Program({CallEnv(37, 2)});
  auto sums = Program({CallEnv(38, 2)});
  // Holds a neighbour call and a plain call, both on layers other than the 2 being asked for, so
  // neither flag may be raised.
  auto other_layer = Program({CallEnv(37, 1), CallEnv(18, 4)});
  auto pure_call = Program({ExprOp{.Code = 12, .Func = 37, .Layer = 2}});  // not call_env
  struct Case {
    const char* name;
    std::vector<const ExprProgram*> programs;
    LayerReads want;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"cell_value", {cell_value.get()}, {.Own = true}},
      {"count_neighbours", {neighbours.get()}, {.Own = true, .Neighbours = true}},
      {"sum_neighbours in the second", {cell_value.get(), sums.get()}, {.Own = true, .Neighbours = true}},
      {"other layers", {other_layer.get()}, {}},
      {"not an environment call", {pure_call.get()}, {}},
      {"null skipped", {nullptr, cell_value.get()}, {.Own = true}},
  };
  // Compares both flags at once, so a neighbour call must report Own as well.
  for (const Case& c : cases) EXPECT_EQ(OwnReads(c.programs, 2), c.want) << c.name;
}

}  // namespace
}  // namespace ot::model
