// The provider key operations.
#include "runtime/local/application/operations.h"

namespace ot::application {

Handled KeyOperation(const Scope&, std::string_view, std::string_view) { return std::nullopt; }

}  // namespace ot::application
