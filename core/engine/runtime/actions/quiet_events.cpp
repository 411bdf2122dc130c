#include "core/engine/runtime/actions/quiet_events.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <variant>

#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/actions/drawn_int.h"
#include "core/engine/runtime/environment/env_actions.h"
#include "core/engine/runtime/eval/int_update_value.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/environment/quiet_env.h"
#include "core/engine/runtime/run_setup.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/runtime/actions/updates.h"

namespace ot::runtime {
namespace {

// The run form of an own int field's update by a lone draw whose answer always fits: one
// WriteOwnExpression draws without the evaluator, its shift too small to overflow. Null for any
// other action.
const calc::RunProgram* drawnUpdateOf(const model::Action& action) {
  const auto* expr = std::get_if<model::Expr>(&action.Value);
  if (!IsOwnFieldUpdate(action) || action.Into != model::ValueTypeEnum::kInt || expr == nullptr ||
      expr->Program == nullptr) {
    return nullptr;
  }
  const calc::RunProgram* drawn = DrawnIntOf(*expr->Program);
  if (drawn == nullptr || drawn->Ops.size() == 1) return drawn;
  // c + random_int(n): the largest answer is c + n - 1, for a bound n > 0.
  const auto shift = static_cast<int64_t>(drawn->Ops[0].Imm);
  const auto bound = static_cast<int64_t>(drawn->Ops[1].Imm);
  return bound > 0 && shift <= std::numeric_limits<int64_t>::max() - (bound - 1) ? drawn : nullptr;
}

// The choice that picks the direction of a move by a program that only compares the float
// cells around the location the move moves; none for any other action.
std::optional<calc::CellChoice> CellChoiceOf(const model::Action& action) {
  const auto* by = action.Move ? std::get_if<model::MoveBy>(&action.Move->Step) : nullptr;
  if (by == nullptr || by->Direction == nullptr) return std::nullopt;
  std::optional<calc::CellChoice> choice = calc::CellChoiceOf(*by->Direction);
  // A choice around another field's location is left to the general move.
  if (choice && by->Direction->Fields[static_cast<size_t>(choice->Reg)].Field != action.Move->Field)
    return std::nullopt;
  return choice;
}

// The action's kind and run form. `update` is its int form, null where none was made.
QuietAction quietActionOf(const model::Action& action, const eval::IntUpdate* update) {
  using enum QuietActionKind;
  if (update != nullptr && update->Usable()) return {.kind = kIntUpdate};
  if (const calc::RunProgram* drawn = drawnUpdateOf(action)) return {.kind = kDrawnUpdate, .drawn = drawn};
  if (IsOwnFieldUpdate(action)) return {.kind = kOwnUpdate};
  if (action.Type == model::ActionType::kMove) {
    if (const calc::RunProgram* drawn = DrawnDirection(action)) return {.kind = kDrawnMove, .drawn = drawn};
    if (const std::optional<calc::CellChoice> choice = CellChoiceOf(action))
      return {.kind = kChoiceMove, .choice = *choice};
    return {.kind = kMove};
  }
  if (IsLayerWriteUpdate(action)) {
    const bool literalAtField = std::holds_alternative<model::Literal>(action.Value) && action.LayerWrite->AtField >= 0;
    return {.kind = literalAtField ? kLiteralCell : kLayerWrite};
  }
  if (action.Type == model::ActionType::kEmitMessage) return {.kind = kSend};
  return {.kind = kDispatch};
}

// An int update's answer written to the entity's own field; without one (an overflow, a failed
// read) the update runs as the general firing runs it.
[[gnu::always_inline]] inline void writeIntAnswer(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                                  const store::ArchetypeView& view, const model::Action& action,
                                                  std::optional<int64_t> value) {
  if (value) {
    WriteOwnInt(part, h, view, action, *value);
  } else {
    WriteOwnField(run, part, h, view, action, nullptr);
  }
}

// Three of the kinds, each as the quiet firing carries it out, inline in its loop. `movedField` is the location field
// the last move of the event wrote, live, and `movedTo` what it holds since (-1: none known): a literal write at that
// field finds its cell from it.
[[gnu::always_inline]] inline void fireIntUpdate(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                                 const store::ArchetypeView& view, store::Frames frames,
                                                 space::Access space, const model::Action& action,
                                                 const eval::IntUpdate& update, model::FieldIdx& movedField) {
  writeIntAnswer(run, part, h, view, action, update.ValueInline(view, frames, space));
  if (action.Field == movedField) movedField = -1;
}

// The field the move wrote, -1 when it did not go through.
[[gnu::always_inline]] inline model::FieldIdx fireDrawnMove(Experiment& run, PartitionRuntime& part,
                                                            model::EntityHandle h, const store::ArchetypeView& view,
                                                            const model::Action& action, const calc::RunProgram& drawn,
                                                            spatial::LocationID& movedTo) {
  return MoveDrawnInline(run, part, h, view, action, drawn, movedTo) ? action.Move->Field : -1;
}

[[gnu::always_inline]] inline void fireLiteralCell(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                                   const store::ArchetypeView& view, const model::Action& action,
                                                   model::FieldIdx movedField, spatial::LocationID movedTo) {
  if (action.LayerWrite->AtField == movedField && action.Reads.Own == model::Frame::kLive) {
    WriteLiteralAtMoved(run, part, view, action, movedTo);
  } else {
    WriteLayerQuietly(run, part, h, view, action, nullptr);
  }
}

}  // namespace

std::vector<QuietEvent> QuietEventsOf(const model::State& state,
                                      const std::vector<std::vector<eval::IntUpdate>>& intUpdates) {
  std::vector<QuietEvent> out(state.Events.size());
  for (size_t e = 0; e < state.Events.size(); ++e) {
    const std::vector<model::Action>& actions = state.Events[e].Actions;
    QuietEvent& plan = out[e];
    plan.actions.reserve(actions.size());
    for (size_t k = 0; k < actions.size(); ++k) {
      const eval::IntUpdate* update = e < intUpdates.size() ? &intUpdates[e][k] : nullptr;
      plan.actions.push_back(quietActionOf(actions[k], update));
      plan.dispatches = plan.dispatches || plan.actions.back().kind == QuietActionKind::kDispatch;
    }
  }
  return out;
}

bool FireQuietEvent(Experiment& run, PartitionRuntime& part, store::ArchetypeView view, const StateStepFacts& facts,
                    size_t eventIdx) {
  const model::EntityHandle h = view.Handle();
  const model::Event& event = facts.state->Events[eventIdx];
  const QuietEvent& plan = facts.quietEvents[eventIdx];
  // Only the general actions read the step scratch: its bindings and the wake an action armed.
  Scratch* scratch = plan.dispatches ? &FreshStepScratch(part) : nullptr;
  // The event's int forms; a state without any has none made.
  const std::span<const eval::IntUpdate> updates =
      facts.intUpdates.empty() ? std::span<const eval::IntUpdate>{} : std::span(facts.intUpdates[eventIdx]);
  const store::Frames frames = run.frames();
  const space::Access space = part.space;
  // The location field the last move of the event wrote, live, and where it arrived (-1: none
  // known, as after any action that may have moved the entity since).
  model::FieldIdx movedField = -1;
  spatial::LocationID movedTo{};
  const model::Action* action = event.Actions.data();
  for (const QuietAction& q : plan.actions) {
    switch (q.kind) {
      case QuietActionKind::kIntUpdate:
        fireIntUpdate(run, part, h, view, frames, space, *action,
                      updates[static_cast<size_t>(action - event.Actions.data())], movedField);
        break;
      case QuietActionKind::kDrawnUpdate:
        // The draw WriteOwnExpression makes, where it has a row and a stream to draw from.
        if (action->Reads.Own == model::Frame::kLive && part.births.sampler != nullptr && run.live().Holds(view)) {
          WriteOwnInt(part, h, view, *action, DrawnIntFrom(*q.drawn, part.births.sampler->Rand()).Value.I);
        } else {
          WriteOwnField(run, part, h, view, *action, nullptr);
        }
        if (action->Field == movedField) movedField = -1;
        break;
      case QuietActionKind::kOwnUpdate:
        WriteOwnField(run, part, h, view, *action, nullptr);
        if (action->Field == movedField) movedField = -1;
        break;
      case QuietActionKind::kDrawnMove:
        movedField = fireDrawnMove(run, part, h, view, *action, *q.drawn, movedTo);
        break;
      case QuietActionKind::kChoiceMove:
        movedField = MoveByChoiceQuietly(run, part, h, view, *action, q.choice, movedTo) ? action->Move->Field : -1;
        break;
      case QuietActionKind::kMove:
        MoveQuietly(run, part, h, view, *action, nullptr);
        movedField = -1;
        break;
      case QuietActionKind::kLiteralCell:
        fireLiteralCell(run, part, h, view, *action, movedField, movedTo);
        break;
      case QuietActionKind::kLayerWrite:
        WriteLayerQuietly(run, part, h, view, *action, nullptr);
        break;
      case QuietActionKind::kSend:
        SendMessage(run, part, h, view, *action, nullptr, 0);
        movedField = -1;
        break;
      case QuietActionKind::kDispatch:
        (void)DispatchAction(run, part, h, view, *action, nullptr, 0, scratch, false);
        movedField = -1;
        break;
    }
    ++action;
  }
  return scratch != nullptr && scratch->selfWakeArmed;
}

}  // namespace ot::runtime
