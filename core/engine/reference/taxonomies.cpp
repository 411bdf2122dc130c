#include "core/engine/reference/taxonomies.h"

#include <map>
#include <string>

#include "base/random/bounded.h"
#include "base/random/uniform.h"
#include "core/engine/model/plain_value.h"

namespace ot::reference {

Strategy DrawnBy(const model::TaxonomyDefinition& t) {
  // The first strategy the definition gives decides.
  if (!t.Distribution.empty()) return Strategy::kDistribution;
  if (!t.ConditionalDistributions.empty()) return t.Dependency.empty() ? Strategy::kNone : Strategy::kNested;
  if (!t.Lookups.empty()) return t.Dependency.empty() ? Strategy::kNone : Strategy::kLookup;
  if (!t.Weights.empty()) return t.Dependency.empty() ? Strategy::kWeights : Strategy::kKeyedWeights;
  if (!t.Options.empty()) return Strategy::kOptions;
  return Strategy::kNone;
}

void DrawTaxonomies(const model::Config& cfg, const model::StateMachine& m, Entity& e, random::Pcg& rng) {
  // The value each taxonomy drew for this entity, which the taxonomies that depend on it follow.
  std::map<std::string, std::string> drawn;
  for (const std::string& name : cfg.TaxonomyOrder) {
    for (size_t f = 0; f < m.Fields.size(); ++f) {
      if (m.Fields[f].Name != name || m.Fields[f].Func != "random") continue;
      const model::TaxonomyDefinition& t = cfg.Taxonomy.at(name);
      model::ValueIdx key = 0;
      switch (DrawnBy(t)) {
        case Strategy::kDistribution:
          key = t.DistTable.Pick(random::Float64(rng));
          break;
        case Strategy::kNested:
          key = t.ConditionalTable.at(drawn.at(t.Dependency)).Pick(random::Float64(rng));
          break;
        case Strategy::kLookup:
          // The value the parent's value looks up; nothing is drawn.
          key = t.ValueIndex.at(model::ToString(t.Lookups.at(drawn.at(t.Dependency))));
          break;
        case Strategy::kKeyedWeights:
          // The parent's value itself, which the weights name; nothing is drawn.
          key = t.ValueIndex.at(drawn.at(t.Dependency));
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
      drawn[name] = t.Values.at(static_cast<size_t>(key));
      break;
    }
  }
}

}  // namespace ot::reference
