// The firing of an event with nothing recorded (the event log closed), planned once per run:
// each action of the event sorted by the direct call that carries it out, so that a firing
// neither tests each action's kind again nor looks its move's direction up at every step. The
// kinds are those of every action: an own int field updated through its int form or by a lone
// draw (`random_int(n)`, `c + random_int(n)`), any other own-field update, a move by a drawn
// direction, a move by a direction picked from the float cells around the location, any other
// move, a literal written into the layer cell an own field
// names, any other layer write, a send, and the rest through the general dispatch.
//
//   // facts: the StateStepFacts of the entity's state, which StepFactsOf made
//   const bool armed = FireQuietEvent(run, part, view, facts, e);
//
// The plan points into the state's actions, which outlive it; immutable once made. Runs on the
// task of the partition that owns the entity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/calc/cell_choice.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/action.h"
#include "core/engine/model/state.h"
#include "core/engine/runtime/eval/int_update.h"
#include "core/engine/store/view.h"

namespace ot::runtime {

class Experiment;
struct PartitionRuntime;
struct StateStepFacts;

enum class QuietActionKind : uint8_t {
  kIntUpdate,    // the int form of an update of an own int field (IntUpdate::Usable)
  kDrawnUpdate,  // an update of an own int field by a draw that cannot overflow, `drawn` its run form
  kOwnUpdate,    // any other update of an own field (WriteOwnField)
  kDrawnMove,    // a move whose direction is drawn, `drawn` its run form
  kChoiceMove,   // a move whose direction `choice` picks from the float cells around its location
  kMove,         // any other move (MoveQuietly)
  kLiteralCell,  // a literal written into the layer cell an own field names
  kLayerWrite,   // any other layer write (WriteLayerQuietly)
  kSend,         // a send to one recipient (SendMessage)
  kDispatch,     // every other kind, through the general switch (DispatchAction)
};

struct QuietAction {
  QuietActionKind kind = QuietActionKind::kDispatch;
  const calc::RunProgram* drawn = nullptr;  // kDrawnUpdate, kDrawnMove
  calc::CellChoice choice{};                // kChoiceMove
};

// One per action of the event, in order.
struct QuietEvent {
  std::vector<QuietAction> actions{};
  bool dispatches = false;  // some action is kDispatch, which reads the step scratch
};

// The plans of the state's events, by event index; `intUpdates` as StepFactsOf made them (per
// event, per action, or empty).
std::vector<QuietEvent> QuietEventsOf(const model::State& state,
                                      const std::vector<std::vector<eval::IntUpdate>>& intUpdates);

// Fires the state's event `eventIdx` of `facts`, which hold its plan, for the entity in `view`
// with nothing recorded: each action by the direct call of its kind (an int form without an
// answer goes to the general own-field update). Whether an action armed the entity's wake; the
// arming after the step is the caller's.
bool FireQuietEvent(Experiment& run, PartitionRuntime& part, store::ArchetypeView view, const StateStepFacts& facts,
                    size_t eventIdx);

}  // namespace ot::runtime
