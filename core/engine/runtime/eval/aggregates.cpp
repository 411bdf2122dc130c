#include "core/engine/runtime/eval/aggregates.h"

// Aggregates, brackets and sender reads. Not built yet: every read gives no value.

namespace ot::eval {

std::pair<model::ExprValue, calc::Outcome> FoldAggregate(const model::Aggregate&, model::EntityHandle,
                                                         const store::Reader&, space::Access, Faults&) {
  return {model::ExprValue{}, calc::Outcome::kNoValue};
}

std::pair<model::FieldIdx, calc::Outcome> ResolveBracketIdx(const store::Reader&, const store::ArchetypeView&,
                                                            const model::BracketExpr&, const model::Message*) {
  return {-1, calc::Outcome::kNoValue};
}

std::pair<model::PayloadValue, calc::Outcome> ReadSender(const store::Reader&, const model::Message*,
                                                         const model::SenderRead&) {
  return {model::PayloadValue{}, calc::Outcome::kNoValue};
}

}  // namespace ot::eval
