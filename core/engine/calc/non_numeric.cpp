/*
 * Tests a field's properties one after another and answers the first reason found, so the order of
 * the returns decides the wording when several apply; an empty answer means the field is numeric.
 */
#include "core/engine/calc/non_numeric.h"

#include "base/printfmt/printfmt.h"

namespace ot::calc {

std::string NonNumeric(const model::Field& field) {
  if (field.Category == "location") return "a location";
  if (field.ValueType == model::ValueTypeEnum::kDimension) return "a dimension";
  if (!field.TaxonomyName.empty()) return printfmt::Sprintf("taxonomy %q", field.TaxonomyName);
  if (!field.CatalogName.empty() && field.CatalogAttr.empty()) return printfmt::Sprintf("catalog %q", field.CatalogName);
  if (static_cast<int>(field.ValueType) > static_cast<int>(model::ValueTypeEnum::kFloat)) return "not numeric";
  return "";
}

}  // namespace ot::calc
