#include "core/engine/calc/non_numeric.h"

#include "base/gofmt/gofmt.h"

namespace ot::calc {

std::string NonNumeric(const model::Field& field) {
  if (field.Category == "location") return "a location";
  if (field.ValueType == model::ValueTypeEnum::kDimension) return "a dimension";
  if (!field.TaxonomyName.empty()) return gofmt::Sprintf("taxonomy %q", field.TaxonomyName);
  if (!field.CatalogName.empty() && field.CatalogAttr.empty()) return gofmt::Sprintf("catalog %q", field.CatalogName);
  if (static_cast<int>(field.ValueType) > static_cast<int>(model::ValueTypeEnum::kFloat)) return "not numeric";
  return "";
}

}  // namespace ot::calc
