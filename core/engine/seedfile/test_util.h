// A small compiled scenario for the seed-file tests, and a scratch folder for their files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/testing/scratch_dir.h"
#include "core/engine/model/catalog.h"
#include "core/engine/model/config.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::seedfile::testing {

// A scratch folder with the scenario's folder inside it, removed with everything in it.
class TempFolder {
 public:
  TempFolder() { std::filesystem::create_directories(root_ / "scenario"); }

  // The scenario's folder; the root above it holds files a scenario must not reach.
  std::string Scenario() const { return (root_ / "scenario").string(); }
  // Writes `bytes` at `relative` to the root.
  void Write(const std::filesystem::path& relative, std::string_view bytes) const {
    root_.Write(relative.string(), bytes);
  }

 private:
  ot::testing::ScratchDir root_{"ot_seedfile"};
};

inline model::Field Int(std::string name) { return {.Name = std::move(name), .ValueType = model::ValueTypeEnum::kInt}; }

// Machine "Coffee Shop", states Open (initial) and Closed, reference slot "owner", and one
// field of every kind a cell can fill, in this order: stock (int), price (float), kind
// (dimension), colour (taxonomy "colour": red, blue), opened (timestamp), pos (tracked
// location), spot (location), item (catalog "menu": A-1, B-2), breed (taxonomy "breed", which
// the scenario lacks). The environment is a 3 x 3 grid whose every cell is blocked.
inline model::StateMachine CoffeeShop(std::string load_file = "shops.csv") {
  model::StateMachine shop{.Name = "Coffee Shop", .LoadFile = std::move(load_file)};
  for (const char* name : {"Open", "Closed"}) {
    const auto idx = static_cast<model::StateIdx>(shop.States.size());
    shop.StateIndex[name] = idx;
    shop.States.push_back(model::State{.Name = name, .Index = idx});
  }
  shop.InitState = 0;
  shop.References = {"owner"};
  shop.ReferenceSlots = {{.Name = "owner", .EntityIdx = 1}};
  shop.ReferenceIndex = {{"owner", 0}};

  model::Field colour = Int("colour");
  colour.TaxonomyName = "colour";
  model::Field opened = Int("opened");
  opened.IsTimestamp = true;
  model::Field pos = Int("pos");
  pos.Category = "location";
  pos.Tracked = true;
  model::Field spot = Int("spot");
  spot.Category = "location";
  model::Field item = Int("item");
  item.CatalogName = "menu";
  item.Func = "random";
  model::Field breed = Int("breed");
  breed.TaxonomyName = "breed";
  shop.Fields = {Int("stock"),
                 {.Name = "price", .ValueType = model::ValueTypeEnum::kFloat},
                 {.Name = "kind", .ValueType = model::ValueTypeEnum::kDimension},
                 colour,
                 opened,
                 pos,
                 spot,
                 item,
                 breed};
  for (size_t i = 0; i < shop.Fields.size(); ++i) {
    shop.FieldIndex[shop.Fields[i].Name] = static_cast<model::FieldIdx>(i);
    shop.FieldMapping.push_back({.ValueType = shop.Fields[i].ValueType});
  }
  return shop;
}

// A config holding the shop alone, with its taxonomy, catalog and environment.
inline std::shared_ptr<model::Config> ShopConfig(std::string load_file = "shops.csv") {
  auto cfg = std::make_shared<model::Config>();
  cfg->StateMachines.push_back(CoffeeShop(std::move(load_file)));
  cfg->Taxonomy["colour"] = {.Name = "colour", .Values = {"red", "blue"}, .ValueIndex = {{"red", 0}, {"blue", 1}}};
  auto catalogs = std::make_shared<model::CatalogMap>();
  (*catalogs)["menu"] = {.Name = "menu", .Entries = {{}, {}}, .SKUIndex = model::SKUIndex{{"A-1", 0}, {"B-2", 1}}};
  cfg->Catalogs = catalogs;
  auto env = std::make_shared<spatial::Environment>();
  env->Rows = 3;
  env->Cols = 3;
  env->Layers = {{.Name = "wall", .Cells = std::make_shared<spatial::ConstCells>(spatial::ConstCells{{.I = 1}})}};
  env->LayerIndex = {{"wall", 0}};
  env->BlockedBy = 0;
  cfg->Environment = env;
  return cfg;
}

}  // namespace ot::seedfile::testing
