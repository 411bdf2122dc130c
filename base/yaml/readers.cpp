/*
 * Supports custom readers with a check for unknown keys, a way to merge type errors and a lookup
 * of key order. The first two collect text lines and return one TypeErrors at the end, or success
 * when no line was collected, so a user sees every such problem at once.
 */
#include "base/yaml/readers.h"

#include <algorithm>

namespace ot::yaml {
namespace {

// The length of a leading "line <digits>: ", or 0 when the text does not start with one.
size_t LinePrefixLength(std::string_view line) {
  constexpr std::string_view kLine = "line ";
  if (!line.starts_with(kLine)) return 0;
  size_t i = kLine.size();
  size_t digits_start = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits_start || line.substr(i, 2) != ": ") return 0;
  return i + 2;
}

}  // namespace

// Aliases are not followed: an alias node is no mapping, so it passes.
Status CheckKnownFields(const Node& node, std::string_view label, std::span<const std::string_view> accepted) {
  if (node.kind != Kind::kMapping) return {};
  std::vector<std::string> lines;
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    const Node& key = *node.content[i];
    if (internal::IsMergeKey(key)) continue;
    if (std::find(accepted.begin(), accepted.end(), key.value) != accepted.end()) continue;
    lines.push_back(printfmt::Sprintf("line %d: %s: unknown field %q", key.line, label, key.value));
  }
  if (lines.empty()) return {};
  return std::unexpected(MakeTypeErrors(std::move(lines)));
}

Status JoinTypeErrors(std::string_view label, std::span<const Status> results) {
  std::vector<std::string> lines;
  for (const Status& result : results) {
    if (result.ok()) continue;
    const TypeErrors* type_errors = AsTypeErrors(result.error());
    // Another kind of error has no lines to merge, so it wins over those gathered.
    if (type_errors == nullptr) return result;
    for (const std::string& line : type_errors->lines) {
      if (label.empty()) {
        lines.push_back(line);
        continue;
      }
      size_t prefix = LinePrefixLength(line);
      lines.push_back(line.substr(0, prefix) + std::string(label) + ": " + line.substr(prefix));
    }
  }
  if (lines.empty()) return {};
  return std::unexpected(MakeTypeErrors(std::move(lines)));
}

std::vector<std::string> MappingKeyOrder(const Node& block, std::string_view key) {
  const Node& mapping = Resolve(block);
  if (mapping.kind != Kind::kMapping) return {};
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    if (Resolve(*mapping.content[i]).value != key) continue;
    const Node& value = Resolve(*mapping.content[i + 1]);
    std::vector<std::string> keys;
    // The first matching key decides, even when a later duplicate holds a mapping.
    if (value.kind != Kind::kMapping) return keys;
    for (size_t j = 0; j + 1 < value.content.size(); j += 2) keys.emplace_back(Resolve(*value.content[j]).value);
    return keys;
  }
  return {};
}

}  // namespace ot::yaml
