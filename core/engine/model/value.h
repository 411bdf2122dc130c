// Typed values: payload values, literals, expression-stack values and field updates.
//
//   PayloadValue v{.Kind = ValueTypeEnum::kFloat, .F = 2.5};
//   AsInterface(v);                                  // PlainValue{2.5}
//   Literal lit = NewLiteral(v);                     // lit.Boxed() == PlainValue{2.5}
//   ApplyIntUpdate(UpdateOp::kAdd, INT64_MAX, 1);    // nullopt: the sum overflows
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/engine/model/index.h"
#include "core/engine/model/plain_value.h"

namespace ot::model {

// The value type of a field, payload key or literal. kAbsent appears only as the kind of a
// PayloadValue that holds nothing.
enum class ValueTypeEnum : int8_t { kAbsent = -1, kInt = 0, kFloat = 1, kDimension = 2 };

// A typed value of payloads, thresholds, literals and seed values. Only the member that Kind
// names is meaningful; an int with Taxonomy >= 0 is a value index of that taxonomy (every
// negative Taxonomy means none). A default value is absent.
struct PayloadValue {
  ValueTypeEnum Kind = ValueTypeEnum::kAbsent;
  TaxonomyIdx Taxonomy = -1;
  int64_t I = 0;
  double F = 0;
  DimensionIdx D = 0;

  bool Absent() const { return Kind == ValueTypeEnum::kAbsent; }
  bool operator==(const PayloadValue&) const = default;
};

// Kind float gives F, kind dimension gives D, every other kind (absent included) gives I.
PlainValue AsInterface(const PayloadValue& value);

// A constant of an action or dwell, with the plain value it stands for made once.
struct Literal {
  PayloadValue V{};
  PlainValue Cached{};  // monostate when no plain value was made

  // Cached when there is one, else AsInterface(V).
  PlainValue Boxed() const;
};

// A literal holding `value`, with AsInterface(value) cached.
Literal NewLiteral(const PayloadValue& value);

// A value on the expression stack; Float says which member holds it.
struct ExprValue {
  bool Float = false;
  int64_t I = 0;
  double F = 0;

  // F != 0 for a float (NaN counts as non-zero), I != 0 otherwise.
  bool NonZero() const;
  double AsFloat() const;
  // False only for a NaN or infinite float.
  bool Finite() const;
  // Kind float with F, or kind int with I; Taxonomy -1, the other members 0.
  PayloadValue Cell() const;
};

// How an update action changes a value.
enum class UpdateOp : uint8_t { kSet = 0, kAdd = 1, kSubtract = 2 };

// "set", "add", "subtract"; "unknown" for any other value.
std::string_view String(UpdateOp op);
// The operator of one of those three texts; nullopt for any other text.
std::optional<UpdateOp> ParseUpdateOp(std::string_view text);

// The updated value: the operand for set, the sum for add, the difference for subtract.
// nullopt when the sum or difference overflows, or for an operator outside the set; the
// caller then keeps the stored value and reports the update's fault. Inline, as the next two:
// every field update of a step applies one.
inline std::optional<int64_t> ApplyIntUpdate(UpdateOp op, int64_t current, int64_t operand) {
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

// As ApplyIntUpdate on floats; nullopt when the result (the operand for set) is not finite.
inline std::optional<double> ApplyFloatUpdate(UpdateOp op, double current, double operand) {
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
