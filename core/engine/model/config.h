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
#include "core/engine/model/export.h"
#include "core/engine/model/field.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/model/value.h"

namespace ot::model {

struct Config {
  std::string SourceFilename{};     // the compiled file's name; empty for a text buffer
  std::string ConfigFingerprint{};  // 16 hex digits of the compile's fingerprint input
  model::Export Export{};
  std::map<std::string, TaxonomyDefinition> Taxonomy{};  // by taxonomy name
  std::vector<std::string> TaxonomyNames{};              // by TaxonomyIdx
  std::shared_ptr<DimensionRegistry> Dimensions{};       // null when the scenario has none
};

}  // namespace ot::model
