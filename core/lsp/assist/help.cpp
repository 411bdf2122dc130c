/*
 * Writes the help for the token or parameter under the caret. Both lookups take an already
 * resolved slot and a view that may be null, and return an empty Help when nothing matches.
 * ParameterHelp words its match through ParameterDetail.
 */
#include <algorithm>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/parameter.h"
#include "core/lsp/assist/candidates.h"
#include "core/lsp/assist/view_lookup.h"
#include "core/lsp/assist/vocabulary.h"

namespace ot::assist {

std::string ParameterDetail(const model::Parameter& p) {
  std::string out = printfmt::Sprintf("%s parameter, default %s", p.Type, model::FormatParameterValue(p.Type, p.Default));
  if (p.Min) out += ", min " + model::FormatParameterValue(p.Type, *p.Min);
  if (p.Max) out += ", max " + model::FormatParameterValue(p.Type, *p.Max);
  // Shown only when it differs from the default: a rate left at 0.5 prints no value.
  if (p.Value != p.Default) out += ", value " + model::FormatParameterValue(p.Type, p.Value);
  if (!p.Description.empty()) out += ": " + p.Description;
  return out;
}

// The order decides which meaning wins: builtin, cell, turn, direction, then declared names.
Help ExpressionHelp(const Slot& slot, const projection::ScenarioModel* view) {
  if (!slot.Expression || slot.Expression->Token.empty()) return {};
  const calc::ExpressionInspection& in = *slot.Expression;
  const std::string& token = in.Token;
  if (!in.Builtin.Name.empty()) {
    return {std::string(in.Builtin.Name), in.Builtin.Signature() + "\n\n" + std::string(in.Builtin.Description)};
  }
  if (slot.PerCell && token == "cell") return {"cell", std::string(kCellHelp)};
  // A machine with its own field "turn" skips this and gets that field's help from the candidates
  // below.
  if (token == "turn" && !MachineHasField(view, slot.Machine, "turn")) return {"turn", std::string(kTurnHelp)};
  if (slot.Kind == "field") {
    const auto directions = DirectionsFor(MooreNeighbourhood(EnvironmentOf(view)));
    const auto it = std::find(directions.begin(), directions.end(), token);
    if (it != directions.end()) {
      return {token, printfmt::Sprintf("Grid direction (%d).", static_cast<int64_t>(it - directions.begin()) + 1)};
    }
  }
  // Without a definition the token names nothing declared, so no candidate's detail is shown for
  // it.
  if (DefinitionForSlot(slot, view).empty()) return {};
  for (const CompletionItem& item : CandidatesForSlot(slot, view)) {
    if (item.Label == token) return {token, item.Detail};
  }
  return {};
}

Help ParameterHelp(const Slot& slot, const projection::ScenarioModel* view) {
  if (view == nullptr) return {};
  for (const projection::ModelParameter& p : view->Parameters) {
    if (p.Parameter.Name == slot.Value) return {"param." + p.Parameter.Name, ParameterDetail(p.Parameter)};
  }
  return {};
}

}  // namespace ot::assist
