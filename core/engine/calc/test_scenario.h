// A small compiled scenario for compiler tests and benchmarks.
//
//   auto cfg = testing::MakeScenario(testing::Space::kGrid);
//   EventScope ev{.Machine = &cfg->StateMachines[testing::kWalkerMachine], .Config = cfg.get()};
//
// Machines:
//   Walker (0): Age, x, y (int), rate (float), colour (dimension), species (taxonomy),
//               pos (tracked location), item (catalog row), price (catalog attribute, float),
//               dest (location), f1..f17 (int); reference slots home -> Home, ghost unresolved.
//   Home (1):   Age, balance (float), tag (dimension), turn, cell, dir_north (int),
//               spot (tracked location); reference slot keeper -> Walker.
//   Rock (2):   Age, weight (int); no location field.
// Parameters rate (int, value 2.9) and scale (float, 1.5). Message ping with keys amount
// (float), count (int), species (taxonomy 0), flag (marker). The environment depends on Space:
// a 10x10 grid with layers food (float) and walls (int) and marker door at 2:3, von Neumann or
// Moore; a topology of nodes a, b, 3 with edge attributes w (float, the weight) and lanes
// (int); a topology laid out as a 2x2 grid; or none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/graph.h"

namespace ot::calc::testing {

enum class Space { kNone, kGrid, kMoore, kTopology, kLattice };

inline constexpr model::MachineIdx kWalkerMachine = 0;
inline constexpr model::MachineIdx kHomeMachine = 1;
inline constexpr model::MachineIdx kRockMachine = 2;

inline model::Field IntField(std::string name) {
  return {.Name = std::move(name), .ValueType = model::ValueTypeEnum::kInt};
}
inline model::Field FloatField(std::string name) {
  return {.Name = std::move(name), .ValueType = model::ValueTypeEnum::kFloat};
}

inline model::StateMachine MakeMachine(std::string name, std::vector<model::Field> fields,
                                       std::vector<model::ReferenceSlot> refs) {
  model::StateMachine m{.Name = std::move(name)};
  m.Fields = std::move(fields);
  for (size_t k = 0; k < m.Fields.size(); ++k) m.FieldIndex[m.Fields[k].Name] = static_cast<model::FieldIdx>(k);
  m.AgeIdx = 0;
  for (size_t k = 0; k < refs.size(); ++k) {
    m.References.push_back(refs[k].Name);
    m.ReferenceIndex[refs[k].Name] = static_cast<model::ReferenceIdx>(k);
  }
  m.ReferenceSlots = std::move(refs);
  return m;
}

inline std::shared_ptr<const spatial::Environment> MakeEnvironment(Space space) {
  if (space == Space::kNone) return nullptr;
  auto env = std::make_shared<spatial::Environment>();
  env->Name = "world";
  env->Layers = {{.Name = "food", .Float = true}, {.Name = "walls", .Float = false}};
  env->LayerIndex = {{"food", 0}, {"walls", 1}};
  if (space == Space::kGrid || space == Space::kMoore) {
    env->Rows = 10;
    env->Cols = 10;
    env->Neighbourhood = space == Space::kMoore ? spatial::Neighbourhood::kMoore : spatial::Neighbourhood::kVonNeumann;
    env->Markers = {{"door", spatial::LocationID::FromGrid(2, 3)}};
    return env;
  }
  auto graph = std::make_shared<spatial::Graph>();
  if (space == Space::kTopology) {
    graph->IDs = {"a", "b", "3"};
    graph->From = {0, 1};
    graph->To = {1, 2};
    graph->Attrs = {{.Name = "w", .Float = true, .Floats = {1.5, 2.5}}, {.Name = "lanes", .Ints = {1, 2}}};
    graph->AttrIndex = {{"w", 0}, {"lanes", 1}};
    graph->Weight = 0;
  } else {
    graph->IDs = {"0:0", "0:1", "1:0", "1:1"};
    graph->Rows = 2;
    graph->Cols = 2;
  }
  for (size_t k = 0; k < graph->IDs.size(); ++k) graph->NodeIndex[graph->IDs[k]] = static_cast<int32_t>(k);
  env->Graph = graph;
  return env;
}

inline std::shared_ptr<model::Config> MakeScenario(Space space) {
  auto cfg = std::make_shared<model::Config>();
  cfg->Name = "fixture";

  model::Field age = IntField("Age");
  age.IsSystem = true;
  model::Field colour{.Name = "colour", .ValueType = model::ValueTypeEnum::kDimension};
  model::Field species = IntField("species");
  species.TaxonomyName = "species";
  model::Field pos = IntField("pos");
  pos.Category = "location";
  pos.Tracked = true;
  model::Field item = IntField("item");
  item.CatalogName = "menu";
  model::Field price = FloatField("price");
  price.CatalogName = "menu";
  price.CatalogAttr = "price";
  model::Field dest = IntField("dest");
  dest.Category = "location";
  std::vector<model::Field> walker = {age,  IntField("x"), IntField("y"), FloatField("rate"), colour, species, pos,
                                      item, price,         dest};
  for (int k = 1; k <= 17; ++k) walker.push_back(IntField("f" + std::to_string(k)));

  model::Field tag{.Name = "tag", .ValueType = model::ValueTypeEnum::kDimension};
  model::Field spot = IntField("spot");
  spot.Category = "location";
  spot.Tracked = true;
  std::vector<model::Field> home = {
      age, FloatField("balance"), tag, IntField("turn"), IntField("cell"), IntField("dir_north"), spot};

  // Moved in one by one: a braced list would copy each machine.
  cfg->StateMachines.push_back(
      MakeMachine("Walker", walker, {{.Name = "home", .EntityIdx = kHomeMachine}, {.Name = "ghost", .EntityIdx = -1}}));
  cfg->StateMachines.push_back(MakeMachine("Home", home, {{.Name = "keeper", .EntityIdx = kWalkerMachine}}));
  cfg->StateMachines.push_back(MakeMachine("Rock", {age, IntField("weight")}, {}));
  for (size_t k = 0; k < cfg->StateMachines.size(); ++k) {
    cfg->StateMachineIndex[cfg->StateMachines[k].Name] = static_cast<model::MachineIdx>(k);
  }

  cfg->TaxonomyNames = {"species"};
  cfg->TaxonomyIdxByName = {{"species", 0}};
  cfg->Parameters = {{.Name = "rate", .Type = "int", .Default = 3, .Value = 2.9},
                     {.Name = "scale", .Type = "float", .Default = 1.5, .Value = 1.5}};
  cfg->MessageNames = {"ping"};
  cfg->MessageNameIndex = {{"ping", 0}};
  cfg->MessageSchemas = {{.Message = 0,
                          .Keys = {{.Name = "amount", .Kind = model::ValueTypeEnum::kFloat},
                                   {.Name = "count", .Kind = model::ValueTypeEnum::kInt},
                                   {.Name = "species", .Kind = model::ValueTypeEnum::kInt, .Dim = 0},
                                   {.Name = "flag", .Kind = model::ValueTypeEnum::kInt, .Dim = -3}}}};
  cfg->Environment = MakeEnvironment(space);
  return cfg;
}

}  // namespace ot::calc::testing
