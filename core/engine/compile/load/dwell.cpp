#include "core/engine/compile/load/dwell.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/gofmt/gofmt.h"
#include "core/engine/compile/load/rules.h"

namespace ot::load {
namespace {

using model::DwellKind;

// The keys each distribution does not take, in the order they are checked.
enum Key { kValue, kMin, kMax, kMean, kStddev };
constexpr std::array<const char*, 5> kKeyNames = {"value", "min", "max", "mean", "stddev"};

std::vector<Key> KeysNotTaken(DwellKind kind) {
  switch (kind) {
    case DwellKind::kFixed:
      return {kMin, kMax, kMean, kStddev};
    case DwellKind::kUniform:
      return {kValue, kMean, kStddev};
    case DwellKind::kNormal:
      return {kValue};
    case DwellKind::kExponential:
      return {kValue, kMin, kStddev};
    case DwellKind::kForever:
      break;
  }
  return {kValue, kMin, kMax, kMean, kStddev};
}

std::optional<DwellKind> ParseDist(std::string_view dist) {
  for (DwellKind kind :
       {DwellKind::kFixed, DwellKind::kUniform, DwellKind::kNormal, DwellKind::kExponential, DwellKind::kForever}) {
    if (model::String(kind) == dist) return kind;
  }
  return std::nullopt;
}

}  // namespace

Result<model::StaticDwell> ConvertDwell(const provenance::ConfigPath& at, const authoring::RawDwell& dwell,
                                        std::string_view context) {
  auto fail = [&](const issue::Rule& rule, std::vector<gofmt::Arg> args) {
    args.insert(args.begin(), gofmt::Arg(context));
    return Fail(issue::Violation{rule, at, std::move(args)}.AsError());
  };
  const std::optional<DwellKind> kind = ParseDist(dwell.dist);
  if (!kind) return fail(ruleDwellUnknownDist, {dwell.dist});
  const std::array<bool, 5> given = {dwell.value.has_value(), dwell.min.has_value(), dwell.max.has_value(),
                                     dwell.mean.has_value(), dwell.stddev.has_value()};
  for (Key key : KeysNotTaken(*kind)) {
    if (given[key]) return fail(ruleDwellParameterNotTaken, {dwell.dist, kKeyNames[key]});
  }

  model::StaticDwell out{.Kind = *kind};
  switch (*kind) {
    case DwellKind::kFixed:
      if (!dwell.value) return fail(ruleDwellParameterMissing, {dwell.dist, "value"});
      if (*dwell.value < 1)
        return fail(ruleDwellParameterRange, {gofmt::Sprintf("value must be >= 1, got %d", *dwell.value)});
      out.Value = *dwell.value;
      break;
    case DwellKind::kUniform:
      if (!dwell.min || !dwell.max) return fail(ruleDwellParameterMissing, {dwell.dist, "min and max"});
      if (*dwell.min < 1 || *dwell.max < *dwell.min) {
        return fail(ruleDwellParameterRange,
                    {gofmt::Sprintf("uniform requires 1 <= min <= max, got min=%d max=%d", *dwell.min, *dwell.max)});
      }
      out.Min = *dwell.min;
      out.Max = *dwell.max;
      break;
    case DwellKind::kNormal: {
      if (!dwell.mean || !dwell.stddev) return fail(ruleDwellParameterMissing, {dwell.dist, "mean and stddev"});
      // Written as "not >= 0" so that a NaN is refused too.
      if (!(*dwell.stddev >= 0)) {
        return fail(ruleDwellParameterRange, {gofmt::Sprintf("stddev must be >= 0, got %g", *dwell.stddev)});
      }
      if (dwell.min && *dwell.min < 1) {
        return fail(ruleDwellParameterRange, {gofmt::Sprintf("min must be >= 1, got %d", *dwell.min)});
      }
      const int64_t min = dwell.min.value_or(1);
      if (dwell.max && *dwell.max < min) {
        return fail(ruleDwellParameterRange,
                    {gofmt::Sprintf("max must be >= min, got min=%d max=%d", min, *dwell.max)});
      }
      out.Mean = *dwell.mean;
      out.Std = *dwell.stddev;
      out.Min = min;
      out.Max = dwell.max.value_or(0);
      break;
    }
    case DwellKind::kExponential:
      if (!dwell.mean || !(*dwell.mean > 0)) return fail(ruleDwellParameterMissing, {dwell.dist, "mean > 0"});
      if (dwell.max && *dwell.max < 1) {
        return fail(ruleDwellParameterRange, {gofmt::Sprintf("max must be >= 1, got %d", *dwell.max)});
      }
      out.Mean = *dwell.mean;
      out.Max = dwell.max.value_or(0);
      break;
    case DwellKind::kForever:
      break;
  }
  return out;
}

}  // namespace ot::load
