// The `parameters` block: named numbers a run may override.
//
//   parameters:
//     growth: {type: float, default: 0.2, min: 0, max: 1, step: 0.05, description: Yearly growth}
//     herd:   {type: int, default: 40}
//
// decodes into ByName {"growth": ..., "herd": ...} with Order {"growth", "herd"}.
//
// The reader is lenient on purpose: each declaration is decoded without a key check, and a
// declaration that does not decode is left out without an error. The pipeline's parameter pass
// checks every declaration from the YAML tree and reports those itself. Only a block that is
// not a mapping is an error here:
//   line 4: parameters must be a mapping of parameter name to declaration
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"

namespace ot::authoring {

// One parameter declaration. The numbers are empty when not given.
struct RawParameter {
  std::string type;                // "int" or "float", judged by the parameter pass
  std::optional<double> default_;  // YAML key "default"
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::string description;

  bool operator==(const RawParameter&) const = default;
};

// The declarations that decoded, by name, and their names in authored order (each name once,
// at its first place).
struct RawParameters {
  std::map<std::string, RawParameter> ByName;
  std::vector<std::string> Order;

  bool operator==(const RawParameters&) const = default;
};

// Reads a `parameters` node into `out`, replacing what it held. Returns a one-line TypeErrors
// error when the node is not a mapping; returns another error only when a declaration's decode
// aborts (excessive aliasing, too deep), which aborts the enclosing decode too.
Status ReadParameters(const yaml::Node& node, RawParameters& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawParameter> {
  using T = ot::authoring::RawParameter;
  static constexpr std::string_view kName = "authoring.RawParameter";
  static constexpr auto kFields =
      std::tuple{Field("type", &T::type), Field("default", &T::default_), Field("min", &T::min),
                 Field("max", &T::max),   Field("step", &T::step),        Field("description", &T::description)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawParameters> {
  static constexpr std::string_view kName = "authoring.RawParameters";
  static Status Read(const Node& node, ot::authoring::RawParameters& out) {
    return ot::authoring::ReadParameters(node, out);
  }
};
