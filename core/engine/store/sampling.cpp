// Running a sampling plan on a new row: the draws, in their fixed order, and the writes.
#include <array>
#include <string>

#include "base/printfmt/printfmt.h"
#include "base/random/bounded.h"
#include "base/random/uniform.h"
#include "core/engine/faker/number.h"
#include "core/engine/store/sampler.h"
#include "core/engine/store/sampling_plan.h"

namespace ot::store {
namespace {

using model::ValueTypeEnum;
using strategy = taxonomyStrategy;

// Plan indexes are signed; a negative n would wrap to a huge index, so callers must rule it out
// first.
size_t sz(int64_t n) { return static_cast<size_t>(n); }

// Keys drawn in one call, one per step and then one per pick; a fixed buffer covers most
// machines, so only a machine with more than 16 steps and picks allocates.
class drawnKeys {
 public:
  // The span covers either all 16 fixed cells or exactly n heap cells, and every cell starts at 0.
  // It points into this object, so a drawnKeys must not be copied: the copy's span would still
  // refer to the source's buffer.
  explicit drawnKeys(size_t n) {
    if (n > fixed_.size()) more_.resize(n);
    keys_ = more_.empty() ? std::span<int64_t>(fixed_) : std::span<int64_t>(more_);
  }
  int64_t& operator[](size_t i) { return keys_[i]; }
  std::span<const int64_t> span() const { return keys_; }

