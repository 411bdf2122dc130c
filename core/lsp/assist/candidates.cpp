/*
 * Builds the list of completions for the place being edited. CandidatesForSlot picks a source by
 * the slot's Kind: fixed word lists, members of a machine, parts of the environment, accepted
 * messages or parameters. For a slot inside an expression it then adds parameters and operands,
 * and CompleteExpression adds functions and directions, filters by the typed prefix and sets the
 * range to replace. Outside an expression the list goes back unfiltered, and only parameters carry
 * that range. A null view still yields the fixed words and the messages.
 */
#include <algorithm>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/builtin.h"
#include "core/lsp/assist/candidates.h"
#include "core/lsp/assist/operand.h"
#include "core/lsp/assist/view_lookup.h"
#include "core/lsp/assist/vocabulary.h"

namespace ot::assist {
namespace {

using projection::ModelEnvironment;
using projection::ScenarioModel;

CompletionItem Item(std::string label, std::string kind, std::string detail) {
  return CompletionItem{.Label = std::move(label), .Kind = std::move(kind), .Detail = std::move(detail)};
}

void Words(std::vector<CompletionItem>& out, std::string_view kind, std::span<const std::string_view> words,
           std::string_view detail) {
  for (std::string_view w : words) out.push_back(Item(std::string(w), std::string(kind), std::string(detail)));
}

std::vector<CompletionItem> AssetAlbumCandidates(const ScenarioModel* view) {
  std::vector<CompletionItem> out;
  if (view == nullptr || view->Assets == nullptr) return out;
  for (const auto& [name, album] : *view->Assets) out.push_back(Item(name, "album", "asset album"));  // byte order
  return out;
}

// Kind is compared with one literal after another, so at most one list applies. A kind with no
// list here gives an empty result, which CandidatesForSlot relies on as its starting value before
// it looks at the view.
std::vector<CompletionItem> StaticCandidates(std::string_view kind, const ScenarioModel* view) {
  static constexpr std::string_view kOn[] = {"create", "enter"};
  static constexpr std::string_view kFunc[] = {"default", "random", "faker", "inherit", "from_catalog", "asset"};
  static constexpr std::string_view kFrame[] = {"snapshot", "live"};
  static constexpr std::string_view kBoundary[] = {"bounded", "toroidal"};
  static constexpr std::string_view kActionType[] = {"transition",   "update",        "new_entity", "set_reference",
                                                     "emit_message", "set_next_wake", "for_each",   "aggregate",
                                                     "passivate",    "move"};
  static constexpr std::string_view kNeighbourhood[] = {"von_neumann", "moore"};
  static constexpr std::string_view kUpdateOperator[] = {"set", "add", "subtract"};
  static constexpr std::string_view kConditionOperator[] = {"is", "is_not", "atLeast", "atMost"};
  std::vector<CompletionItem> out;
  if (kind == "on") Words(out, kind, kOn, "timestamp trigger");
  if (kind == "func") {
    for (std::string_view w : kFunc) {
      out.push_back(
          Item(std::string(w), "func",
               w == "inherit" ? "same-name non-catalog field through a reference (K1110)" : "field strategy"));
    }
  }
  if (kind == "frame") Words(out, kind, kFrame, "values read under update: sync");
  if (kind == "boundary") Words(out, kind, kBoundary, "what a step off the grid's edge does");
  // The one word list that depends on the model: the directions follow from the neighbourhood of
  // the view's environment, so the same slot can offer different words for different grids.
  if (kind == "direction") Words(out, kind, DirectionsFor(MooreNeighbourhood(EnvironmentOf(view))), "grid direction");
  if (kind == "actiontype") Words(out, kind, kActionType, "action type");
  if (kind == "neighbourhood") Words(out, kind, kNeighbourhood, "which cells neighbour a cell");
  if (kind == "update_operator") Words(out, kind, kUpdateOperator, "update operator");
  if (kind == "condition_operator") Words(out, kind, kConditionOperator, "condition operator");
  if (kind == "album") return AssetAlbumCandidates(view);
  return out;
}

// A use not named here accepts every field. As an example, a tracked field of category "location"
// is refused for "number" and "update" but offered for "location".
bool AcceptsField(std::string_view use, const projection::ModelField& f) {
  if (use == "number") return f.Category != "location";
  if (use == "update") return !f.Tracked;
  if (use == "location") return f.Category == "location";
  return true;
}

// Only field labels take the slot's Prefix: with Prefix "owner." a field "age" is offered as
// "owner.age", while states and references keep their bare names. A null machine gives no
// candidates.
std::vector<CompletionItem> MemberCandidates(const Slot& slot, const projection::ModelEntity* machine) {
  std::vector<CompletionItem> out;
  if (machine == nullptr) return out;
  if (slot.Kind == "field") {
    for (const projection::ModelField& f : machine->Fields) {
      if (AcceptsField(slot.FieldUse, f))
        out.push_back(Item(slot.Prefix + f.Name, "field", "field of " + slot.Machine));
    }
  } else if (slot.Kind == "state") {
    for (const projection::ModelState& s : machine->States)
      out.push_back(Item(s.Name, "state", "state of " + slot.Machine));
  } else if (slot.Kind == "reference") {
    for (const projection::ModelRef& r : machine->References) {
      out.push_back(Item(r.Name, "reference", "reference of " + slot.Machine));
    }
  }
  return out;
}

std::vector<CompletionItem> EntityCandidates(const Slot& slot, const std::vector<projection::ModelEntity>& machines) {
  std::vector<CompletionItem> out;
  for (const projection::ModelEntity& e : machines) {
    // any_of is false for an empty range, so a machine without fields counts as untracked and is
    // dropped when TrackedOnly is set.
    const bool tracked =
        std::any_of(e.Fields.begin(), e.Fields.end(), [](const projection::ModelField& f) { return f.Tracked; });
    if (slot.TrackedOnly && !tracked) continue;
    out.push_back(Item(e.Name, "entity", "state machine"));
  }
  return out;
}

// A node id as an expression argument: bare when it is a plain name, else single-quoted.
std::string NodeArgument(const std::string& id) {
  // The empty test is needed because all_of is true for an empty string, which would otherwise be
  // returned bare. So north_1 stays as it is, north-1 becomes 'north-1' and an empty id becomes a
  // pair of quotes.
  const bool plain = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain ? id : "'" + id + "'";
}

// The last branch serves both "marker" and "field" slots. For "field", reached when a location is
// wanted, a marker named home is labelled marker(home) so that it reads as an expression; for
// "marker" the label is just home.
std::vector<CompletionItem> EnvironmentCandidates(const Slot& slot, const ModelEnvironment* env) {
  std::vector<CompletionItem> out;
  if (env == nullptr) return out;
  if (slot.Kind == "layer") {
    for (const projection::ModelEnvironmentLayer& l : env->Layers) {
      out.push_back(Item(slot.Prefix + l.Name, "layer", printfmt::Sprintf("%s layer, init %s", l.Type, CellText(l.Init))));
    }
  } else if (slot.Kind == "node") {
    for (const projection::ModelEnvironmentNode& n : env->Nodes) {
      out.push_back(Item(NodeArgument(n.ID), "node", printfmt::Sprintf("node at x %v, y %v", n.X, n.Y)));
    }
  } else if (slot.Kind == "edge_attribute") {
    for (const projection::ModelEnvironmentEdgeAttribute& a : env->EdgeAttributes) {
      std::string detail = a.Type + " edge attribute";
      if (a.Name == env->Weight) detail += ", the path weight";
      out.push_back(Item(a.Name, "edge_attribute", std::move(detail)));
    }
  } else {
    for (const std::string& name : env->MarkerNames()) {
      // This text stands unless a placement with the same name is found. The first match wins:
      // placements at row 2, column 5 and then row 7, column 1 give "map marker at 2:5".
      std::string detail = "map marker (not placed in grid)";
      for (const projection::ModelEnvironmentMarker& m : env->Markers) {
        if (m.Name != name) continue;
        detail = printfmt::Sprintf("map marker at %d:%d", m.Row, m.Col);
        break;
      }
      out.push_back(Item(slot.Kind == "field" ? "marker(" + name + ")" : name, "marker", std::move(detail)));
    }
  }
  return out;
}

// Several machines can accept the same message, but a label is offered once. The detail names the
// first machine in the accepted list, so the order of that list shows in the result.
std::vector<CompletionItem> MessageCandidates(const std::vector<AcceptedEntry>& accepted) {
  std::vector<CompletionItem> out;
  for (const AcceptedEntry& e : accepted) {
    const bool seen =
        std::any_of(out.begin(), out.end(), [&](const CompletionItem& item) { return item.Label == e.Message; });
    if (!seen) out.push_back(Item(e.Message, "message", "accepted by " + e.Machine));
  }
  return out;
}

std::vector<CompletionItem> ParameterCandidates(const Slot& slot, const ScenarioModel* view) {
  std::vector<CompletionItem> out;
  if (view == nullptr) return out;
  for (const projection::ModelParameter& p : view->Parameters) {
    CompletionItem item = Item("param." + p.Parameter.Name, "parameter", ParameterDetail(p.Parameter));
    // Inside an expression the range is left unset here, because CompleteExpression sets it on
    // every item it keeps.
    if (!slot.Expression) {
      item.ReplaceFromByte = slot.ReplaceFromByte;
      item.ReplaceToByte = slot.ReplaceToByte;
    }
    out.push_back(std::move(item));
  }
  return out;
}

// The label is one name of the expression language, read whole.
bool OneNameToken(const std::string& label) {
  const std::optional<calc::ExpressionInspection> in =
      calc::InspectExpression(label, static_cast<int64_t>(label.size()));
  // The offsets are checked as well as the text, so the token has to cover the label from its
  // first byte to its last. A label that could not be inspected, or that yields an empty token, is
  // rejected.
  return in && !in->Token.empty() && in->Token == label && in->Start == 0 &&
         in->End == static_cast<int64_t>(label.size());
}

// The slot must hold an Expression, since it is dereferenced without a test; CandidatesForSlot
// returns earlier when there is none. The list is taken by value so that its items can be moved
// into the result.
std::vector<CompletionItem> CompleteExpression(const Slot& slot, std::vector<CompletionItem> items,
                                               const ScenarioModel* view) {
  const calc::ParamKind expected = slot.Expression->Parameter;
  // Functions and directions are added only for numeric or location operands. For other parameter
  // kinds the caller's items are merely filtered.
  if (NumericOperand(expected) || LocationOperand(expected)) {
    for (const calc::Builtin& b : calc::BuiltinTable()) {
      if (!b.Name.empty()) items.push_back(Item(std::string(b.Name), "function", b.Signature()));
    }
    std::vector<CompletionItem> directions = StaticCandidates("direction", view);
    items.insert(items.end(), std::make_move_iterator(directions.begin()), std::make_move_iterator(directions.end()));
  }
  std::vector<CompletionItem> kept;
  for (CompletionItem& item : items) {
    // A case-sensitive prefix test: "par" keeps "param.rate" and drops "max". An empty prefix
    // keeps everything, and a label shorter than the prefix compares unequal and is dropped.
    if (item.Label.compare(0, slot.TypedPrefix.size(), slot.TypedPrefix) != 0) continue;
    if (!OneNameToken(item.Label)) continue;
    item.ReplaceFromByte = slot.ReplaceFromByte;
    item.ReplaceToByte = slot.ReplaceToByte;
    kept.push_back(std::move(item));
  }
  return kept;
}

}  // namespace

std::vector<CompletionItem> CandidatesForSlot(const Slot& original, const ScenarioModel* view) {
  // The rewritten copy drives everything below, and kind refers into it, so use slot rather than
  // original when adding steps here.
  const Slot slot = original.Expression ? ExpressionFieldName(original) : original;
  const std::string& kind = slot.Kind;
  std::vector<CompletionItem> items = StaticCandidates(kind, view);
  if (view != nullptr) {
    if (kind == "node" || kind == "layer" || kind == "marker" || kind == "edge_attribute") {
      items = EnvironmentCandidates(slot, EnvironmentOf(view));
    } else if (kind == "field" || kind == "state" || kind == "reference") {
      items = MemberCandidates(slot, ModelEntityNamed(view, slot.Machine));
      // A location can be named by a field or by a map marker, so both are offered, fields first.
      // The slot's Kind is still "field" here, which selects the marker(...) form of the labels.
      if (kind == "field" && slot.FieldUse == "location") {
        std::vector<CompletionItem> places = EnvironmentCandidates(slot, EnvironmentOf(view));
        items.insert(items.end(), std::make_move_iterator(places.begin()), std::make_move_iterator(places.end()));
      }
    } else if (kind == "entity") {
      items = EntityCandidates(slot, view->Entities);
    } else if (kind == "parameter") {
      items = ParameterCandidates(slot, view);
    }
  }
  // Placed outside the view test because accepted messages come with the slot itself and can be
  // offered without a view.
  if (kind == "message") items = MessageCandidates(slot.Accepted);
  if (!slot.Expression) return items;

  const calc::ParamKind expected = slot.Expression->Parameter;
  // A "parameter" slot already got its parameters above, so the kind test keeps them from being
  // listed twice.
  if (kind != "parameter" && NumericOperand(expected)) {
    std::vector<CompletionItem> params = ParameterCandidates(slot, view);
    items.insert(items.end(), std::make_move_iterator(params.begin()), std::make_move_iterator(params.end()));
  }
  if (slot.PerCell && LocationOperand(expected)) items.push_back(Item("cell", "operand", std::string(kCellHelp)));
  // The built-in operand is held back when the machine has a field called "turn", so that one
  // label does not stand for two things.
  if (kind != "parameter" && NumericOperand(expected) && !MachineHasField(view, slot.Machine, "turn")) {
    items.push_back(Item("turn", "operand", std::string(kTurnHelp)));
  }
  return CompleteExpression(slot, std::move(items), view);
}

}  // namespace ot::assist
