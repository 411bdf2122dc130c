// Every text of a plan made safe to store (see CleanText): names, descriptions, labels,
// templates, choices, the keys and texts of distributions, options and lookups, and the texts
// inside `init` and update values.
#pragma once

#include "data/models/quickstart.h"

namespace ot::quickstart {

models::QuickstartPlan CleanPlan(const models::QuickstartPlan& plan);

}  // namespace ot::quickstart
