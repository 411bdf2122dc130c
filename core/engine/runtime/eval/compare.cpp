#include "core/engine/runtime/eval/compare.h"

namespace ot::eval {

bool EvaluateDimension(model::Operator op, model::DimensionIdx value, model::DimensionIdx threshold) {
  // Dimensions compare only for equality, as ints do.
  switch (op) {
    case model::Operator::kIs:
    case model::Operator::kIsNot:
      return EvaluateInt(op, value, threshold);
    case model::Operator::kAtLeast:
    case model::Operator::kAtMost:
      return false;
  }
  return false;
}

}  // namespace ot::eval
