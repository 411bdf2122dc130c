// The semantic validation's diagnostic rules.
//
// Every finding of ValidateConfig is one of the rules listed in rules.def, a constant with all
// six fields fixed there. Codes, titles and templates are read by tools and models, so their
// texts must not change casually.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::validate {

// One constant per entry of rules.def.
#define OT_RULE OT_RULE_CONSTANT
#include "core/engine/compile/validate/rules.def"
#undef OT_RULE

// The registry: every rule of rules.def in its order.
inline constexpr const issue::Rule* kValidateRules[] = {
#define OT_RULE OT_RULE_ADDRESS
#include "core/engine/compile/validate/rules.def"
#undef OT_RULE
};

}  // namespace ot::validate
