// A state's condition plan against the general mask on random states: events of random
// conditions (field reads of every kind, expressions against int and float thresholds with and
// without an int form, world reads, coordinates, draws, faulting arithmetic) for entities on
// cells, off the grid and unplaced, with and without a world and a stream. The mask bits, the
// faults and the draws must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/expr_test_world.h"
#include "core/engine/runtime/eval/test_cells.h"

namespace ot::eval {
namespace {

using model::Condition;
using model::Operator;
using model::PayloadValue;
using model::ValueTypeEnum;

constexpr Operator kOperators[] = {Operator::kIs, Operator::kIsNot, Operator::kAtLeast, Operator::kAtMost};

class StateGen {
 public:
  StateGen(uint64_t seed, testing::ExprWorld& x) : rng_(seed, 11), x_(x) {}

  std::vector<model::Event> Events() {
    std::vector<model::Event> events(static_cast<size_t>(In(1, 5)));
    for (model::Event& e : events) {
      for (int64_t k = In(0, 3); k > 0; --k) e.Conditions.push_back(Cond());
    }
    return events;
  }

 private:
  int64_t In(int64_t lo, int64_t hi) { return lo + ot::random::Int64n(rng_, hi - lo + 1); }
  Operator Op() { return kOperators[In(0, 3)]; }
  PayloadValue IntT() { return testing::Int(In(-2, 9)); }
  PayloadValue FloatT() { return testing::Float(static_cast<double>(In(-4, 16)) * 0.5); }

  Condition Cond() {
    switch (In(0, 6)) {
      case 0:
        return {.Operand = model::FieldRead{x_.w.pScore}, .Operator = Op(), .Threshold = IntT()};
      case 1:
        return {.Operand = model::FieldRead{x_.b0}, .Operator = Op(), .Threshold = IntT()};
      case 2:
        return {.Operand = model::FieldRead{x_.w.pCash}, .Operator = Op(), .Threshold = FloatT()};
      case 3:
        return {.Operand = model::Expr{x_.Program("random()")}, .Operator = Op(), .Threshold = FloatT()};
      case 4:
        return {.Operand = model::Expr{x_.Program(IntExpr())}, .Operator = Op(), .Threshold = IntT()};
      default:
        return {.Operand = model::Expr{x_.Program(FloatExpr())},
                .Operator = Op(),
                .Threshold = In(0, 2) == 0 ? IntT() : FloatT()};
    }
  }

  // Int expressions, some with an int form (fields, counts at a location, mod by a constant)
  // and some without (coordinates, branches, neighbours, divisions).
  std::string IntExpr() {
    const int64_t c = In(-3, 5);
    switch (In(0, 8)) {
      case 0:
        return printfmt::Sprintf("score + b0 * %d - b1", c);
      case 1:
        return printfmt::Sprintf("num_occupants(Person, spot) + %d", c);
      case 2:
        return printfmt::Sprintf("(score + b2) %% %d", c);  // 0: divides by zero
      case 3:
        return printfmt::Sprintf("row_of(spot) + col_of(spot) * %d", c);
      case 4:
        return printfmt::Sprintf("if(score > %d, b0, num_occupants(Person, neighbour(spot, %d)))", c, In(0, 9));
      case 5:
        return printfmt::Sprintf("num_occupants(Person, located_at(row_of(spot) + %d, col_of(spot)))", c);
      case 6:
        return printfmt::Sprintf("score * 9223372036854775807 + %d", c);  // overflows
      case 7:
        return printfmt::Sprintf("cell_value(count, neighbour(spot, %d)) - b0", In(0, 9));
      default:
        return printfmt::Sprintf("count_neighbours(count, spot) + %d", c);
    }
  }

