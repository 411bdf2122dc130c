// Reads through references: the entity a path's hops reach from the acting entity, and the
// fields and age read there. Every read sees the values as they stand now, the acting entity's
// own record being the caller's working copy.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/model/path.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/value.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// What a read through references can reach: the population and the acting entity, whose row
// in the population may be stale while its step or handler runs on `SelfCopy`. Under
// synchronous update a read may see the values as of the turn's step set instead, by the
// frames of the condition or action that reads.
struct Reach {
  const model::Config* Cfg = nullptr;
  const Population* Pop = nullptr;
  Handle Self{};
  const Entity* SelfCopy = nullptr;
  int64_t Turn = 0;
  const std::vector<size_t>* Active = nullptr;  // by machine, the rows below are active
  // The turn's snapshot and its active rows by machine; null outside synchronous update, where
  // both frames are the live values.
  const Population* Snapshot = nullptr;
  const std::vector<size_t>* SnapshotActive = nullptr;
  model::Reads Reads{};  // the frames of the own entity and of others
};

// The reach with the frames `reads`.
Reach WithReads(Reach r, model::Reads reads);

// The entity at `h` in the frame of others, or null when the frame has no such row.
const Entity* EntityAt(const Reach& r, Handle h);
// The acting entity in its own frame.
const Entity* OwnAt(const Reach& r);
// The rows of machine `m` active in the frame of others.
size_t ActiveIn(const Reach& r, model::MachineIdx m);

// The entity's age in its state at the reach's turn.
int64_t AgeOf(const Entity& e, int64_t turn);

// The entity the path's hops end at: the first hop follows the acting entity's slot in its own
// frame, the later ones the slots of others; an unset slot on the way gives none.
std::optional<Handle> ResolvePath(const Reach& r, const model::PathExpr& p);

// A field of an entity of machine `machine` as a typed value; the age field gives its age in
// its state at `turn`.
model::PayloadValue FieldValue(const model::Config& cfg, model::MachineIdx machine, const Entity& e,
                               model::FieldIdx field, int64_t turn);

}  // namespace ot::reference
