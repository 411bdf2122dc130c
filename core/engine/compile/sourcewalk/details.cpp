/*
 * Flattens a YAML subtree into a list of detail lines by a depth-first walk. AppendDetails writes
 * one line per item or key, with nested collections shortened by Preview, and recurses right after
 * that line so children follow their parent. Node lines and columns are turned into byte offsets
 * through the line starts, which must therefore belong to the same text.
 */
#include "core/engine/compile/sourcewalk/details.h"

#include <algorithm>

#include "core/engine/compile/sourcewalk/expression_scalar.h"
#include "core/engine/compile/sourcewalk/line_col.h"

namespace ot::sourcewalk {
namespace {

int64_t ByteOf(std::string_view text, const std::vector<size_t>& starts, const yaml::Node& node) {
  return static_cast<int64_t>(LineColToByte(text, starts, node.line, node.column));
}

bool IsCollection(const yaml::Node& node) {
  return node.kind == yaml::Kind::kMapping || node.kind == yaml::Kind::kSequence;
}

}  // namespace

std::string Preview(const yaml::Node& node) {
  if (node.kind == yaml::Kind::kMapping) return "{…}";
  if (node.kind == yaml::Kind::kSequence) return "[…]";
  return std::string(node.value);
}

void AppendDetails(std::string_view text, const std::vector<size_t>& starts, const yaml::Node* node, int depth,
                   std::vector<provenance::DetailField>& out) {
  // Depths 0 to 6 are listed when the walk starts at 0. A collection found at depth 6 still gets
  // its own preview line, but its children are dropped here.
  if (node == nullptr || depth > kMaxDetailDepth) return;
  switch (node->kind) {
    case yaml::Kind::kSequence: {
      const size_t count = node->content.size();
      // Only the element's own lines: reserving exactly at every level would defeat growth.
      if (depth == 0) out.reserve(std::min(count, static_cast<size_t>(kMaxSeqDetailEntries) + 1));
      for (size_t i = 0; i < count; ++i) {
        const yaml::Node& item = *node->content[i];
        const int64_t at = ByteOf(text, starts, item);
        // With 70 items, indexes 0 to 63 are listed and the 65th item yields the line "… 6 more".
        // That line has index -1 and points at the first item left out.
        if (i == kMaxSeqDetailEntries) {
          out.push_back({"", "… " + std::to_string(count - kMaxSeqDetailEntries) + " more", depth, -1, at, at, {}});
          return;
        }
        out.push_back({"", Preview(item), depth, static_cast<int>(i), at, at, {}});
        if (IsCollection(item)) AppendDetails(text, starts, &item, depth + 1, out);
      }
      return;
    }
    case yaml::Kind::kMapping:
      if (depth == 0) out.reserve(node->content.size() / 2);
      for (size_t i = 0; i + 1 < node->content.size(); i += 2) {
        const yaml::Node& key = *node->content[i];
        const yaml::Node& value = *node->content[i + 1];
        // A mapping line carries two offsets, one for the key and one for the value, whereas a
        // sequence item or scalar repeats a single one. Index -1 marks it as no sequence item.
        out.push_back({std::string(key.value), Preview(value), depth, -1, ByteOf(text, starts, key),
                       ByteOf(text, starts, value), ExpressionScalar(text, starts, key, value)});
        if (IsCollection(value)) AppendDetails(text, starts, &value, depth + 1, out);
      }
      return;
    // Reached only when the caller passes a scalar itself, since the recursion descends into
    // collections alone.
    case yaml::Kind::kScalar: {
      const int64_t at = ByteOf(text, starts, *node);
      out.push_back({"", std::string(node->value), depth, -1, at, at, {}});
      return;
    }
    default:
      return;
  }
}

}  // namespace ot::sourcewalk
