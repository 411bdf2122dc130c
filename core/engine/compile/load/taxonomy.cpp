/*
 * Compiles authored taxonomy definitions and checks them in separate passes. LowerTaxonomy copies
 * the data across; FinalizeTaxonomy then fixes the index order and, for each definition, registers
 * values, normalises weights and builds sampling tables. That sequence matters, because the checks
 * and the normalising read the registered values. The completeness check and the drawing order
 * only read the resulting map. Findings are mostly collected instead of ending a pass, so one run
 * can report problems from several taxonomies.
 */
#include "core/engine/compile/load/taxonomy.h"

#include <set>
#include <string_view>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/load_issues.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/config.h"
#include "core/engine/model/distribution.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::load {
namespace {

using provenance::ConfigPath;

// The weights of `dist` in the order of `values`. Every key is among the values once they are
// registered, so no weight is left out.
std::vector<double> WeightsInValueOrder(const model::CategoricalDistribution& dist,
                                        const std::vector<std::string>& values) {
  std::vector<double> weights;
  weights.reserve(dist.size());
  for (const std::string& value : values) {
    // Values the row does not mention are skipped, so a position in the result counts the row's
    // own entries: values [a, b, c] with the row {a: 1, c: 2} give [1, 2].
    if (auto it = dist.find(value); it != dist.end()) weights.push_back(it->second);
  }
  return weights;
}

// C0301 when a weight of the row is negative; otherwise the C0302/C0303 infos. Returns whether
// the row may be normalised.
bool CheckRow(const model::CategoricalDistribution& dist, const std::vector<std::string>& values,
              const ConfigPath& path, const std::string& context, issue::Warnings& warnings,
              std::vector<Error>& errors) {
  const std::vector<double> weights = WeightsInValueOrder(dist, values);
  if (Status ok = model::CheckNonNegative(weights, context); !ok.ok()) {
    errors.push_back(issue::Violation{ruleNegativeProbability, path, {ok.error().message()}}.AsError());
    // Leaving here means a negative row gets its error but no info about its sum.
    return false;
  }
  CheckDistribution(warnings, weights, path, context);
  return true;
}

// Dependency and Type do not count as a strategy: a definition holding only `type: categorical`
// has nothing to draw from.
bool HasNoStrategy(const model::TaxonomyDefinition& def) {
  return def.Distribution.empty() && def.ConditionalDistributions.empty() && def.Lookups.empty() &&
         def.Weights.empty() && def.Options.empty();
}

// K1103/K1105 for each parent value missing from `table`, then K1104/K1106 for each key of
// `table` (authored order first) that is no parent value.
template <class V>
void CheckCoverage(const std::string& name, const std::string& parent_name, const model::TaxonomyDefinition& parent,
                   const std::map<std::string, V>& table, const std::vector<std::string>& key_order,
                   const issue::Rule& missing_rule, const issue::Rule& stray_rule, ErrorList& errors) {
  const ConfigPath path = ConfigPath::Taxonomy(name);
  // Gaps come out in the parent's value order and before any stray key. With parent values north,
  // south, east and table keys west, north, the findings are south, east, then west.
  for (const std::string& value : parent.Values) {
    if (!table.contains(value)) errors.Add(issue::Violation{missing_rule, path, {name, value, parent_name}}.AsError());
  }
  // The views borrow the strings of parent.Values, which must stay unchanged while the set is in
  // use.
  const std::set<std::string_view> parent_values(parent.Values.begin(), parent.Values.end());
  for (const std::string& key : DeclaredOrder(key_order, SortedKeys(table))) {
    if (!parent_values.contains(key))
      errors.Add(issue::Violation{stray_rule, path, {name, key, parent_name}}.AsError());
  }
}

}  // namespace

std::map<std::string, model::TaxonomyDefinition> LowerTaxonomy(
    const std::map<std::string, authoring::TaxonomyDefinition>& authored) {
  std::map<std::string, model::TaxonomyDefinition> lowered;
  for (const auto& [name, raw] : authored) {
    model::TaxonomyDefinition def;
    def.Dependency = raw.Dependency;
    def.Type = raw.Type;
    def.Distribution = raw.Distribution;
    def.ConditionalDistributions = raw.ConditionalDistributions;
    def.Weights = raw.Weights;
    // Lookup values are the one part that changes form here; the other members are assigned as
    // they are.
    for (const auto& [key, value] : raw.Lookups) def.Lookups.emplace(key, JSONToPlain(RawToJSON(value)));
    def.Options = raw.Options;
    // std::map sorts its keys, so the authored order survives only in these recorded lists. Value
    // indices and the order of findings are derived from them later.
    def.ValueOrder = raw.ValueOrder();
    def.CondKeyOrder = raw.ConditionalKeyOrder();
    def.LookupKeyOrder = raw.LookupKeyOrder();
    def.DistributionKeyOrder = raw.DistributionKeyOrder();
    def.WeightsKeyOrder = raw.WeightsKeyOrder();
    def.NestedValueOrder = raw.NestedValueOrder();
    lowered.emplace(name, std::move(def));
  }
  return lowered;
}

