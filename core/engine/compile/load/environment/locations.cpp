#include "core/engine/compile/load/environment/environment.h"

namespace ot::environment {

std::optional<Error> CheckLocationFields(std::string_view /*machine*/,
                                         std::span<const authoring::RawLocationField> /*locations*/,
                                         const spatial::Environment* /*environment*/) {
  return std::nullopt;
}

}  // namespace ot::environment
