// Where a scenario goes through reference slots, and which slots anything ever writes, from the
// connectivity analysis: the checks of messaging contracts and of spawning judge the same uses.
//
//   for (const slotUse& use : referenceSlotUses(cfg))
//     if (!writtenSlots(cfg).contains(use.slot)) ...   // an action goes through an unset slot
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/engine/model/config.h"

namespace ot::validate {

// One use of a reference slot by a machine's action, condition or dwell that can be evaluated.
struct slotUse {
  model::MachineIdx user = -1;  // the machine whose element goes through the slot
  model::SlotRef slot{};        // the slot: its owner machine and index, both valid
  std::string how;              // what the use is, for messages ("path \"owner.cash\"")
  bool inPath = false;          // the use follows a path, rather than sending to the slot
};

// First the emits through a reference that can fire, in send-row order ("emit target for message
// %q"), then the path hops and targets whose site can be evaluated, in dereference-row order
// ("path %q"). Uses of a slot that names no slot of a machine are left out.
std::vector<slotUse> referenceSlotUses(const model::Config& cfg);

struct SlotOrder {
  bool operator()(const model::SlotRef& a, const model::SlotRef& b) const {
    return a.Machine != b.Machine ? a.Machine < b.Machine : a.Slot < b.Slot;
  }
};
using SlotSet = std::set<model::SlotRef, SlotOrder>;

// The slots that something writes: a reference cell of a seed file's row, or a set_reference or
// new_entity binding that can fire.
SlotSet writtenSlots(const model::Config& cfg);

// The config's name of a message index; "<message %d>" for an index outside the names.
std::string MessageName(const model::Config& cfg, model::MessageIdx message);

}  // namespace ot::validate
