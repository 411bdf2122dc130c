// The rules seeding raises while it resolves the "Entity[row]" references of seed files,
// L1200 to L1203, all errors of the category "Seeding & I/O".
//
//   issue::Violation{ruleSeedRefRowRange, {}, {"Household[3]", int64_t{3}, "Household", int64_t{3}}}
//   // reference "Household[3]" row index 3 out of range (type "Household" has 3 rows)
//
// Read-only package values; share them freely.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::seed {

inline constexpr char kSeedOwner[] = "ot.core.internal.engine.seed";

// One constant per entry of rules.def.
#define OT_RULE OT_RULE_CONSTANT
#include "core/engine/seed/rules.def"
#undef OT_RULE

// The registry: every rule of rules.def in its order.
inline constexpr const issue::Rule* kSeedRefRules[] = {
#define OT_RULE OT_RULE_ADDRESS
#include "core/engine/seed/rules.def"
#undef OT_RULE
};

}  // namespace ot::seed
