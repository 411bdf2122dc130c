// The five parameters of a dwell as one table, so that the passes that turn expression
// parameters into programs and programs back into constants visit them alike:
//
//   for (const DwellParamSpec& p : kDwellParams) {
//     if (!(raw.*p.Expr).empty()) ...   // "max_expr" given
//     computed.*p.Computed = ...;       // ComputedDwell::Max
//   }
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/model/authoring/dwell.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/value.h"

namespace ot::load {

// One parameter: value, min and max are integers, mean and stddev floats. Exactly one of the
// integer or float member pairs is set.
struct DwellParamSpec {
  std::string_view Name;  // "value", "min", "max", "mean", "stddev"
  std::string authoring::RawDwell::*Expr;
  std::optional<int> authoring::RawDwell::*RawInt;
  std::optional<double> authoring::RawDwell::*RawFloat;
  int64_t model::StaticDwell::*StaticInt;
  double model::StaticDwell::*StaticFloat;
  std::optional<model::DwellParam> model::ComputedDwell::*Computed;

  bool Integer() const { return RawInt != nullptr; }
  model::ValueTypeEnum Type() const { return Integer() ? model::ValueTypeEnum::kInt : model::ValueTypeEnum::kFloat; }
  // Whether the authored block gives the static parameter.
  bool Given(const authoring::RawDwell& raw) const {
    return Integer() ? (raw.*RawInt).has_value() : (raw.*RawFloat).has_value();
  }
  // The parameter of the static dwell as a typed value without taxonomy.
  model::PayloadValue StaticValue(const model::StaticDwell& dwell) const {
    if (Integer()) return {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = dwell.*StaticInt};
    return {.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = dwell.*StaticFloat};
  }
};

// In the order value, min, max, mean, stddev.
inline constexpr std::array<DwellParamSpec, 5> kDwellParams{{
    {"value", &authoring::RawDwell::value_expr, &authoring::RawDwell::value, nullptr, &model::StaticDwell::Value,
     nullptr, &model::ComputedDwell::Value},
    {"min", &authoring::RawDwell::min_expr, &authoring::RawDwell::min, nullptr, &model::StaticDwell::Min, nullptr,
     &model::ComputedDwell::Min},
    {"max", &authoring::RawDwell::max_expr, &authoring::RawDwell::max, nullptr, &model::StaticDwell::Max, nullptr,
     &model::ComputedDwell::Max},
    {"mean", &authoring::RawDwell::mean_expr, nullptr, &authoring::RawDwell::mean, nullptr, &model::StaticDwell::Mean,
     &model::ComputedDwell::Mean},
    {"stddev", &authoring::RawDwell::stddev_expr, nullptr, &authoring::RawDwell::stddev, nullptr,
     &model::StaticDwell::Std, &model::ComputedDwell::Std},
}};

}  // namespace ot::load
