/*
 * Turns a `dwell` node into a RawDwell. The scalar `forever` is handled directly; any other node
 * goes through a key check and a decode into DwellFields. That derived type exists because
 * RawDwell's own Record calls ReadDwell, so decoding a RawDwell here would recurse.
 */
#include "core/engine/model/authoring/dwell.h"

#include <tuple>
#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {
namespace {

// RawDwell decoded key by key, without its reader.
struct DwellFields : RawDwell {};

}  // namespace
}  // namespace ot::authoring

// Must come before ReadDwell, which decodes a DwellFields. The name is RawDwell's, so messages do
// not show the helper type.
template <>
struct ot::yaml::Record<ot::authoring::DwellFields> {
  using T = ot::authoring::RawDwell;
  static constexpr std::string_view kName = "authoring.RawDwell";
  static constexpr auto kFields = std::tuple{Field("dist", &T::dist),
                                             Field("value", &T::value),
                                             Field("min", &T::min),
                                             Field("max", &T::max),
                                             Field("mean", &T::mean),
                                             Field("stddev", &T::stddev),
                                             Field("value_expr", &T::value_expr),
                                             Field("min_expr", &T::min_expr),
                                             Field("max_expr", &T::max_expr),
                                             Field("mean_expr", &T::mean_expr),
                                             Field("stddev_expr", &T::stddev_expr)};
};

namespace ot::authoring {

bool RawDwell::HasExprs() const {
  return !value_expr.empty() || !min_expr.empty() || !max_expr.empty() || !mean_expr.empty() || !stddev_expr.empty();
}

Status ReadDwell(const yaml::Node& node, RawDwell& out) {
  if (node.kind == yaml::Kind::kScalar) {
    if (node.value != "forever") {
      return std::unexpected(
          yaml::TypeError(node, "%s: scalar form must be 'forever', got %q (use a mapping for distributions)",
                          kDwellLabel, node.value));
    }
    out = RawDwell{};
    out.dist = "forever";
    return {};
  }
  // Held, not returned at once, so that unknown keys are reported together with type errors.
  Status keys = yaml::CheckKnownFields(node, kDwellLabel, kDwellKeys);
  DwellFields decoded;
  if (Status r = yaml::Decode(node, decoded); !r.ok()) return yaml::JoinTypeErrors("", keys, r);
  // Reached only when every value decoded: an unknown key alone still fills `out`, yet the call
  // returns its error.
  out = std::move(decoded);
  return keys;
}

}  // namespace ot::authoring
