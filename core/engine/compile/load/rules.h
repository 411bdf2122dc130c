// The loader's diagnostic rules.
//
// Every finding that the loading pipeline, the machine compiler or the message linker raises
// while turning a scenario document into a Config is one of the rules below. Each is a read-only
// value with all six fields fixed here; a check copies it into an issue::Violation together
// with the element's config path and the template's arguments. Codes, titles and templates are
// read by tools and models, so their texts must not change casually.
#pragma once

#include <vector>

#include "core/engine/issue/rule.h"

namespace ot::load {

// A: Config schema & naming hygiene.
inline const issue::Rule ruleUnknownField{
    "A0100", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Unknown YAML field",
    "%s"};
inline const issue::Rule ruleMistypedValue{
    "A0101", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "YAML value has the wrong type or shape",
    "%s"};
inline const issue::Rule ruleCatalogFieldFunc{
    "A0102", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Unknown catalog field func",
    "catalog field %q: unknown func %q (must be \"random\" or \"from_catalog\")"};
inline const issue::Rule ruleUndefinedTaxonomy{
    "A0103", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.taxonomy", "Taxonomy field names an undefined taxonomy",
    "taxonomy field %q references undefined taxonomy %q"};
inline const issue::Rule ruleUnknownActionType{
    "A0104", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Unknown action type",
    "unknown action type %q on machine %q"};
inline const issue::Rule ruleEmptyName{
    "A0105", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Empty name",
    "%s name is empty"};
inline const issue::Rule ruleDuplicateEvent{
    "A0106", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.fsm", "Duplicate event name",
    "machine %q, state %q: duplicate event name %q"};
inline const issue::Rule ruleDuplicateField{
    "A0107", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Duplicate field name",
    "duplicate field name %q in state machine %q"};
inline const issue::Rule ruleAssetFormat{
    "A0116", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.taxonomy", "Unsupported asset format",
    "asset album %q: unsupported format %q (want one of png, svg, mp4, pdf, wav)"};
inline const issue::Rule ruleAssetCount{
    "A0117", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.taxonomy", "Asset album count not positive",
    "asset album %q: count must be > 0, got %d"};
inline const issue::Rule ruleAssetSize{
    "A0118", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.taxonomy", "Asset album size not positive",
    "asset album %q: format %q requires a positive %s, got %d"};
inline const issue::Rule ruleConfigTypeAbsent{
    "A0119", issue::Severity::kWarning, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Config declares no scenario type",
    "config: does not declare `type: ostrel_scenario`; add it as the first line so a reader can tell this document from the other yamls in a scenario package (a theme, an OSI overlay). The simulation is unaffected."};
inline const issue::Rule ruleConfigTypeForeign{
    "A0120", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Config declares another document type",
    "config: document declares type %q; a Ostrel scenario config must declare `type: ostrel_scenario`"};
inline const issue::Rule ruleTerminalWithEvents{
    "A0121", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.fsm", "terminal: true with explicit events or probabilities",
    "machine %q, state %q: terminal: true cannot be combined with explicit events or probabilities (it already expands to an absorbing state)"};
inline const issue::Rule ruleTimestampCreateState{
    "A0122", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.timestamps", "Timestamp on: create with a state",
    "timestamp field %q: `state` is not valid with `on: create`"};
inline const issue::Rule ruleTimestampEnterNoState{
    "A0123", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.timestamps", "Timestamp on: enter without a state",
    "timestamp field %q: `on: enter` requires a `state`"};
inline const issue::Rule ruleTimestampEnterUnknownState{
    "A0124", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.timestamps", "Timestamp on: enter names an unknown state",
    "timestamp field %q: `on: enter` state %q not found on machine %q"};
inline const issue::Rule ruleTimestampTrigger{
    "A0125", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.timestamps", "Timestamp trigger missing or unknown",
    "timestamp field %q: `on` must be \"create\" or \"enter\", got %q"};
inline const issue::Rule ruleInvalidDecision{
    "A0126", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime.messaging", "Unknown decision",
    "invalid decision %q"};
inline const issue::Rule ruleDefaultTurnsClamped{
    "A0127", issue::Severity::kWarning, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "default_turns clamped into range",
    "default_turns %d is outside [%d, %d]; clamped to %d"};
inline const issue::Rule ruleParse{
    "A0128", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Malformed YAML",
    "%s"};
inline const issue::Rule ruleFieldInitNotFinite{
    "A0129", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Field init is not a finite number",
    "machine %q, field %q: init %v is not a finite number"};
inline const issue::Rule ruleSnapshotEvery{
    "A0130", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime", "Snapshot interval below 1",
    "export.snapshots.every is %d; it must be at least 1 (omit it to snapshot every turn)"};
inline const issue::Rule ruleSnapshotNoEnvironment{
    "A0131", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.runtime", "Environment snapshots without an environment",
    "export.snapshots.environment is true, but the scenario declares no environment: block to snapshot"};
inline const issue::Rule ruleFieldInit{
    "A0132", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Invalid field init",
    "machine %q, field %q: init %s"};
// A finite float `init` of a counter or family whose truncation toward zero does not fit a
// signed 64-bit integer; converting it would have no defined result.
inline const issue::Rule ruleFieldInitOutOfRange{
    "A0135", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Field init is out of the integer range",
    "machine %q, field %q: init %v is out of the integer range"};
inline const issue::Rule ruleParameterDeclaration{
    "A0140", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Invalid parameter declaration",
    "parameter %q: %s"};
inline const issue::Rule ruleParameterValue{
    "A0141", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Parameter value outside its declared type or range",
    "parameter %q: %s"};
inline const issue::Rule ruleParameterUnknown{
    "A0142", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Unknown parameter referenced",
    "param.%s names a parameter the scenario does not declare (declared: %s)"};
inline const issue::Rule ruleParameterOverrideUnknown{
    "A0143", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Override names an undeclared parameter",
    "override %s=%s names a parameter the scenario does not declare (declared: %s)"};
inline const issue::Rule ruleParameterOverrideValue{
    "A0144", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Parameter override is not a number",
    "override of parameter %q: %q is not a number"};
inline const issue::Rule ruleParameterReservedName{
    "A0145", issue::Severity::kError, issue::CategoryConfigSchema,
    "ot.core.internal.engine.compile.load", "Name param is reserved for parameter references",
    "a %s is named \"param\", which is reserved: param.<name> reads a scenario parameter; rename it"};

// C: Probability & distribution semantics.
inline const issue::Rule ruleProbabilityRowSum{
    "C0300", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Probability row sums below 0.5",
    "%s sums to %g (must be >= 0.5)"};
inline const issue::Rule ruleNegativeProbability{
    "C0301", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Negative probability",
    "%s"};
inline const issue::Rule ruleRenormalized{
    "C0302", issue::Severity::kInfo, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Distribution reshaped by renormalization",
    "%s: weights sum to %g, so renormalizing them to 1.0 materially reshapes the distribution"};
inline const issue::Rule ruleDegenerateDistribution{
    "C0303", issue::Severity::kInfo, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Degenerate distribution",
    "%s: only one outcome carries weight, so the distribution always selects it"};
inline const issue::Rule ruleHandlerRowSum{
    "C0304", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Handler probability row sums below 0.5",
    "%s sums to %g (must be >= 0.5)"};
inline const issue::Rule rulePolicyRowSum{
    "C0305", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Policy probability row sums below 0.5",
    "%s sums to %g (must be >= 0.5)"};
inline const issue::Rule rulePolicyMissingValue{
    "C0306", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Policy table misses a taxonomy value",
    "machine %q, state %q: policy_table %q has no policy for taxonomy value %q (from taxonomy %q)"};
inline const issue::Rule rulePolicyStrayValue{
    "C0307", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Policy for a non-taxonomy value",
    "machine %q, state %q: policy_table %q has a policy for %q, which is not a value of taxonomy %q"};
inline const issue::Rule rulePolicyRowColumns{
    "C0308", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Policy row column count",
    "machine %q, state %q: policy_table %q, policy %q, row %d has %d columns, want %d (stay + %d events)"};
inline const issue::Rule ruleAgeKeyZero{
    "C0309", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Keyed probabilities without age key 0",
    "%s: keyed probabilities must include age key 0 (the row that applies from age 0)"};
inline const issue::Rule ruleAgeKeysIncreasing{
    "C0310", issue::Severity::kError, issue::CategoryProbability,
    "ot.core.internal.engine.runtime.distributions", "Probability age keys not strictly increasing",
    "%s: probability age keys must be strictly increasing, got %d after %d"};

// D: Condition & comparison type-safety.
inline const issue::Rule ruleConditionOperator{
    "D0400", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.eval", "Operator not valid for the field type",
    "unsupported operator %q for %s"};
inline const issue::Rule ruleConditionUnknownValue{
    "D0401", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.eval", "Condition value not in the taxonomy",
    "taxonomy %q has no value %q"};
inline const issue::Rule ruleNonNumericComparison{
    "D0402", issue::Severity::kWarning, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.eval", "Numeric field compared to a non-numeric literal",
    "%s: condition on %s field %q (%s) compares against non-numeric literal %v, which coerces to 0"};
inline const issue::Rule ruleHandlerOnlyAction{
    "D0403", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.messaging", "Handler-only action source in an event action",
    "%s is only valid in handler actions, found in event action on machine %q"};
inline const issue::Rule ruleHandlerOnlyBracket{
    "D0404", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.messaging", "Handler-only bracket source outside a handler",
    "bracket expression %q: %s.* is only valid in handler %s"};
inline const issue::Rule ruleHandlerOnlyCondition{
    "D0405", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.messaging", "value_from_payload condition outside a handler",
    "value_from_payload condition is only valid in handler conditions"};
inline const issue::Rule ruleLagNotPositive{
    "D0406", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.history", "Lag not positive",
    "lag %d on field %q must be positive"};
inline const issue::Rule ruleLagIndirect{
    "D0407", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.history", "Lag on a non-direct field",
    "lag is only supported on a direct field of this machine, not on payload, bracket, or indirect-path conditions (field %q)"};
inline const issue::Rule ruleLagNoHistory{
    "D0408", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.history", "Lag on a field without history",
    "lag condition on field %q requires the field to declare history: K (machine %q)"};
inline const issue::Rule ruleLagExceedsHistory{
    "D0409", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.history", "Lag beyond the declared history depth",
    "lag %d on field %q exceeds its declared history depth %d"};
inline const issue::Rule ruleConditionUnknownField{
    "D0410", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.eval", "Condition names an unknown field",
    "unknown field %q: machine %q declares no such field"};
inline const issue::Rule ruleConditionTargetsReference{
    "D0411", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.eval", "Condition targets a reference slot",
    "conditions cannot target reference slots"};
inline const issue::Rule ruleThresholdFloatIntoInt{
    "D0412", issue::Severity::kError, issue::CategoryConditions,
    "ot.core.internal.engine.runtime.eval", "Float threshold against an int operand",
    "%s: float threshold %v compared against an int operand would truncate; use an int threshold, or compare a float operand"};

// E: Action value type coherence.
inline const issue::Rule ruleOperatorOnDimension{
    "E0500", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.compile.load", "Arithmetic operator on a dimension field",
    "operator %q is not valid for dimension field %q in update action on machine %q"};
inline const issue::Rule ruleOperatorOnDimensionPath{
    "E0501", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.spawning", "Arithmetic operator on a dimension field through a path",
    "operator %q is not valid for dimension field (indirect path)"};
inline const issue::Rule ruleTaxonomyFieldFromString{
    "E0502", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.compile.load", "Taxonomy field set from a string literal",
    "%s: update sets taxonomy-bound field %q (taxonomy %q) from string literal %v; write the value's index, a number"};
inline const issue::Rule ruleUpdateValueMismatch{
    "E0503", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.compile.load", "Update value type does not match the field",
    "%s: update value %v cannot be written into field %q (%v) without coercing it"};
inline const issue::Rule ruleWakeNotPositive{
    "E0504", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.scheduling", "set_next_wake value not a positive integer",
    "set_next_wake value must be a positive integer on machine %q, got %v"};
inline const issue::Rule ruleFloatIntoInt{
    "E0505", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.compile.load", "Float literal written into an int field",
    "%s: update writes float literal %v into int field %q and would silently truncate; use an int literal or widen the field to a float measure"};
inline const issue::Rule ruleAggregateFloatIntoInt{
    "E0506", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.collections", "Aggregate folds a float into an int field",
    "aggregate %s folds float child_field %q on %q into int target field %q on %q; widen the target to a float measure to avoid silent truncation"};
inline const issue::Rule ruleMessageValueTypeMismatch{
    "E0507", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.messaging", "Message value type does not fit its destination",
    "%s %q (%s) %s cannot be written to %s (%s) on %q"};
inline const issue::Rule ruleDistributionIndirect{
    "E0509", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.distributions", "Distribution update on a non-direct field",
    "update action on %q (machine %q): value: {distribution: ...} is only supported on a direct field of this machine"};
inline const issue::Rule ruleDistributionNonFloat{
    "E0510", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.distributions", "Distribution update on a non-float field",
    "update action on %q (machine %q): only float (measure) fields can draw their value from a distribution"};
inline const issue::Rule ruleDistributionKeyMissing{
    "E0511", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.distributions", "Map update value without a distribution key",
    "update value is a map but has no \"distribution\" key (keys: %v); did you misspell \"distribution\"?"};
inline const issue::Rule ruleDistributionKind{
    "E0512", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.distributions", "Unknown distribution kind",
    "unknown distribution kind %q (expected normal, uniform or exponential)"};
inline const issue::Rule ruleDistributionMissingParameter{
    "E0513", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.distributions", "Distribution parameter missing",
    "%s distribution: missing required parameter %q"};
inline const issue::Rule ruleDistributionParameterType{
    "E0514", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.distributions", "Distribution parameter not a number",
    "%s distribution: parameter %q must be a number, got %v (%T)"};
inline const issue::Rule ruleDistributionUnknownParameter{
    "E0515", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.distributions", "Unknown distribution parameter",
    "%s distribution: unknown parameter %q"};
inline const issue::Rule ruleDistributionParameterRange{
    "E0516", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.runtime.distributions", "Distribution parameter out of range",
    "%s distribution: %s"};
inline const issue::Rule ruleActionUnknownField{
    "E0517", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.compile.load", "Action names an unknown field",
    "unknown field %q in %s action"};
inline const issue::Rule ruleUnknownUpdateOperator{
    "E0518", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.compile.load", "Unknown update operator",
    "unknown operator %q in update action on machine %q"};
inline const issue::Rule ruleUpdateTargetsReference{
    "E0519", issue::Severity::kError, issue::CategoryActions,
    "ot.core.internal.engine.compile.load", "update targets a reference slot",
    "update action cannot target a reference slot"};

// F: Messaging contracts.
inline const issue::Rule rulePayloadKeyDimensionMismatch{
    "F0603", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload key is a dimension at only some emit sites",
    "payload key %q for message %q is a dimension at one emit site but a different type at another"};
inline const issue::Rule rulePayloadKeyCategoricalMismatch{
    "F0604", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload key is categorical at only some emit sites",
    "payload key %q for message %q is categorical (dimension %q) at one emit site but numeric/non-categorical at another"};
inline const issue::Rule rulePayloadKeyConflictingDimensions{
    "F0605", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload key dimensions conflict across emit sites",
    "payload key %q for message %q has conflicting dimensions across emit sites: %q vs %q"};
inline const issue::Rule rulePayloadKeyUnregistered{
    "F0606", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Handler reads an unregistered payload key",
    "%s references unregistered payload key %q for message %q"};
inline const issue::Rule ruleSenderFieldNotFound{
    "F0609", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "value_from_sender field missing on a sender",
    "value_from_sender field %q not found on sender machine %q"};
inline const issue::Rule ruleSenderBracketFieldNotFound{
    "F0610", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "sender.<field> bracket field missing on a sender",
    "bracket expression %q: sender machine %q has no field %q"};
inline const issue::Rule ruleSenderBracketFieldNotInt{
    "F0611", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "sender.<field> bracket field is not an integer",
    "bracket expression %q: field %q on sender machine %q is not an integer field, so it cannot index a field family"};
inline const issue::Rule rulePayloadWithoutMessage{
    "F0613", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload without a message name",
    "emit_message on machine %q has a payload but no message name"};
inline const issue::Rule rulePayloadSelfUnknownField{
    "F0614", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload self-reference names an unknown field",
    "payload self.%s: field %q not found on machine %q"};
inline const issue::Rule ruleEmitNoTarget{
    "F0615", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "emit_message without a target",
    "emit_message on machine %q has no target (specify target: sender or a reference slot name)"};
inline const issue::Rule rulePayloadCategoricalForm{
    "F0616", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Categorical payload value lacks taxonomy or value",
    "map payload value must have both 'taxonomy' and 'value' keys"};
inline const issue::Rule rulePayloadTaxonomyName{
    "F0617", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload taxonomy name not a string",
    "payload taxonomy must be a non-empty dimension name, got %v"};
inline const issue::Rule rulePayloadUnknownTaxonomy{
    "F0618", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload names an unknown taxonomy",
    "payload references unknown taxonomy %q"};
inline const issue::Rule rulePayloadUnknownValue{
    "F0619", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload value not in its taxonomy",
    "payload taxonomy %q has no value %q"};
inline const issue::Rule rulePayloadValueForm{
    "F0620", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Unsupported payload value",
    "unsupported payload value type %s"};
inline const issue::Rule ruleMessageNameRequired{
    "F0621", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "messages_accepted entry without a message",
    "messages_accepted[%d]: message name is required"};
inline const issue::Rule rulePayloadKeyMixedKinds{
    "F0623", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload key is an int at one emit site and a float at another",
    "payload key %q for message %q is %s at %s but %s at %s; every emit site must give a key the same kind (write 1.0 for a float literal, or convert an expression with floor() for an int)"};
inline const issue::Rule rulePayloadFallbackKind{
    "F0624", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload expression and its fallback differ in kind",
    "payload key %q: expression %q is %s but its fallback is %s; a key's cells have one kind, so write the fallback as a %s literal (-1 is an int, -1.0 a float) or convert the expression (floor() gives an int)"};
inline const issue::Rule rulePayloadKeyCycle{
    "F0625", issue::Severity::kError, issue::CategoryMessaging,
    "ot.core.internal.engine.runtime.messaging", "Payload keys are computed only from one another",
    "payload keys %s are computed only from one another (at %s), so no emit site gives them a kind; emit one of them from a literal, a field or an expression that does not forward them"};

// G: References & spawning.
inline const issue::Rule ruleEmitUnknownSlot{
    "G0700", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.messaging", "emit_message target names an unknown reference slot",
    "emit_message references unknown reference slot %q on machine %q"};
inline const issue::Rule ruleUnknownTransitionState{
    "G0701", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.fsm", "Transition names an unknown state",
    "transition references unknown state %q"};
inline const issue::Rule ruleUnknownEntityType{
    "G0702", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Unknown entity type",
    "%s references unknown entity type %q"};
inline const issue::Rule ruleUnknownTargetState{
    "G0703", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Unknown state on a target machine",
    "%s references unknown state %q on machine %q"};
inline const issue::Rule ruleUnknownReferenceSlot{
    "G0704", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Unknown reference slot",
    "%s references unknown reference slot %q on machine %q"};
inline const issue::Rule ruleMatchFieldNotFound{
    "G0705", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "match_field not found",
    "%s match_field %q not found on machine %q"};
inline const issue::Rule ruleReferenceSlotEntity{
    "G0706", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Reference slot entity type cannot be resolved",
    "reference %q on machine %q: %s"};
inline const issue::Rule ruleInitStateNotFound{
    "G0707", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.fsm", "init_state not found",
    "init_state %q not found in states of machine %q"};
inline const issue::Rule ruleCollectionEntity{
    "G0708", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "Collection entity type cannot be resolved",
    "collection %q on machine %q: %s"};
inline const issue::Rule ruleUnknownCollection{
    "G0709", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "Unknown collection",
    "%s references unknown collection %q on machine %q"};
inline const issue::Rule ruleSpawnStrategies{
    "G0717", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Spawn block declares several strategies",
    "state machine %q: spawn block declares multiple strategies (min_active, probability are mutually exclusive)"};
inline const issue::Rule ruleSpawnEmpty{
    "G0718", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Spawn block declares nothing",
    "state machine %q: spawn block declares neither a seed nor a strategy (min_active, probability)"};
inline const issue::Rule ruleSpawnNegative{
    "G0719", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Negative spawn parameter",
    "state machine %q: spawn %s must be non-negative, got %d"};
inline const issue::Rule ruleSpawnProbabilityRange{
    "G0720", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Spawn probability out of range",
    "state machine %q: spawn probability must be in (0, 1], got %v"};
inline const issue::Rule ruleSpawnCountWithoutProbability{
    "G0721", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Spawn count without probability",
    "state machine %q: spawn count is only valid together with probability"};
inline const issue::Rule ruleActionIncomplete{
    "G0722", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.compile.load", "Action is incomplete",
    "%s on machine %q requires %s"};
inline const issue::Rule ruleAggregateOperator{
    "G0723", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "Unknown aggregate operator",
    "aggregate on machine %q: unknown operator %q (expected sum, count, max or min)"};
inline const issue::Rule ruleAggregateChildField{
    "G0724", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "Aggregate child_field not found",
    "aggregate child_field %q not found on child type %q"};
inline const issue::Rule ruleAggregateNonNumeric{
    "G0725", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "Aggregate over a non-numeric field",
    "aggregate %s requires a numeric %s, but %q on %q is not numeric (%s)"};
inline const issue::Rule ruleNewEntityVisibility{
    "G0726", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "Unknown new_entity visibility",
    "new_entity on machine %q: unknown visibility %q (expected \"deferred\" or \"instant\")"};
inline const issue::Rule ruleSetReferenceSourceAndEntity{
    "G0727", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "set_reference source and entity together",
    "set_reference on machine %q: source and entity are mutually exclusive"};
inline const issue::Rule ruleSetReferenceSource{
    "G0728", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "Unknown set_reference source",
    "set_reference on machine %q: unknown source value %q (only \"sender\" is supported)"};
inline const issue::Rule ruleSetReferencePathTarget{
    "G0733", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "set_reference path does not end at a reference slot",
    "set_reference %s must resolve to a reference slot, not a field"};
inline const issue::Rule ruleCollectionDuplicateChild{
    "G0734", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "Two collections target the same child type",
    "collections %q and %q on machine %q both target child type %q; a child type may map to at most one collection slot per parent"};
inline const issue::Rule ruleReferencesUnresolvedTarget{
    "G0735", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "references block on an unresolved new_entity",
    "references block on new_entity with unknown entity type"};
inline const issue::Rule ruleCollectionUnresolvedChild{
    "G0736", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "Collection with an unresolved child type",
    "collection %q on machine %q has unresolved child type"};
inline const issue::Rule ruleReferenceSpecEmpty{
    "G0737", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "references entry names no source",
    "references[%s]: must specify source, entity, bound, or a string shorthand"};
inline const issue::Rule ruleBoundUndefined{
    "G0738", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "bound name not defined earlier",
    "references[%s]: bound %q is not defined by an earlier new_entity bind in this action list"};
inline const issue::Rule ruleBoundTypeMismatch{
    "G0739", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.collections", "bound entity type does not match the slot",
    "references[%s]: bound %q is a %q but slot expects %q"};
inline const issue::Rule ruleSenderTypeMismatch{
    "G0740", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "source: sender type does not match the slot",
    "source: sender type %q does not match reference slot %q target type %q"};
inline const issue::Rule ruleUpdateReferenceIncomplete{
    "G0741", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "update_reference is incomplete",
    "update_reference missing %s"};
inline const issue::Rule ruleUpdateReferenceSender{
    "G0742", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "update_reference to the sender",
    "update_reference does not support target: sender (use emit_message in handlers)"};
inline const issue::Rule ruleUpdateReferenceTarget{
    "G0743", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "update_reference target cannot be resolved",
    "update_reference target %q: %s"};
inline const issue::Rule ruleSetReferenceValueType{
    "G0745", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "set_reference value path holds another entity type than the slot",
    "set_reference value %q holds a %q, but reference slot %q on %q holds a %q"};
inline const issue::Rule ruleSetReferenceValueAndSource{
    "G0746", issue::Severity::kError, issue::CategoryReferences,
    "ot.core.internal.engine.runtime.spawning", "set_reference value path with source or entity",
    "set_reference on machine %q: a value path cannot be combined with source or entity"};

// H: Policy tables.
inline const issue::Rule rulePolicyFieldNotTaxonomy{
    "H0805", issue::Severity::kError, issue::CategoryPolicyTables,
    "ot.core.internal.engine.runtime.distributions", "policy_field is not a taxonomy field",
    "machine %q, state %q: policy_field %q must be a taxonomy field"};
inline const issue::Rule rulePolicyTableEmpty{
    "H0807", issue::Severity::kError, issue::CategoryPolicyTables,
    "ot.core.internal.engine.runtime.distributions", "Policy table has no policies",
    "policy_table %q: no policies defined"};
inline const issue::Rule rulePolicyNoRows{
    "H0808", issue::Severity::kError, issue::CategoryPolicyTables,
    "ot.core.internal.engine.runtime.distributions", "Policy has no probability rows",
    "policy_table %q, policy %q: no probability rows"};
inline const issue::Rule rulePolicyBindingIncomplete{
    "H0809", issue::Severity::kError, issue::CategoryPolicyTables,
    "ot.core.internal.engine.runtime.distributions", "Policy binding is incomplete",
    "machine %q, state %q: %s specified without %s"};
inline const issue::Rule rulePolicyTableNotFound{
    "H0810", issue::Severity::kError, issue::CategoryPolicyTables,
    "ot.core.internal.engine.runtime.distributions", "policy_table not found",
    "machine %q, state %q: policy_table %q not found"};
inline const issue::Rule rulePolicyFieldNotFound{
    "H0811", issue::Severity::kError, issue::CategoryPolicyTables,
    "ot.core.internal.engine.runtime.distributions", "policy_field not found",
    "machine %q, state %q: policy_field %q not found"};
inline const issue::Rule rulePolicyWithProbabilities{
    "H0812", issue::Severity::kError, issue::CategoryPolicyTables,
    "ot.core.internal.engine.runtime.distributions", "Both probabilities and a policy table",
    "machine %q, state %q: cannot specify both probabilities and policy_table"};

// I: Scheduling, clock & wake.
inline const issue::Rule ruleSchedulingValue{
    "I0900", issue::Severity::kError, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.scheduling", "Unknown scheduling value",
    "scheduling.%s: unknown value %q (valid: %s)"};
inline const issue::Rule ruleWakeQueueUnimplemented{
    "I0901", issue::Severity::kError, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.scheduling", "Wake queue not implemented",
    "scheduling.wake_queue: %q is not implemented yet (available: heap)"};
inline const issue::Rule ruleEventClockWorkTurn{
    "I0902", issue::Severity::kError, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.scheduling", "Event clock with work: turn",
    "scheduling: clock: event is incompatible with work: turn (every entity acts every turn, so there are no empty ticks to skip)"};
inline const issue::Rule ruleEmitDelayNegative{
    "I0904", issue::Severity::kError, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.messaging", "Negative emit_message delay",
    "emit_message delay must be >= 0 on machine %q, got %d"};
inline const issue::Rule ruleTimingInvalid{
    "I0907", issue::Severity::kError, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.timestamps", "Invalid timing block",
    "%s"};
inline const issue::Rule ruleEventClockHistory{
    "I0908", issue::Severity::kError, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.history", "Event clock with bounded field history",
    "scheduling: clock: event is incompatible with bounded field history (machine %q field %q declares history: %d): a history ring advances once per stepped turn, but the event clock steps an entity only when it is due, so a lag: k read would no longer align to turns; use clock: tick or remove the history declaration"};
inline const issue::Rule ruleClockOverrideIgnored{
    "I0909", issue::Severity::kWarning, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.scheduling", "--clock event override ignored",
    "--clock event ignored: machine %q field %q declares bounded field history, which requires the tick clock; running under the declared tick clock"};
inline const issue::Rule ruleClockOverrideValue{
    "I0910", issue::Severity::kError, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.scheduling", "Unknown --clock override",
    "clock override: unknown value %q (valid: tick, event)"};
inline const issue::Rule ruleWakeQueueIgnored{
    "I0911", issue::Severity::kInfo, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.scheduling", "wake_queue ignored under the tick clock",
    "scheduling.wake_queue %q is ignored under clock: tick (the tick clock needs no wake queue)"};
inline const issue::Rule ruleFrameValue{
    "I0912", issue::Severity::kError, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.scheduling", "Unknown frame value",
    "%s: frame: unknown value %q (valid: %s)"};
inline const issue::Rule ruleFrameNoReads{
    "I0914", issue::Severity::kWarning, issue::CategoryScheduling,
    "ot.core.internal.engine.runtime.scheduling", "frame on an operation that reads nothing",
    "%s reads nothing from the store, so frame: %s has no effect"};

// J: Catalog & field families.
inline const issue::Rule ruleCatalogFileAndEntries{
    "J1000", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Catalog is both file-backed and inline",
    "catalog %q: both a file reference and inline entries are set; a catalog is one or the other"};
inline const issue::Rule ruleCatalogFileNotLocal{
    "J1001", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Catalog file path leaves the package",
    "catalog %q: file path %q is not local (path traversal rejected)"};
inline const issue::Rule ruleCatalogFileNeedsPackage{
    "J1002", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "File-backed catalog without a package",
    "catalog %q: file reference %q requires a scenario directory or .ostrel bundle; a raw config alone cannot resolve a file-backed catalog"};
inline const issue::Rule ruleCatalogFileUnreadable{
    "J1003", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Catalog file unreadable",
    "catalog %q: reading file %q: %v"};
inline const issue::Rule ruleCatalogFileMalformed{
    "J1004", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Catalog file is not valid JSONL",
    "catalog %q: file %q: %v"};
inline const issue::Rule ruleCatalogEmpty{
    "J1005", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Catalog has no entries",
    "catalog %q: no entries"};
inline const issue::Rule ruleCatalogDuplicateSKU{
    "J1006", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Duplicate catalog SKU",
    "catalog %q: duplicate SKU %q at entry %d"};
// The closing J1006 of a catalog with more duplicates than are listed one by one: the same
// finding, its text counting those left unnamed.
inline const issue::Rule ruleCatalogDuplicateSKUMore{
    "J1006", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Duplicate catalog SKU",
    "catalog %q: and %d more duplicate SKUs like these"};
inline const issue::Rule ruleFamilyUnknownCatalog{
    "J1007", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Family names an unknown catalog",
    "machine %q: family %q references unknown catalog %q"};
inline const issue::Rule ruleCatalogAttrNotFound{
    "J1008", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "from_catalog attribute not in the catalog",
    "catalog field %q: attribute %q not found in catalog %q"};
inline const issue::Rule ruleCatalogAttrHeterogeneous{
    "J1009", issue::Severity::kWarning, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Catalog attribute has mixed value types",
    "catalog field %q: attribute %q of catalog %q has values of differing types across entries; the field's type is derived from the first present value (%v) and the other entries coerce to it"};
inline const issue::Rule ruleCatalogFieldUnknownSource{
    "J1013", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Catalog field names an unknown catalog",
    "catalog field %q: source catalog %q not found"};
inline const issue::Rule ruleCatalogEntryNoLabel{
    "J1014", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Random-pick catalog entry has no label",
    "catalog field %q: source catalog %q entry %d has no string attribute to use as a display label; a func:random catalog needs a per-entry label (e.g. an sku or name) so its value round-trips through export and import"};
inline const issue::Rule ruleApplyAllNonFamily{
    "J1015", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "apply: all on a non-family field",
    "apply: all on non-family field %q in update action on machine %q"};
inline const issue::Rule ruleBracketNotFamily{
    "J1016", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Bracket expression on a non-family field",
    "bracket expression %q: %q is not a field family on machine %q"};
inline const issue::Rule ruleBracketSourceShape{
    "J1017", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Bracket source is not prefix.key",
    "bracket expression %q: source %q must be prefix.key (e.g., payload.product)"};
inline const issue::Rule ruleBracketUnknownField{
    "J1018", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Bracket source names an unknown field",
    "bracket expression %q: field %q not found on machine %q"};
inline const issue::Rule ruleBracketCatalogMismatch{
    "J1019", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Bracket source from a different catalog",
    "bracket expression %q: source field %q is from catalog %q but family %q is from catalog %q"};
inline const issue::Rule ruleBracketSourcePrefix{
    "J1020", issue::Severity::kError, issue::CategoryCatalogs,
    "ot.core.internal.engine.compile.load", "Unknown bracket source prefix",
    "bracket expression %q: unknown source prefix %q (expected payload, self, or sender)"};

// K: Taxonomy & inheritance.
inline const issue::Rule ruleTaxonomyNoStrategy{
    "K1101", issue::Severity::kError, issue::CategoryTaxonomy,
    "ot.core.internal.engine.runtime.taxonomy", "Taxonomy has no sampling strategy",
    "taxonomy %q: no sampling strategy defined"};
inline const issue::Rule ruleTaxonomyUnknownDependency{
    "K1102", issue::Severity::kError, issue::CategoryTaxonomy,
    "ot.core.internal.engine.runtime.taxonomy", "Taxonomy dependency not found",
    "taxonomy %q: dependency %q not found"};
inline const issue::Rule ruleTaxonomyMissingConditional{
    "K1103", issue::Severity::kError, issue::CategoryTaxonomy,
    "ot.core.internal.engine.runtime.taxonomy", "Conditional distribution missing for a parent value",
    "taxonomy %q: missing conditional distribution for parent value %q (from %q)"};
inline const issue::Rule ruleTaxonomyStrayConditional{
    "K1104", issue::Severity::kError, issue::CategoryTaxonomy,
    "ot.core.internal.engine.runtime.taxonomy", "Conditional distribution for a non-parent value",
    "taxonomy %q: conditional distribution key %q is not a value of parent %q"};
inline const issue::Rule ruleTaxonomyMissingLookup{
    "K1105", issue::Severity::kError, issue::CategoryTaxonomy,
    "ot.core.internal.engine.runtime.taxonomy", "Lookup missing for a parent value",
    "taxonomy %q: missing lookup for parent value %q (from %q)"};
inline const issue::Rule ruleTaxonomyStrayLookup{
    "K1106", issue::Severity::kError, issue::CategoryTaxonomy,
    "ot.core.internal.engine.runtime.taxonomy", "Lookup for a non-parent value",
    "taxonomy %q: lookup key %q is not a value of parent %q"};
inline const issue::Rule ruleTaxonomyCycle{
    "K1107", issue::Severity::kError, issue::CategoryTaxonomy,
    "ot.core.internal.engine.runtime.taxonomy", "Circular taxonomy dependency",
    "circular taxonomy dependency involving: %s"};

// N: History rings.
inline const issue::Rule ruleHistoryDepth{
    "N1400", issue::Severity::kError, issue::CategoryHistory,
    "ot.core.internal.engine.runtime.history", "History depth out of range",
    "machine %q: field %q: history depth %d out of range [1, %d]"};
inline const issue::Rule ruleHistoryPassive{
    "N1401", issue::Severity::kError, issue::CategoryHistory,
    "ot.core.internal.engine.runtime.history", "History on a passive machine",
    "machine %q: field %q declares history: %d, but the machine is passive (never stepped), so its history would never advance"};
inline const issue::Rule ruleHistoryValueType{
    "N1402", issue::Severity::kError, issue::CategoryHistory,
    "ot.core.internal.engine.runtime.history", "History on an unsupported value type",
    "machine %q: field %q declares history: %d, but its value type %v cannot be recorded in a history ring (only int, float, and dimension fields support history)"};

// P: Scenario packaging & naming.
inline const issue::Rule ruleLoad{
    "P1600", issue::Severity::kError, issue::CategoryPackaging,
    "ot.core.internal.engine.compile.load", "Config could not be loaded",
    "%s"};

// Q: Calculations & expressions.
inline const issue::Rule ruleComputedOperandExclusive{
    "Q1709", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.eval", "Computed condition also names another operand",
    "%s: the %s is the condition's operand, so it cannot be combined with %s"};
inline const issue::Rule ruleComputedOperandValue{
    "Q1710", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.eval", "Computed condition threshold is not a number",
    "%s: value %v must be a number (expressions and aggregates are numeric; compare categorical values with a field: condition)"};
inline const issue::Rule ruleExprActionType{
    "Q1711", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "Expression on an action that takes no computed value",
    "machine %q: %s action cannot take expr: (only update computes its value from an expression)"};
inline const issue::Rule ruleComputedValueSource{
    "Q1712", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "Computed value names no single source",
    "%s: give exactly one of %s"};
inline const issue::Rule ruleExprTargetNotNumeric{
    "Q1713", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "Expression update targets a categorical field",
    "machine %q: update on %q computes expr %q, but the target is %s; expressions write numeric counters and measures only"};
inline const issue::Rule ruleExprFloatIntoInt{
    "Q1714", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "Float expression written into an integer target",
    "%s computes the float expression %q into an integer %s, which would silently truncate; wrap it in floor(...) to convert explicitly"};
inline const issue::Rule ruleAggregateMembers{
    "Q1717", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.eval", "Aggregate names no single member set",
    "machine %q: an aggregate needs exactly one of over: (reference slots) or collection:"};
inline const issue::Rule ruleAggregateSlot{
    "Q1718", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.eval", "Aggregate over: slot cannot be a member",
    "machine %q: over: slot %q %s"};
inline const issue::Rule ruleAggregateWhere{
    "Q1719", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.eval", "Aggregate where predicate is not supported",
    "aggregate where on member machine %q: %s"};
inline const issue::Rule rulePayloadExprForm{
    "Q1720", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "Malformed expression payload cell",
    "payload cell {expr, fallback}: %q is missing, unknown or not of the right form (expr is a non-empty string, fallback a number)"};
inline const issue::Rule ruleSpawnFieldTarget{
    "Q1721", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "Spawn field override cannot target the field",
    "new_entity fields.%s: field on %s %s"};
inline const issue::Rule ruleSpawnFieldFrom{
    "Q1723", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "Spawn field copies an incompatible parent field",
    "new_entity fields.%s: from: %q %s"};
inline const issue::Rule ruleSpawnFieldsNotSpawn{
    "Q1724", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "fields: on an action that creates no entity",
    "machine %q: %s action cannot take fields: (only new_entity sets a created entity's fields)"};
inline const issue::Rule ruleDwellExprFallback{
    "Q1725", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.runtime.calculations", "Dwell parameter expression without its static fallback",
    "dwell %s_expr needs the static %s parameter too: it is the fallback when the expression does not evaluate, and must belong to the dist"};
inline const issue::Rule ruleConditionLocationField{
    "Q1732", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.calc", "Condition compares a location field",
    "condition on %q: a location field is opaque and cannot be compared as a number; compare it in an expression, such as expr: \"manhattan(pos, home)\" with atMost 0"};
inline const issue::Rule ruleExprRandomOutsideStep{
    "Q1733", issue::Severity::kError, issue::CategoryCalculations,
    "ot.core.internal.engine.calc", "Random builtin where no step evaluates it",
    "%s: expression %q calls random() or random_int(), but it is evaluated outside the step of the entity it reads, so it has no seeded stream to draw from; draw in an update or a condition of that entity and compare the stored value here"};

// W: Dwell & wake arming.
inline const issue::Rule ruleDwellParameterNotTaken{
    "W2300", issue::Severity::kError, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "Dwell parameter not taken by its distribution",
    "%s: dwell dist %q does not take %q"};
inline const issue::Rule ruleDwellParameterMissing{
    "W2301", issue::Severity::kError, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "Dwell distribution parameter missing",
    "%s: dwell dist %q requires %s"};
inline const issue::Rule ruleDwellParameterRange{
    "W2302", issue::Severity::kError, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "Dwell parameter out of range",
    "%s: dwell %s"};
inline const issue::Rule ruleDwellUnknownDist{
    "W2303", issue::Severity::kError, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "Unknown dwell distribution",
    "%s: unknown dwell dist %q (valid: fixed, uniform, normal, exponential, forever)"};
inline const issue::Rule ruleEventClockEventsNoDwell{
    "W2308", issue::Severity::kError, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "Events without a dwell under the event clock",
    "machine %q, state %q: declares events but no dwell under clock: event — events need a rate under event time; declare dwell: (e.g. { dist: fixed, value: 1 } to step every executed turn) or remove the events"};
inline const issue::Rule ruleEventClockWaitStateNoDwell{
    "W2309", issue::Severity::kError, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "Message-wait state without a dwell under the event clock",
    "machine %q, state %q: a message-wait state (handlers transition out) with no dwell under clock: event — defaulting it passive would dead-end revival; declare dwell: forever (sleep until a message revives it) or a finite dwell"};
inline const issue::Rule ruleEventClockInitStateRetires{
    "W2310", issue::Severity::kWarning, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "Event-clock default makes an init state passive",
    "machine %q, state %q: under clock: event this no-dwell init state defaults to passive_on_entry, so every instance retires as soon as it is created"};
inline const issue::Rule ruleDwellWithValue{
    "W2311", issue::Severity::kError, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "set_next_wake dwell combined with a value",
    "set_next_wake on machine %q: dwell cannot be combined with value/value_from_payload/value_from_sender"};
inline const issue::Rule ruleDwellNotWake{
    "W2312", issue::Severity::kError, issue::CategoryDwell,
    "ot.core.internal.engine.runtime.scheduling", "dwell on an action other than set_next_wake",
    "machine %q: dwell is only valid on set_next_wake actions, not %q"};

// Every rule above, in declaration order (grouped by category, codes ascending).
const std::vector<const issue::Rule*>& LoaderRules();

}  // namespace ot::load
