// The four operators of conditions and where predicates over ints, floats and categories.
#pragma once

#include <cstdint>

#include "core/engine/model/index.h"
#include "core/engine/model/operator.h"
#include "core/engine/model/value.h"

namespace ot::reference {

bool CompareInt(model::Operator op, int64_t v, int64_t t);
// The tolerance is absolute; a value that is not finite passes nothing.
bool CompareFloat(model::Operator op, double v, double t);
// Categories are equal or not; they have no order.
bool CompareDimension(model::Operator op, model::DimensionIdx v, model::DimensionIdx t);
// A value compared by its own kind with the threshold's member of that kind.
bool CompareValue(model::Operator op, const model::PayloadValue& v, const model::PayloadValue& t);

}  // namespace ot::reference