Status FinalizeTaxonomy(model::Config& cfg, std::span<const std::string> declared, issue::Warnings& warnings) {
  // Declared names without a definition and repeats drop out: declared size, ghost, region, size
  // over the taxonomies colour, region, size gives size, region, colour.
  cfg.TaxonomyNames = DeclaredOrder(declared, SortedKeys(cfg.Taxonomy));
  // Cleared so that no index from an earlier run outlives the new order.
  cfg.TaxonomyIdxByName.clear();
  ErrorList errors;
  for (size_t i = 0; i < cfg.TaxonomyNames.size(); ++i) {
    const std::string& name = cfg.TaxonomyNames[i];
    model::TaxonomyDefinition& def = cfg.Taxonomy.at(name);
    // The name has to be set before the steps below, which build their labels, paths and messages
    // from def.Name.
    def.Name = name;
    def.Idx = static_cast<model::TaxonomyIdx>(i);
    cfg.TaxonomyIdxByName[name] = def.Idx;
    RegisterTaxonomyValues(def);
    for (Error& err : NormalizeTaxonomy(def, warnings)) errors.Add(std::move(err));
    // Runs even when normalising reported errors, so the errors of both steps are returned for the
    // same taxonomy.
    if (Status built = def.BuildSamplingTables(); !built.ok()) errors.Add(built.error());
  }
  return errors.Join();
}

// Values already registered keep their index, so a second call on an unchanged definition adds
// nothing.
void RegisterTaxonomyValues(model::TaxonomyDefinition& def) {
  auto add = [&def](const std::string& value) {
    if (def.ValueIndex.contains(value)) return;
    // The size before the push is the new value's position, so this line must come before
    // push_back. It keeps Values[ValueIndex[v]] == v.
    def.ValueIndex.emplace(value, static_cast<model::ValueIdx>(def.Values.size()));
    def.Values.push_back(value);
  };
  for (const std::string& value : def.ValueOrder) add(value);
  for (const std::string& value : def.Options) add(value);
  // Keys missing from the recorded order (a definition not read from a document) come last,
  // in ascending order, so the value indices never depend on anything but the keys.
  std::set<std::string> rest;
  // One set merges the keys of all three sources before any is added, so the ascending order runs
  // across them and not within each.
  for (const auto& [value, weight] : def.Distribution) rest.insert(value);
  // `parent` is left out on purpose: it is a value of the taxonomy depended on.
  for (const auto& [parent, dist] : def.ConditionalDistributions) {
    for (const auto& [value, weight] : dist) rest.insert(value);
  }
  for (const auto& [value, weight] : def.Weights) rest.insert(value);
  for (const std::string& value : rest) add(value);
}

Status CheckDrawWeights(const model::TaxonomyDefinition& def) {
  if (!def.Dependency.empty()) return {};
  for (const std::string& value : def.Values) {
    auto it = def.Weights.find(value);
    // A value without a weight is passed over. The first negative one ends the search, so {a: 2,
    // b: -1, c: -3} reports b only.
    if (it != def.Weights.end() && it->second < 0) {
      return printfmt::Errorf("taxonomy %q weights: weight for %q is negative (%d); weights must be >= 0", def.Name, value,
                           it->second);
    }
  }
  return {};
}

