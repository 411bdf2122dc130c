// Where predicates: the tests every member of an aggregate must pass.
//
//   WherePredicate alive{.Operand = StateRead{}, .Operator = Operator::kIsNot,
//                        .Threshold = {.Kind = ValueTypeEnum::kInt, .I = 2}};
#pragma once

#include <variant>

#include "core/engine/model/operand.h"
#include "core/engine/model/operator.h"
#include "core/engine/model/value.h"

namespace ot::model {

// What a where predicate reads of the member.
using WhereOperand = std::variant<FieldRead, AgeRead, StateRead, Expr>;

struct WherePredicate {
  WhereOperand Operand{};
  model::Operator Operator{};
  PayloadValue Threshold{};
};

}  // namespace ot::model
