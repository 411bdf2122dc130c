// The environment compiler's diagnostic rules, R1800 to R1822. The runtime's checks of spatial
// actions, location fields and environment rules own some of them, hence the two owners.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::environment {

inline constexpr const char* kOwnerCompile = "ot.core.internal.engine.compile.load.environment";
inline constexpr const char* kOwnerSpace = "ot.core.internal.engine.runtime.space";

// One constant per entry of rules.def.
#define OT_RULE OT_RULE_CONSTANT
#define OT_RULE_VARIANT OT_RULE_CONSTANT
#include "core/engine/compile/load/environment/rules.def"
#undef OT_RULE
#undef OT_RULE_VARIANT

// The registry: every rule of rules.def in its order. A variant (another text of a listed rule,
// same code) is not listed again.
inline constexpr const issue::Rule* kEnvironmentRules[] = {
#define OT_RULE OT_RULE_ADDRESS
#define OT_RULE_VARIANT(...)
#include "core/engine/compile/load/environment/rules.def"
#undef OT_RULE
#undef OT_RULE_VARIANT
};

}  // namespace ot::environment