 private:
  std::array<int64_t, 16> fixed_{};
  std::vector<int64_t> more_;
  std::span<int64_t> keys_;
};

int64_t uniformBelow(random::Pcg& r, int64_t n) { return random::Int64n(r, n); }

// The step's key, or its failure.
Result<int64_t> drawKey(const taxonomyStep& step, const dependentCase* c, random::Pcg& r) {
  // The builder gives every step of a dependent strategy at least one case, so c is non-null where
  // it is dereferenced. Lookups and keyed weights return a key fixed at build time and draw
  // nothing; making them draw would shift all later values taken from the stream.
  switch (step.strategy) {
    case strategy::strategyDistribution:
      return step.dist.Pick(random::Float64(r));
    case strategy::strategyConditional:
      if (c->err) return Fail(*c->err);
      return c->table.Pick(random::Float64(r));
    case strategy::strategyLookups:
    case strategy::strategyKeyedWeights:
      if (c->err) return Fail(*c->err);
      return c->key;
    case strategy::strategyWeights:
      return drawWeights(step.weights, r);
    case strategy::strategyOptions:
      // The bound is at least 1, because strategyOf chooses this strategy only when Options has
      // entries and each entry adds one key.
      return step.options[sz(uniformBelow(r, static_cast<int64_t>(step.options.size())))];
    case strategy::strategyNone:
      return 0;
  }
  return 0;
}

Status writeTaxonomy(const ArchetypeView& view, const taxonomyStep& step, const dependentCase* c, int64_t key) {
  switch (step.valueType) {
    case ValueTypeEnum::kInt:
      // Keys from registered upward stand for texts outside the taxonomy's values. With 2 values,
      // key 2 is the first such text: an int field refuses it, while a float field accepts it
      // because numByKey covers appended keys too.
      if (key >= step.registered) {
        return Error::New(
            printfmt::Sprintf("taxonomy %q: sampled value %q not in value registry", step.name, step.keys[sz(key)]));
      }
      view.SetInt(step.field, key);
      return {};
    case ValueTypeEnum::kFloat:
      view.SetFloat(step.field, step.numFromParent ? c->num : step.numByKey[sz(key)]);
      return {};
    case ValueTypeEnum::kDimension:
    case ValueTypeEnum::kAbsent:
      return {};
  }
  return {};
}

}  // namespace

int64_t parentRef::parentKey(const ArchetypeView& view, std::span<const int64_t> drawn) const {
  switch (kind) {
    case parentKind::parentColumn: {
      const int64_t v = view.arch->intAt(view.arch->Machine->FieldMapping[sz(field)].SliceIndex, view.row);
      // With n = 3, a cell of 2 selects case 2, while -1 or 3 selects case 3, the last one in
      // byParent.
      return v >= 0 && v < n ? v : n;
    }
    case parentKind::parentStep:
      // In range without a check: the dependent step has one case for every key of the earlier
      // step, appended texts included, and the earlier step has already stored its key.
      return drawn[sz(step)];
    case parentKind::parentAbsent:
      return n;
  }
  return n;
}

int64_t drawWeights(const model::WeightsTable& table, random::Pcg& r) {
  // No draw is taken here, and the return keeps a zero bound from reaching uniformBelow.
  if (table.Keys.empty()) return 0;
  const int64_t total = table.Total();
  // Compiled weights are never negative (the compile refuses them); a negative total is
  // treated like 0: every key equally likely.
  if (total <= 0) return table.Keys[sz(uniformBelow(r, static_cast<int64_t>(table.Keys.size())))];
  return table.Pick(uniformBelow(r, total));
}

// An archetype without a plan succeeds and draws nothing. On a failure the fields already written
// keep their values, as nothing is rolled back here.
Status sampleTaxonomies(const ArchetypeView& view, Sampler& sampler) {
  const samplingPlan* plan = view.arch->sampling.get();
  if (plan == nullptr) return {};
  random::Pcg& r = sampler.Rand();
  drawnKeys drawn(plan->taxonomies.size() + plan->picks.size());
  for (size_t i = 0; i < plan->taxonomies.size(); ++i) {
    const taxonomyStep& step = plan->taxonomies[i];
    if (step.err) return *step.err;
    const dependentCase* c = nullptr;
    // Steps without cases leave c null. The parent must have run already, which holds because the
    // builder links a step only to earlier ones.
    if (!step.byParent.empty()) c = &step.byParent[sz(step.parent.parentKey(view, drawn.span()))];
    Result<int64_t> key = drawKey(step, c, r);
    if (!key.ok()) return key.error();
    OT_RETURN_IF_ERROR(writeTaxonomy(view, step, c, *key));
    drawn[i] = *key;
  }
  // Pick entries follow the taxonomy keys in the same buffer: with 3 taxonomies, pick 1 is stored
  // at drawn[4].
  const size_t firstPick = plan->taxonomies.size();
  for (size_t p = 0; p < plan->picks.size(); ++p) {
    const catalogPick& pick = plan->picks[p];
    const int64_t entry = uniformBelow(r, pick.n);
    view.SetInt(pick.field, entry);
    drawn[firstPick + p] = entry;
  }
  // Derived fields draw nothing. Those that share a pick read the same entry, so their attributes
  // belong together.
  for (const catalogDerive& d : plan->derived) {
    const size_t e = sz(drawn[firstPick + sz(d.pick)]);
    switch (d.valueType) {
      case ValueTypeEnum::kInt:
        view.SetInt(d.field, d.ints[e]);
        break;
      case ValueTypeEnum::kFloat:
        view.SetFloat(d.field, d.floats[e]);
        break;
      case ValueTypeEnum::kDimension:
        view.SetDimension(d.field, view.InternDimension(d.strs[e]));
        break;
      case ValueTypeEnum::kAbsent:
        break;
    }
  }
  return {};
}

Status sampleFakerFields(const ArchetypeView& view, Sampler& sampler) {
  const samplingPlan* plan = view.arch->sampling.get();
  if (plan == nullptr) return {};
  for (const generatedField& g : plan->generated) {
    if (g.isAsset) {
      // An unknown album fails the creation here, before any draw for this field.
      if (g.err) return *g.err;
      // Every compiled album has a positive count; the guard keeps a hand-built one from
      // reaching a zero bound.
      const int64_t i = g.asset->Count > 0 ? uniformBelow(sampler.Rand(), g.asset->Count) : 0;
      // The draw above happens whatever the field's type, so the type does not affect the stream.
      // The path number is one-based: with a Count of 5, draws 0 to 4 give paths 1 to 5.
      if (g.valueType == ValueTypeEnum::kDimension) {
        view.SetDimension(g.field, view.InternDimension(g.asset->AssetPath(i + 1)));
      }
      continue;
    }
    Result<std::string> text = sampler.Faker().Render(g.tmpl);
    if (!text.ok()) {
      return printfmt::Errorf("faker field %q: rendering template %q: %w", g.name, g.tmpl, text.error());
    }
    switch (g.valueType) {
      case ValueTypeEnum::kFloat: {
        Result<double> number = faker::RenderedNumber(*text);
        if (!number.ok()) {
          return printfmt::Errorf("faker measure %q: parsing rendered value %q from template %q as a number: %w", g.name,
                               *text, g.tmpl, number.error());
        }
        view.SetFloat(g.field, *number);
        break;
      }
      case ValueTypeEnum::kDimension:
        view.SetDimension(g.field, view.InternDimension(*text));
        break;
      // The template was still rendered, so its draws are spent although no cell is written.
      case ValueTypeEnum::kInt:
      case ValueTypeEnum::kAbsent:
        break;
    }
  }
  return {};
}

}  // namespace ot::store
