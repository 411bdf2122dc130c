// Run bounds: the values that would let one turn or one machine outgrow any run: the cascade
// depth above its maximum, and spawn policy counts above the population bound (a run refuses
// to grow a machine past it).
#include <string>

#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/model/spawn.h"

namespace ot::validate {
namespace {

void CascadeDepth(const model::Config& cfg, issue::IssueList& out) {
  if (cfg.MessageCascadeDepth <= model::kMaxMessageCascadeDepth) return;
  Report(out, ruleCascadeDepthAboveMaximum, provenance::ConfigPath().Property("message_cascade_depth"),
         {cfg.MessageCascadeDepth, model::kMaxMessageCascadeDepth});
}

void SpawnCounts(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    if (!machine.Spawn) continue;
    const model::SpawnPolicy& policy = *machine.Spawn;
    const provenance::ConfigPath spawn = provenance::ConfigPath::Machine(machine.Name).Property("spawn");
    const struct {
      const char* key;
      int64_t value;
    } values[] = {{"seed", policy.Seed}, {"count", policy.Count}, {"min_active", policy.MinActive}};
    for (const auto& v : values) {
      if (v.value <= model::kMaxPopulation) continue;
      Report(out, ruleSpawnAbovePopulationBound, spawn.Property(v.key),
             {machine.Name, std::string(v.key), v.value, model::kMaxPopulation});
    }
  }
}

}  // namespace

void validateRunBounds(const model::Config& cfg, issue::IssueList& out) {
  CascadeDepth(cfg, out);
  SpawnCounts(cfg, out);
}

}  // namespace ot::validate
