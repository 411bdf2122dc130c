#include "core/engine/reference/taxonomies.h"

#include "base/random/bounded.h"
#include "base/random/uniform.h"

namespace ot::reference {

Strategy DrawnBy(const model::TaxonomyDefinition& t) {
  // The first strategy the definition gives decides; the ones before weights need no parent
  // only when they are a plain distribution.
  if (!t.Distribution.empty()) return Strategy::kDistribution;
  if (!t.ConditionalDistributions.empty() || !t.Lookups.empty()) return Strategy::kNone;
  if (!t.Weights.empty()) return t.Dependency.empty() ? Strategy::kWeights : Strategy::kNone;
  if (!t.Options.empty()) return Strategy::kOptions;
  return Strategy::kNone;
}

void DrawTaxonomies(const model::Config& cfg, const model::StateMachine& m, Entity& e, random::Pcg& rng) {
  for (const std::string& name : cfg.TaxonomyOrder) {
    for (size_t f = 0; f < m.Fields.size(); ++f) {
      if (m.Fields[f].Name != name || m.Fields[f].Func != "random") continue;
      const model::TaxonomyDefinition& t = cfg.Taxonomy.at(name);
      model::ValueIdx key = 0;
      switch (DrawnBy(t)) {
        case Strategy::kDistribution:
          key = t.DistTable.Pick(random::Float64(rng));
          break;
        case Strategy::kWeights: {
          // Weights that sum to 0 make every value equally likely.
          const int64_t total = t.WeightsTable.Total();
          if (total == 0) {
            key = t.WeightsTable.Keys[random::Uint64n(rng, t.WeightsTable.Keys.size())];
          } else {
            key = t.WeightsTable.Pick(static_cast<int64_t>(random::Uint64n(rng, static_cast<uint64_t>(total))));
          }
          break;
        }
        case Strategy::kOptions: {
          const std::string& option = t.Options[random::Uint64n(rng, t.Options.size())];
          key = t.ValueIndex.at(option);
          break;
        }
        case Strategy::kNone:
          break;
      }
      e.Fields[f].I = key;
      break;
    }
  }
}

}  // namespace ot::reference
