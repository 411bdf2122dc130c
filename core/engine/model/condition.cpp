/*
 * Maps each operand kind to the own field it reads; the alternatives are tried in turn, and an
 * operand matching none of them falls through to -1.
 */
#include "core/engine/model/condition.h"

#include "core/engine/model/machine.h"

namespace ot::model {

FieldIdx Condition::OwnField(const StateMachine& machine) const {
  if (const auto* read = std::get_if<FieldRead>(&Operand)) return read->Field;
  if (std::holds_alternative<AgeRead>(Operand)) return machine.AgeIdx;
  if (const auto* lag = std::get_if<LagRead>(&Operand)) return lag->Field;
  if (const auto* bracket = std::get_if<BracketRead>(&Operand)) return bracket->Bracket.FamilyBaseIdx;
  return -1;
}

}  // namespace ot::model
