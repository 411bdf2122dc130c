/*
 * Converts aggregate operators to their words and back. kNone prints as "unknown", which reads
 * back as kNone like any word outside the four; matching is exact, so "Sum" gives kNone too.
 */
#include "core/engine/model/aggregate.h"

namespace ot::model {

std::string_view String(AggregateOp op) {
  switch (op) {
    case AggregateOp::kCount:
      return "count";
    case AggregateOp::kSum:
      return "sum";
    case AggregateOp::kMax:
      return "max";
    case AggregateOp::kMin:
      return "min";
    case AggregateOp::kNone:
      break;
  }
  return "unknown";
}

AggregateOp ParseAggregateOp(std::string_view text) {
  if (text == "count") return AggregateOp::kCount;
  if (text == "sum") return AggregateOp::kSum;
  if (text == "max") return AggregateOp::kMax;
  if (text == "min") return AggregateOp::kMin;
  return AggregateOp::kNone;
}

}  // namespace ot::model
