// The environment compiler's diagnostic rules.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::environment {

inline const issue::Rule ruleEnvRuleClock{
    "R1816", issue::Severity::kError, issue::CategoryEnvironment,
    "ot.core.internal.engine.runtime.space", "Environment rules under the event clock",
    "environment rules run at the close of every turn, but clock: event skips the turns in which no "
    "entity is due; use clock: tick"};

}  // namespace ot::environment
