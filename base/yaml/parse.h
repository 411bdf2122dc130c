// Reading YAML (and JSON, which is YAML flow syntax) text into a node tree.
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/node.h"

namespace ot::yaml {

// Deepest nesting of collections the parser accepts.
inline constexpr int kMaxDepth = 10000;
// Deepest nesting of flow collections ([...] and {...}, so also JSON) the parser accepts.
// Lower than kMaxDepth because libyaml's scanner does work proportional to the flow depth
// for every token: at depth 100 a hostile megabyte still parses in about a second.
inline constexpr int kMaxFlowDepth = 100;

// Parses the first document of `text` into a tree; a later document (after a "---" or "...") is
// never read, but text that follows the first document without such a marker is a syntax error
// at its line. Mapping keys keep their document order. The returned Document owns every node.
//
// Errors (their texts are a contract):
//   "yaml: line N: <libyaml's problem>"          syntax error, N 1-based
//   "yaml: line N: unknown anchor 'x' referenced"
//   "yaml: line N: anchor 'x' value contains itself"   (an alias inside its own anchor)
//   "yaml: line N: exceeded max depth of 10000"
//   "yaml: line N: exceeded max flow depth of 100"
//   "EOF"                                         no document: empty text, comments, blanks
// Thread-safe (no shared state).
Result<Document> Parse(std::string_view text);

// As Parse, but the Document views `text` where Parse keeps a copy of it, which saves a copy as
// large as the text. The caller keeps `text` alive and unchanged for as long as the Document
// lives.
Result<Document> ParseBorrowed(std::string_view text);

}  // namespace ot::yaml
