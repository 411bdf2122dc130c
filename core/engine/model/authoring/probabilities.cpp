/*
 * Converts a probability matrix between its YAML forms and rows of doubles. Reading chooses a path
 * by the node: a sequence decodes directly into rows, null gives an empty matrix, and a mapping
 * goes through ReadKeyed, which parses the ages, gathers the problems of all entries and sorts
 * only when needed. Decoded rows are built aside and reach `out` only on success. Writing picks
 * the list or the mapping form again and tags each weight by the look of its text.
 */
#include "core/engine/model/authoring/probabilities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/yaml/decode.h"
#include "base/yaml/emit.h"
#include "base/yaml/readers.h"

namespace ot::authoring {
namespace {

using Row = std::vector<double>;

// The result is a view into `text` and lives no longer than its characters. Text of blanks alone
// gives an empty view, which ParseAgeKey rejects.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A base-10 signed 64-bit integer with an optional sign, blanks around it ignored.
std::optional<int64_t> ParseAgeKey(std::string_view text) {
  text = TrimSpace(text);
  // std::from_chars takes a minus sign but no plus, so one plus is dropped here: "+2" reads as 2.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // std::from_chars stops at the first character it cannot use, so the end must be checked too:
  // "1_0" would otherwise pass as 1. A value beyond 64 bits arrives as an error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Puts the rows of a keyed matrix in ascending age order; rows of one age keep their order.
void SortByAge(RawProbabilityMatrix& matrix) {
  // Sorts indexes, so that one permutation serves both lists: ages {5, 0, 5} give the order {1, 0,
  // 2}. Needs a row for each age key.
  std::vector<size_t> order(matrix.AgeKeys.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return matrix.AgeKeys[a] < matrix.AgeKeys[b]; });
  std::vector<int64_t> keys;
  std::vector<Row> rows;
  keys.reserve(order.size());
  rows.reserve(order.size());
  for (size_t i : order) {
    keys.push_back(matrix.AgeKeys[i]);
    // Each index occurs once in `order`, so no row is moved from twice.
    rows.push_back(std::move(matrix.Rows[i]));
  }
  matrix.AgeKeys = std::move(keys);
  matrix.Rows = std::move(rows);
}

Status ReadKeyed(const yaml::Node& node, RawProbabilityMatrix& out) {
  // The rows go straight into their lists; authors mostly write the ages in order, so only
  // another order is sorted afterwards.
  RawProbabilityMatrix matrix;
  // Set before the loop, since an empty mapping has no entry that could set it.
  matrix.Keyed = true;
  matrix.AgeKeys.reserve(node.content.size() / 2);
  matrix.Rows.reserve(node.content.size() / 2);
  std::vector<Status> problems;
  // Keys and values alternate in `content`, hence the step of two.
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    const yaml::Node& key = yaml::Resolve(*node.content[i]);
    std::optional<int64_t> age = ParseAgeKey(key.value);
    if (!age) {
      problems.push_back(
          std::unexpected(yaml::TypeError(key, "probabilities: age key %q is not an integer", key.value)));
      continue;
    }
    Row row;
    if (Status r = yaml::Decode(*node.content[i + 1], row); !r.ok()) {
      problems.push_back(yaml::JoinTypeErrors(printfmt::Sprintf("probabilities: row for age key %d", *age), r));
      continue;
    }
    // Key and row are added together, after both have been read, so that index i means the same
    // entry in both lists.
    matrix.AgeKeys.push_back(*age);
    matrix.Rows.push_back(std::move(row));
  }
  if (!problems.empty()) return yaml::JoinTypeErrors("", std::span<const Status>(problems));
  // Equal neighbours count as sorted, so repeated ages alone do not cause a sort.
  if (!std::is_sorted(matrix.AgeKeys.begin(), matrix.AgeKeys.end())) SortByAge(matrix);
  out = std::move(matrix);
  return {};
}

// A weight as a plain scalar in its shortest form.
yaml::Node& WeightNode(yaml::Document& doc, double weight) {
  if (std::isnan(weight)) return yaml::NewScalar(doc, ".nan", "!!float");
  if (std::isinf(weight)) return yaml::NewScalar(doc, weight > 0 ? ".inf" : "-.inf", "!!float");
  std::string text = printfmt::Sprintf("%g", weight);
  // Digits and a minus sign alone mean an integer: 1.0 is written as 1 and tagged !!int, while the
  // point in 0.5 or an exponent letter makes it !!float.
  bool integral = text.find_first_not_of("-0123456789") == std::string::npos;
  return yaml::NewScalar(doc, text, integral ? "!!int" : "!!float");
}

yaml::Node& RowNode(yaml::Document& doc, const Row& row) {
  yaml::Node& list = yaml::NewSequence(doc);
  list.style |= yaml::kFlow;
  for (double weight : row) yaml::Append(doc, list, WeightNode(doc, weight));
  return list;
}

}  // namespace

Status ReadProbabilityMatrix(const yaml::Node& node, RawProbabilityMatrix& out) {
  if (node.kind == yaml::Kind::kSequence) {
    std::vector<Row> rows;
    OT_RETURN_IF_ERROR(yaml::Decode(node, rows));
    out = RawProbabilityMatrix{std::move(rows), {}};
    return {};
  }
  // Must come before the error below, which would otherwise reject a key written without a value.
  if (yaml::IsNull(node)) {
    out = RawProbabilityMatrix{};
    return {};
  }
  if (node.kind == yaml::Kind::kMapping) return ReadKeyed(node, out);
  return std::unexpected(
      yaml::TypeError(node, "probabilities: expected a sequence of rows or a mapping of {age: row}, got a %s node",
                      yaml::KindName(node.kind)));
}

yaml::Node& RawProbabilityMatrix::MarshalYAML(yaml::Document& doc) const {
  // Either sign of the keyed form is enough: a matrix with ages but without the flag is written as
  // a mapping, and so is an empty one with the flag.
  if (!Keyed && AgeKeys.empty()) {
    yaml::Node& list = yaml::NewSequence(doc);
    for (const Row& row : Rows) yaml::Append(doc, list, RowNode(doc, row));
    return list;
  }
  yaml::Node& mapping = yaml::NewMapping(doc);
  for (size_t i = 0; i < AgeKeys.size() && i < Rows.size(); ++i) {
    yaml::Append(doc, mapping, yaml::NewScalar(doc, printfmt::Sprintf("%d", AgeKeys[i]), "!!int"), RowNode(doc, Rows[i]));
  }
  return mapping;
}

}  // namespace ot::authoring
