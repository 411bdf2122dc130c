/*
 * Names an expression's result kind for display; kNone and values outside the enum share the
 * "unknown" answer after the switch.
 */
#include "core/engine/model/expr.h"

namespace ot::model {

std::string_view String(ExprKind kind) {
  switch (kind) {
    case ExprKind::kInt:
      return "int";
    case ExprKind::kFloat:
      return "float";
    case ExprKind::kDynamic:
      return "dynamic";
    case ExprKind::kLocation:
      return "location";
    case ExprKind::kNone:
      break;
  }
  return "unknown";
}

}  // namespace ot::model
