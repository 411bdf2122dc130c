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
      break;
  }
  return value.I;
}

PlainValue Literal::Boxed() const {
  if (!std::holds_alternative<std::monostate>(Cached)) return Cached;
  return AsInterface(V);
}

Literal NewLiteral(const PayloadValue& value) { return Literal{value, AsInterface(value)}; }

bool ExprValue::NonZero() const { return Float ? F != 0 : I != 0; }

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
  return "unknown";
}

std::optional<UpdateOp> ParseUpdateOp(std::string_view text) {
  if (text == "set") return UpdateOp::kSet;
  if (text == "add") return UpdateOp::kAdd;
  if (text == "subtract") return UpdateOp::kSubtract;
  return std::nullopt;
}

std::optional<int64_t> ApplyIntUpdate(UpdateOp op, int64_t current, int64_t operand) {
  int64_t result = 0;
  switch (op) {
    case UpdateOp::kSet:
      return operand;
    case UpdateOp::kAdd:
      if (__builtin_add_overflow(current, operand, &result)) return std::nullopt;
      return result;
    case UpdateOp::kSubtract:
      if (__builtin_sub_overflow(current, operand, &result)) return std::nullopt;
      return result;
  }
  return std::nullopt;
}

std::optional<double> ApplyFloatUpdate(UpdateOp op, double current, double operand) {
  std::optional<double> result;
  switch (op) {
    case UpdateOp::kSet:
      result = operand;
      break;
    case UpdateOp::kAdd:
      result = current + operand;
      break;
    case UpdateOp::kSubtract:
      result = current - operand;
      break;
  }
  if (result && !std::isfinite(*result)) return std::nullopt;
  return result;
}

}  // namespace ot::model