std::vector<Error> NormalizeTaxonomy(model::TaxonomyDefinition& def, issue::Warnings& warnings) {
  const ConfigPath path = ConfigPath::Taxonomy(def.Name);
  std::vector<Error> errors;
  if (Status weights = CheckDrawWeights(def); !weights.ok()) {
    errors.push_back(issue::Violation{ruleNegativeProbability, path, {weights.error().message()}}.AsError());
  }

  if (!def.Distribution.empty()) {
    const std::string context = printfmt::Sprintf("taxonomy %q distribution", def.Name);
    CheckRow(def.Distribution, def.Values, path, context, warnings, errors);
    // A negative row has already failed the compile; it is normalised all the same so the
    // definition keeps one shape whatever was found.
    def.AuthoredDistribution = model::Clone(def.Distribution);
    const std::string label = printfmt::Sprintf("taxonomy.%s.distribution", def.Name);
    // Normalising overwrites the row, so the authored copy has to be taken before this call.
    if (Status ok = model::Normalize(def.Distribution, label, def.Values); !ok.ok()) errors.push_back(ok.error());
  }

  // Copies every row before the loop rewrites any of them, including rows the loop then skips.
  def.AuthoredConditionalDistributions = model::Clone(def.ConditionalDistributions);
  for (const std::string& parent : DeclaredOrder(def.CondKeyOrder, SortedKeys(def.ConditionalDistributions))) {
    // A reference into the map, so normalising below changes the definition itself.
    model::CategoricalDistribution& dist = def.ConditionalDistributions.at(parent);
    const std::string context = printfmt::Sprintf("taxonomy %q conditional distribution %q", def.Name, parent);
    if (!CheckRow(dist, def.Values, path, context, warnings, errors)) continue;
    const std::string label = printfmt::Sprintf("taxonomy.%s.nested_distributions.%s", def.Name, parent);
    if (Status ok = model::Normalize(dist, label, def.Values); !ok.ok()) errors.push_back(ok.error());
  }
  return errors;
}

Status ValidateTaxonomyCompleteness(const std::map<std::string, model::TaxonomyDefinition>& taxonomies) {
  ErrorList errors;
  for (const auto& [name, def] : taxonomies) {
    const ConfigPath path = ConfigPath::Taxonomy(name);
    // No early exit here: a taxonomy without a strategy can also have an unknown dependency, and
    // both are reported.
    if (HasNoStrategy(def)) errors.Add(issue::Violation{ruleTaxonomyNoStrategy, path, {name}}.AsError());
    if (def.Dependency.empty()) continue;
    auto parent = taxonomies.find(def.Dependency);
    if (parent == taxonomies.end()) {
      errors.Add(issue::Violation{ruleTaxonomyUnknownDependency, path, {name, def.Dependency}}.AsError());
      // Without the parent there are no values to compare the tables with.
      continue;
    }
    // An empty table means the strategy is not used, so it raises no gaps. When nested
    // distributions and lookups are both given, each has to cover the parent's values by itself.
    if (!def.ConditionalDistributions.empty()) {
      CheckCoverage(name, def.Dependency, parent->second, def.ConditionalDistributions, def.CondKeyOrder,
                    ruleTaxonomyMissingConditional, ruleTaxonomyStrayConditional, errors);
    }
    if (!def.Lookups.empty()) {
      CheckCoverage(name, def.Dependency, parent->second, def.Lookups, def.LookupKeyOrder, ruleTaxonomyMissingLookup,
                    ruleTaxonomyStrayLookup, errors);
    }
  }
  return errors.Join();
}

std::pair<std::vector<std::string>, std::optional<Error>> TaxonomyOrder(
    const std::map<std::string, model::TaxonomyDefinition>& taxonomies) {
  std::vector<std::string> order;
  std::vector<std::string> pending;  // dependents, ascending
  for (const auto& [name, def] : taxonomies) {
    // An unknown dependency counts as a root, so it cannot be mistaken for a cycle;
    // ValidateTaxonomyCompleteness reports it.
    const bool root = def.Dependency.empty() || !taxonomies.contains(def.Dependency);
    (root ? order : pending).push_back(name);
  }
  std::set<std::string, std::less<>> placed(order.begin(), order.end());
  while (!pending.empty()) {
    std::vector<std::string> waiting;
    for (std::string& name : pending) {
      if (placed.contains(taxonomies.at(name).Dependency)) {
        // Must precede the move below, which empties `name`. Because `placed` grows during the
        // sweep, a later name can follow its parent at once: a, b after a, c after b takes a
        // single sweep.
        placed.insert(name);
        order.push_back(std::move(name));
      } else {
        waiting.push_back(std::move(name));
      }
    }
    // The strings in `pending` have been moved from by now; only its size is still meaningful.
    // Equal sizes mean nothing was placed, and otherwise the list shrinks, so the loop ends. The
    // names listed include those that merely hang below a cycle: with A and B in a loop and C
    // depending on A, all three appear.
    if (waiting.size() == pending.size()) {
      std::string names;
      for (const std::string& name : waiting) names += (names.empty() ? "" : ", ") + name;
      return {{}, issue::Violation{ruleTaxonomyCycle, ConfigPath::Taxonomy(waiting.front()), {names}}.AsError()};
    }
    pending = std::move(waiting);
  }
  return {std::move(order), std::nullopt};
}

}  // namespace ot::load
