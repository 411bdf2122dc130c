// Quickstart: a small plan of a scenario, typically proposed by a language model from a user's
// idea, assembled into a complete scenario package held in memory.
//
//   models::QuickstartPlan plan;
//   OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(reply, plan));
//   OT_ASSIGN_OR_RETURN(models::QuickstartPackage package, quickstart::AssembleConfig(plan));
//   // package.ConfigYAML compiles; package.Docs holds documents/X.yaml and templates/x-report.html
//
// Assembly is forgiving by construction: names are cleaned into identifiers, unknown choices
// fall back to fixed defaults, numbers are clamped, and whatever leads nowhere is dropped, so
// the scenario document compiles whatever the plan holds. It writes nothing and touches no
// record. Pure functions over the plan and constant tables: any number of assemblies may run
// at once.
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "core/ostrel/theme.h"
#include "data/models/quickstart.h"

namespace ot::quickstart {

// The package of the plan. The only failure is the YAML writer refusing the scenario document:
// "marshal config: %w", with an empty package.
Result<models::QuickstartPackage> AssembleConfig(const models::QuickstartPlan& plan);

// The theme whose brand ramp is the palette named exactly `palette` (no trimming, case
// matters), else the signal palette; nothing else of the theme is set.
ostrel::Theme ThemeFor(std::string_view palette);

}  // namespace ot::quickstart
