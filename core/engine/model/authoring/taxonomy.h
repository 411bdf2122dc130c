// One entry of the scenario's `taxonomy` block: a named categorical domain and how its values
// are drawn.
//
//   taxonomy:
//     climate:
//       dependency: region
//       lookups: {north: cold, south: warm}
//       distribution: {warm: 0.7, hot: 0.3}
//       weights: {warm: 3, hot: 2.9, cold: x}
//
// decodes into Dependency "region", Lookups {north: cold, south: warm} (as RawValue nodes), Distribution
// {warm: 0.7, hot: 0.3}, Weights {cold: 0, hot: 2, warm: 3} (an integer as is, a float truncated
// toward zero, anything else 0) and the value order warm, hot, cold.
//
// The reader checks the keys first (an unknown key reads `line 7: taxonomy: unknown field
// "colour"` and the definition still decodes), then decodes the node; a value of the wrong
// shape adds the decoder's lines after the key lines and leaves the definition as it was.
// The Lookups values point into the yaml::Document that was decoded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"

namespace ot::authoring {

struct TaxonomyDefinition {
  std::string Dependency;                                                         // dependency
  std::string Type;                                                               // type
  std::map<std::string, double> Distribution;                                     // distribution
  std::map<std::string, std::map<std::string, double>> ConditionalDistributions;  // nested_distributions
  std::map<std::string, int64_t> Weights;                                         // weights
  std::map<std::string, RawValue> Lookups;                                        // lookups: parent value -> any
  std::vector<std::string> Options;                                               // options

  // The values in authored order: the keys of `distribution`, the keys of each nested
  // distribution, the scalar texts of the `lookups` values, the keys of `weights`, each text
  // at its first place. `options` are not part of it.
  const std::vector<std::string>& ValueOrder() const { return value_order_; }
  // The keys of `nested_distributions` as written.
  const std::vector<std::string>& ConditionalKeyOrder() const { return cond_key_order_; }
  // The keys of `lookups` as written.
  const std::vector<std::string>& LookupKeyOrder() const { return lookup_key_order_; }
  // The keys of `distribution` as written.
  const std::vector<std::string>& DistributionKeyOrder() const { return dist_key_order_; }
  // The keys of `weights` as written.
  const std::vector<std::string>& WeightsKeyOrder() const { return weights_order_; }
  // Per parent value whose nested distribution is a non-empty mapping, its keys as written.
  const std::map<std::string, std::vector<std::string>>& NestedValueOrder() const { return nested_order_; }

  bool operator==(const TaxonomyDefinition&) const = default;

 private:
  friend Status ReadTaxonomy(const yaml::Node& node, TaxonomyDefinition& out);

  std::vector<std::string> value_order_;
  std::vector<std::string> cond_key_order_;
  std::vector<std::string> lookup_key_order_;
  std::vector<std::string> dist_key_order_;
  std::vector<std::string> weights_order_;
  std::map<std::string, std::vector<std::string>> nested_order_;
};

// Reads one taxonomy definition (a mapping) into `out`. Returns the key check's TypeErrors when
// only keys were wrong (`out` is filled); the key lines and the decoder's lines joined when a
// value did not decode (`out` untouched); another error only when the decode was aborted.
Status ReadTaxonomy(const yaml::Node& node, TaxonomyDefinition& out);

// Decodes a `taxonomy` block (taxonomy name -> definition) into `out`, adding to what it holds.
// Errors as yaml::Decode gives them: one TypeErrors error with every line, in document order.
Status DecodeTaxonomies(const yaml::Node& node, std::map<std::string, TaxonomyDefinition>& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::TaxonomyDefinition> {
  static constexpr std::string_view kName = "authoring.TaxonomyDefinition";
  static Status Read(const Node& node, ot::authoring::TaxonomyDefinition& out) {
    return ot::authoring::ReadTaxonomy(node, out);
  }
};

namespace ot::authoring {
// (The scenario schema derives this block's members from the list below.)
// The definition as decoded, before the weights become integers.
struct TaxonomyFields {
  std::string Dependency;
  std::string Type;
  std::map<std::string, double> Distribution;
  std::map<std::string, std::map<std::string, double>> ConditionalDistributions;
  std::map<std::string, RawValue> Weights;
  std::map<std::string, RawValue> Lookups;
  std::vector<std::string> Options;
};
}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::TaxonomyFields> {
  using T = ot::authoring::TaxonomyFields;
  static constexpr std::string_view kName = "authoring.TaxonomyDefinition";
  static constexpr auto kFields = std::tuple{Field("dependency", &T::Dependency),
                                             Field("type", &T::Type),
                                             Field("distribution", &T::Distribution),
                                             Field("nested_distributions", &T::ConditionalDistributions),
                                             Field("weights", &T::Weights),
                                             Field("lookups", &T::Lookups),
                                             Field("options", &T::Options)};
};
