#include "endpoints/api/scenario/preview_slots.h"

#include <mutex>
#include <set>

namespace ot::scenario {

namespace {

struct Slots {
  std::mutex mu;
  std::set<std::string> taken;
};

// Never destroyed: a preview may still release its slot while the process exits.
Slots& ProcessSlots() {
  static Slots* slots = new Slots();
  return *slots;
}

}  // namespace

std::optional<PreviewSlot> PreviewSlot::TryTake(const models::ScenarioID& id) {
  Slots& slots = ProcessSlots();
  std::lock_guard lock(slots.mu);
  if (!slots.taken.insert(id.String()).second) return std::nullopt;
  return PreviewSlot(id.String());
}

PreviewSlot::~PreviewSlot() {
  if (!held_) return;
  Slots& slots = ProcessSlots();
  std::lock_guard lock(slots.mu);
  slots.taken.erase(id_);
}

}  // namespace ot::scenario
