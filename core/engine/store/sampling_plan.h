// The sampling plan of one machine: which fields a sampled creation draws, in which order,
// and the tables that turn the draws into values.
//
//   samplingPlan plan = newSamplingPlan(cfg, machine);   // once, when the creators are made
//   Status s = sampleTaxonomies(view, sampler);           // per sampled entity: taxonomies, picks
//   s = sampleFakerFields(view, sampler);                 // then asset and fake-data fields
//
// A plan is built once per archetype, before any entity is created, and only read afterwards,
// so the partitions' tasks may sample their own machines' entities at once. Every lookup by
// name happens while building; sampling only indexes lists and draws numbers. Failures found
// while building are kept in the step, case or field they concern and returned by every
// sampled creation that reaches them; building itself never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/random/pcg.h"
#include "core/engine/model/asset.h"
#include "core/engine/model/catalog.h"
#include "core/engine/model/config.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/store/view.h"

namespace ot::store {

class Sampler;

// How a taxonomy step chooses its key.
enum class taxonomyStrategy : uint8_t {
  strategyNone = 0,
  strategyDistribution = 1,
  strategyConditional = 2,
  strategyLookups = 3,
  strategyKeyedWeights = 4,
  strategyWeights = 5,
  strategyOptions = 6,
};

enum class parentKind : uint8_t { parentAbsent = 0, parentColumn = 1, parentStep = 2 };

// Where the parent value of a dependent taxonomy comes from. Case n of the step's byParent
// is the missing-parent case.
struct parentRef {
  parentKind kind = parentKind::parentAbsent;
  model::FieldIdx field = -1;  // the parent field, for parentColumn
  int64_t step = -1;           // an earlier step of the same plan, for parentStep
  int64_t n = 0;               // the number of parent values

  // The case index for this row: the parent field's live cell when it lies in [0, n), the
  // key drawn by step `step` in this call, or n (the missing parent value).
  int64_t parentKey(const ArchetypeView& view, std::span<const int64_t> drawn) const;
};

// What one parent value selects.
struct dependentCase {
  model::DistTable table{};  // the parent value's nested distribution
  int64_t key = 0;           // the fixed key for that parent value
  double num = 0;            // the lookup number for that parent value
  std::optional<Error> err{};
};

struct taxonomyStep {
  std::string name{};
  model::FieldIdx field = -1;
  model::ValueTypeEnum valueType = model::ValueTypeEnum::kInt;
  taxonomyStrategy strategy = taxonomyStrategy::strategyNone;
  std::optional<Error> err{};
  model::DistTable dist{};
  model::WeightsTable weights{};
  std::vector<int64_t> options{};  // the key of each authored option, in order
  parentRef parent{};
  std::vector<dependentCase> byParent{};  // one per parent value, then the missing-parent case
  bool numFromParent = false;
  std::vector<double> numByKey{};
  // Keys 0 .. registered-1 are the taxonomy's values; texts that options, lookups or keyed
  // weights name but the registry lacks follow them.
  std::vector<std::string> keys{};
  int64_t registered = 0;
};

struct catalogPick {
  model::FieldIdx field = -1;  // the int field that receives the drawn entry index
  int64_t n = 0;               // entries of the catalog, at least 1
};

struct catalogDerive {
  model::FieldIdx field = -1;
  int64_t pick = 0;  // index into picks of the pick whose entry is used
  model::ValueTypeEnum valueType = model::ValueTypeEnum::kInt;
  std::vector<int64_t> ints{};  // the attribute per entry, in the list that matches valueType
  std::vector<double> floats{};
  std::vector<std::string> strs{};
};

struct generatedField {
  model::FieldIdx field = -1;
  std::string name{};
  model::ValueTypeEnum valueType = model::ValueTypeEnum::kInt;
  bool isAsset = false;
  std::string tmpl{};                       // the fake-data template
  std::optional<model::AssetSpec> asset{};  // the album, for an asset field that names a known one
  std::optional<Error> err{};
};

struct samplingPlan {
  std::vector<taxonomyStep> taxonomies{};   // in the config's TaxonomyOrder
  std::vector<catalogPick> picks{};         // in field order
  std::vector<catalogDerive> derived{};     // in field order
  std::vector<generatedField> generated{};  // in field order
};

// The machine's plan; never fails.
samplingPlan newSamplingPlan(const model::Config& cfg, const model::StateMachine& machine);

// The strategy of a taxonomy: the first of distribution, nested distributions, lookups,
// weights (keyed when the taxonomy has a dependency), options that has entries; else none.
taxonomyStrategy strategyOf(const model::TaxonomyDefinition& def);

// Runs the taxonomy steps, then the catalog picks and attributes, of the view's archetype's
// plan on the view's row, drawing from the sampler. Returns the first failure.
Status sampleTaxonomies(const ArchetypeView& view, Sampler& sampler);
// Runs the asset and fake-data fields of the plan on the view's row. Returns the first failure.
Status sampleFakerFields(const ArchetypeView& view, Sampler& sampler);

// A key of a weights table: uniform over the keys when the total is 0, else weighted.
int64_t drawWeights(const model::WeightsTable& table, random::Pcg& r);

}  // namespace ot::store
