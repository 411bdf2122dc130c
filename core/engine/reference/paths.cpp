#include "core/engine/reference/paths.h"

namespace ot::reference {

const Entity* EntityAt(const Reach& r, Handle h) {
  if (h.Machine < 0 || r.Pop == nullptr || static_cast<size_t>(h.Machine) >= r.Pop->size()) return nullptr;
  if (h == r.Self && r.SelfCopy != nullptr) return r.SelfCopy;
  const std::vector<Entity>& rows = (*r.Pop)[static_cast<size_t>(h.Machine)];
  if (h.Row < 0 || static_cast<size_t>(h.Row) >= rows.size()) return nullptr;
  return &rows[static_cast<size_t>(h.Row)];
}

int64_t AgeOf(const Entity& e, int64_t turn) { return turn - e.EntryTurn > 0 ? turn - e.EntryTurn : 0; }

std::optional<Handle> ResolvePath(const Reach& r, const model::PathExpr& p) {
  Handle at = r.Self;
  for (const model::PathHop& hop : p.Hops) {
    const Entity* e = EntityAt(r, at);
    if (e == nullptr || hop.RefSlotIdx < 0 || static_cast<size_t>(hop.RefSlotIdx) >= e->Refs.size()) return {};
    at = e->Refs[static_cast<size_t>(hop.RefSlotIdx)];
    if (at.Machine < 0) return {};
  }
  if (EntityAt(r, at) == nullptr) return {};
  return at;
}

}  // namespace ot::reference