  std::string FloatExpr() {
    const int64_t c = In(-3, 5);
    switch (In(0, 5)) {
      case 0:
        return printfmt::Sprintf("cash * 1.5 + score - %d", c);
      case 1:
        return printfmt::Sprintf("cell_value(food, spot) + %d", c);
      case 2:
        return printfmt::Sprintf("score / (b2 - %d)", c);  // divides by zero when b2 is c
      case 3:
        return printfmt::Sprintf("if(cell_value(food, neighbour(spot, %d)) > 0, 4.0, 0.5) + cash", In(0, 9));
      case 4:
        return printfmt::Sprintf("random() * %d + cash", c);
      default:
        return printfmt::Sprintf("sum_neighbours(food, spot) - cash * %d", c);
    }
  }

  ot::random::Pcg rng_;
  testing::ExprWorld& x_;
};

TEST(ConditionPlan, MasksAsTheGeneralMaskOnRandomStates) {
  testing::ExprWorld x("flat");
  ot::random::Pcg values(3, 3);
  const auto in = [&](int64_t lo, int64_t hi) { return lo + ot::random::Int64n(values, hi - lo + 1); };
  // Persons on the grid's cells (the wall among them), off it and unplaced, with random fields.
  std::vector<model::EntityHandle> persons = {x.me};
  for (int k = 0; k < 8; ++k) persons.push_back(x.AddPerson(in(-2, 9), ot::random::Float64(values) * 8 - 2));
  for (size_t k = 0; k < persons.size(); ++k) {
    const store::ArchetypeView v = x.View(persons[k]);
    v.SetInt(x.b0, in(-2, 5));
    v.SetInt(x.b1, in(-2, 5));
    v.SetInt(x.b2, in(-2, 5));
    const auto r = static_cast<int32_t>(k % 3);
    const auto c = static_cast<int32_t>(k / 3 % 3);
    const spatial::LocationID at = k == 7   ? spatial::LocationID::Unplaced()
                                   : k == 8 ? testing::At(-1, 4)
                                            : testing::At(r, c);
    v.SetInt(x.w.pSpot, at.Value());
    if (k > 0 && k < 7 && !(r == 1 && c == 1)) x.world->Move(0, spatial::LocationID::Unplaced(), at);
  }
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 0; c < 3; ++c) {
      x.world->Write(testing::kFood, testing::At(r, c), model::UpdateOp::kSet,
                     testing::Float(ot::random::Float64(values) * 4 - 1));
      x.world->Write(testing::kCount, testing::At(r, c), model::UpdateOp::kSet, testing::Int(in(0, 3)));
    }
  }
  const space::Access worlds[] = {{}, {.World = x.world.get(), .Search = &x.search}};
  int usable = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    StateGen gen(seed, x);
    const std::vector<model::Event> events = gen.Events();
    const model::StateMachine* const machines[] = {nullptr, &x.w.person};
    for (const model::StateMachine* machine : machines) {
      const ConditionPlan plan(events, machine);
      // Programs that read their fields in different orders share no fill: the step takes the
      // general mask for them.
      if (!plan.Usable()) continue;
      ++usable;
      for (const space::Access& space : worlds) {
        for (const model::EntityHandle h : persons) {
          for (const bool drawing : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << " person " << h.Row << (space.World == nullptr ? " without" : " with")
                         << " a world" << (drawing ? "" : " without a stream"));
            ot::random::Pcg planRng(seed, 1), maskRng(seed, 1);
            Faults planFaults, maskFaults;
            const store::ArchetypeView row = x.View(h);
            const uint32_t bits = plan.MaskBits(row, x.st->Frames(), space, drawing ? &planRng : nullptr, planFaults);
            bool mask[ConditionPlan::kMaxEvents] = {};
            EventConditionMask(row, events, x.st->Frames(), space, drawing ? &maskRng : nullptr, maskFaults,
                               std::span(mask, events.size()));
            for (size_t i = 0; i < events.size(); ++i) {
              ASSERT_EQ(((bits >> i) & 1) != 0, mask[i]) << "event " << i;
            }
            ASSERT_EQ(planFaults.Drain(), maskFaults.Drain());
            ASSERT_EQ(planRng.Uint64(), maskRng.Uint64());
          }
        }
      }
    }
  }
  ASSERT_GT(usable, 0) << "the generator made no state a plan takes";
}

}  // namespace
}  // namespace ot::eval
