// The rules the seed-file reader raises, L1204 to L1210, and the identity of a location cell's
// failure.
//
//   issue::Violation{ruleSeedUnavailable, issue_path, {"Shop", "shops.csv", "has no data rows"}}
//   // machine "Shop": seed file "shops.csv" cannot be used (has no data rows); ...
//
// Only L1204, L1205, L1209 and L1210 reach the user under their own codes: a cell that breaks
// L1206, L1207 or L1208 makes its file unusable, and the filled template becomes part of the
// L1204 reason. Read-only package values; share them freely.
#pragma once

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"

namespace ot::seedfile {

inline constexpr char kSeedOwner[] = "ot.core.internal.engine.seed";

// The most unknown header columns given an L1205 each.
inline constexpr size_t kUnknownColumnLimit = 10;

// One constant per entry of rules.def.
#define OT_RULE OT_RULE_CONSTANT
#define OT_RULE_VARIANT OT_RULE_CONSTANT
#include "core/engine/seedfile/rules.def"
#undef OT_RULE
#undef OT_RULE_VARIANT

// The registry: every rule of rules.def in its order. A variant (another text of a listed rule,
// same code) is not listed again.
inline constexpr const issue::Rule* kSeedRules[] = {
#define OT_RULE OT_RULE_ADDRESS
#define OT_RULE_VARIANT(...)
#include "core/engine/seedfile/rules.def"
#undef OT_RULE
#undef OT_RULE_VARIANT
};

// Wrapped by every location failure of a cell, so that a file's outcome can tell it apart
// (L1210, an error) from the other cell failures (L1204, a warning).
inline constexpr Sentinel errLocationCell{"not a location"};

}  // namespace ot::seedfile
