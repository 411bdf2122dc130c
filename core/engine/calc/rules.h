// The rules the expression compiler raises: Q17xx for expressions, G0729..G0732 for reference
// paths. All are errors; a compile reports only the first one an expression breaks.
//
//   return issue::Violation{ruleExprUnknownField, at, {src, "wieght", "Parcel"}}.AsError();
//   // expression "wieght + 1": field "wieght" is not declared on machine "Parcel"
//
// Read-only package values; share them freely.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::calc {

inline constexpr char kCalcOwner[] = "ot.core.internal.engine.calc";
inline constexpr char kPathOwner[] = "ot.core.internal.engine.runtime.spawning";

// One constant per entry of rules.def.
#define OT_RULE OT_RULE_CONSTANT
#define OT_RULE_VARIANT OT_RULE_CONSTANT
#include "core/engine/calc/rules.def"
#undef OT_RULE
#undef OT_RULE_VARIANT

// The registry: every rule of rules.def in its order. A variant (another text of a listed rule,
// same code) is not listed again.
inline constexpr const issue::Rule* kCalcRules[] = {
#define OT_RULE OT_RULE_ADDRESS
#define OT_RULE_VARIANT(...)
#include "core/engine/calc/rules.def"
#undef OT_RULE
#undef OT_RULE_VARIANT
};

}  // namespace ot::calc
