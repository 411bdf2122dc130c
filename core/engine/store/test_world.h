// Machines, states and stores for the store's tests.
//
//   TestWorld w;                                   // Person (0), House (1), Rock (2)
//   auto st = w.MakeStore(LayoutSegmented);
//   w.Add(*st, 0, &w.idle, 3);                     // three active Person rows
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/model/catalog.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/state.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/store/store.h"

namespace ot::store::testing {

using model::ValueTypeEnum;

// Appends a field and its column slot (the next slot of its kind); returns its FieldIdx.
inline model::FieldIdx AddField(model::StateMachine& m, model::Field f) {
  model::SlotIdx slot = 0;
  switch (f.ValueType) {
    case ValueTypeEnum::kFloat:
      slot = m.FloatCount++;
      break;
    case ValueTypeEnum::kDimension:
      slot = m.DimensionCount++;
      break;
    case ValueTypeEnum::kInt:
    case ValueTypeEnum::kAbsent:
      slot = m.IntCount++;
      break;
  }
  const auto idx = static_cast<model::FieldIdx>(m.Fields.size());
  m.FieldMapping.push_back({.ValueType = f.ValueType, .SliceIndex = slot});
  m.FieldIndex[f.Name] = idx;
  m.Fields.push_back(std::move(f));
  return idx;
}

struct TestWorld {
  // Person: fields and slots of every kind, a reference to a House and a collection of
  // Persons. House: an "ID" and a value. Rock: nothing at all.
  model::StateMachine person{.Name = "Person"};
  model::StateMachine house{.Name = "House"};
  model::StateMachine rock{.Name = "Rock"};
  model::FieldIdx pID, pAge, pCash, pColour, pRegion, pSpot, pItem, pScore, hID, hValue;

  model::State idle{.Name = "Idle", .Index = 0};
  model::State gone{.Name = "Gone", .Index = 1, .PassiveOnEntry = true};

  TaxonomyMap taxonomy{{"region", model::TaxonomyDefinition{.Name = "region", .Values = {"north", "south"}}}};
  std::shared_ptr<model::CatalogMap> catalogs = std::make_shared<model::CatalogMap>();

  TestWorld() {
    pID = AddField(person, {.Name = "ID", .IsSystem = true});
    pAge = AddField(person, {.Name = "Age", .InitInt = 3, .IsSystem = true});
    person.AgeIdx = pAge;
    pCash = AddField(person, {.Name = "cash", .ValueType = ValueTypeEnum::kFloat, .InitFloat = 10});
    pColour = AddField(person, {.Name = "colour", .ValueType = ValueTypeEnum::kDimension, .InitDim = 2});
    pRegion = AddField(person, {.Name = "region", .TaxonomyName = "region"});
    pSpot = AddField(person, {.Name = "spot", .Category = "location"});
    pItem = AddField(person, {.Name = "item", .Func = "random", .CatalogName = "menu"});
    pScore = AddField(person, {.Name = "score", .InitInt = 7});
    person.ReferenceSlots = {{.Name = "home", .EntityIdx = 1}, {.Name = "friend", .EntityIdx = 0}};
    person.CollectionSlots = {{.Name = "kids", .AllowedEntityIdxs = {0}}};
    hID = AddField(house, {.Name = "ID"});
    hValue = AddField(house, {.Name = "value", .ValueType = ValueTypeEnum::kFloat});
    house.ReferenceSlots = {{.Name = "owner", .EntityIdx = 2}};  // Rock has no "ID"
    model::Catalog menu{.Name = "menu", .AttrNames = {"sku"}, .AttrIndex = {{"sku", 0}}};
    menu.Entries.push_back(model::CatalogEntry::FromSlots({std::string("A-1")}));
    (*catalogs)["menu"] = menu;
  }

  std::unique_ptr<ArchetypeEntityStore> MakeStore(std::string_view layout) {
    auto st = NewArchetypeEntityStore(std::string(layout), {&person, &house, &rock},
                                      {{"Person", 0}, {"House", 1}, {"Rock", 2}}, &taxonomy);
    st->SetCatalogs(catalogs);
    return st;
  }

  // Appends n rows of machine m in `state` and, unless pending, activates them; returns the
  // first new row.
  static int64_t Add(ArchetypeEntityStore& st, model::MachineIdx m, const model::State* state, int64_t n,
                     bool pending = false) {
    Archetype& a = *st.Archetype(m);
    const int64_t first = a.TotalCount;
    for (int64_t i = 0; i < n; ++i) a.appendRow(state);
    if (!pending) a.ActiveCount = a.TotalCount;
    return first;
  }
};

inline const char* kLayouts[] = {"flat", "segmented"};
// Test names for a parameter of kLayouts: "flat", "segmented".
inline std::string LayoutName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

}  // namespace ot::store::testing
