// The decode that every compile of a text starts with, shared by LoadConfig and ResolveSource.
//
//   DecodedSource decoded = Decode(text, overrides);
//   if (decoded.error) ...;                        // the text did not parse or decode strictly
//   Walk(text, *decoded.source_tree);              // positions as authored
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "core/engine/compile/load/parameters.h"
#include "core/engine/model/authoring/raw_config.h"
#include "core/engine/model/parameter.h"

namespace ot::load {

// The source text parsed once, its parameters resolved over that tree, and the strict decode
// of the spliced text: from the same tree when nothing was spliced, else from a parse of its own.
// The walk reads the source tree, so every position refers to what was written.
struct DecodedSource {
  std::shared_ptr<yaml::Document> source_tree;  // null when the text does not parse
  std::shared_ptr<yaml::Document> tree;         // owns the nodes `raw` keeps but its values
  std::shared_ptr<yaml::Document> values;       // owns copies of the nodes of `raw`'s values
  authoring::RawConfig raw;
  ResolvedParameters params;   // its text is released once decoded (empty)
  std::optional<Error> error;  // the strict decoder's
};

// Whether the source tree may view `text` rather than keep a copy of it: only for a caller that
// keeps `text` alive and unchanged until both trees are gone.
enum class SourceLifetime { kCopy, kOutlivesTrees };

DecodedSource Decode(std::string_view text, const model::ParameterOverrides& overrides,
                     SourceLifetime lifetime = SourceLifetime::kCopy);

}  // namespace ot::load
