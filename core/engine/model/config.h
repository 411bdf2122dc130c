// The compiled scenario, as far as value decoding and data views read it.
//
//   Config cfg;
//   cfg.Dimensions = std::make_shared<DimensionRegistry>();
//   cfg.TaxonomyNames = {"colour"};
//   cfg.Taxonomy["colour"] = TaxonomyDefinition{.Name = "colour", .Values = {"red", "blue"}};
//
// Built by one compile and read-only afterwards; any number of readers may share it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model/dimension.h"
#include "core/engine/model/value.h"

namespace ot::model {

// One field of a machine: the members the data views read.
struct Field {
  std::string Name{};
  ValueTypeEnum ValueType = ValueTypeEnum::kInt;
  std::string TaxonomyName{};  // taxonomy whose value indexes the field holds
  std::string CatalogName{};   // catalog the field is bound to
  std::string CatalogAttr{};   // catalog attribute read; empty for the row itself
  bool IsTimestamp = false;    // holds a turn, shown as a date
  std::string Category{};      // "location" for a location field
};

// One compiled taxonomy: the members value decoding reads.
struct TaxonomyDefinition {
  std::string Name{};
  std::vector<std::string> Values{};  // by ValueIdx
};

struct Config {
  std::map<std::string, TaxonomyDefinition> Taxonomy{};  // by taxonomy name
  std::vector<std::string> TaxonomyNames{};              // by TaxonomyIdx
  std::shared_ptr<DimensionRegistry> Dimensions{};       // null when the scenario has none
};

}  // namespace ot::model
