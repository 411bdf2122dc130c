/*
 * Keeps the handles between parents and children correct as entities are created, read and moved.
 * JoinCollections appends a new child's handle to its holders, ActiveChildren filters those lists
 * when they are read, and Repoint rewrites handles once a row has changed. The acting entity is
 * worked on as a separate copy, so all three treat that copy apart from the population.
 */
#include "core/engine/reference/collections.h"

#include <algorithm>

namespace ot::reference {

void JoinCollections(const model::Config& cfg, Population& pop, Handle self, Entity& selfCopy, Handle made) {
  const Entity& child = pop[static_cast<size_t>(made.Machine)][static_cast<size_t>(made.Row)];
  const std::vector<Handle> holders = child.Refs;
  for (const Handle r : holders) {
    if (r.Machine < 0) continue;
    const model::StateMachine& rm = cfg.StateMachines[static_cast<size_t>(r.Machine)];
    // Writes for the acting entity must go to its working copy, since its row in `pop` is a
    // different record.
    Entity& holder = r == self ? selfCopy : pop[static_cast<size_t>(r.Machine)][static_cast<size_t>(r.Row)];
    for (size_t slot = 0; slot < rm.CollectionSlots.size(); ++slot) {
      const std::vector<int64_t>& allowed = rm.CollectionSlots[slot].AllowedEntityIdxs;
      if (std::find(allowed.begin(), allowed.end(), made.Machine) == allowed.end()) continue;
      if (holder.Children.size() <= slot) holder.Children.resize(slot + 1);
      holder.Children[slot].push_back(made);
      // Only the first matching slot takes the child, so slot order decides when several allow its
      // machine.
      break;
    }
  }
}

std::vector<Handle> ActiveChildren(const Reach& r, int64_t slot) {
  std::vector<Handle> out;
  // The collection itself is read as it is now, in either frame; a child counts when it is
  // active in the frame of others.
  const Entity* owner = r.SelfCopy;
  if (owner == nullptr || slot < 0 || static_cast<size_t>(slot) >= owner->Children.size()) return out;
  for (const Handle c : owner->Children[static_cast<size_t>(slot)]) {
    // Active rows come first in each machine's rows: with 3 active, rows 0 to 2 count and row 3
    // does not.
    if (c.Machine >= 0 && static_cast<size_t>(c.Row) < ActiveIn(r, c.Machine)) out.push_back(c);
  }
  return out;
}

void Repoint(Population& pop, Entity& selfCopy, Handle from, Handle to, Cascade& queue, MinHeap<Envelope>& later,
             WakeHeap* wakes) {
  auto envelope = [&](Envelope& env) {
    env.Recipient = env.Recipient == from ? to : env.Recipient;
    env.Sender = env.Sender == from ? to : env.Sender;
  };
  for (Envelope& env : queue) envelope(env);
  later.ForEach(envelope);
  if (wakes != nullptr) wakes->ForEach([&](WakeEntry& w) { w.Entity = w.Entity == from ? to : w.Entity; });
  auto fix = [&](Entity& e) {
    for (Handle& h : e.Refs) h = h == from ? to : h;
    for (std::vector<Handle>& children : e.Children) {
      for (Handle& h : children) h = h == from ? to : h;
    }
  };
  for (std::vector<Entity>& rows : pop) {
    for (Entity& e : rows) fix(e);
  }
  // The copy lies outside `pop`, so the loop above does not reach its handles.
  fix(selfCopy);
}

}  // namespace ot::reference
