// `run_seed`: the seed every random draw of a run derives from.
//
//   run_seed: 0                      -> RawRunSeed{0}; zero is a seed like any other
//   run_seed: 18446744073709551615   -> the largest seed
//   run_seed: "7"                    -> run_seed must be an integer from 0 to 18446744073709551615, got "7"
//
// Only a scalar that resolves to an integer and fits 64 unsigned bits is a seed. Anything else
// (a quoted number, a negative number, a float, a list or a mapping) aborts the decode of the
// document with the error above, filled with the node's text (empty for a list or mapping).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"

namespace ot::authoring {

struct RawRunSeed {
  uint64_t value = 0;

  bool operator==(const RawRunSeed&) const = default;
};

// Reads a `run_seed` node into `out`. The error is a plain error, not a TypeErrors list.
Status ReadRunSeed(const yaml::Node& node, RawRunSeed& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawRunSeed> {
  static constexpr std::string_view kName = "authoring.RawRunSeed";
  static Status Read(const Node& node, ot::authoring::RawRunSeed& out) { return ot::authoring::ReadRunSeed(node, out); }
};
