/*
 * Builds a taxonomy definition in two passes over the same node: yaml::Decode fills the maps, then
 * a walk over the mappings collects the key orders, which the sorted std::map fields lose.
 * ReadTaxonomy joins up to two groups of error lines, unknown keys first, then either the
 * decoder's lines or those for non-finite numbers. Only a failed decode returns before `out` is
 * assigned. DecodeTaxonomies reaches ReadTaxonomy through the Record specialization in the header.
 */
#include "core/engine/model/authoring/taxonomy.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {
namespace {

// An integer weight as is, a float truncated toward zero (0 when it does not fit), else 0.
int64_t IntegerWeight(const RawValue& value) {
  if (value.node == nullptr) return 0;
  const yaml::Node& node = yaml::Resolve(*value.node);
  if (node.kind != yaml::Kind::kScalar) return 0;
  if (node.tag == "!!int") return yaml::AsInt64(node).value_or(0);
  if (node.tag == "!!float") {
    double d = yaml::AsDouble(node).value_or(0);
    // The bound is 2^63. The largest int64 is one less and has no exact double, so the test is
    // `>=`: casting 2^63 itself would overflow. 1e30 gives 0.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2233720368547758e18) return 0;
    return static_cast<int64_t>(std::trunc(d));
  }
  return 0;
}

// The value under the first entry of `mapping` keyed `key`, aliases followed; null when none.
const yaml::Node* Entry(const yaml::Node& mapping, std::string_view key) {
  // Keys and values alternate in `content`. Testing `i + 1` keeps the value index in range and,
  // unlike `size() - 1`, does not wrap on an empty mapping.
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    if (yaml::Resolve(*mapping.content[i]).value == key) return &yaml::Resolve(*mapping.content[i + 1]);
  }
  return nullptr;
}

// The keys of a mapping as written.
std::vector<std::string> Keys(const yaml::Node& mapping) {
  std::vector<std::string> keys;
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2)
    keys.emplace_back(yaml::Resolve(*mapping.content[i]).value);
  return keys;
}

// Does not follow an alias itself; callers pass what Entry returned, which is already resolved.
bool IsMapping(const yaml::Node* node) { return node != nullptr && node->kind == yaml::Kind::kMapping; }

// The line of the value written under `key` in `mapping`, or of the mapping itself when the
// value came from a merge.
int LineOf(const yaml::Node& mapping, const std::string& key) {
  if (const yaml::Node* value = Entry(mapping, key)) return value->line;
  return mapping.line;
}

// One line per number of a distribution or of the weights (as decoded, merged entries
// included) that is a float but not finite (.inf, .nan, 1e400): such a number would poison
// the sampling tables built from it.
void CheckFinite(const std::map<std::string, double>& numbers, const yaml::Node* mapping, std::string_view what,
                 std::vector<std::string>& lines) {
  // The map is sorted, so the lines come out in key order, not in written order.
  for (const auto& [key, number] : numbers) {
    if (std::isfinite(number)) continue;
    const int line = mapping != nullptr ? LineOf(*mapping, key) : 0;
    lines.push_back(
        printfmt::Sprintf("line %d: taxonomy %s: the value for %q is %v, not a finite number", line, what, key, number));
  }
}

// The weights written as floats, by value.
std::map<std::string, double> FloatWeights(const std::map<std::string, RawValue>& weights) {
  std::map<std::string, double> floats;
  for (const auto& [key, weight] : weights) {
    if (weight.node == nullptr) continue;
    const yaml::Node& node = yaml::Resolve(*weight.node);
    // An integer weight is always finite, so only floats matter here.
    if (node.kind != yaml::Kind::kScalar || node.tag != "!!float") continue;
    if (const std::optional<double> number = yaml::AsDouble(node)) floats.emplace(key, *number);
  }
  return floats;
}

// Appends each text not seen before.
class OrderBuilder {
 public:
  void Add(const std::string& text) {
    // `second` is true only for a first insertion, so a repeated text keeps its earlier place.
    if (seen_.insert(text).second) order_.push_back(text);
  }
  void AddAll(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) Add(text);
  }
  std::vector<std::string> Take() { return std::move(order_); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> order_;
};

}  // namespace

