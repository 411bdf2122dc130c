// Aggregates: count, sum, max or min of a field over the entities an acting entity's reference
// slots hold or over the active children of one of its collections, each member first passing
// every where predicate.
#pragma once

#include "core/engine/calc/outcome.h"
#include "core/engine/model/aggregate.h"
#include "core/engine/model/value.h"
#include "core/engine/reference/paths.h"

namespace ot::reference {

struct FoldAnswer {
  model::ExprValue Value{};  // absent unless Outcome is ok
  calc::Outcome Outcome = calc::Outcome::kOK;
};

// The fold over the members the acting entity of `r` holds in the aggregate's slots (unset
// slots skipped; a member held twice counts twice) or in its collection. Count is an int; sum an int or a float by
// the member field, 0 over no members; max and min give no value over no members. A sum that
// leaves 64 bits gives overflow, a float member that is not finite non_finite.
FoldAnswer Fold(const model::Aggregate& a, const Reach& r);

}  // namespace ot::reference
