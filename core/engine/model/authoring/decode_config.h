// The strict decode of a scenario document's text into its root record.
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "core/engine/model/authoring/raw_config.h"

namespace ot::authoring {

// Parses the first document of `text` (YAML or JSON) into `doc` and decodes it into `out`,
// which is reset first. Anything after the first document is never read. Unknown keys are
// rejected. `doc` owns the nodes that `out`'s opaque blocks point at: keep it while using them.
//
// The error is the decoder's, unchanged:
//   - a yaml::TypeErrors list, one line per problem in document order, such as
//       line 3: field bogus not found in type authoring.RawConfig
//       line 5: cannot unmarshal !!str `abc` into int
//       line 9: parameters must be a mapping of parameter name to declaration
//   - "yaml: line N: ..." for a syntax error, "EOF" for a text without a document;
//   - the `run_seed` reader's error, which stops the decode.
// `out` may be partly filled after an error; use it only on success.
Status DecodeConfig(std::string_view text, yaml::Document& doc, RawConfig& out);

// The same decode of a document already parsed from the text, for callers that read the tree
// again (the compile walks it for positions): the text is parsed once. `doc` must outlive `out`.
Status DecodeConfigDocument(const yaml::Document& doc, RawConfig& out);

}  // namespace ot::authoring
