/*
 * Turns an authored dwell block into a static dwell, or into the first problem found. A table
 * gives each distribution its kind and the parameters it refuses; ConvertDwell looks up the name,
 * rejects refused parameters, and only then checks that the needed ones are present and in range.
 * That order decides which problem a block with several is reported for.
 */
#include "core/engine/compile/load/dwell.h"

#include <array>
#include <optional>
#include <string>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/dwell.h"

namespace ot::load {
namespace {

enum class Param { kValue, kMin, kMax, kMean, kStddev };

struct DistSpec {
  std::string_view Name;
  model::DwellKind Kind;
  // With min and stddev both written for `fixed`, min is the one reported.
  std::vector<Param> NotTaken;  // checked in this order
};

const std::array<DistSpec, 5>& DistSpecs() {
  using enum Param;
  static const std::array<DistSpec, 5> kSpecs = {{
      {"fixed", model::DwellKind::kFixed, {kMin, kMax, kMean, kStddev}},
      {"uniform", model::DwellKind::kUniform, {kValue, kMean, kStddev}},
      {"normal", model::DwellKind::kNormal, {kValue}},
      {"exponential", model::DwellKind::kExponential, {kValue, kMin, kStddev}},
      {"forever", model::DwellKind::kForever, {kValue, kMin, kMax, kMean, kStddev}},
  }};
  return kSpecs;
}

std::string_view ParamName(Param p) {
  switch (p) {
    case Param::kValue:
      return "value";
    case Param::kMin:
      return "min";
    case Param::kMax:
      return "max";
    case Param::kMean:
      return "mean";
    case Param::kStddev:
      return "stddev";
  }
  return "";
}

// Tests presence, not value: `min: 0` counts as given.
bool Given(const authoring::RawDwell& raw, Param p) {
  switch (p) {
    case Param::kValue:
      return raw.value.has_value();
    case Param::kMin:
      return raw.min.has_value();
    case Param::kMax:
      return raw.max.has_value();
    case Param::kMean:
      return raw.mean.has_value();
    case Param::kStddev:
      return raw.stddev.has_value();
  }
  return false;
}

}  // namespace

Result<model::StaticDwell> ConvertDwell(issue::LazyPath at, const authoring::RawDwell& raw, LazyText context) {
  const DistSpec* spec = nullptr;
  for (const DistSpec& s : DistSpecs()) {
    // The match is exact, so `Fixed` is unknown, and so is the empty name of a block without
    // `dist`.
    if (s.Name == raw.dist) spec = &s;
  }
  if (spec == nullptr)
    return std::unexpected(issue::Violation{ruleDwellUnknownDist, at, {context.Get(), raw.dist}}.AsError());
  const std::string dist(spec->Name);
  // Runs before the checks for missing parameters, so `{dist: uniform, value: 1}` is told that
  // value is not taken, not that min and max are missing.
  for (Param p : spec->NotTaken) {
    if (Given(raw, p)) {
      return std::unexpected(
          issue::Violation{ruleDwellParameterNotTaken, at, {context.Get(), dist, ParamName(p)}}.AsError());
    }
  }
  // The context text is fetched only inside these failure paths, so a valid dwell never asks for
  // it.
  auto missing = [&](std::string_view requirement) {
    return std::unexpected(
        issue::Violation{ruleDwellParameterMissing, at, {context.Get(), dist, requirement}}.AsError());
  };
  auto out_of_range = [&](std::string detail) {
    return std::unexpected(issue::Violation{ruleDwellParameterRange, at, {context.Get(), std::move(detail)}}.AsError());
  };

  model::StaticDwell dwell{.Kind = spec->Kind};
  switch (spec->Kind) {
    case model::DwellKind::kFixed:
      if (!raw.value) return missing("value");
      if (*raw.value < 1) return out_of_range(printfmt::Sprintf("value must be >= 1, got %d", *raw.value));
      dwell.Value = *raw.value;
      break;
    case model::DwellKind::kUniform:
      if (!raw.min || !raw.max) return missing("min and max");
      // Equal bounds pass: min=2 max=2 is accepted, min=2 max=1 is not.
      if (*raw.min < 1 || *raw.max < *raw.min) {
        return out_of_range(printfmt::Sprintf("uniform requires 1 <= min <= max, got min=%d max=%d", *raw.min, *raw.max));
      }
      dwell.Min = *raw.min;
      dwell.Max = *raw.max;
      break;
    case model::DwellKind::kNormal: {
      // Only the presence of the mean is checked, so a mean of -3 is accepted.
      if (!raw.mean || !raw.stddev) return missing("mean and stddev");
      // Written as "not >= 0" so that a NaN spread is refused too.
      if (!(*raw.stddev >= 0)) return out_of_range(printfmt::Sprintf("stddev must be >= 0, got %g", *raw.stddev));
      if (raw.min && *raw.min < 1) return out_of_range(printfmt::Sprintf("min must be >= 1, got %d", *raw.min));
      // An absent min becomes 1 before max is compared, so `max: 0` alone fails with "min=1
      // max=0".
      const int64_t floor = raw.min.value_or(1);
      if (raw.max && *raw.max < floor) {
        return out_of_range(printfmt::Sprintf("max must be >= min, got min=%d max=%d", floor, *raw.max));
      }
      dwell.Mean = *raw.mean;
      dwell.Std = *raw.stddev;
      dwell.Min = floor;
      // A written max is at least floor, hence at least 1, by this point, so 0 can only mean that
      // no cap was given.
      dwell.Max = raw.max.value_or(0);
      break;
    }
    case model::DwellKind::kExponential:
      // Written as "not > 0" so that a NaN mean is refused too.
      if (!raw.mean || !(*raw.mean > 0)) return missing("mean > 0");
      // Refusing a written 0 keeps it apart from the 0 stored below for an absent max.
      if (raw.max && *raw.max < 1) return out_of_range(printfmt::Sprintf("max must be >= 1, got %d", *raw.max));
      dwell.Mean = *raw.mean;
      dwell.Max = raw.max.value_or(0);
      break;
    // Nothing to copy: the table refuses all five parameters for this kind.
    case model::DwellKind::kForever:
      break;
  }
  return dwell;
}

}  // namespace ot::load
