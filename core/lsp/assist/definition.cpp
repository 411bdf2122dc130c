/*
 * Finds where the name in a slot is declared. Message slots are answered from the slot's own
 * accepted entries and may give several targets; the other kinds go through the view and give one
 * target or none. A name from an expression first passes through ExpressionFieldName and is then
 * looked up in the list that fits its kind.
 */
#include "core/lsp/assist/candidates.h"
#include "core/lsp/assist/view_lookup.h"

namespace ot::assist {
namespace {

using projection::OptPosition;

// The first member of `list` whose Name is `name`, by its Position.
template <class List>
OptPosition PositionOfNamed(const List& list, std::string_view name) {
  for (const auto& item : list) {
    if (item.Name == name) return item.Position;
  }
  return std::nullopt;
}

// A kind without a branch, such as "reference", gives no position, and neither does a field or
// state whose machine is not in the view.
OptPosition DefinitionPosition(const Slot& slot, const projection::ScenarioModel& view) {
  const projection::ModelEntity* machine = ModelEntityNamed(&view, slot.Machine);
  const projection::ModelEnvironment* env = EnvironmentOf(&view);
  if (slot.Kind == "field") return machine ? PositionOfNamed(machine->Fields, slot.Value) : std::nullopt;
  if (slot.Kind == "state") return machine ? PositionOfNamed(machine->States, slot.Value) : std::nullopt;
  if (slot.Kind == "layer") return env ? PositionOfNamed(env->Layers, slot.Value) : std::nullopt;
  if (slot.Kind == "parameter") {
    for (const projection::ModelParameter& p : view.Parameters) {
      if (p.Parameter.Name == slot.Value) return p.Position;
    }
    return std::nullopt;
  }
  if (slot.Kind == "entity") return PositionOfNamed(view.Entities, slot.Value);
  if (slot.Kind == "marker") return projection::MarkerPosition(env, slot.Value);
  return std::nullopt;
}

}  // namespace

std::vector<DefinitionTarget> DefinitionForSlot(const Slot& slot, const projection::ScenarioModel* view) {
  if (slot.Kind.empty() || slot.Value.empty()) return {};
  if (slot.Kind == "message") {
    // Only groups that receive: a shadowed group is no definition of what arrives.
    std::vector<DefinitionTarget> out;
    for (const AcceptedEntry& e : slot.Accepted) {
      if (e.Receives && e.Message == slot.Value && e.Line >= 1) out.push_back({e.Line, e.Col});
    }
    return out;
  }
  if (view == nullptr) return {};
  const Slot named = slot.Expression ? ExpressionFieldName(slot) : slot;
  const OptPosition pos = DefinitionPosition(named, *view);
  // Lines count from 1, so a position of {0, 0} means an unknown place and yields no target.
  if (!pos || pos->Line < 1) return {};
  return {{pos->Line, pos->Col}};
}

}  // namespace ot::assist
