// Taxonomies: named value sets with their sampling tables.
//
//   TaxonomyDefinition t{.Name = "colour", .Distribution = {{"red", 0.5}, {"blue", 0.5}},
//                        .Values = {"red", "green", "blue"}};
//   t.BuildSamplingTables();                        // DistTable: keys {0, 2}, sums {0.5, 1.0}
//   ValueIdx v = t.DistTable.Pick(random::Float64(rng));
//
// The compile fills a definition and builds its tables once; afterwards the definition is
// read-only and may be sampled from any number of tasks at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/distribution.h"
#include "core/engine/model/index.h"
#include "core/engine/model/plain_value.h"

namespace ot::model {

struct Config;
struct Field;

// The cumulative table of a float distribution: Cum[i] is the sum of the weights of Keys[0..i].
struct DistTable {
  std::vector<ValueIdx> Keys{};
  std::vector<double> Cum{};

  // The key of the first entry whose running sum is strictly above r; the last key when none
  // is. The table must not be empty (an empty table gives -1). No allocation.
  ValueIdx Pick(double r) const;
};

// The cumulative table of integer weights; keys of weight 0 are kept with an unchanged sum.
struct WeightsTable {
  std::vector<ValueIdx> Keys{};
  std::vector<int64_t> Cum{};

  // As DistTable::Pick on the integer sums.
  ValueIdx Pick(int64_t r) const;
  // The last running sum; 0 for an empty table.
  int64_t Total() const;
};

// One compiled taxonomy. Serialised keys are noted beside the members; members without a key
// are never written by key, and empty members are left out.
struct TaxonomyDefinition {
  std::string Name{};
  std::string Dependency{};                                            // dependency; "" for none
  std::string Type{};                                                  // type: the authored word
  CategoricalDistribution Distribution{};                              // distribution (normalised)
  model::ConditionalDistributions ConditionalDistributions{};          // nested_distributions (normalised)
  CategoricalDistribution AuthoredDistribution{};                      // Distribution as written
  model::ConditionalDistributions AuthoredConditionalDistributions{};  // as written
  std::map<std::string, int64_t> Weights{};                            // weights
  std::map<std::string, PlainValue> Lookups{};                         // lookups: parent value to value
  std::vector<std::string> Options{};                                  // options: drawn with equal chance
  TaxonomyIdx Idx = -1;
  std::vector<std::string> Values{};  // by ValueIdx
  std::map<std::string, ValueIdx> ValueIndex{};
  std::vector<std::string> ValueOrder{};                               // value keys in authored order
  std::vector<std::string> CondKeyOrder{};                             // parents of the nested distributions
  std::vector<std::string> LookupKeyOrder{};                           // lookup keys
  std::vector<std::string> DistributionKeyOrder{};                     // distribution keys
  std::vector<std::string> WeightsKeyOrder{};                          // weights keys
  std::map<std::string, std::vector<std::string>> NestedValueOrder{};  // per parent, its keys
  model::DistTable DistTable{};
  std::map<std::string, model::DistTable> ConditionalTable{};  // by parent value
  model::WeightsTable WeightsTable{};

  // Builds DistTable, ConditionalTable (parents in byte-wise order) and WeightsTable from
  // Values and the weights. Fails with the join, one line each, of
  //   taxonomy "<name>" distribution: <cause>
  //   taxonomy "<name>" nested distribution "<parent>": <cause>   (that parent gets no table)
  //   taxonomy "<name>" weights: <cause>
  // where the cause names the weighted keys missing from Values; a failed table is empty.
  Status BuildSamplingTables();
};

// The table of `dist` over `values`: keys in value order, weights of 0 or less skipped.
Result<model::DistTable> BuildDistTable(const std::vector<std::string>& values, const CategoricalDistribution& dist);
// The table of `weights` over `values`: keys in value order, every key kept.
Result<model::WeightsTable> BuildWeightsTable(const std::vector<std::string>& values,
                                              const std::map<std::string, int64_t>& weights);

// The text of value `idx` of the field's taxonomy; "" when the field names no taxonomy, the
// taxonomy is unknown or idx is outside its Values.
std::string ResolveTaxonomyValue(const Config& cfg, const Field& field, ValueIdx idx);

}  // namespace ot::model
