// Conversions of one non-null scalar node into a basic target. Each returns false, leaving
// `out` untouched, when the node cannot become that type (the caller reports the type error).
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/yaml/node.h"

namespace ot::yaml::internal {

// Any scalar's text as written (123 becomes "123").
bool ScalarToString(const Node& node, std::string& out);
// !!bool, and for bool targets only also the YAML 1.1 words y/yes/on and n/no/off (in lower,
// capitalised and upper case, "y"/"Y" and "n"/"N"), as Go's decoder accepts them.
bool ScalarToBool(const Node& node, bool& out);
// !!int within the target's range. An integral !!float within range is accepted (3.0 -> 3); a
// fractional one is refused rather than truncated, unlike Go's decoder, so that 2.5 turns does
// not silently become 2.
bool ScalarToInt(const Node& node, int& out);
bool ScalarToInt64(const Node& node, int64_t& out);
bool ScalarToUint64(const Node& node, uint64_t& out);
// !!int or !!float.
bool ScalarToDouble(const Node& node, double& out);

}  // namespace ot::yaml::internal
