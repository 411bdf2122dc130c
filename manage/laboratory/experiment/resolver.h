// Where an experiment's folder is: the layout's resolver as the laboratory uses it.
#pragma once

#include <functional>
#include <string>

#include "base/errors/error.h"
#include "data/models/records.h"

namespace ot::labexperiment {

// The experiment folder of a row, or why it has none.
using Resolver = std::function<Result<std::string>(const models::ResolvedExperiment&)>;

// The folder below `labs_root`: lab slug, workbench slug (together the workbench folder), then
// scenario slug, "experiments" and experiment slug. Each slug must pass models::ParseSlug
// (its error unchanged), so a row read back cannot name a path outside the labs root.
Resolver FolderResolver(std::string labs_root);

}  // namespace ot::labexperiment
