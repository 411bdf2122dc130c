// What the scenario tools share inside the package.
#pragma once

#include <string>
#include <string_view>

#include "agentics/tooling/labaccess/labaccess.h"
#include "agentics/tooling/scenario/scenario.h"

namespace ot::scenariotools {

// Exactly one configuration: the YAML unchanged, or the JSON converted to YAML. ErrOneConfig when
// both or neither are given; the converter's errors otherwise.
Result<std::string> ConfigText(std::string_view yaml, std::string_view config_json);

// The objects of the scenario the slugs name: any scenario the caller can read. The laboratory's
// own checks decide what the caller may change.
Result<labaccess::Reached> ScenarioObjects(const Context& ctx, labaccess::LabRegistry& lab,
                                           const tooling::Caller& caller, const tooling::ScenarioSlugs& slugs);
// As ScenarioObjects, with the scenario's experiment (made resident) among the objects.
Result<labaccess::Reached> ExperimentObjects(const Context& ctx, labaccess::LabRegistry& lab,
                                             const tooling::Caller& caller, const tooling::ScenarioSlugs& slugs);

// "<tool>: invalid arguments: <detail>".
Error InvalidArguments(std::string_view tool, std::string_view detail);

}  // namespace ot::scenariotools
