// The rules the expression compiler raises: Q17xx for expressions, G0729..G0732 for reference
// paths. All are errors; a compile reports only the first one an expression breaks.
//
//   return issue::Violation{ruleExprUnknownField, at, {src, "wieght", "Parcel"}}.AsError();
//   // expression "wieght + 1": field "wieght" is not declared on machine "Parcel"
//
// Read-only package values; share them freely.
#pragma once

#include "core/engine/issue/rule.h"

namespace ot::calc {

inline constexpr char kCalcOwner[] = "ot.core.internal.engine.calc";
inline constexpr char kPathOwner[] = "ot.core.internal.engine.runtime.spawning";

inline const issue::Rule ruleExprSyntax{"Q1700", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
                                        "Malformed expression", "expression %q: %s"};
inline const issue::Rule ruleExprUnknownField{
    "Q1701", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Expression names an unknown field", "expression %q: field %q is not declared on machine %q"};
inline const issue::Rule ruleExprCategoricalOperand{
    "Q1702", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Expression operand is not numeric",
    "expression %q: operand %q is categorical (%s); expressions compute over numeric counters and measures "
    "only — compare categorical values with a field: condition"};
inline const issue::Rule ruleExprPayloadOutsideHandler{
    "Q1703", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Expression reads a payload outside a handler",
    "expression %q: payload.%s is only available in a messages_accepted handler, where a message has been "
    "delivered"};
inline const issue::Rule ruleExprUnknownPayloadKey{
    "Q1704", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Expression reads an unknown payload key", "expression %q: payload key %q is never sent with message %q"};
inline const issue::Rule ruleExprUnknownFunc{"Q1705", issue::Severity::kError, issue::CategoryCalculations,
                                             kCalcOwner, "Expression calls an unknown function",
                                             "expression %q: unknown function %q (builtins: %s)"};
inline const issue::Rule ruleExprArity{"Q1706", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
                                       "Expression function called with the wrong number of arguments",
                                       "expression %q: %s takes %d argument(s), got %d"};
inline const issue::Rule ruleExprTooDeep{
    "Q1707", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner, "Expression nests too deeply",
    "expression %q needs %d evaluation stack slots; the limit is %d — split it across updates"};
inline const issue::Rule ruleExprPathEndsOnReference{
    "Q1708", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Expression path operand ends on a reference",
    "expression %q: path %q ends on a reference slot, not a numeric field"};
inline const issue::Rule ruleExprLocationAsNumber{
    "Q1726", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner, "Location used as a number",
    "expression %q: a location is opaque and cannot be an operand of %s; take its coordinates with row_of() "
    "and col_of(), or compare two locations with == or !="};
inline const issue::Rule ruleExprArgumentKind{"Q1727", issue::Severity::kError, issue::CategoryCalculations,
                                              kCalcOwner, "builtin argument of the wrong kind",
                                              "expression %q: %s takes %s here, got %s"};
inline const issue::Rule ruleExprDirectionClash{
    "Q1728", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Expression name is both a direction constant and a field",
    "expression %q: %s is a direction constant, but machine %q also declares a field of that name; rename the "
    "field so the expression is not ambiguous"};
inline const issue::Rule ruleExprNeedsEnvironment{"Q1729", issue::Severity::kError, issue::CategoryCalculations,
                                                  kCalcOwner, "Environment builtin without an environment",
                                                  "expression %q: %s needs an environment: block"};
inline const issue::Rule ruleExprNameArgument{"Q1730", issue::Severity::kError, issue::CategoryCalculations,
                                              kCalcOwner, "builtin names an unknown layer, machine or marker",
                                              "expression %q: %s argument %q %s"};
inline const issue::Rule ruleExprResultKind{"Q1731", issue::Severity::kError, issue::CategoryCalculations,
                                            kCalcOwner, "Expression result of the wrong kind",
                                            "expression %q is %s, but %s is expected here"};
inline const issue::Rule ruleExprDiagonal{
    "Q1734", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Diagonal direction without a Moore neighbourhood",
    "expression %q: %s is a diagonal direction, which needs an environment: with neighbourhood: moore"};
inline const issue::Rule ruleExprCellOutsideEnvironment{
    "Q1735", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "cell operand outside an environment expression",
    "expression %q: cell is the cell an environment rule (set, add, where) or a layer's init expression is "
    "evaluating; an entity has none, so name a location of its own, such as its tracked field"};
inline const issue::Rule ruleExprEntityOperand{
    "Q1736", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Entity operand in an environment expression",
    "expression %q: %q reads an entity, but an environment rule or a layer's init expression is evaluated per "
    "cell with no entity; its operands are cell, turn, param.<name>, the direction constants and the builtins "
    "(cell_value, count_neighbours, sum_neighbours, num_occupants, …)"};
inline const issue::Rule ruleExprEnvironmentKind{"Q1737", issue::Severity::kError, issue::CategoryCalculations,
                                                 kCalcOwner, "Builtin or constant of another type of environment",
                                                 "expression %q: %s %s"};
inline const issue::Rule ruleExprTooManyFields{
    "Q1738", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner, "Expression reads too many fields",
    "expression %q reads %d distinct fields of its own entity; the limit is %d — split it across updates"};
inline const issue::Rule ruleExprUnknownParameter{
    "Q1750", issue::Severity::kError, issue::CategoryCalculations, kCalcOwner,
    "Expression names an unknown parameter",
    "expression %q: param.%s names a parameter the scenario does not declare"};

inline const issue::Rule rulePathShape{"G0729", issue::Severity::kError, issue::CategoryReferences, kPathOwner,
                                       "Malformed path expression",
                                       "path expression %q: must start with 'self' and have at least 3 segments"};
inline const issue::Rule rulePathUnknownSlot{"G0730", issue::Severity::kError, issue::CategoryReferences,
                                             kPathOwner, "Path hop names an unknown reference slot",
                                             "path expression %q: reference slot %q not found on machine %q"};
inline const issue::Rule rulePathUnresolvedSlot{
    "G0731", issue::Severity::kError, issue::CategoryReferences, kPathOwner,
    "Path hop through an unresolved reference slot",
    "path expression %q: reference slot %q on machine %q has unresolved entity type"};
inline const issue::Rule rulePathUnknownTerminal{
    "G0732", issue::Severity::kError, issue::CategoryReferences, kPathOwner,
    "Path terminal is not a field or reference slot",
    "path expression %q: terminal %q is not a field or reference slot on machine %q"};

}  // namespace ot::calc
