// The detail lines of a leaf element: its keys and values as written, nested lines after their
// parent at a greater depth, with byte offsets and, for expression keys, the value's source map.
//
//   std::vector<provenance::DetailField> out;
//   AppendDetails(text, starts, &node, 0, out);
//
// Bounded: levels deeper than kMaxDetailDepth are left out and a sequence lists at most
// kMaxSeqDetailEntries items, then one line "… N more". Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/node.h"
#include "core/engine/model/provenance/element.h"

namespace ot::sourcewalk {

inline constexpr int kMaxDetailDepth = 6;
inline constexpr int kMaxSeqDetailEntries = 64;

// "{…}" for a mapping, "[…]" for a sequence, otherwise the node's text.
std::string Preview(const yaml::Node& node);

// Appends the details of `node` (none for null or an alias) at `depth` to `out`. `text` is the
// text the node was parsed from and `line_starts` its LineStarts.
void AppendDetails(std::string_view text, const std::vector<size_t>& line_starts, const yaml::Node* node, int depth,
                   std::vector<provenance::DetailField>& out);

}  // namespace ot::sourcewalk
