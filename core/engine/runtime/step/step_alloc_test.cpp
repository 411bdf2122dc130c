// A warmed run's entity steps allocate nothing: every heap allocation of this test program is
// counted (base/testing/counting_new.h) while a whole turn of a scenario with expression
// conditions, aggregate conditions and actions, path reads through set and unset references and
// update expressions is stepped with the logs off. A run call around the turn allocates a few
// times of its own, never per entity.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/testing/counting_new.h"
#include "core/engine/runtime/delivery/delivery.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using testing::CompileScenario;
using testing::SeededRun;

// Shops stock three orders each on their first turn and then tally them every turn; orders
// change their price now and then and read their shop (set) and their rival (never set).
// `shops`: the number of shops seeded.
std::string Tally(int shops) {
  return R"yaml(type: ostrel_scenario
name: Tally
state_machines:
  Shop:
    init_state: Stocking
    spawn: {seed: )yaml" +
         std::to_string(shops) + R"yaml(}
    collections: [{name: orders, entity: Order}]
    fields:
      counters: [{name: tallies, init: 0}]
      measures: [{name: total, init: 0}, {name: margin, init: 1.5}]
    states:
      Stocking:
        events:
          - name: stock
            actions:
              - {type: new_entity, entity: Order, references: {shop: self}}
              - {type: new_entity, entity: Order, references: {shop: self}}
              - {type: new_entity, entity: Order, references: {shop: self}}
              - {type: transition, state: Open}
        probabilities: [[0, 1]]
      Open:
        events:
          - name: tally
            conditions:
              - {expr: total * margin + tallies, operator: atLeast, value: 0}
              - {aggregate: sum, collection: orders, child_field: price, operator: atLeast, value: 0}
            actions:
              - {type: aggregate, field: total, operator: sum, collection: orders, child_field: price}
              - {type: update, field: margin, expr: "margin * 0.5 + total / (tallies + 1)"}
              - {type: update, field: tallies, operator: add, value: 1}
          - name: rest
            conditions: [{aggregate: count, collection: orders, operator: atLeast, value: 100}]
            actions: [{type: update, field: tallies, operator: add, value: 0}]
        probabilities: [[0.2, 0.6, 0.2]]
  Order:
    init_state: Placed
    reference: [{name: shop, entity: Shop}, {name: rival, entity: Shop}]
    fields:
      measures: [{name: price, init: 2.5}]
    states:
      Placed:
        events:
          - name: reprice
            conditions: [{expr: price + self.shop.total * 0, operator: atMost, value: 1000}]
            actions: [{type: update, field: price, expr: "price * 0.9 + 1"}]
          - name: compare
            conditions: [{expr: self.rival.total, operator: atLeast, value: 0}]
            actions: [{type: update, field: price, operator: add, value: 1}]
        probabilities: [[0.3, 0.5, 0.2]]
)yaml";
}

// A run of `shops` shops warmed by two turns: the shops stock their orders in the first, the
// orders are activated and step in the second, so the partition's scratch, worklists and
// columns have grown by then. No sink: the logs are off.
std::unique_ptr<Experiment> WarmedRun(int shops) {
  const auto cfg = CompileScenario(Tally(shops));
  if (cfg == nullptr) return nullptr;
  auto run = SeededRun(cfg, 3, 1, nullptr);
  EXPECT_TRUE(run->Run(ot::Context::Background(), 2, std::nullopt).ok());
  EXPECT_EQ(run->Store->Archetype(cfg->StateMachineIndex.at("Order"))->ActiveCount, 3 * shops);
  return run;
}

