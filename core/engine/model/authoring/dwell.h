// `dwell`: how long an entity of an event-clock machine waits in a state before it next acts,
// in turns, on a state or in a `set_next_wake` action.
//
//   dwell: forever                                  -> dist "forever", nothing else
//   dwell: {dist: fixed, value: 3}
//   dwell: {dist: normal, mean: 5, stddev: 1.5, min: 1, max_expr: "param.cap"}
//
// Distributions and their keys: fixed (value), uniform (min, max), normal (mean, stddev; min,
// max optional), exponential (mean; max optional), forever (none). Each number may be given by
// its `_expr` form instead. The machine compiler judges which keys a distribution takes.
//
// Reader messages (TypeErrors lines):
//   dwell: scalar form must be 'forever', got "5" (use a mapping for distributions)
//   dwell: unknown field "colour"            a key outside kDwellKeys (the rest still decode)
//   cannot unmarshal !!str `x` into int      a mistyped value, after the unknown-key lines
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"

namespace ot::authoring {

// The numbers are empty when not given.
struct RawDwell {
  std::string dist;
  std::optional<int> value;
  std::optional<int> min;
  std::optional<int> max;
  std::optional<double> mean;
  std::optional<double> stddev;
  std::string value_expr;
  std::string min_expr;
  std::string max_expr;
  std::string mean_expr;
  std::string stddev_expr;

  // Whether any of the five `_expr` keys is non-empty.
  bool HasExprs() const;

  bool operator==(const RawDwell&) const = default;
};

// Reads a `dwell` node into `out`. When the mapping form does not decode, `out` is unchanged.
Status ReadDwell(const yaml::Node& node, RawDwell& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawDwell> {
  static constexpr std::string_view kName = "authoring.RawDwell";
  static Status Read(const Node& node, ot::authoring::RawDwell& out) { return ot::authoring::ReadDwell(node, out); }
};
