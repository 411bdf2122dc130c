// The loader's diagnostic rules.
//
// Every finding that the loading pipeline, the machine compiler or the message linker raises
// while turning a scenario document into a Config is one of the rules listed in rules.def. Each
// is a constant with all six fields fixed there; a check points an issue::Violation at it
// together with the element's config path and the template's arguments. Codes, titles and
// templates are read by tools and models, so their texts must not change casually.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::load {

// One constant per entry of rules.def.
#define OT_RULE OT_RULE_CONSTANT
#define OT_RULE_VARIANT OT_RULE_CONSTANT
#include "core/engine/compile/load/rules.def"
#undef OT_RULE
#undef OT_RULE_VARIANT

// The registry: every rule of rules.def in its order. A variant (another text of a listed rule,
// same code) is not listed again.
inline constexpr const issue::Rule* kLoaderRules[] = {
#define OT_RULE OT_RULE_ADDRESS
#define OT_RULE_VARIANT(...)
#include "core/engine/compile/load/rules.def"
#undef OT_RULE
#undef OT_RULE_VARIANT
};

}  // namespace ot::load
