/*
 * Picks out the mapping values that hold expressions and traces each decoded value back to the
 * text bytes it was written with. The node's line and column become a byte offset, node properties
 * are skipped from there, and a ScalarMapper replays the text by the rules of the value's style. A
 * source is returned only when that replay has reproduced the whole decoded value.
 */
#include "core/engine/compile/sourcewalk/expression_scalar.h"

#include <algorithm>
#include <array>

#include "core/engine/compile/sourcewalk/line_col.h"
#include "core/engine/compile/sourcewalk/scalar_mapper.h"

namespace ot::sourcewalk {
namespace {

constexpr std::array<std::string_view, 7> kExpressionKeys = {"at", "to", "add", "set", "expr", "where", "direction"};

constexpr unsigned kQuotedOrBlock = yaml::kDoubleQuoted | yaml::kSingleQuoted | yaml::kLiteral | yaml::kFolded;

// Skips the node properties (anchor, tag) in front of a scalar's content, and the blanks,
// line breaks and comments after them.
size_t ContentStart(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == '&' || text[at] == '!')) {
    while (at < text.size() && !IsYamlSpace(text[at])) ++at;
    while (at < text.size()) {
      if (IsYamlSpace(text[at])) {
        ++at;
      } else if (text[at] == '#') {
        while (at < text.size() && text[at] != '\n') ++at;
      } else {
        break;
      }
    }
  }
  return at;
}

}  // namespace

std::optional<provenance::ScalarSource> ExpressionScalar(std::string_view text, const std::vector<size_t>& line_starts,
                                                         const yaml::Node& key, const yaml::Node& value) {
  if (std::find(kExpressionKeys.begin(), kExpressionKeys.end(), key.value) == kExpressionKeys.end()) {
    return std::nullopt;
  }
  if (value.kind != yaml::Kind::kScalar) return std::nullopt;
  const bool plain = (value.style & kQuotedOrBlock) == 0;
  // With no content to stop at, ContentStart would run past the line break: for `expr: &a`
  // followed by `next: 1` it would land on `next`.
  if (value.value.empty() && plain && (!value.anchor().empty() || (value.style & yaml::kTagged) != 0)) {
    return std::nullopt;
  }
  const size_t start = ContentStart(text, LineColToByte(text, line_starts, value.line, value.column));
  ScalarMapper mapper(text, value.value);
  std::optional<size_t> to;
  if (value.style & yaml::kSingleQuoted) {
    to = mapper.Quoted(start, '\'');
  } else if (value.style & yaml::kDoubleQuoted) {
    to = mapper.Quoted(start, '"');
  } else if (value.style & (yaml::kLiteral | yaml::kFolded)) {
    // Columns count from 1, so a key at column 3 sits at indentation 2.
    const size_t base = key.column > 1 ? static_cast<size_t>(key.column - 1) : 0;
    to = mapper.Block(start, base, (value.style & yaml::kFolded) != 0);
  } else {
    to = mapper.Plain(start);
  }
  // Plain also answers an offset when the text ends early, so Matched has to be asked separately.
  if (!to || !mapper.Matched()) return std::nullopt;
  return mapper.Finish(*to);
}

}  // namespace ot::sourcewalk
