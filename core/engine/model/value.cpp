/*
 * Converts payload values, literals and expression results into one another's forms, and update
 * operators to and from text.
 */
#include "core/engine/model/value.h"

#include <cmath>

namespace ot::model {

PlainValue AsInterface(const PayloadValue& value) {
  switch (value.Kind) {
    case ValueTypeEnum::kFloat:
      return value.F;
    case ValueTypeEnum::kDimension:
      return PlainDimension{value.D};
    case ValueTypeEnum::kAbsent:
    case ValueTypeEnum::kInt:
      // Absent shares the integer path, so a default value comes out as 0 and not as an empty
      // plain value.
      break;
  }
  return value.I;
}

PlainValue Literal::Boxed() const {
  // A literal built without NewLiteral has nothing cached; its plain value is then made anew on
  // each call and not stored.
  if (!std::holds_alternative<std::monostate>(Cached)) return Cached;
  return AsInterface(V);
}

Literal NewLiteral(const PayloadValue& value) { return Literal{value, AsInterface(value)}; }

bool ExprValue::NonZero() const { return Float ? F != 0 : I != 0; }

// Integers beyond 2^53 in magnitude may be rounded here.
double ExprValue::AsFloat() const { return Float ? F : static_cast<double>(I); }

bool ExprValue::Finite() const { return !Float || std::isfinite(F); }

PayloadValue ExprValue::Cell() const {
  if (Float) return PayloadValue{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = F};
  return PayloadValue{.Kind = ValueTypeEnum::kInt, .Taxonomy = -1, .I = I};
}

std::string_view String(UpdateOp op) {
  switch (op) {
    case UpdateOp::kSet:
      return "set";
    case UpdateOp::kAdd:
      return "add";
    case UpdateOp::kSubtract:
      return "subtract";
  }
  // Reached only by a number cast to UpdateOp that matches no enumerator.
  return "unknown";
}

std::optional<UpdateOp> ParseUpdateOp(std::string_view text) {
  if (text == "set") return UpdateOp::kSet;
  if (text == "add") return UpdateOp::kAdd;
  if (text == "subtract") return UpdateOp::kSubtract;
  return std::nullopt;
}

}  // namespace ot::model
