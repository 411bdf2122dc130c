// Scenario expressions run for one entity: the store operand source that answers the
// evaluator's requests (age, paths through references, payload, turn, random stream,
// environment), the conversion of a result to the wanted value type, location-valued
// expressions and field initialisers.
//
//   auto [value, outcome] = Expr(*program, ctx, view, model::ValueTypeEnum::kFloat);
//   if (outcome != calc::Outcome::kOK) faults.Record(machine, Surface::kUpdate, program, outcome);
//
// Nothing here returns an error: every problem is an outcome. Runs on the task of the
// partition that owns the entity, with no heap allocation per evaluation.
#pragma once

#include <utility>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/field.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/value.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/store/view.h"

namespace ot::eval {

// Runs the program for the entity and converts its result to `want`.
std::pair<model::PayloadValue, calc::Outcome> Expr(const model::ExprProgram& program, const Context& ctx,
                                                   const store::ArchetypeView& view, model::ValueTypeEnum want);

// The evaluator's answer of the program for the entity, before any conversion: what Expr
// converts. An entity that the reader's own frame does not hold (Frame::Holds) answers
// unresolved path.
calc::Answer ExprAnswer(const model::ExprProgram& program, const Context& ctx, const store::ArchetypeView& view);

// A location-valued expression: the location, or the unplaced location with the outcome.
std::pair<spatial::LocationID, calc::Outcome> LocationAt(const model::ExprProgram& program, const Context& ctx,
                                                         const store::ArchetypeView& view);

// Evaluates the field's initialiser and writes it into the entity; faults counted under
// surface "field init".
void InitField(const store::ArchetypeView& view, model::FieldIdx field, const Context& ctx, Faults& faults);

}  // namespace ot::eval
