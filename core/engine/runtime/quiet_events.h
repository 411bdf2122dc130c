// The events of a state whose every action a step with nothing recorded carries out by one of
// five direct calls, sorted once per run: an own int field updated through its int form or by a
// lone draw (`random_int(n)`, `c + random_int(n)`), a move by a drawn direction, a move to the
// cell two own fields name when the counts there pass a test (CellCountTargetOf), and a literal
// written into the layer cell an own field names. Such an event fires without the per-action
// dispatch of the general quiet firing, which tests each action's kind and looks its move's
// direction up again at every step.
//
//   // facts: the StateStepFacts of the entity's state, which StepFactsOf made
//   if (!facts.quietEvents.empty() && facts.quietEvents[e].Resolved()) FireQuietEvent(run, part, view, facts, e);
//
// An event with any other action keeps the general firing. The plan points into the state's
// actions, which outlive it; immutable once made. Runs on the task of the partition that owns
// the entity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/calc/run_program.h"
#include "core/engine/model/action.h"
#include "core/engine/model/state.h"
#include "core/engine/runtime/cell_count_target.h"
#include "core/engine/runtime/eval/int_update.h"
#include "core/engine/store/view.h"

namespace ot::runtime {

class Experiment;
struct PartitionRuntime;
struct StateStepFacts;

enum class QuietActionKind : uint8_t {
  kIntUpdate,    // the int form of an update of an own int field (IntUpdate::Usable)
  kDrawnUpdate,  // an update of an own int field by a draw that cannot overflow, `drawn` its run form
  kDrawnMove,    // a move whose direction is drawn, `drawn` its run form
  kCountedMove,  // a move to the target `counted` plans
  kLiteralCell,  // a literal written into the layer cell an own field names
};

struct QuietAction {
  QuietActionKind kind = QuietActionKind::kIntUpdate;
  const calc::RunProgram* drawn = nullptr;  // kDrawnUpdate, kDrawnMove
  CellCountTarget counted{};                // kCountedMove
};

// One per action of the event, in order; none for an event that is not resolved.
struct QuietEvent {
  std::vector<QuietAction> actions{};
  bool Resolved() const { return !actions.empty(); }
};

// The plans of the state's events, by event index; `intUpdates` as StepFactsOf made them (per
// event, per action, or empty). Empty when no event resolves.
std::vector<QuietEvent> QuietEventsOf(const model::State& state,
                                      const std::vector<std::vector<eval::IntUpdate>>& intUpdates);

// Fires the state's event `eventIdx`, which `facts` resolved (facts.quietEvents[eventIdx] is
// Resolved), for the entity in `view` with nothing recorded: each action as the quiet firing
// carries it out (an int form without an answer goes to the general own-field update), then the
// arming after the step. None of the kinds arms a wake itself.
void FireQuietEvent(Experiment& run, PartitionRuntime& part, store::ArchetypeView view, const StateStepFacts& facts,
                    size_t eventIdx);

}  // namespace ot::runtime
