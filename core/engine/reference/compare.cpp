/*
 * Decides whether a value meets a threshold under one of four operators, with separate rules for
 * ints, floats and categories. CompareValue picks the rule from the value's kind. An operator or
 * kind that no case covers compares as false.
 */
#include "core/engine/reference/compare.h"

#include <cmath>
#include <limits>

namespace ot::reference {
namespace {

constexpr double kTolerance = 1e-9;
constexpr double kMax = std::numeric_limits<double>::max();

}  // namespace

bool CompareInt(model::Operator op, int64_t v, int64_t t) {
  switch (op) {
    case model::Operator::kIs:
      return v == t;
    case model::Operator::kIsNot:
      return v != t;
    case model::Operator::kAtLeast:
      return v >= t;
    case model::Operator::kAtMost:
      return v <= t;
  }
  return false;
}

bool CompareFloat(model::Operator op, double v, double t) {
  if (!std::isfinite(v)) return false;
  switch (op) {
    case model::Operator::kIs:
      // With a threshold of 0.3, the sum 0.1 + 0.2 passes although its bits differ. Near 1e9
      // neighbouring doubles lie further apart than the tolerance, so there this is exact
      // equality.
      return std::fabs(v - t) < kTolerance;
    case model::Operator::kIsNot:
      return std::fabs(v - t) >= kTolerance && std::fabs(v) <= kMax;
    case model::Operator::kAtLeast:
      // The tolerance widens the bound: 0.9999999995 counts as at least 1.
      return v >= t - kTolerance && v <= kMax;
    case model::Operator::kAtMost:
      return v <= t + kTolerance && v >= -kMax;
  }
  return false;
}

bool CompareDimension(model::Operator op, model::DimensionIdx v, model::DimensionIdx t) {
  switch (op) {
    case model::Operator::kIs:
      return v == t;
    case model::Operator::kIsNot:
      return v != t;
    case model::Operator::kAtLeast:
    case model::Operator::kAtMost:
      return false;
  }
  return false;
}

// Only the kind of `v` is looked at, so the caller must pass a threshold of the same kind.
bool CompareValue(model::Operator op, const model::PayloadValue& v, const model::PayloadValue& t) {
  switch (v.Kind) {
    case model::ValueTypeEnum::kInt:
      return CompareInt(op, v.I, t.I);
    case model::ValueTypeEnum::kFloat:
      return CompareFloat(op, v.F, t.F);
    case model::ValueTypeEnum::kDimension:
      return CompareDimension(op, v.D, t.D);
    case model::ValueTypeEnum::kAbsent:
      return false;
  }
  return false;
}

}  // namespace ot::reference
