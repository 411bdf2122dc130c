// The lab group's scenario names and the scenario group.
#include "runtime/local/application/operations.h"

namespace ot::application {

Handled LabScenarioOperation(const Scope&, std::string_view, std::string_view) { return std::nullopt; }

Handled ScenarioOperation(const Scope&, const Resolved&, std::string_view, std::string_view) { return std::nullopt; }

}  // namespace ot::application
