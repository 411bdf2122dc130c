#include "core/engine/compile/load/environment/environment.h"

namespace ot::environment {

Status CheckLocationFields(std::string_view /*machine*/, std::span<const authoring::RawLocationField> /*locations*/,
                           const spatial::Environment* /*environment*/) {
  return {};
}

}  // namespace ot::environment
