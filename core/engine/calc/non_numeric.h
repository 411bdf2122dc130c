// Why a field cannot be a numeric operand of an expression.
//
//   NonNumeric(Field{.Name = "n", .ValueType = ValueTypeEnum::kInt});            // ""
//   NonNumeric(Field{.Name = "c", .ValueType = ValueTypeEnum::kDimension});      // "a dimension"
//   NonNumeric(Field{.Name = "s", .TaxonomyName = "species"});                   // "taxonomy \"species\""
//
// The compile passes use it too, to word their own errors. Pure.
#pragma once

#include <string>

#include "core/engine/model/field.h"

namespace ot::calc {

// The first that applies: "a location" (category "location"), "a dimension" (value type
// dimension), "taxonomy %q" (a taxonomy field), "catalog %q" (a catalog field without an
// attribute), "not numeric" (any value type above float); empty for an int or float field,
// catalog attribute fields included.
std::string NonNumeric(const model::Field& field);

}  // namespace ot::calc
