// Action execution: the actions of a fired event or of a message handler, run in order for one
// entity (transitions, spawns with references and overrides, reference writes, messages,
// wakes, passivation, timestamps, updates and moves).
//
//   auto [spawned, updates] = ExecuteAction(run, part, h, view, action, /*msg=*/nullptr, /*depth=*/0,
//                                           &part.scratch.step, recordEffects);
//
// Runs on the partition's own task; failures are skipped, logged or counted, never returned.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/field.h"
#include "core/engine/model/message.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/environment/env_actions.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/actions/updates.h"

namespace ot::runtime {

// ExecuteAction's general path: every action kind through its context and switch.
std::pair<model::EntityHandle, std::vector<model::ResolvedUpdate>> DispatchAction(
    Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view,
    const model::Action& action, const model::Message* message, int64_t depth, Scratch* scratch, bool recordEffects);

// A send to one recipient (emit_message) for the entity, with its own context: what
// DispatchAction does for one, without the rest of its switch.
void SendMessage(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                 const model::Action& action, const model::Message* message, int64_t depth);

// A send action whose message has no payload keys: nothing to build or to fail.
inline bool WithoutPayload(const model::Action& action) { return action.Cells.empty() && action.StaticPayload.empty(); }

// Whether SendMessage queues the send of an entity step (no handled message) at once when its
// target is set and the event log is off: no payload, within the turn, to a reference slot.
inline bool QueuesStepSendAtOnce(const model::Action& action) {
  return WithoutPayload(action) && action.Delay <= 0 && action.TargetRefIdx >= 0;
}

// The cell of the entity's reference slot that a send reads for its target, in the frame the
// action reads its own entity in: what that frame's Reference reads, through the entity's own
// view rather than a second lookup of its archetype in the store. An unreadable row or slot
// gives {-1, 0}, as does an unset cell. Always inlined: every send to a reference reads its
// target here.
[[gnu::always_inline]] inline model::EntityHandle OwnReferenceTarget(Experiment& run, model::EntityHandle h,
                                                                     const store::ArchetypeView& view,
                                                                     const model::Action& action) {
  const store::Archetype* a = view.arch;
  const auto sel = static_cast<size_t>(action.Reads.Own);
  if (a == nullptr || a->idx != h.MachineIdx || view.row != h.Row || sel > 1) [[unlikely]] {
    // Not the entity's own view: read through the frame, which checks everything itself.
    return run.frames().Reader(action.Reads).Own().Reference(h, action.TargetRefIdx).value_or(model::EntityHandle{});
  }
  const store::columns& cols = *a->frames[sel];
  const int64_t slot = action.TargetRefIdx;
  if (h.Row < 0 || h.Row >= cols.TotalCount || a->rowRetired(h.Row) || slot < 0 ||
      static_cast<size_t>(slot) >= a->Machine->ReferenceSlots.size()) {
    return {};
  }
  return cols.refAt(slot, h.Row);
}

// Runs one action for the entity. `message` is the handled message (null in an entity step),
// `depth` the cascade depth (0 in a step), `scratch` the step's or the cascade's scratch (null:
// a fresh one with an empty binding map). `recordEffects` asks for ResolvedUpdate records.
// Returns the spawned entity ({-1, 0} for none) and the action's updates.
// Inline: the common update, a literal or expression into a field of the entity itself with
// nothing recorded, is written here, without the call, context and switch of DispatchAction;
// a move or a layer write with nothing recorded goes straight to MoveQuietly or
// WriteLayerQuietly, and a send, which records nothing either way, to SendMessage.
[[gnu::always_inline]] inline std::pair<model::EntityHandle, std::vector<model::ResolvedUpdate>> ExecuteAction(
    Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view,
    const model::Action& action, const model::Message* message, int64_t depth, Scratch* scratch, bool recordEffects) {
  if (!recordEffects) {
    if (IsOwnFieldUpdate(action)) {
      WriteOwnField(run, part, h, view, action, message);
      return {};
    }
    if (action.Type == model::ActionType::kMove) {
      MoveQuietly(run, part, h, view, action, message);
      return {};
    }
    if (IsLayerWriteUpdate(action)) {
      WriteLayerQuietly(run, part, h, view, action, message);
      return {};
    }
  }
  if (action.Type == model::ActionType::kEmitMessage) {
    SendMessage(run, part, h, view, action, message, depth);
    return {};
  }
  return DispatchAction(run, part, h, view, action, message, depth, scratch, recordEffects);
}

// The message's sender, or {-1, 0} with a warning when there is no message or no sender.
model::EntityHandle SenderReference(const model::Message* message);

// The wake a set_next_wake value asks for at `turn`: turn + value, saturating at "never"
// (model::kNeverWake) rather than overflowing. A wake that is not after the turn is clamped to
// the next turn, so the entity cannot be stepped again and again within one turn.
struct NextWake {
  int64_t wake = 0;       // the turn to wake at
  int64_t requested = 0;  // turn + value, saturated
  bool clamped = false;   // requested was not in the future
};
NextWake NextWakeAfter(int64_t turn, int64_t value);

// Writes the turn into each listed timestamp field that is still unset.
void StampTimestampsIfUnset(store::Frame live, const store::ArchetypeView& view,
                            std::span<const model::FieldIdx> fields, int64_t turn);

// Stamps the create timestamps of entities just activated.
void StampCreateTimestamps(Experiment& run, std::span<const model::EntityHandle> activated, int64_t turn);

// Places an entity that just became active in the world's occupancy at the location of its
// machine's first tracked field (no world, or no tracked field: nothing).
void PlaceActivated(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view);

}  // namespace ot::runtime