TEST(StepAllocations, NoneAcrossTheStepsOfAWarmedTurn) {
  if (!ot::testing::kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  auto run = WarmedRun(20);
  ASSERT_NE(run, nullptr);
  PartitionRuntime& part = *run->partitions[0];
  // Turn 3 stepped by hand as the turn loop steps it: every active entity once, then the cascade.
  part.clock.prevTurn = part.clock.turn;
  part.clock.turn = 3;
  for (model::MachineIdx m : part.machines) run->Store->Archetype(m)->CurrentTurn = 3;
  int64_t stepped = 0;
  const long before = ot::testing::HeapAllocations();
  for (model::MachineIdx m : part.stepMachines) {
    store::Archetype* a = run->Store->Archetype(m);
    for (int64_t row = 0; row < a->ActiveCount; ++row) {
      const model::EntityHandle h{m, row};
      Step(*run, part, h, run->Store->Access(h), false, -1);
      ++stepped;
    }
  }
  DrainCascade(*run, part);
  EXPECT_EQ(ot::testing::HeapAllocations() - before, 0);
  EXPECT_EQ(stepped, 80);
}

TEST(StepAllocations, AWholeWarmedTurnAllocatesNothingPerEntity) {
  if (!ot::testing::kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  // A run call itself allocates a few times (its end-of-run log line, the partition task), the
  // same number however many entities step: a turn of twice the entities costs not one more.
  const auto allocationsOfATurn = [](int shops) {
    auto run = WarmedRun(shops);
    if (run == nullptr) return -1L;
    const int64_t steps = run->StepCount();
    const long before = ot::testing::HeapAllocations();
    EXPECT_TRUE(run->Run(ot::Context::Background(), 1, std::nullopt).ok());
    const long made = ot::testing::HeapAllocations() - before;
    EXPECT_EQ(run->StepCount() - steps, 4 * shops);
    return made;
  };
  const long small = allocationsOfATurn(20);
  EXPECT_EQ(allocationsOfATurn(40), small);
  EXPECT_LE(small, 16) << "a run call's own allocations";
}

// Walkers on a torus of several occupancy tiles climbing a float layer they feed: each step
// reads two neighbour cells of the layer, moves and writes its new cell. `walkers`: the number
// seeded.
std::string Walkers(int walkers) {
  return R"yaml(type: ostrel_scenario
name: Walkers
environment:
  type: grid2d
  boundary: toroidal
  size: [128, 128]
  layers:
    scent: {type: float, init: {expr: "col_of(cell) % 8"}}
state_machines:
  Walker:
    init_state: Roam
    spawn: {seed: )yaml" +
         std::to_string(walkers) + R"yaml(}
    fields:
      locations:
        - {name: pos, tracked: true, init: {expr: "located_at(random_int(128), random_int(128))"}}
    states:
      Roam:
        decision: first_wins
        events:
          - name: climb
            actions:
              - type: move
                direction: "if(cell_value(scent, neighbour(pos, dir_east)) >= cell_value(scent, neighbour(pos, dir_west)), dir_east, dir_west)"
              - {type: update, field: env.scent, at: pos, operator: add, value: 1}
)yaml";
}

TEST(StepAllocations, AWarmedTurnOfWalkersOnALargeGridAllocatesNothingPerEntity) {
  if (!ot::testing::kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  // Enough walkers that every occupancy tile stays in use: a tile made or released allocates.
  const auto allocationsOfATurn = [](int walkers) {
    const auto cfg = CompileScenario(Walkers(walkers));
    if (cfg == nullptr) return -1L;
    auto run = SeededRun(cfg, 5, 1, nullptr);
    EXPECT_TRUE(run->Run(ot::Context::Background(), 2, std::nullopt).ok());
    const int64_t steps = run->StepCount();
    const long before = ot::testing::HeapAllocations();
    EXPECT_TRUE(run->Run(ot::Context::Background(), 1, std::nullopt).ok());
    const long made = ot::testing::HeapAllocations() - before;
    EXPECT_EQ(run->StepCount() - steps, walkers);
    return made;
  };
  const long small = allocationsOfATurn(400);
  EXPECT_EQ(allocationsOfATurn(800), small);
  EXPECT_LE(small, 16) << "a run call's own allocations";
}

}  // namespace
}  // namespace ot::runtime
