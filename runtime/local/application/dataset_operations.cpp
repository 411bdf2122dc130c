// The lab group's dataset names and the dataset group.
#include "runtime/local/application/operations.h"

namespace ot::application {

Handled LabDatasetOperation(const Scope&, const Address&, std::string_view, std::string_view) { return std::nullopt; }

Handled DatasetOperation(const Scope&, const Resolved&, std::string_view, std::string_view) { return std::nullopt; }

}  // namespace ot::application
