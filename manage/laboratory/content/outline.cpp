// The outline of a compiled config, built from the scenario view.
#include <algorithm>

#include "core/engine/compile/projection/projection.h"
#include "manage/laboratory/content/outline.h"

namespace ot::content {
namespace {

// The first rule that holds decides the kind.
std::string KindOf(const model::Field& field) {
  // The order of these tests matters because a field can pass several. A float field that also
  // carries a taxonomy name is reported as "float", since the value type is tested first.
  if (field.Category == "location") return "location";
  if (field.IsTimestamp) return "timestamp";
  if (field.ValueType == model::ValueTypeEnum::kFloat) return "float";
  if (field.ValueType == model::ValueTypeEnum::kDimension) return "dimension";
  if (!field.TaxonomyName.empty()) return "taxonomy";
  // A catalog name alone is not enough: with any other Func the field falls through to "int", the
  // kind for whatever no rule matched.
  if (!field.CatalogName.empty() && field.Func == "random") return "catalog";
  return "int";
}

MachineProjection ProjectMachine(const model::StateMachine& machine, const projection::ModelEntity* entity) {
  MachineProjection out{.Name = machine.Name};
  for (const model::Field& field : machine.Fields) {
    if (!field.IsSystem) out.Fields.push_back({field.Name, KindOf(field)});
  }
  out.References = machine.References;
  for (const model::State& state : machine.States) {
    StateProjection s{.Name = state.Name};
    if (entity != nullptr) {
      for (const projection::ModelTransition& t : entity->Transitions) {
        // Transitions are matched to their state by name and keep the entity's order. Unresolved
        // ones are dropped, so the outline shows no target for them.
        if (t.From != state.Name || t.Unresolved) continue;
        s.Transitions.push_back({t.Trigger.Event, t.Trigger.Message, t.To});
      }
    }
    out.States.push_back(std::move(s));
  }
  return out;
}

}  // namespace

ScenarioModelUnsafe ProjectScenario(const model::Config* cfg) {
  if (cfg == nullptr) return {};
  ScenarioModelUnsafe out{.Name = cfg->Name};
  if (cfg->Catalogs != nullptr) {
    for (const auto& [name, catalog] : *cfg->Catalogs) out.Catalogs.push_back(name);  // a map: byte order
  }
  auto view = projection::BuildScenarioModel(cfg, projection::ModelFormAuthored, nullptr);
  // Without a view the name and catalogs gathered so far still go out, with no machines.
  if (!view) return out;
  for (size_t i = 0; i < cfg->StateMachines.size(); ++i) {
    // Machines and entities are paired by index. A machine past the end of the entities gets null,
    // which costs it its transitions but not its fields, references or states.
    const projection::ModelEntity* entity = i < view->Entities.size() ? &view->Entities[i] : nullptr;
    out.Machines.push_back(ProjectMachine(cfg->StateMachines[i], entity));
  }
  return out;
}

ScenarioModelUnsafe ProjectValidated(const model::Config* cfg, bool rejected, std::string_view source) {
  if (!rejected) {
    ScenarioModelUnsafe projected = ProjectScenario(cfg);
    // Catalogs do not count here: an outline that holds nothing else gives way to the source text.
    if (!projected.Name.empty() || !projected.Machines.empty()) return projected;
  }
  return ProjectScenarioSource(source);
}

}  // namespace ot::content
