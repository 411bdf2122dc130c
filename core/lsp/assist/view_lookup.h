// Lookups in the scenario view shared by the candidates, definitions, help and edit context.
#pragma once

#include <string>
#include <string_view>

#include "core/engine/compile/projection/projection.h"

namespace ot::assist {

// The first machine of that name; null without a view or such a machine.
const projection::ModelEntity* ModelEntityNamed(const projection::ScenarioModel* view, std::string_view name);

// The view's machine of that name has a field of that name; false without a view.
bool MachineHasField(const projection::ScenarioModel* view, std::string_view machine, std::string_view field);

// The environment of the view; null without a view or an environment.
const projection::ModelEnvironment* EnvironmentOf(const projection::ScenarioModel* view);

// Whether the environment's cells have the eight Moore neighbours rather than four.
bool MooreNeighbourhood(const projection::ModelEnvironment* env);

// A cell, legend or edge value as "%v" prints it: an integer in decimal, a float in its
// shortest form, a text unchanged.
std::string CellText(const projection::CellValue& value);

}  // namespace ot::assist
