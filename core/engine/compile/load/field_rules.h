// The field rule that lives beside the field conversion rather than in the loader's catalogue.
//
// It shares its code with ruleFieldInitNotFinite: both refuse a float `init` that has no
// integer value to start from.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::load {

// A finite float `init` of a counter or family whose truncation toward zero does not fit a
// signed 64-bit integer; converting it would have no defined result.
inline const issue::Rule ruleFieldInitOutOfRange{"A0129",
                                                 issue::Severity::kError,
                                                 issue::CategoryConfigSchema,
                                                 "ot.core.internal.engine.compile.load",
                                                 "Field init is out of the integer range",
                                                 "machine %q, field %q: init %v is out of the integer range"};

}  // namespace ot::load
