// The template packages carried inside the program (generated from templates/ by ot_embed_files).
#pragma once

#include "base/embedfs/embedfs.h"

namespace ot::scenario_templates {

// One top-level folder per template package.
const embedfs::Table& Files();

}  // namespace ot::scenario_templates
