// The environment compiler's diagnostic rules, R1800 to R1822. The runtime's checks of spatial
// actions, location fields and environment rules own some of them, hence the two owners.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::environment {

inline constexpr const char* kOwnerCompile = "ot.core.internal.engine.compile.load.environment";
inline constexpr const char* kOwnerSpace = "ot.core.internal.engine.runtime.space";

// clang-format off
inline const issue::Rule ruleEnvUnsupported{
    "R1800", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Environment option is not supported",
    "environment %s %q is not supported (supported: %s)"};

inline const issue::Rule ruleEnvLayer{
    "R1801", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Malformed environment layer",
    "environment layer %q: %s"};

inline const issue::Rule ruleEnvMap{
    "R1802", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Malformed environment map",
    "environment map: %s"};

inline const issue::Rule ruleEnvBlockedBy{
    "R1803", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Environment blocked_by names no layer",
    "environment blocked_by: %q is not a declared layer"};

inline const issue::Rule ruleLocationField{
    "R1804", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Invalid location field",
    "machine %q, location field %q: %s"};

inline const issue::Rule ruleSpatialKey{
    "R1805", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Spatial key on an action that does not take it",
    "machine %q: %s action cannot take %s (only %s does)"};

inline const issue::Rule ruleSpatialTarget{
    "R1806", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Update of an unknown environment layer",
    "update of %q: %s"};

inline const issue::Rule ruleMoveInvalid{
    "R1807", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Invalid move action",
    "machine %q: move: %s"};

inline const issue::Rule ruleLocationWrite{
    "R1808", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Invalid write of a location field",
    "machine %q: location field %q %s"};

inline const issue::Rule rulePayloadLocation{
    "R1809", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Location field sent in a payload",
    "payload cell self.%s: the field of machine %q is a location, which a payload cannot carry: its handler would "
    "read a plain number"};

inline const issue::Rule ruleEnvTorusSize{
    "R1810", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Toroidal grid is too small",
    "a toroidal grid needs at least 3 rows and 3 columns, so that no cell is its own neighbour; this one is "
    "%d\u00d7%d"};

inline const issue::Rule ruleEnvRuleLayer{
    "R1811", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Environment rule names no layer",
    "environment rule: layer %q is not a declared layer"};

inline const issue::Rule ruleEnvRuleShape{
    "R1812", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Malformed environment rule",
    "environment rule: %s"};

inline const issue::Rule ruleEnvRuleRate{
    "R1813", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Invalid diffuse or decay",
    "environment rule: %s: %s"};

inline const issue::Rule ruleEnvRuleEvery{
    "R1814", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Environment rule interval below 1",
    "environment rule: every: %d must be at least 1 (the rule runs at the close of each turn where turn %% every "
    "== offset)"};

inline const issue::Rule ruleEnvRuleKind{
    "R1815", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Float expression written to an int layer",
    "expression %q is a float, but layer %q is int; convert it with floor(), round() or ceil(), or declare the "
    "layer float"};

inline const issue::Rule ruleEnvRuleClock{
    "R1816", issue::Severity::kError, issue::CategoryEnvironment,
    "ot.core.internal.engine.runtime.space", "Environment rules under the event clock",
    "environment rules run at the close of every turn, but clock: event skips the turns in which no "
    "entity is due; use clock: tick"};

inline const issue::Rule ruleEnvNodes{
    "R1817", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Malformed topology nodes",
    "environment nodes: %s"};

inline const issue::Rule ruleEnvEdges{
    "R1818", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Malformed topology edges",
    "environment edges: %s"};

inline const issue::Rule ruleEnvEdgeAttr{
    "R1819", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Invalid edge attribute or weight",
    "environment edge attribute %q: %s"};

inline const issue::Rule ruleEnvTypeKey{
    "R1820", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Key of another type of environment",
    "%s belongs to a type: %s environment, and this one is type: %s; %s"};

inline const issue::Rule ruleEnvRulePhase{
    "R1821", issue::Severity::kError, issue::CategoryEnvironment, kOwnerSpace,
    "Environment rule offset out of range",
    "environment rule: offset: %d must be at least 0 and below every: %d (the rule runs at the close of each turn "
    "where turn %% every == offset)"};

inline const issue::Rule ruleEnvMarker{
    "R1822", issue::Severity::kError, issue::CategoryEnvironment, kOwnerCompile,
    "Malformed environment marker",
    "environment markers: %q: %s"};

// clang-format on

}  // namespace ot::environment
