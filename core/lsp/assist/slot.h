// What kind of value the caret of an editor buffer is on, whose members are meant and which
// bytes a chosen completion replaces.
//
//   Slot s = ResolveSlotAt(buffer, buffer.CursorAt({12, 17}), &partial_config);
//   if (!s.Kind.empty()) items = CandidatesForSlot(s, &view);
//
// A slot comes from the element index of the text alone, without compiling: a text that does
// not decode still has slots. The configuration, when the caller has one, only lists the
// receivers of a sent message. A slot holds everything by value. Pure functions; any number
// may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/calc/inspect.h"
#include "core/engine/compile/load/source.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/element.h"

namespace ot::assist {

// One message group of a machine that receives what the action under the caret sends.
struct AcceptedEntry {
  std::string Machine{};  // the receiving machine
  std::string Message{};  // the message the group accepts
  int Line = 0;           // where the group's name is written, 1-based
  int Col = 0;
  bool Receives = false;  // the group receives in at least one state (an earlier one may shadow it)
  bool operator==(const AcceptedEntry&) const = default;
};

// The kind of value under a caret. No slot: every member empty or false; test Kind alone.
struct Slot {
  // Expression slots only: the expression inspected at the caret.
  std::optional<calc::ExpressionInspection> Expression{};
  std::string TypedPrefix{};  // expression slots: the token from its start up to the caret
  // The buffer bytes [from, to) a chosen candidate replaces; both present or both absent.
  std::optional<int64_t> ReplaceFromByte{};
  std::optional<int64_t> ReplaceToByte{};
  bool TrackedOnly = false;               // only machines with a tracked location field
  std::string Kind{};                     // "field", "state", "message", "layer", "parameter", ...; empty: none
  std::string Machine{};                  // the machine around the element whose members are meant
  std::string Value{};                    // the name in the slot, without Prefix
  std::string Prefix{};                   // "param.", "env.", "self." or empty
  bool PerCell = false;                   // the expression runs once per cell
  std::string FieldUse{};                 // "", "number", "location" or "update"
  std::vector<AcceptedEntry> Accepted{};  // message slots
};

// The slot under `cursor`, whose Byte must be the byte offset of its Pos in `buffer`
// (SourceBuffer::CursorAt). A cursor outside the text, inside a UTF-8 character or whose byte
// disagrees with its position gives no slot. `built` may be null.
Slot ResolveSlotAt(const load::SourceBuffer& buffer, const load::SourceBuffer::Cursor& cursor,
                   const model::Config* built);

// The pieces of ResolveSlotAt that the edit context and the candidates reuse.

// The expression slot of detail line `field` of `element` at text byte `caret`; `machine` is
// the machine around the element. Only values with a scalar source qualify.
std::optional<Slot> ExpressionSlot(const provenance::Element& element, std::string_view machine,
                                   const provenance::DetailField& field, int64_t caret);

// The text bytes the token of `inspection` covers, or (caret, caret) for an empty token;
// nullopt when the token does not map back or the caret lies inside an escape.
std::optional<provenance::RawRange> ExpressionRange(const provenance::DetailField& field,
                                                    const calc::ExpressionInspection& inspection, int64_t caret);

// A "param.<name>" value; its range only when the value is written plainly in the buffer.
std::optional<Slot> ParameterSlot(const load::SourceBuffer& buffer, const provenance::DetailField& field);

// Every message group of the machines that receive what the action at `element` sends.
// Empty without a config or its deep analysis.
std::vector<AcceptedEntry> Accepted(const model::Config* config, const provenance::Element& element);

// A "self."-prefixed field name moved into the prefix; a dotted name left names no machine of
// the slot. Any other slot is returned unchanged.
Slot ExpressionFieldName(Slot slot);

// Whether `cursor` is a position of `buffer` that a slot or element may be resolved at.
bool CursorInBuffer(const load::SourceBuffer& buffer, const load::SourceBuffer::Cursor& cursor);

}  // namespace ot::assist
