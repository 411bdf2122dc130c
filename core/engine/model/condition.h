// Conditions of events and handlers: an operand compared with a typed threshold.
//
//   Condition c{.Operand = FieldRead{.Field = 2}, .Operator = Operator::kAtLeast,
//               .Threshold = {.Kind = ValueTypeEnum::kInt, .I = 18}};
//   c.OwnField(machine);   // 2
#pragma once

#include "core/engine/model/families.h"
#include "core/engine/model/index.h"
#include "core/engine/model/operator.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/value.h"

namespace ot::model {

struct StateMachine;

struct Condition {
  ConditionOperand Operand{};  // std::monostate: no operand
  model::Operator Operator{};
  PayloadValue Threshold{};
  model::Reads Reads{};  // the frames the operand reads
  model::Frame Frame{};  // the frame as authored
  bool FrameDeclared = false;

  // The own field the operand reads in `machine`: a FieldRead's field, the machine's AgeIdx
  // for an AgeRead (even when that is -1), a LagRead's field, a BracketRead's family base;
  // -1 for every other operand and for none.
  FieldIdx OwnField(const StateMachine& machine) const;
};

}  // namespace ot::model
