// The packaging rules this package raises: issues with the filled template as their message, no
// config path and no position, at the validation stage.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::content {

#define OT_CONTENT_OWNER "ot.internal.cloud.manage.laboratory.content"
inline constexpr issue::Rule ruleConfigFolderMismatch{"P1601",
                                                      issue::Severity::kError,
                                                      issue::CategoryPackaging,
                                                      OT_CONTENT_OWNER,
                                                      "Config name / package folder mismatch",
                                                      "config name %q does not match package folder %q"};
inline constexpr issue::Rule ruleConfigNotLoaded{
    "P1602", issue::Severity::kError, issue::CategoryPackaging, OT_CONTENT_OWNER, "Config could not be loaded", "%s"};
#undef OT_CONTENT_OWNER

// Both rules in code order.
inline constexpr const issue::Rule* kRules[] = {&ruleConfigFolderMismatch, &ruleConfigNotLoaded};

}  // namespace ot::content
