// Evaluating an entity's expressions, aggregates, brackets and sender reads allocates nothing:
// every heap allocation of this test program is counted, and a whole step's worth of
// evaluation over many entities must add none.
#include <gtest/gtest.h>

#include <vector>

#include "base/testing/counting_new.h"
#include "core/engine/runtime/eval/aggregates.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/runtime/eval/expr_test_world.h"

namespace ot::eval {
namespace {

using model::Condition;
using model::Operator;
using model::ValueTypeEnum;
using testing::ExprWorld;
using testing::Float;
using testing::Int;

TEST(ExprAllocations, NonePerEvaluationOverAWholeStep) {
  // Without a working counter the difference measured below would prove nothing, so the test is
  // skipped instead of passing emptily.
  if (!ot::testing::kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  for (const char* layout : store::testing::kLayouts) {
    SCOPED_TRACE(layout);
    ExprWorld x(layout);
    std::vector<model::EntityHandle> people = {x.me};
    // Scores run from 0 to 10 so that both branches of the update program below are taken. Each
    // person also gets a home and a friend, because the paths in the conditions must resolve for
    // every entity.
    for (int i = 0; i < 200; ++i) {
      const model::EntityHandle p = x.AddPerson(i % 11, i * 0.5);
      x.st->SetReference(p, 0, x.home);
      x.st->SetReference(p, 1, x.me);
      x.st->AppendToCollection(x.me, 0, p);
      people.push_back(p);
    }
    // The first entity needs a friend as well, or self.friend.cash would be an unresolved path and
    // the last condition could not hold.
    x.st->SetReference(x.me, 1, people[1]);
    const model::Expr pricey{x.Program("score * 2 > 5")};
    // One condition for each kind of operand. The thresholds are low enough to hold for everyone,
    // since a failing condition would end the evaluation and leave later operands unmeasured. Only
    // the first entity has collection members; for the others the sum is over nothing and must
    // still reach -1.
    const std::vector<Condition> conditions = {
        {.Operand = model::Expr{x.Program("score * 2 + self.home.value - Age")},
         .Operator = Operator::kAtLeast,
         .Threshold = Float(-1e9)},
        {.Operand = model::AggregateFold{.Aggregate = {.Op = model::AggregateOp::kSum,
                                                       .CollectionIdx = 0,
                                                       .ChildField = x.w.pCash,
                                                       .ChildFloat = true,
                                                       .Where = {{pricey, Operator::kIs, Int(1)}}}},
         .Operator = Operator::kAtLeast,
         .Threshold = Float(-1)},
        {.Operand = model::BracketRead{.Bracket = {.FamilyBaseIdx = x.b0,
                                                   .FamilySize = 3,
                                                   .Source = model::BracketSource::kFromSender,
                                                   .SenderSourceIdx = {x.pick}}},
         .Operator = Operator::kAtLeast,
         .Threshold = Int(0)},
        {.Operand = model::PayloadRead{.Slot = 1, .Kind = ValueTypeEnum::kFloat},
         .Operator = Operator::kAtLeast,
         .Threshold = Float(0)},
        {.Operand =
             model::Expr{x.Program("random() + self.friend.cash + cell_value(food, spot) + payload.amount", true)},
         .Operator = Operator::kAtLeast,
         .Threshold = Float(-1e9)},
    };
    // A score of 3 or less takes the path search and a higher one the multiplication: score 3
    // searches, score 4 does not.
    const auto update = x.Program("if(score > 3, cash * 1.5, path_distance(spot, located_at(2, 2)))");
    const auto where = x.Program("neighbour(spot, dir_south)");
    const model::SenderRead sender{.Fields = {x.w.pScore}};

    // Adds the index of the first failed condition, which is -1 when all hold, to the three
    // outcomes, where ok counts as zero. A complete step therefore gives exactly -1.
    const auto step = [&](model::EntityHandle h, Faults& faults) {
      const store::ArchetypeView v = x.View(h);
      const space::Access access{.World = x.world.get(), .Search = &x.search};
      int failed = FirstFailedCondition(v, conditions, &x.msg, x.st->Frames(), access, &x.rng, faults);
      const Context ctx = x.Ctx(&x.msg, &x.rng);
      failed += static_cast<int>(Expr(*update, ctx, v, ValueTypeEnum::kFloat).second);
      failed += static_cast<int>(LocationAt(*where, ctx, v).second);
      failed += static_cast<int>(ReadSender(ctx.R, &x.msg, sender).second);
      return failed;
    };

    Faults faults;
    ASSERT_EQ(step(x.me, faults), -1) << "every condition holds and every value is ok";
    // One turn warms the partition's scratch (the path search grows its tables on first use);
    // the next turn's evaluations must then allocate nothing.
    for (const model::EntityHandle h : people) step(h, faults);
    // Read only after the warming pass. The counter covers the whole program, so nothing but the
    // steps themselves may run before it is read again.
    const long before = ot::testing::HeapAllocations();
    int incomplete = 0;  // steps that stopped early: every condition and value must be evaluated
    for (const model::EntityHandle h : people) incomplete += step(h, faults) != -1 ? 1 : 0;
    EXPECT_EQ(ot::testing::HeapAllocations() - before, 0);
    EXPECT_EQ(incomplete, 0);
    // The same fault counter served every step, so this covers the warming pass too.
    EXPECT_TRUE(faults.Counts().empty());
  }
}

}  // namespace
}  // namespace ot::eval
