// Field updates: update and aggregate actions writing fields, field families, path targets,
// bracket-selected fields and layer cells, with typed conversion and the fault rules.
//
//   std::vector<model::ResolvedUpdate> r;
//   ExecuteUpdate(run, part, ctx, h, view, action, scratch, &r);
//   // r[0].Reason is empty when written, else "overflow", "narrowing", "missing_payload", ...
//
// A refused update writes nothing and leaves the field as it was; fault outcomes are counted in
// the partition's fault record. Runs on the partition's own task.
#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/action.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

// Applies an update (or aggregate) action, appending its ResolvedUpdate records to `records`
// when given; null when nothing reads them, so that none is built.
void ExecuteUpdate(Experiment& run, PartitionRuntime& part, const eval::Context& ctx, model::EntityHandle h,
                   store::ArchetypeView view, const model::Action& action, Scratch& scratch,
                   std::vector<model::ResolvedUpdate>* records);

// An update of a literal or an expression into a field of the entity itself (no path, family,
// bracket or layer): the common update, which WriteOwnField applies whole when nothing records it.
inline bool IsOwnFieldUpdate(const model::Action& action) {
  return action.Type == model::ActionType::kUpdate && !action.LayerWrite && !action.Path && !action.ApplyAll &&
         !action.Bracket &&
         (std::holds_alternative<model::Literal>(action.Value) || std::holds_alternative<model::Expr>(action.Value));
}

// The out-of-line parts of WriteOwnField: the update of an expression's value, and the fault of
// a refused write.
void WriteOwnExpression(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                        const store::ArchetypeView& view, const model::Action& action, const model::Message* message);
void RefuseOwnWrite(PartitionRuntime& part, model::EntityHandle h, const model::Action& action);

// Writes an int field update's `value` into the entity's own field, counting a refused write as
// WriteOwnField does. Always inline: a call costs as much as the write.
[[gnu::always_inline]] inline void WriteOwnInt(PartitionRuntime& part, model::EntityHandle h,
                                               const store::ArchetypeView& view, const model::Action& action,
                                               int64_t value) {
  if (!view.WriteIntField(action.Field, action.Operator, value)) [[unlikely]]
    RefuseOwnWrite(part, h, action);
}

// Applies an update for which IsOwnFieldUpdate holds, without records: as ExecuteUpdate, with
// no target lookup, and a context made only for an expression. `message` is the handled one.
// Inline: a literal, the common update of a handler, writes as it stands, and a call costs
// half as much as the write.
inline void WriteOwnField(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                          const store::ArchetypeView& view, const model::Action& action,
                          const model::Message* message) {
  const auto* lit = std::get_if<model::Literal>(&action.Value);
  if (lit == nullptr) {
    WriteOwnExpression(run, part, h, view, action, message);
    return;
  }
  if (!view.WriteField(action.Field, action.Operator, action.Into, lit->V)) RefuseOwnWrite(part, h, action);
}

// What an action of the entity reads through: the frames its reads ask for, the partition's
// space and random stream, and the handled message (null in an entity step).
inline eval::Context ActionContext(Experiment& run, PartitionRuntime& part, const model::Action& action,
                                   const model::Message* message) {
  return eval::Context{.R = run.frames().Reader(action.Reads),
                       .Space = part.space,
                       .Msg = message,
                       .Rand = part.births.sampler != nullptr ? &part.births.sampler->Rand() : nullptr};
}

// The value an update would write, or none, with its outcome. `surface` is update (2) or
// set_next_wake (7); the value lives in `buffer` until the partition's next update.
std::pair<const model::PayloadValue*, calc::Outcome> UpdateValue(Experiment& run, PartitionRuntime& part,
                                                                 const eval::Context& ctx, model::EntityHandle h,
                                                                 const store::ArchetypeView& view,
                                                                 const model::Action& action, eval::Surface surface,
                                                                 model::PayloadValue& buffer);

// What the record of a written update carries as its operand: the literal's cached plain value
// when the update value is a literal, else the resolved value's plain form.
model::PlainValue RecordedOperand(const model::Action& action, const model::PayloadValue& value);

// The record of an update, move or layer write that wrote nothing: the outcome's name as Reason.
model::ResolvedUpdate RefusedUpdate(calc::Outcome outcome);

}  // namespace ot::runtime
