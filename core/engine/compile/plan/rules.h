// The schedule planner's diagnostic rule.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::plan {

#define OT_RULE OT_RULE_CONSTANT
#include "core/engine/compile/plan/rules.def"
#undef OT_RULE

inline constexpr const issue::Rule* kPlanRules[] = {
#define OT_RULE OT_RULE_ADDRESS
#include "core/engine/compile/plan/rules.def"
#undef OT_RULE
};

}  // namespace ot::plan
