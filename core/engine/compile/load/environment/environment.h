// The environment compiler: the grid or topology of a scenario, its layers and per-turn rules.
//
// The build driver calls Convert while the structure is built, LinkRules once the machines are
// linked, and CheckClock when it judges the scheduling regime.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/authoring/field.h"
#include "core/engine/model/config.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::environment {

// The environment of the block, its layers in the order given, relative file names read from
// `folder`. A block of type "topology" is a graph (topology.h); any other is compiled as a grid
// (grid.h), which refuses a type other than "grid2d". The environment is returned even with an
// error; the error is structural.
std::pair<std::shared_ptr<const spatial::Environment>, std::optional<Error>> Convert(
    const authoring::RawEnvironment& block, std::span<const std::string> layer_order, std::string_view folder);

// Compiles the layers' init expressions into LayerInits (one slot per layer, null for a
// constant init) and the block's rules, in authored order, into EnvironmentRules; a rule that
// does not compile is left out. Every problem joined.
Status LinkRules(const authoring::RawEnvironment& block, model::Config& cfg);

// Checks a machine's tracked location fields against the environment (null when the scenario
// has none): R1804 for each one without an environment, and for each after the first.
Status CheckLocationFields(std::string_view machine, std::span<const authoring::RawLocationField> locations,
                           const spatial::Environment* environment);

// R1816 at environment.rules when the clock is event and the config has environment rules:
// the rules run at the close of every turn, which the event clock skips.
Status CheckClock(const model::Config& cfg);

}  // namespace ot::environment
