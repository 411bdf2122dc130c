/*
 * Checks the int form against the run form over a small world, once per storage layout. The first
 * test builds a plan for each expression, evaluates it over several rows with and without a world,
 * and compares each answer with StoreAnswer for the same row and frames. Agreement is required one
 * way only: the plan may decline, but what it does answer must match. The second test starts from
 * an accepted action and changes one property at a time to see it refused.
 */
#include "core/engine/runtime/eval/int_update.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/runtime/eval/expr_test_world.h"
#include "core/engine/runtime/eval/store_operands.h"

namespace ot::eval {
namespace {

using testing::At;
using testing::ExprWorld;

class IntUpdateTest : public ::testing::TestWithParam<const char*> {};

// Whatever the int form answers is what the run form answers; where it has no answer, the
// general update evaluates again.
TEST_P(IntUpdateTest, AnswersAsTheRunForm) {
  ExprWorld x(GetParam());
  // The expected outcomes below rest on these values: b0 is 3, b1 is -5, and the count layer holds
  // 4 at 0:0, where "me" stands.
  x.View().SetInt(x.b0, 3);
  x.View().SetInt(x.b1, -5);
  x.world->Write(testing::kCount, At(0, 0), model::UpdateOp::kSet, testing::Int(4));
  x.world->Write(testing::kCount, At(0, 1), model::UpdateOp::kSet, testing::Int(9));
  struct Case {
    std::string src;
    bool usable;
    bool answers;  // for "me", in a world
  };
  // The overflow cases are picked against the int64 limit 9223372036854775807. With b1 at -5, b1 -
  // 9223372036854775807 falls below the minimum in the first sum. With a cell of 4,
  // 2305843009213693952 * 4 is 2^63, one past the maximum. In 9223372036854775000 + 1000 * 4 the
  // product is only 4000, yet the sum passes the limit. For the division pair, a score of 7 gives
  // 9007199254740988, 4 under 2^53, and the next multiplier gives 9007199254740995, 3 over it. By
  // contrast, b1 + 3 * min(4, 2) is simply 1.
  const Case cases[] = {
      {"score - 1 + 4 * cell_value(count, spot)", true, true},
      {"score - 1 + 20 * min(num_occupants(Person, spot), 1)", true, true},
      {"b1 + 3 * min(cell_value(count, spot), 2)", true, true},
      // Each step of `r + c + k * term` overflowing: the first sum, the product, the last sum.
      {"b1 - 9223372036854775807 + 4 * cell_value(count, spot)", true, false},
      {"score - 1 + 2305843009213693952 * cell_value(count, spot)", true, false},
      {"score + 9223372036854775000 + 1000 * min(num_occupants(Person, spot), 1)", true, false},
      {"max(b1, num_occupants(Person, spot)) * cell_value(count, spot)", true, true},
      {"floor(score / 2)", true, true},
      {"floor(b1 / 2)", true, true},
      {"floor(score / -3)", true, true},
      {"floor(b0 / 3)", true, true},
      {"floor(score * 1286742750677284 / 3)", true, true},   // just below 2^53
      {"floor(score * 1286742750677285 / 3)", true, false},  // past it: the run form answers
      {"score * 9223372036854775807 + cell_value(count, spot)", true, false},
      // A constant times what follows it, first in the list and below another value.
      {"3 * (b1 - 2 * cell_value(count, spot))", true, true},
      {"b0 + 2305843009213693952 * cell_value(count, spot)", true, false},
      // The product fits and the sum after it overflows.
      {"9223372036854775000 + 1000 * cell_value(count, spot)", true, false},
      {"max(score, 7) + min(num_occupants(Person, spot), 2)", true, true},
      {"b1 - 9223372036854775807 + cell_value(count, spot)", true, false},
      {"min(score, b1) - max(b0, 2) * cell_value(wall, spot)", true, true},
      {"cell_value(count, spot) + cell_value(food, spot)", false, false},
      {"floor(score / 2.5)", false, false},
      {"cell_value(count, neighbour(spot, 2))", false, false},
      {"random_int(4) + score", false, false},
      {"floor(score / (b0 - 3))", false, false},
  };
  // Beside "me" at 0:0: an unplaced Person, one off the grid, and a row the frame does not hold.
  const store::ArchetypeView unplaced = x.View(x.AddPerson(7));
  unplaced.SetInt(x.w.pSpot, spatial::LocationID::Unplaced().Value());
  const store::ArchetypeView offGrid = x.View(x.AddPerson(7));
  offGrid.SetInt(x.w.pSpot, At(5, 5).Value());
  // TotalCount is one past the last row index, so the last view names a row the own frame does not
  // hold, and Value declines before reading any register. It is read after both AddPerson calls,
  // since an earlier count would name a real row.
  const store::ArchetypeView rows[] = {
      x.View(), unplaced, offGrid, {x.st->Archetype(0), x.st->Archetype(0)->TotalCount}};
  // The second access has no world, so every cell or occupancy read fails there, while expressions
  // over fields alone can still answer.
  const space::Access worlds[] = {{.World = x.world.get(), .Search = &x.search}, {}};
  const model::Reads reads{.Own = model::Frame::kLive, .Other = model::Frame::kLive};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    // Held for the whole iteration because the plan keeps a raw pointer into the program.
    const auto program = x.Program(c.src);
    const model::Action action{.Type = model::ActionType::kUpdate,
                               .Field = x.w.pScore,
                               .Value = model::Expr{program},
                               .Into = model::ValueTypeEnum::kInt,
                               .Reads = reads};
    const IntUpdate plan(action);
    // The usable flag is checked both ways, so an expression that newly gains or loses an update
    // list shows up here even if its values agree.
    ASSERT_EQ(plan.Usable(), c.usable);
    // An unusable plan has an empty list and no program to fill registers from, so Value must not
    // be called on it.
    if (!plan.Usable()) continue;
    for (const space::Access& space : worlds) {
      for (const store::ArchetypeView& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "row " << row.row << (space.World == nullptr ? " without" : " with") << " a world");
        const std::optional<int64_t> got = plan.Value(row, x.st->Frames(), space);
        // Uses the same reads and the same space as the plan, so a difference can only come from
        // the evaluation itself.
        const Context ctx{.R = x.st->Frames().Reader(reads), .Space = space};
        const calc::Answer want = StoreAnswer(*program, ctx, row);
        // The answers column speaks only for "me" with a world. Without this check a plan that
        // always declined would pass, since the comparison below skips missing answers.
        if (row.row == x.View().row && space.World != nullptr) {
          EXPECT_EQ(got.has_value(), c.answers);
        }
        if (!got) continue;
        // An answer from the int form also requires that the run form succeeded with an int, not a
        // float of equal value.
        EXPECT_EQ(want.Outcome, calc::Outcome::kOK);
        EXPECT_FALSE(want.Value.Float);
        EXPECT_EQ(want.Value.I, *got);
      }
    }
  }
}

