// Compiling the scenario's `taxonomy` block into the Config's taxonomy definitions.
//
//   cfg.Taxonomy = LowerTaxonomy(raw.taxonomy);                         // when the build starts
//   errors.Add(FinalizeTaxonomy(cfg, declared.Taxonomy, warnings));    // names, values, tables
//   errors.Add(ValidateTaxonomyCompleteness(cfg.Taxonomy));            // K1101..K1106
//   auto [order, cycle] = TaxonomyOrder(cfg.Taxonomy);                 // K1107
//   cfg.TaxonomyOrder = std::move(order);
//
// Findings are Violations at the taxonomy's config path (`taxonomy "<name>"`); C0302 and C0303
// are infos appended to the warnings list. Errors of normalisation and of the sampling tables
// are plain errors. Each pass reports every finding of every taxonomy, joined in the order
// raised; only a dependency cycle ends TaxonomyOrder early. Not thread-safe on one Config.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/taxonomy.h"
#include "core/engine/model/taxonomy.h"

namespace ot::model {
struct Config;
}  // namespace ot::model

namespace ot::load {

// A deep copy of the authored definitions as compiled ones: dependency, type, distributions,
// weights, options and every recorded key order; lookup values become plain values. Nothing is
// checked; names, indices, values and tables are filled by FinalizeTaxonomy.
std::map<std::string, model::TaxonomyDefinition> LowerTaxonomy(
    const std::map<std::string, authoring::TaxonomyDefinition>& authored);

// Fixes the order of cfg.Taxonomy (the `declared` names first, in declared order, then the
// rest ascending) as TaxonomyNames and TaxonomyIdxByName, then gives every definition its name
// and index, registers its values, checks and normalises its distributions and builds its
// sampling tables. One taxonomy's errors do not stop the others; all are returned joined.
Status FinalizeTaxonomy(model::Config& cfg, std::span<const std::string> declared, issue::Warnings& warnings);

// Fills Values and ValueIndex, each value once: the authored value order, the options, then
// the keys of the distribution, of every nested distribution and of the weights that are not
// registered yet, ascending. Lookup keys are values of the parent, not of this taxonomy.
void RegisterTaxonomyValues(model::TaxonomyDefinition& def);

// C0301 for a negative draw weight (CheckDrawWeights) and for a negative probability of the
// distribution or a nested distribution; C0302/C0303 infos for rows that will be reshaped;
// then normalises the rows in place, keeping the authored copies. A nested distribution with a
// negative entry is left as authored. Run after RegisterTaxonomyValues. Errors in order raised.
std::vector<Error> NormalizeTaxonomy(model::TaxonomyDefinition& def, issue::Warnings& warnings);

// For a taxonomy without a dependency, the first value (in Values order) with a negative
// weight: `taxonomy "<name>" weights: weight for "<value>" is negative (<w>); weights must be
// >= 0`. A dependent taxonomy is not tested here.
Status CheckDrawWeights(const model::TaxonomyDefinition& def);

// For each taxonomy in ascending name order: K1101 when it has no sampling strategy at all;
// K1102 when its dependency names no taxonomy; otherwise K1103/K1104 for parent values without
// a nested distribution and nested keys that are no parent value, and K1105/K1106 likewise for
// lookups. Run after FinalizeTaxonomy (it reads the parents' Values). All findings joined.
Status ValidateTaxonomyCompleteness(const std::map<std::string, model::TaxonomyDefinition>& taxonomies);

// The drawing order: the roots (no dependency, or one naming no taxonomy) ascending, then the
// dependents in sweeps, each placed once its parent is. A sweep that places nothing is a cycle:
// K1107 naming every unplaced taxonomy, at the path of the first, and an empty order.
std::pair<std::vector<std::string>, std::optional<Error>> TaxonomyOrder(
    const std::map<std::string, model::TaxonomyDefinition>& taxonomies);

}  // namespace ot::load
