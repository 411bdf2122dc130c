/*
 * Turns weights into running sums and samples them by binary search. The two builders walk the
 * weighted values in value order and store each value's index beside the sum so far; Pick then
 * maps a draw to an index, and ResolveTaxonomyValue maps an index back to text.
 * BuildSamplingTables runs the builders for one taxonomy and gathers their errors instead of
 * stopping at the first.
 */
#include "core/engine/model/taxonomy.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/model/config.h"
#include "core/engine/model/field.h"
#include "core/engine/model/key_order.h"

namespace ot::model {
namespace {

// `cum` must not be empty, or size() - 1 would wrap around; both Pick methods check that first.
template <class Cum>
size_t pickIndex(const std::vector<Cum>& cum, Cum r) {
  // The sums never decrease, so the first sum above r is the upper bound of r.
  auto it = std::upper_bound(cum.begin(), cum.end(), r);
  // A draw at or above the last sum lands here, for instance when rounding leaves a float total
  // slightly below 1.
  if (it == cum.end()) return cum.size() - 1;
  return static_cast<size_t>(it - cum.begin());
}

}  // namespace

ValueIdx DistTable::Pick(double r) const {
  if (Keys.empty()) return -1;
  return Keys[pickIndex(Cum, r)];
}

// Draws are meant to run from 0 to Total() - 1. With weights 2, 0 and 3 the sums are 2, 2 and 5: 0
// and 1 give the first key, 2 to 4 the third, and the second is never reached.
ValueIdx WeightsTable::Pick(int64_t r) const {
  if (Keys.empty()) return -1;
  return Keys[pickIndex(Cum, r)];
}

int64_t WeightsTable::Total() const { return Cum.empty() ? 0 : Cum.back(); }

Result<model::DistTable> BuildDistTable(const std::vector<std::string>& values, const CategoricalDistribution& dist) {
  OT_ASSIGN_OR_RETURN(auto positions, keysInOrder(values, dist));
  model::DistTable table;
  double sum = 0;
  for (size_t pos : positions) {
    const double w = dist.find(values[pos])->second;
    // Written as a negation so that a NaN weight is skipped too; `w <= 0` would let it through and
    // turn every later sum into NaN.
    if (!(w > 0)) continue;
    sum += w;
    table.Keys.push_back(static_cast<ValueIdx>(pos));
    table.Cum.push_back(sum);
  }
  return table;
}

Result<model::WeightsTable> BuildWeightsTable(const std::vector<std::string>& values,
                                              const std::map<std::string, int64_t>& weights) {
  OT_ASSIGN_OR_RETURN(auto positions, keysInOrder(values, weights));
  model::WeightsTable table;
  int64_t sum = 0;
  for (size_t pos : positions) {
    sum += weights.find(values[pos])->second;
    table.Keys.push_back(static_cast<ValueIdx>(pos));
    table.Cum.push_back(sum);
  }
  return table;
}

Status TaxonomyDefinition::BuildSamplingTables() {
  ErrorList errs;

  auto dist = BuildDistTable(Values, Distribution);
  DistTable = dist ? std::move(*dist) : model::DistTable{};
  if (!dist) errs.Add(printfmt::Errorf("taxonomy %q distribution: %w", Name, dist.error()));

  // Emptied first because emplace keeps an existing entry, so a second build would otherwise hold
  // on to old tables.
  ConditionalTable.clear();
  for (const auto& [parent, weights] : ConditionalDistributions) {  // byte-wise ascending
    auto table = BuildDistTable(Values, weights);
    if (!table) {
      errs.Add(printfmt::Errorf("taxonomy %q nested distribution %q: %w", Name, parent, table.error()));
      continue;
    }
    ConditionalTable.emplace(parent, std::move(*table));
  }

  auto ints = BuildWeightsTable(Values, Weights);
  WeightsTable = ints ? std::move(*ints) : model::WeightsTable{};
  if (!ints) errs.Add(printfmt::Errorf("taxonomy %q weights: %w", Name, ints.error()));

  return errs.Join();
}

std::string ResolveTaxonomyValue(const Config& cfg, const Field& field, ValueIdx idx) {
  if (field.TaxonomyName.empty()) return "";
  auto it = cfg.Taxonomy.find(field.TaxonomyName);
  if (it == cfg.Taxonomy.end()) return "";
  const auto& values = it->second.Values;
  // The -1 that Pick gives for an empty table ends here as empty text.
  if (idx < 0 || static_cast<size_t>(idx) >= values.size()) return "";
  return values[static_cast<size_t>(idx)];
}

}  // namespace ot::model
