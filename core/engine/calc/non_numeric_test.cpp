/*
 * Runs a table of fields through NonNumeric and compares the exact wording, including fields that
 * meet several conditions at once.
 */
#include "core/engine/calc/non_numeric.h"

#include <gtest/gtest.h>

#include <string>

namespace ot::calc {
namespace {

using model::ValueTypeEnum;

// The at row is a location, a dimension and a taxonomy field together, and s has both a taxonomy
// and a catalog, so reordering the checks breaks them.
TEST(NonNumeric, GivesTheFirstReasonThatApplies) {
  const struct {
    model::Field field;
    std::string want;
  } cases[] = {
      {{.Name = "n", .ValueType = ValueTypeEnum::kInt}, ""},
      {{.Name = "f", .ValueType = ValueTypeEnum::kFloat}, ""},
      {{.Name = "price", .ValueType = ValueTypeEnum::kFloat, .CatalogName = "menu", .CatalogAttr = "price"}, ""},
      {{.Name = "at", .ValueType = ValueTypeEnum::kDimension, .TaxonomyName = "t", .Category = "location"},
       "a location"},
      {{.Name = "d", .ValueType = ValueTypeEnum::kDimension, .TaxonomyName = "t"}, "a dimension"},
      {{.Name = "s", .ValueType = ValueTypeEnum::kInt, .TaxonomyName = "species", .CatalogName = "menu"},
       "taxonomy \"species\""},
      {{.Name = "row", .ValueType = ValueTypeEnum::kInt, .CatalogName = "menu"}, "catalog \"menu\""},
      {{.Name = "odd", .ValueType = static_cast<ValueTypeEnum>(5)}, "not numeric"},
  };
  // A mismatch prints only the field's name to identify the row, so names should stay distinct.
  for (const auto& c : cases) EXPECT_EQ(NonNumeric(c.field), c.want) << c.field.Name;
}

}  // namespace
}  // namespace ot::calc
