// The experiment group: runs, their status and the experiment's queries.
#include "runtime/local/application/operations.h"

namespace ot::application {

Handled ScenarioExperimentOperation(const Scope&, const Resolved&, std::string_view, std::string_view) {
  return std::nullopt;
}

Handled ExperimentOperation(const Scope&, const Resolved&, std::string_view, std::string_view) {
  return std::nullopt;
}

}  // namespace ot::application
