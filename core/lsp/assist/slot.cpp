/*
 * Turns a caret position in YAML text into a Slot by walking the text's elements and trying
 * several readings of the detail line under the caret. ResolveSlotAt refuses a cursor that does
 * not fit the buffer, then tries the line as an expression, next as a "param." value, and last by
 * its key, where the element's concept and its own type and operator decide. The first reading
 * that yields a slot wins. The configuration matters to message slots alone, whose receivers
 * Accepted finds by matching positions.
 */
#include "core/lsp/assist/slot.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/engine/compile/sourcewalk/walk.h"
#include "core/lsp/assist/operand.h"

namespace ot::assist {
namespace {

using provenance::DetailField;
using provenance::Element;

constexpr std::string_view kParamPrefix = "param.";
constexpr std::string_view kEnvPrefix = "env.";
constexpr std::string_view kSelfPrefix = "self.";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The value of the last of the element's own lines with this key; empty when there is none.
std::string OwnValue(const Element& element, std::string_view key) {
  std::string value;
  for (const DetailField& f : element.Detail) {
    if (f.Depth == 0 && f.Key == key) value = f.Value;
  }
  return value;
}

// What the inspection's expected argument kind makes of an expression slot.
void ConstrainExpression(Slot& slot, calc::ParamKind kind) {
  // Runs after the key of the line has set FieldUse, so a number argument inside `to` changes
  // "location" to "number". Kinds without a case keep what the key chose.
  switch (kind) {
    case calc::ParamKind::kParamNumber:
    case calc::ParamKind::kParamInt:
      slot.FieldUse = "number";
      break;
    case calc::ParamKind::kParamLocation:
      slot.FieldUse = "location";
      break;
    case calc::ParamKind::kParamLayer:
      slot.Kind = "layer";
      break;
    case calc::ParamKind::kParamMachine:
      slot.Kind = "entity";
      slot.TrackedOnly = true;
      break;
    case calc::ParamKind::kParamMarker:
      slot.Kind = "marker";
      break;
    case calc::ParamKind::kParamNode:
      slot.Kind = "node";
      break;
    case calc::ParamKind::kParamEdgeAttr:
      slot.Kind = "edge_attribute";
      break;
    default:
      break;
  }
}

// Leaves the byte range, Expression and TypedPrefix unset: a slot chosen by key or concept tells
// what is meant, but not which bytes to replace.
Slot Named(std::string kind, std::string value, std::string machine = {}) {
  Slot slot;
  slot.Kind = std::move(kind);
  slot.Value = std::move(value);
  slot.Machine = std::move(machine);
  return slot;
}

// Steps 8 and 9 of the slot rules: a slot chosen by the key of the line under the caret.
Slot SlotByKey(const provenance::Index& index, int number, const Element& element, const DetailField& f,
               const model::Config* built) {
  const std::vector<provenance::Crumb> path = index.Path(number);
  const bool in_environment =
      std::any_of(path.begin(), path.end(), [](const provenance::Crumb& c) { return c.Concept == "environment"; });
  if (in_environment) {
    // The concept of the element picks the slot here whatever the key is, and no machine is named.
    // Other elements of the environment fall through to the key rules below.
    if (element.Concept == "blocked_by") return Named("layer", f.Value);
    if (element.Concept == "boundary" || element.Concept == "neighbourhood") return Named(element.Concept, f.Value);
    if (element.Concept == "environment_rule" && f.Key == "layer") return Named("layer", f.Value);
  }
  // Every slot of a key names the machine around the element.
  const std::string machine = index.Machine(number);
  const std::string type = OwnValue(element, "type");
  const std::string op = OwnValue(element, "operator");
  const bool action = element.Concept == "action";
  const std::string& key = f.Key;
  if (key == "on") return Named("on", "", machine);
  if (key == "to" || key == "at") {
    // `to` counts in a move and `at` in an update; a transition with `to: idle` gets the empty
    // slot.
    if (!action || type != (key == "to" ? "move" : "update")) return {};
    Slot slot = Named("field", f.Value, machine);
    slot.FieldUse = "location";
    return slot;
  }
  if (key == "func") return Named("func", "", machine);
  if (key == "type") return Named("actiontype", "", machine);
  if (key == "frame") return Named("frame", "", machine);
  if (key == "album") return Named("album", "", machine);
  if (key == "state") return Named("state", f.Value, machine);
  if (key == "field") {
    // An update of `env.food` becomes the layer "food" with prefix "env."; a condition on the same
    // text stays a field named "env.food".
    if (type == "update" && f.Value.size() >= kEnvPrefix.size() && StartsWith(f.Value, kEnvPrefix)) {
      Slot slot = Named("layer", f.Value.substr(kEnvPrefix.size()), machine);
      slot.Prefix = kEnvPrefix;
      return slot;
    }
    Slot slot = Named("field", f.Value, machine);
    if (element.Concept == "condition" || action) slot.FieldUse = "number";
    // Must follow the line above, since it replaces "number": operator `set` or no operator gives
    // "update", while `add` keeps "number".
    if (action && type == "update" && (op.empty() || op == "set")) slot.FieldUse = "update";
    return slot;
  }
  if (key == "entity") return Named("entity", f.Value, machine);
  if (key == "target" || key == "reference") return Named("reference", f.Value, machine);
  if (key == "message") {
    Slot slot = Named("message", f.Value, machine);
    slot.Accepted = Accepted(built, element);
    return slot;
  }
  if (key == "operator") return Named(action ? "update_operator" : "condition_operator", "", machine);
  if (key == "direction" && action && type == "move") return Named("direction", f.Value, machine);
  return {};
}

}  // namespace

bool CursorInBuffer(const load::SourceBuffer& buffer, const load::SourceBuffer::Cursor& cursor) {
  const std::string& bytes = buffer.Bytes();
  // The end of the text is a valid place, so a Byte equal to the size passes.
  if (cursor.Byte > bytes.size()) return false;
  // A continuation byte is the middle of a character.
  if (cursor.Byte < bytes.size() && (static_cast<unsigned char>(bytes[cursor.Byte]) & 0xC0) == 0x80) return false;
  if (cursor.Pos.Line < 1 || cursor.Pos.Col < 1) return false;
  // Byte and Pos must name the same place, because the element is looked up by Pos and its detail
  // line by Byte.
  return buffer.CursorAt(cursor.Pos).Byte == cursor.Byte;
}

Slot ResolveSlotAt(const load::SourceBuffer& buffer, const load::SourceBuffer::Cursor& cursor,
                   const model::Config* built) {
  if (!CursorInBuffer(buffer, cursor)) return {};
  // The walk alone: a slot needs the element index, not the decoded document.
  const sourcewalk::WalkResult walked = sourcewalk::Walk(buffer.Bytes());
  const provenance::Index& index = walked.index;
  const Element* element = index.Resolve(cursor.Pos.Line, cursor.Pos.Col);
  if (element == nullptr) return {};
  const int64_t caret = static_cast<int64_t>(cursor.Byte);
  const std::optional<provenance::DetailCursor> at = element->ResolveDetail(caret);
  if (!at) return {};
  const DetailField& f = at->Fields[at->Cursor];
  const int number = static_cast<int>(index.elements().NumberOf(*element));
  // Goes before the parameter rule, which would take `param.rate + 1` under `set` for one
  // parameter named "rate + 1". A lone name such as `to: pos` gives nullopt here and reaches the
  // key rules.
  if (std::optional<Slot> slot = ExpressionSlot(*element, index.Machine(number), f, caret)) return std::move(*slot);
  if (f.Key == "expr") return {};
  // A mapped value the caret lies outside of: the caret is on the key or beside the value.
  if (f.Scalar && !f.Scalar->OffsetAt(caret)) return {};
  if (std::optional<Slot> slot = ParameterSlot(buffer, f)) return std::move(*slot);
  return SlotByKey(index, number, *element, f, built);
}

std::optional<Slot> ExpressionSlot(const Element& element, std::string_view machine, const DetailField& field,
                                   int64_t caret) {
  if (!field.Scalar) return std::nullopt;
  const std::optional<int64_t> offset = field.Scalar->OffsetAt(caret);
  // The offset counts in the decoded value. One equal to its size is the caret after the last
  // character, which still belongs to the value.
  if (!offset || *offset < 0 || *offset > static_cast<int64_t>(field.Value.size())) return std::nullopt;
  std::optional<calc::ExpressionInspection> in = calc::InspectExpression(field.Value, *offset);
  if (!in || !in->CanComplete) return std::nullopt;
  // A value that is one plain name is a name, not an expression, except under "expr".
  if (field.Key != "expr" && !in->Token.empty() && in->Token == field.Value) return std::nullopt;
  const std::optional<provenance::RawRange> range = ExpressionRange(field, *in, caret);
  if (!range) return std::nullopt;
  // The casts for TypedPrefix need 0 <= Start <= offset; a larger Start would wrap to a huge
  // count.
  if (in->Start < 0 || in->Start > *offset) return std::nullopt;

  Slot slot;
  slot.Kind = "field";
  slot.TypedPrefix = field.Value.substr(static_cast<size_t>(in->Start), static_cast<size_t>(*offset - in->Start));
  slot.ReplaceFromByte = range->Start;
  slot.ReplaceToByte = range->End;
  slot.Machine = std::string(machine);
  slot.Value = in->Token;
  slot.PerCell = element.Concept == "environment_rule" || element.Concept == "environment_layer";
  if (field.Key == "to" || field.Key == "at") slot.FieldUse = "location";
  if (field.Key == "direction") slot.FieldUse = "number";
  // The order decides which reading stands: the argument kind overrides the key, a builtin name
  // then makes the slot a function, and a "param." token has the last word.
  ConstrainExpression(slot, in->Parameter);
  if (!in->Builtin.Name.empty()) slot.Kind = "function";
  // In `1 + param.rate` with the caret after "ra", the token starts at 4 and the offset is 12, so
  // TypedPrefix is "param.ra" and Value becomes "rate"; the byte range still covers the prefix. An
  // argument that takes no number, such as a layer, keeps its kind and the whole token.
  if (in->Token.size() >= kParamPrefix.size() && StartsWith(in->Token, kParamPrefix) && NumericOperand(in->Parameter)) {
    slot.Kind = "parameter";
    slot.Value = in->Token.substr(kParamPrefix.size());
    slot.Prefix = kParamPrefix;
  }
  // Moved last, because the lines above still read Token, Parameter and Builtin from it.
  slot.Expression = std::move(*in);
  return slot;
}

std::optional<provenance::RawRange> ExpressionRange(const DetailField& field,
                                                    const calc::ExpressionInspection& inspection, int64_t caret) {
  if (!field.Scalar) return std::nullopt;
  // Maps decoded offsets back to raw bytes: in the quoted value `1 + \x61b` the token "ab" at [4,
  // 6) covers the five bytes `\x61b`.
  const std::optional<provenance::RawRange> range = field.Scalar->Range(inspection.Start, inspection.End);
  if (!range) return std::nullopt;
  if (inspection.Start != inspection.End) return range;
  // An empty token: insert at the caret, unless the caret splits an escape or fold.
  if (field.Scalar->Spans) {
    for (const provenance::ScalarSpan& span : *field.Scalar->Spans) {
      if (span.Atomic && span.RawFrom < caret && caret < span.RawTo) return std::nullopt;
    }
  }
  return provenance::RawRange{caret, caret};
}

std::optional<Slot> ParameterSlot(const load::SourceBuffer& buffer, const DetailField& field) {
  if (field.Value.size() < kParamPrefix.size() || !StartsWith(field.Value, kParamPrefix)) return std::nullopt;
  Slot slot;
  slot.Kind = "parameter";
  slot.Value = field.Value.substr(kParamPrefix.size());
  slot.Prefix = kParamPrefix;
  // A range only for a value written as it reads: not quoted, not escaped.
  const std::string& bytes = buffer.Bytes();
  const int64_t from = field.ValueByte;
  const int64_t length = static_cast<int64_t>(field.Value.size());
  // Subtracting from the size avoids a sum that could overflow. The value has at least the six
  // bytes of the prefix, so a start past the end fails here before substr could throw.
  if (from >= 0 && length <= static_cast<int64_t>(bytes.size()) - from &&
      std::string_view(bytes).substr(static_cast<size_t>(from), field.Value.size()) == field.Value) {
    slot.ReplaceFromByte = from;
    slot.ReplaceToByte = from + length;
  }
  return slot;
}

std::vector<AcceptedEntry> Accepted(const model::Config* config, const Element& element) {
  if (config == nullptr || config->DeepAnalysis == nullptr) return {};
  const model::DeepAnalysis& deep = *config->DeepAnalysis;
  const auto elements = static_cast<int64_t>(deep.Elements.size());

  // The machines the sends of the action at this element reach, in first-send order.
  std::vector<model::MachineIdx> receivers;
  for (const model::Send& send : config->Connectivity.Sends) {
    const int64_t site = send.Mark.Source;
    if (site < 0 || site >= static_cast<int64_t>(deep.Sites.size())) continue;
    const int64_t action = deep.Sites[static_cast<size_t>(site)].Action;
    if (action < 0 || action >= elements) continue;
    const provenance::Position& pos = deep.Elements[static_cast<size_t>(action)].Position;
    // The action is recognised by line and column, so a configuration that places it elsewhere
    // than the buffer does matches no send.
    if (pos.Line != element.Pos.Line || pos.Col != element.Pos.Col) continue;
    for (model::MachineIdx m : model::Receivers(send)) {
      if (std::find(receivers.begin(), receivers.end(), m) == receivers.end()) receivers.push_back(m);
    }
  }
  if (receivers.empty()) return {};

  // The groups that receive in some state, indexed once.
  std::set<model::ElementID> receiving;
  for (const model::Gate& gate : deep.Gates) {
    if (gate.Outcome == model::GateOutcome::kReceives) receiving.insert(gate.Accepted);
  }
  std::vector<AcceptedEntry> out;
  for (int64_t i = 0; i < elements; ++i) {
    const model::Element& machine = deep.Elements[static_cast<size_t>(i)];
    if (machine.Kind != model::ElementKind::kMachine || machine.Bound.State != model::BindState::kBound) continue;
    if (std::find(receivers.begin(), receivers.end(), machine.Bound.Machine) == receivers.end()) continue;
    // The parts of a machine follow it directly, up to End, so the scan starts at i + 1; the clamp
    // keeps a large End inside the vector. Entries come out in element order, not in the order of
    // the sends.
    const int64_t end = std::min<int64_t>(machine.End, elements);
    for (int64_t j = i + 1; j < end; ++j) {
      const model::Element& group = deep.Elements[static_cast<size_t>(j)];
      if (group.Kind != model::ElementKind::kAccepted) continue;
      out.push_back({.Machine = machine.Name,
                     .Message = group.Name,
                     .Line = group.NamePosition.Line,
                     .Col = group.NamePosition.Col,
                     .Receives = receiving.contains(static_cast<model::ElementID>(j))});
    }
  }
  return out;
}

Slot ExpressionFieldName(Slot slot) {
  if (slot.Kind != "field") return slot;
  if (slot.Value.size() >= kSelfPrefix.size() && StartsWith(slot.Value, kSelfPrefix)) {
    slot.Prefix = kSelfPrefix;
    slot.Value = slot.Value.substr(kSelfPrefix.size());
  }
  // Tested after the prefix is gone: "self.speed" has no dot left and keeps its machine, while
  // "self.owner.cash" becomes "owner.cash" and loses it.
  if (slot.Value.find('.') != std::string::npos) slot.Machine.clear();
  return slot;
}

}  // namespace ot::assist
