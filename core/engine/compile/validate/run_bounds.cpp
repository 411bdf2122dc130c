// Run bounds: the values that would let one turn or one machine outgrow any run. The cascade
// depth above its maximum, spawn policy counts above the population bound (a run refuses to
// grow a machine past it), and literal initial tracked locations that name no node or cell of
// the environment (such an entity would step every turn off the map).
#include <string>
#include <variant>

#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/model/spatial/environment.h"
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

void InitialLocations(const model::Config& cfg, issue::IssueList& out) {
  const spatial::Environment* env = cfg.Environment.get();
  if (env == nullptr) return;
  for (const model::StateMachine& machine : cfg.StateMachines) {
    for (const model::Field& field : machine.Fields) {
      if (field.Category != "location" || !field.Tracked || std::holds_alternative<std::monostate>(field.InitAuthored)) continue;
      const spatial::LocationID at(field.InitInt);
      if (!at.Placed() || env->Index(at).has_value()) continue;
      const std::string shown = env->Graph != nullptr ? std::to_string(at.Value()) : at.String();
      const std::string space = env->Graph != nullptr
                                    ? gofmt::Sprintf("no node of the topology (%d nodes)", env->CellCount())
                                    : gofmt::Sprintf("no cell of the %dx%d grid", env->Rows, env->Cols);
      Report(out, ruleLocationOutsideEnvironment,
             provenance::ConfigPath::Machine(machine.Name).Field(field.Name, field.Name).Property("init"),
             {machine.Name, field.Name, shown, space});
    }
  }
}

}  // namespace

void validateRunBounds(const model::Config& cfg, issue::IssueList& out) {
  CascadeDepth(cfg, out);
  SpawnCounts(cfg, out);
  InitialLocations(cfg, out);
}

}  // namespace ot::validate