Status ReadTaxonomy(const yaml::Node& node, TaxonomyDefinition& out) {
  Status keys = yaml::CheckKnownFields(node, kTaxonomyLabel, kTaxonomyKeys);
  TaxonomyFields fields;
  // `def` below is a separate object, so this return leaves the caller's definition untouched.
  if (Status decoded = yaml::Decode(node, fields); !decoded.ok()) return yaml::JoinTypeErrors("", keys, decoded);

  TaxonomyDefinition def;
  def.Dependency = std::move(fields.Dependency);
  def.Type = std::move(fields.Type);
  def.Distribution = std::move(fields.Distribution);
  def.ConditionalDistributions = std::move(fields.ConditionalDistributions);
  def.Lookups = std::move(fields.Lookups);
  def.Options = std::move(fields.Options);
  // Every weight keeps its entry, even one that becomes 0.
  for (const auto& [value, weight] : fields.Weights) def.Weights[value] = IntegerWeight(weight);

  const yaml::Node& mapping = yaml::Resolve(node);
  const yaml::Node* distribution = Entry(mapping, "distribution");
  const yaml::Node* nested = Entry(mapping, "nested_distributions");
  const yaml::Node* lookups = Entry(mapping, "lookups");
  const yaml::Node* weights = Entry(mapping, "weights");

  // The order of the next four blocks is the value order, whatever order the document writes them
  // in. With distribution {warm, hot} and lookups {north: cold, south: warm} the result is warm,
  // hot, cold.
  OrderBuilder values;
  if (IsMapping(distribution)) values.AddAll(Keys(*distribution));
  if (IsMapping(nested)) {
    for (size_t i = 0; i + 1 < nested->content.size(); i += 2) {
      const yaml::Node& parent_dist = yaml::Resolve(*nested->content[i + 1]);
      // A null such as `bush: ~` has no keys to add.
      if (parent_dist.kind != yaml::Kind::kMapping) continue;
      std::vector<std::string> parent_keys = Keys(parent_dist);
      // Must come before the move below, which empties `parent_keys`.
      values.AddAll(parent_keys);
      if (!parent_keys.empty()) {
        def.nested_order_.try_emplace(std::string(yaml::Resolve(*nested->content[i]).value), std::move(parent_keys));
      }
    }
  }
  if (IsMapping(lookups)) {
    // Values sit at the odd positions. Lists, mappings and nulls add nothing, while `d: 7` adds
    // the text "7".
    for (size_t i = 1; i < lookups->content.size(); i += 2) {
      const yaml::Node& value = yaml::Resolve(*lookups->content[i]);
      if (value.kind == yaml::Kind::kScalar && !yaml::IsNull(value)) values.Add(std::string(value.value));
    }
  }
  if (IsMapping(weights)) values.AddAll(Keys(*weights));
  def.value_order_ = values.Take();
  if (IsMapping(nested)) def.cond_key_order_ = Keys(*nested);
  if (IsMapping(lookups)) def.lookup_key_order_ = Keys(*lookups);
  if (IsMapping(distribution)) def.dist_key_order_ = Keys(*distribution);
  if (IsMapping(weights)) def.weights_order_ = Keys(*weights);

  std::vector<std::string> non_finite;
  // When the block is not written directly in the definition, as after a merge, the definition
  // itself supplies the line number.
  CheckFinite(def.Distribution, IsMapping(distribution) ? distribution : &mapping, "distribution", non_finite);
  for (const auto& [parent, dist] : def.ConditionalDistributions) {
    const yaml::Node* parent_dist = IsMapping(nested) ? Entry(*nested, parent) : nullptr;
    CheckFinite(dist, IsMapping(parent_dist) ? parent_dist : &mapping, "nested distribution", non_finite);
  }
  // Checks the raw weights, because IntegerWeight has already turned 1e400 into 0 in
  // `def.Weights`.
  CheckFinite(FloatWeights(fields.Weights), IsMapping(weights) ? weights : &mapping, "weights", non_finite);

  // Assigned before the checks' errors are returned, so a caller can get a filled definition
  // together with a failed status.
  out = std::move(def);
  if (non_finite.empty()) return keys;
  return yaml::JoinTypeErrors("", keys, Status(Fail(yaml::MakeTypeErrors(std::move(non_finite)))));
}

Status DecodeTaxonomies(const yaml::Node& node, std::map<std::string, TaxonomyDefinition>& out) {
  return yaml::Decode(node, out);
}

}  // namespace ot::authoring
