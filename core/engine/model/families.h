// The variant families of conditions and actions: each a closed set of the cases in
// operand.h (plus `Literal`, `ExprOrElse`, `PayloadRead` and `AggregateFold`). A value is
// exactly one case; code switches on it with std::visit. Where a family starts with
// std::monostate, that case means none: the record's type does not use the slot.
//
//   UpdateValue v = Literal{.V = {.Kind = ValueTypeEnum::kInt, .I = 1}};
//   ConditionOperand age = AgeRead{};
#pragma once

#include <variant>

#include "core/engine/model/aggregate.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/operand.h"
#include "core/engine/model/path.h"
#include "core/engine/model/value.h"

namespace ot::model {

// Count, sum, max or min over members or slots.
struct AggregateFold {
  model::Aggregate Aggregate{};
};

// What a condition compares.
using ConditionOperand =
    std::variant<std::monostate, FieldRead, AgeRead, LagRead, PathRead, PayloadRead, BracketRead, AggregateFold, Expr>;

// The value an update, aggregate or set_next_wake action applies.
using UpdateValue = std::variant<std::monostate, PayloadRead, AggregateFold, Expr, Literal, Draw, SenderRead>;

// One payload value of an emitted message; monostate for a key of the message's schema that
// this emit site does not send.
using PayloadCell = std::variant<std::monostate, FieldRead, Expr, Literal, ExprOrElse>;

// A field value given to a new entity.
using SpawnValue = std::variant<FieldRead, Expr>;

// The entity a new entity's reference slot is set to.
using SpawnReferenceSource = std::variant<Self, Sender, OwnSlot, Bound, PopulationScan>;

// The entity a set_reference action points the slot at.
using SetReferenceSource = std::variant<std::monostate, Sender, PopulationScan, PathToSlot>;

// Where a move action takes the entity.
using MoveStep = std::variant<MoveTo, MoveBy, MoveLeave>;

}  // namespace ot::model
