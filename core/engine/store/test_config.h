// A hand-built config of one machine "M" with its store and creators, for the tests of
// sampling and creation.
//
//   OneMachine w;
//   model::FieldIdx colour = w.AddTaxonomyField(w.Taxonomy({.Name = "colour", .Options = {"red"}}));
//   Result<Created> made = w.Start().CreateEntity(w.M(), nullptr, Sampled{.Pending = true});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/engine/model/config.h"
#include "core/engine/store/store.h"
#include "core/engine/store/test_world.h"

namespace ot::store::testing {

// A store over the config's machines, in machine index order.
inline std::unique_ptr<ArchetypeEntityStore> StoreFor(const model::Config& cfg, std::string_view layout) {
  std::vector<const model::StateMachine*> machines;
  for (const model::StateMachine& m : cfg.StateMachines) machines.push_back(&m);
  MachineIndex index(cfg.StateMachineIndex.begin(), cfg.StateMachineIndex.end());
  auto st = NewArchetypeEntityStore(std::string(layout), std::move(machines), std::move(index), &cfg.Taxonomy);
  st->SetCatalogs(cfg.Catalogs);
  return st;
}

struct OneMachine {
  model::Config cfg;
  std::unique_ptr<ArchetypeEntityStore> st;
  std::optional<Creators> creators;

  OneMachine() {
    cfg.StateMachines.push_back(model::StateMachine{.Name = "M"});
    cfg.StateMachineIndex["M"] = 0;
    AddField(M(), {.Name = "ID", .IsSystem = true});
  }
  model::StateMachine& M() { return cfg.StateMachines[0]; }

  // Registers the taxonomy (its ValueIndex from Values, in TaxonomyOrder) and, unless told
  // otherwise, builds its sampling tables.
  std::string Taxonomy(model::TaxonomyDefinition def, bool buildTables = true) {
    def.ValueIndex.clear();
    for (size_t i = 0; i < def.Values.size(); ++i) def.ValueIndex[def.Values[i]] = static_cast<model::ValueIdx>(i);
    if (buildTables) {
      EXPECT_TRUE(def.BuildSamplingTables().ok()) << def.Name;
    }
    std::string name = def.Name;
    cfg.TaxonomyOrder.push_back(name);
    cfg.Taxonomy[name] = std::move(def);
    return name;
  }
  // A drawn int field named after the taxonomy (a float field with `measure`).
  model::FieldIdx AddTaxonomyField(const std::string& taxonomy, bool measure = false) {
    return AddField(M(), {.Name = taxonomy,
                          .ValueType = measure ? ValueTypeEnum::kFloat : ValueTypeEnum::kInt,
                          .Func = "random",
                          .TaxonomyName = measure ? "" : taxonomy,
                          .InitInt = -1});
  }

  // The store in `layout` and the creators of run seed `seed`.
  Creator& Start(std::string_view layout = "flat", uint64_t seed = 7) {
    st = StoreFor(cfg, layout);
    creators.emplace(st->NewCreators(&cfg, seed, 2));
    return creators->SeedPhase;
  }
  Archetype& A() { return *st->Archetype(0); }
  Result<Created> Create(const CreateInput& input = Sampled{.Pending = true}) {
    return creators->SeedPhase.CreateEntity(M(), nullptr, input);
  }
  int64_t Int(int64_t row, model::FieldIdx f) { return A().intAt(M().FieldMapping[f].SliceIndex, row); }
  double Float(int64_t row, model::FieldIdx f) { return A().floatAt(M().FieldMapping[f].SliceIndex, row); }
  std::string Dim(int64_t row, model::FieldIdx f) {
    return A().resolveDimension(A().dimensionAt(M().FieldMapping[f].SliceIndex, row));
  }
};

}  // namespace ot::store::testing
