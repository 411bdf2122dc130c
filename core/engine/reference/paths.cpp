/*
 * Follows reference slots from the acting entity to another one and reads typed fields there. `In`
 * decides where a record comes from: the live population, the turn's snapshot or the acting
 * entity's working copy. EntityAt and OwnAt call it with different frames, and ResolvePath starts
 * at OwnAt and takes each hop through EntityAt. ActiveIn chooses between snapshot and live by the
 * same test, so row counts and rows come from the same side.
 */
#include "core/engine/reference/paths.h"

namespace ot::reference {
namespace {

const Entity* In(const Reach& r, Handle h, model::Frame frame) {
  const bool snapshot = frame == model::Frame::kSnapshot && r.Snapshot != nullptr;
  const Population* pop = snapshot ? r.Snapshot : r.Pop;
  if (h.Machine < 0 || pop == nullptr || static_cast<size_t>(h.Machine) >= pop->size()) return nullptr;
  // The working copy stands in for the row in the live frame only; a snapshot read must still see
  // the old values. A path that leads back to the acting entity gets the copy too.
  if (!snapshot && h == r.Self && r.SelfCopy != nullptr) return r.SelfCopy;
  const std::vector<Entity>& rows = (*pop)[static_cast<size_t>(h.Machine)];
  if (h.Row < 0 || static_cast<size_t>(h.Row) >= rows.size()) return nullptr;
  return &rows[static_cast<size_t>(h.Row)];
}

}  // namespace

Reach WithReads(Reach r, model::Reads reads) {
  r.Reads = reads;
  return r;
}

const Entity* EntityAt(const Reach& r, Handle h) { return In(r, h, r.Reads.Other); }

const Entity* OwnAt(const Reach& r) { return In(r, r.Self, r.Reads.Own); }

size_t ActiveIn(const Reach& r, model::MachineIdx m) {
  const bool snapshot = r.Reads.Other == model::Frame::kSnapshot && r.Snapshot != nullptr;
  const std::vector<size_t>* active = snapshot ? r.SnapshotActive : r.Active;
  return active != nullptr ? (*active)[static_cast<size_t>(m)] : 0;
}

// An entry turn still to come counts as age 0: entered at 6, the age is 0 at turn 5 and 3 at turn
// 9.
int64_t AgeOf(const Entity& e, int64_t turn) { return turn - e.EntryTurn > 0 ? turn - e.EntryTurn : 0; }

std::optional<Handle> ResolvePath(const Reach& r, const model::PathExpr& p) {
  Handle at = r.Self;
  const Entity* e = OwnAt(r);
  for (const model::PathHop& hop : p.Hops) {
    if (e == nullptr || hop.RefSlotIdx < 0 || static_cast<size_t>(hop.RefSlotIdx) >= e->Refs.size()) return {};
    at = e->Refs[static_cast<size_t>(hop.RefSlotIdx)];
    if (at.Machine < 0) return {};
    e = EntityAt(r, at);
  }
  // A path without hops ends at the acting entity itself. The last record must exist in its frame,
  // or the handle is withheld.
  if (e == nullptr) return {};
  return at;
}

// A field of an entity as a typed value; the age field gives its age in its state.
model::PayloadValue FieldValue(const model::Config& cfg, model::MachineIdx machine, const Entity& e,
                               model::FieldIdx field, int64_t turn) {
  const model::StateMachine& m = cfg.StateMachines[static_cast<size_t>(machine)];
  // Age is worked out from the entry turn, so this test has to come before the field's cell is
  // read.
  if (field == m.AgeIdx) return {.Kind = model::ValueTypeEnum::kInt, .I = AgeOf(e, turn)};
  const Cell& c = e.Fields[static_cast<size_t>(field)];
  switch (const model::ValueTypeEnum kind = m.Fields[static_cast<size_t>(field)].ValueType) {
    case model::ValueTypeEnum::kFloat:
      return {.Kind = kind, .F = c.F};
    case model::ValueTypeEnum::kDimension:
      return {.Kind = kind, .D = static_cast<model::DimensionIdx>(c.I)};
    case model::ValueTypeEnum::kInt:
    case model::ValueTypeEnum::kAbsent:
      return {.Kind = kind, .I = c.I};
  }
  return {};
}

}  // namespace ot::reference
