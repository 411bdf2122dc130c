/*
 * Turns an authored `value` mapping into a checked distribution, or into a violation of the first
 * rule it breaks. ParseValueDistribution takes the kind from the `distribution` key, reads that
 * kind's parameters through DistParam, checks their range and last looks for keys it did not read.
 * This order decides which of several faults is reported: a missing parameter comes before an
 * unknown one.
 */
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/authored_value.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/load/update_value.h"

namespace ot::load {
namespace {

using model::JSONValue;
using model::ValueDistKind;

// Returning std::unexpected lets functions with different Result types return this directly.
std::unexpected<Error> Violate(const issue::Rule& rule, const provenance::ConfigPath& at,
                               std::vector<printfmt::Arg> args) {
  return Fail(issue::Violation{rule, at, std::move(args)}.AsError());
}

}  // namespace

Result<double> DistParam(const provenance::ConfigPath& at, const JSONValue::Object& mapping, std::string_view kind,
                         std::string_view key) {
  auto it = mapping.find(std::string(key));
  if (it == mapping.end()) return Violate(ruleDistributionMissingParameter, at, {kind, key});
  const JSONValue& value = it->second;
  // An integer is always finite, so it skips the check below; beyond 2^53 the conversion may
  // round.
  if (const auto* i = std::get_if<int64_t>(&value.V)) return static_cast<double>(*i);
  const auto* f = std::get_if<double>(&value.V);
  if (f == nullptr) {
    const printfmt::Arg printed = ValueArg(value);
    // The value is passed twice because the message shows it and then its type, as in `high
    // (string)`.
    return Violate(ruleDistributionParameterType, at, {kind, key, printed, printed});
  }
  if (!std::isfinite(*f)) {
    return Violate(ruleDistributionParameterRange, at,
                   {kind, printfmt::Sprintf("%s %v must be a finite number", key, *f)});
  }
  return *f;
}

Result<std::optional<model::ValueDistribution>> ParseValueDistribution(issue::LazyPath lazy_at,
                                                                       const authoring::RawValue& value) {
  const JSONValue json = RawToJSON(value);
  const auto* mapping = std::get_if<JSONValue::Object>(&json.V);
  if (mapping == nullptr) return std::optional<model::ValueDistribution>();
  // The path is asked for only once the value is known to be a mapping, so plain values never need
  // it.
  const provenance::ConfigPath at = lazy_at.Get();
  auto dist = mapping->find("distribution");
  if (dist == mapping->end()) {
    printfmt::Arg::List keys;
    for (const auto& [key, member] : *mapping) keys.emplace_back(key);
    return Violate(ruleDistributionKeyMissing, at, {printfmt::Arg(std::move(keys))});
  }
  // The kind is compared as text, so `distribution: 2` is refused as the unknown kind "2".
  const std::string kind = model::ToString(JSONToPlain(dist->second));

  model::ValueDistribution out;
  std::set<std::string_view> params;
  // Records each key it has read for the final check. The set holds views, which is sound because
  // the keys passed are string literals.
  auto param = [&](std::string_view key, double& slot) -> Status {
    OT_ASSIGN_OR_RETURN(slot, DistParam(at, *mapping, kind, key));
    params.insert(key);
    return {};
  };
  if (kind == "normal") {
    out.Kind = ValueDistKind::kNormal;
    OT_RETURN_IF_ERROR(param("mean", out.Mean));
    OT_RETURN_IF_ERROR(param("std", out.Std));
    // DistParam has already refused NaN, which would slip past this comparison and those for the
    // other kinds.
    if (out.Std < 0) {
      return Violate(ruleDistributionParameterRange, at, {kind, printfmt::Sprintf("std %g must be >= 0", out.Std)});
    }
  } else if (kind == "uniform") {
    out.Kind = ValueDistKind::kUniform;
    OT_RETURN_IF_ERROR(param("min", out.Min));
    OT_RETURN_IF_ERROR(param("max", out.Max));
    if (out.Max < out.Min) {
      return Violate(ruleDistributionParameterRange, at,
                     {kind, printfmt::Sprintf("max %g must be >= min %g", out.Max, out.Min)});
    }
  } else if (kind == "exponential") {
    out.Kind = ValueDistKind::kExponential;
    OT_RETURN_IF_ERROR(param("rate", out.Rate));
    if (out.Rate <= 0) {
      return Violate(ruleDistributionParameterRange, at, {kind, printfmt::Sprintf("rate %g must be > 0", out.Rate)});
    }
  } else {
    return Violate(ruleDistributionKind, at, {kind});
  }
  // The members are sorted, so of several extra keys the first in byte order is named.
  for (const auto& [key, member] : *mapping) {
    if (key != "distribution" && !params.contains(key)) {
      return Violate(ruleDistributionUnknownParameter, at, {kind, key});
    }
  }
  return std::optional<model::ValueDistribution>(out);
}

}  // namespace ot::load
