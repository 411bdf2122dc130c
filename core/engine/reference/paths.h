// Reads through references: the entity a path's hops reach from the acting entity, and the
// fields and age read there. Every read sees the values as they stand now, the acting entity's
// own record being the caller's working copy.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/model/path.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// What a read through references can reach: the population and the acting entity, whose row
// in the population may be stale while its step or handler runs on `SelfCopy`.
struct Reach {
  const model::Config* Cfg = nullptr;
  const Population* Pop = nullptr;
  Handle Self{};
  const Entity* SelfCopy = nullptr;
  int64_t Turn = 0;
  const std::vector<size_t>* Active = nullptr;  // by machine, the rows below are active
};

// The entity at `h`, or null when no such row exists.
const Entity* EntityAt(const Reach& r, Handle h);

// The entity's age in its state at the reach's turn.
int64_t AgeOf(const Entity& e, int64_t turn);

// The entity the path's hops end at: each hop follows a set reference slot; an unset slot on
// the way gives none.
std::optional<Handle> ResolvePath(const Reach& r, const model::PathExpr& p);

}  // namespace ot::reference
