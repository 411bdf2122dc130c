// The scenario group's reads and writes of a scenario's own files, and the editor context of a
// selection; used by the scenario group (scenario_operations.cpp).
#pragma once

#include <string_view>

#include "base/context/context.h"
#include "base/canonjson/json.h"
#include "manage/laboratory/scenario/scenario.h"
#include "runtime/local/application/operations.h"
#include "runtime/local/application/scenario_input.h"

namespace ot::application {

// "source.yaml", "source.docs", "source.docs.save", "source.file", "source.files",
// "source.model" and "source.bundle" on the live scenario; nothing for any other name.
Handled ReadSource(const Context& ctx, std::string_view operation, labscenario::Scenario& live,
                   const ScenarioInput& input);

// "source.context": the editor context of the selection in the editor's buffer ("yaml"), with
// the question, from the live scenario (see editor::BuildContext).
Result<canonjson::Value> SelectionContext(const labscenario::Scenario& live, const ScenarioInput& input);

}  // namespace ot::application
