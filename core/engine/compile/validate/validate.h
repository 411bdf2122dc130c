// Semantic validation of a compiled scenario.
//
//   load::LoadResult r = load::LoadConfig(source);
//   issue::IssueList found = validate::ValidateConfig(*r.Config, r.SourceMap.get(), r.Holes);
//
// ValidateConfig runs the checks that need a whole converted, linked and analysed Config, in a
// fixed order of steps, and returns their findings in that order, each with its Path key set
// and, with a source map, its position. It only reads the config and never fails: a config
// whose build stopped early (`holes`) is not validated at all, since its diagnostics are the
// loader's alone. Any number of validations may run at once, on the same config or others.
#pragma once

#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::validate {

// `source_map` may be null (no positions are looked up).
issue::IssueList ValidateConfig(const model::Config& cfg, const provenance::SourceMap* source_map, bool holes);

}  // namespace ot::validate
