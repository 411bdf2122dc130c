// A field of a machine.
#pragma once

#include <string>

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

}  // namespace ot::model
