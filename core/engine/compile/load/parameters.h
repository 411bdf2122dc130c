// Scenario parameters: the declarations of the root `parameters` block, a run's overrides, and
// the splice that writes the value in force wherever the document uses a parameter as a value.
//
//   ResolvedParameters r = ResolveParameters(text, {{"herd", "60"}});
//   r.parameters;   // declared order, each with its value after the overrides
//   r.issues;       // A0140-A0144 and P1600, stage parse, at the YAML node concerned
//   r.text;         // "count: param.herd" now reads "count: 60"; only the strict decoder reads it
//
// A reference is spliced only where it is a whole plain scalar (not quoted, not a block scalar,
// not tagged, never a mapping key, never inside the `parameters` block): an int parameter as its
// decimal integer, a float in shortest form with ".0" when it would look like an integer. A
// splice replaces part of one line by a literal without line feeds, so every line number of the
// spliced text matches the source text.
//
// The resolution never fails: a text that is not YAML, has no mapping at its root or has a
// `parameters` block that is neither a mapping nor null comes back unchanged with no parameters
// and no issues, and the strict decoder reports it. Otherwise every problem of a declaration,
// an override or a reference is an issue, all of them returned together. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/node.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/export.h"
#include "core/engine/model/parameter.h"

namespace ot::load {

struct ResolvedParameters {
  std::string text;                          // the spliced text; the source text when nothing was spliced
  std::vector<model::Parameter> parameters;  // declared order, values after overrides
  issue::IssueList issues;                   // in the order found
  bool spliced = false;                      // a reference was replaced: `text` is not the source
};

// Reads the declarations of `text`, applies `overrides` (an empty table: none) in ascending
// name order and splices every reference.
ResolvedParameters ResolveParameters(std::string_view text, const model::ParameterOverrides& overrides);

// The same over `tree`, already parsed from `text`, so that a compile parses its text once.
// Unlike the above, `text` is left empty when nothing was spliced: the caller holds the source,
// and a copy as large as the scenario would only be compared with it and dropped.
ResolvedParameters ResolveParameters(std::string_view text, const yaml::Document& tree,
                                     const model::ParameterOverrides& overrides);

}  // namespace ot::load
