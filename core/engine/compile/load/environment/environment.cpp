#include "core/engine/compile/load/environment/environment.h"

namespace ot::environment {

std::pair<std::shared_ptr<const spatial::Environment>, std::optional<Error>> Convert(
    const authoring::RawEnvironment& /*block*/, std::span<const std::string> /*layer_order*/,
    std::string_view /*folder*/) {
  return {nullptr, std::nullopt};
}

std::optional<Error> LinkRules(const authoring::RawEnvironment& /*block*/, model::Config& /*cfg*/) {
  return std::nullopt;
}

}  // namespace ot::environment
