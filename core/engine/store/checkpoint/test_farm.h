// A small farm scenario and its store for the checkpoint file tests: pens, cows with a value in
// every kind of column (reference, collection, dimension, states, wakes, age and turn, passive
// flags), and a machine without fields.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/compile/compile.h"
#include "core/engine/store/store.h"

namespace ot::checkpoint::fixture {

using ot::testing::IsOk;

inline constexpr const char* kScenario = R"(type: ostrel_scenario
name: farm
state_machines:
  Pen:
    init_state: Open
    states: {Open: {}}
  Cow:
    init_state: Grazing
    reference: [{name: pen, entity: Pen}]
    collections: [{name: calves, entity: Cow}]
    fields:
      counters: [{name: milk}]
      measures: [{name: weight}]
      dimensions: [{name: colour}]
    states: {Grazing: {}, Sleeping: {}}
  Bare:
    init_state: Idle
    states: {Idle: {}}
)";

inline std::shared_ptr<const model::Config> compileFarm() {
  compile::CompileResult r =
      compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(kScenario, "scenarios")});
  EXPECT_FALSE(r.HasError);
  // Machines filled only by restores are never entered otherwise: liveness warnings are expected.
  for (const auto& i : compile::ErrorIssues(r.Issues)) ADD_FAILURE() << i.String();
  return r.Config;
}

struct Farm {
  std::shared_ptr<const model::Config> cfg = compileFarm();
  std::unique_ptr<store::ArchetypeEntityStore> st;

  explicit Farm(std::string_view layout) {
    std::vector<const model::StateMachine*> machines;
    for (const model::StateMachine& m : cfg->StateMachines) machines.push_back(&m);
    st = store::NewArchetypeEntityStore(std::string(layout), machines, cfg->StateMachineIndex, &cfg->Taxonomy);
  }
  const model::StateMachine& machine(std::string_view name) { return *cfg->GetStateMachine(name); }
  store::Archetype& arch(std::string_view name) { return *st->Archetype(cfg->StateMachineIndex.at(std::string(name))); }

  // `cows` cows (the first `active` active) with distinct values in every column, and `pens`
  // pens (at least 2); cow r sits in pen r % 2 and has the calves r+1 and r+2 when they exist.
  void fill(int64_t cows, int64_t active, int pens = 2) {
    store::Creators creators = st->NewCreators(cfg.get(), 7, 1);
    const model::StateMachine& pen = machine("Pen");
    const model::StateMachine& cow = machine("Cow");
    for (int i = 0; i < pens; ++i)
      ASSERT_THAT(creators.SeedPhase.CreateEntity(pen, &pen.States[0], store::Sampled{}), IsOk());
    for (int64_t r = 0; r < cows; ++r) {
      ASSERT_THAT(creators.SeedPhase.CreateEntity(cow, &cow.States[0], store::Sampled{.Pending = true}), IsOk());
    }
    store::Archetype& a = arch("Cow");
    a.ActiveCount = active;
    st->SetDimensionRegistry(a.idx, std::make_shared<model::DimensionRegistry>());
    const model::DimensionIdx white = st->DimensionRegistryOf(a.idx)->Intern("white");
    const model::DimensionIdx brown = st->DimensionRegistryOf(a.idx)->Intern("brown");
    // The ids stay as the births handed them out; the milk counter gets a value of its own.
    const int64_t milk = cow.FieldMapping[static_cast<size_t>(store::fieldNamed(cow, "milk"))].SliceIndex;
    for (int64_t r = 0; r < cows; ++r) {
      a.intAt(milk, r) += 10 * r;
      a.floatAt(0, r) = 0.5 * static_cast<double>(r);
      a.dimensionAt(0, r) = r % 3 == 0 ? white : brown;
      a.refAt(0, r) = r % 5 == 4 ? model::EntityHandle{} : model::EntityHandle{cfg->StateMachineIndex.at("Pen"), r % 2};
      a.nextWakeAt(r) = r == 3 ? model::kNeverWake : r + 1;
      a.entryTurnAt(r) = -r;
      store::ArchetypeView{&a, r}.SetAgeAndTurn(3 * r + 1, 100 + r);  // the step's age and turn cells
      if (r % 4 == 1) {
        a.stateIdxAt(r) = 1;
        a.stateAt(r) = &cow.States[1];
      }
      if (r % 7 == 6) {
        a.stateIdxAt(r) = -1;
        a.stateAt(r) = nullptr;
      }
      a.passiveAt(r) = r % 3 == 2 ? 1 : 0;
      for (int64_t c = r + 1; c <= r + 2 && c < cows; ++c) a.collAt(0, r).push_back({a.idx, c});
    }
    a.RecomputePassiveCount();
  }
};

// Every live cell of the two archetypes is equal, row by row.
inline void expectSameRows(const store::Archetype& want, const store::Archetype& got) {
  ASSERT_EQ(got.TotalCount, want.TotalCount);
  EXPECT_EQ(got.ActiveCount, want.ActiveCount);
  EXPECT_EQ(got.PassiveCount, want.PassiveCount);
  EXPECT_EQ(got.NextID(), want.NextID());
  for (int64_t r = 0; r < want.TotalCount; ++r) {
    if (want.rowRetired(r)) {
      EXPECT_TRUE(got.rowRetired(r)) << r;
      continue;
    }
    for (size_t s = 0; s < want.intSlots(); ++s) EXPECT_EQ(got.intAt(s, r), want.intAt(s, r)) << r;
    for (size_t s = 0; s < want.floatSlots(); ++s) EXPECT_EQ(got.floatAt(s, r), want.floatAt(s, r)) << r;
    for (size_t s = 0; s < want.dimensionSlots(); ++s) {
      EXPECT_EQ(got.resolveDimension(got.dimensionAt(s, r)), want.resolveDimension(want.dimensionAt(s, r))) << r;
    }
    for (size_t s = 0; s < want.refSlots(); ++s) EXPECT_EQ(got.refAt(s, r), want.refAt(s, r)) << r;
    for (size_t s = 0; s < want.collSlots(); ++s) EXPECT_EQ(got.collAt(s, r), want.collAt(s, r)) << r;
    EXPECT_EQ(got.stateIdxAt(r), want.stateIdxAt(r)) << r;
    EXPECT_EQ(got.stateAt(r), want.stateAt(r)) << r;
    EXPECT_EQ(got.nextWakeAt(r), want.nextWakeAt(r)) << r;
    EXPECT_EQ(got.entryTurnAt(r), want.entryTurnAt(r)) << r;
    EXPECT_EQ(got.PassiveAt(r), want.PassiveAt(r)) << r;
    // What an expression reads of the row: the register of each int and float field.
    const std::vector<model::FieldSlot>& mapping = want.Machine->FieldMapping;
    const store::RowCells wantCells(&want, &mapping, r);
    const store::RowCells gotCells(&got, &mapping, r);
    for (size_t f = 0; f < mapping.size(); ++f) {
      if (mapping[f].ValueType == model::ValueTypeEnum::kDimension) continue;
      const auto field = static_cast<model::FieldIdx>(f);
      EXPECT_EQ(gotCells.Register(field), wantCells.Register(field)) << r << " field " << f;
    }
  }
}

inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ot::checkpoint::fixture