TEST_P(IntUpdateTest, TakesOnlyUpdatesOfAnOwnIntField) {
  ExprWorld x(GetParam());
  const model::Action update{.Type = model::ActionType::kUpdate,
                             .Field = x.w.pScore,
                             .Value = model::Expr{x.Program("score + 1")},
                             .Into = model::ValueTypeEnum::kInt};
  // The unchanged action has to be accepted, otherwise the refusals below would prove nothing.
  EXPECT_TRUE(IntUpdate(update).Usable());
  // Each change is applied to a fresh copy of the accepted action, so a refusal is due to that one
  // property.
  const auto with = [&](auto change) {
    model::Action a = update;
    change(a);
    return IntUpdate(a).Usable();
  };
  EXPECT_FALSE(with([](model::Action& a) { a.Into = model::ValueTypeEnum::kFloat; }));
  EXPECT_FALSE(with([](model::Action& a) { a.ApplyAll = true; }));
  EXPECT_FALSE(with([](model::Action& a) { a.Path = model::PathExpr{}; }));
  EXPECT_FALSE(with([](model::Action& a) { a.LayerWrite = model::LayerWrite{}; }));
  EXPECT_FALSE(with([](model::Action& a) { a.Type = model::ActionType::kSetNextWake; }));
  // A literal is not an Expr at all, while the next case holds an Expr without a program; the
  // constructor turns them away by separate null checks.
  EXPECT_FALSE(with([](model::Action& a) { a.Value = model::Literal{}; }));
  EXPECT_FALSE(with([](model::Action& a) { a.Value = model::Expr{}; }));
}

// Runs both tests for each entry of kLayouts, as the answers must not depend on how the store lays
// out its rows.
INSTANTIATE_TEST_SUITE_P(Layouts, IntUpdateTest, ::testing::ValuesIn(store::testing::kLayouts),
                         store::testing::LayoutName);

}  // namespace
}  // namespace ot::eval
