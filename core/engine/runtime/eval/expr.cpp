#include "core/engine/runtime/eval/expr.h"

// The store operand source. Not built yet: every expression gives no value.

namespace ot::eval {

std::pair<model::PayloadValue, calc::Outcome> Expr(const model::ExprProgram&, const Context&,
                                                   const store::ArchetypeView&, model::ValueTypeEnum) {
  return {model::PayloadValue{}, calc::Outcome::kNoValue};
}

std::pair<spatial::LocationID, calc::Outcome> LocationAt(const model::ExprProgram&, const Context&,
                                                         const store::ArchetypeView&) {
  return {spatial::LocationID::Unplaced(), calc::Outcome::kNoValue};
}

void InitField(const store::ArchetypeView&, model::FieldIdx, const Context&, Faults&) {}

}  // namespace ot::eval
