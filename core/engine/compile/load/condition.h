// Conversion of the conditions of one event or handler into compiled conditions.
//
//   Result<std::vector<model::Condition>> conds =
//       ConvertConditions(event.conditions, machine, cfg, /*handler=*/false, event_context, event_path, warnings);
//   // {field: energy, operator: atMost, value: 2}      -> FieldRead, atMost, int 2
//   // {field: energy, lag: 2, operator: atLeast, ...}  -> LagRead through the field's history ring
//   // {field: stock[self.item], operator: atLeast, ...} -> BracketRead of the family member
//   // {expr: "energy * 2", ...}                          -> no operand until LinkExprCondition
//
// Forms that need other machines (paths, expressions, aggregates) or the message schema
// (payload) leave the operand empty for the passes that link them; every other form is
// complete here. Warnings (D0402, I0914) go to `warnings` and stay there when a list fails.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/calc/scope.h"
#include "core/engine/compile/load/lazy_text.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::authoring {
struct RawCondition;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
struct Field;
struct StateMachine;
}  // namespace ot::model

namespace ot::load {

// One compiled condition per authored condition, in authored order, or every failure joined.
// `handler` is true for the conditions of a message handler; `context` prefixes messages (the
// event's or handler's description) and `owner` is the config path of the event or handler.
Result<std::vector<model::Condition>> ConvertConditions(std::span<const authoring::RawCondition> raw,
                                                        model::StateMachine& machine, model::Config& cfg, bool handler,
                                                        LazyText context, issue::LazyPath owner,
                                                        issue::Warnings& warnings);

// One condition at `at`, without its read frame. Errors are violations at `at` (a bracket's
// own errors unchanged).
Result<model::Condition> ParseCondition(const authoring::RawCondition& raw, const model::StateMachine& machine,
                                        model::Config& cfg, bool handler, LazyText context, issue::LazyPath at,
                                        issue::Warnings& warnings);

// The family member `text` (family[prefix.key]) names. `site` is "actions" or "conditions",
// for the message of a payload or sender source outside a handler.
Result<model::BracketExpr> ParseBracketExpr(issue::LazyPath at, std::string_view text,
                                            const model::StateMachine& machine, bool handler, std::string_view site);

// The field a threshold is typed against, with the texts its messages use.
struct ThresholdTarget {
  const model::Field& Field;
  std::string_view Name;  // the field as authored
  bool InPath = false;    // `Name` is a path: D0400 says "dimension field in path"
  LazyText Context = "";  // prefixes the D0402 warning
};

// The condition's `value` typed against the target field: a taxonomy value's index, a float,
// an int, or a dimension text interned in the config's registry.
Result<model::PayloadValue> TypeThreshold(model::Config& cfg, issue::LazyPath at, issue::Warnings& warnings,
                                          const authoring::RawCondition& raw, model::Operator op,
                                          const ThresholdTarget& target);

// An aggregate or expression condition: its operator and numeric threshold, operand empty.
// `subject` names the condition in messages.
Result<model::Condition> ParseComputedCondition(const authoring::RawCondition& raw, std::string_view subject,
                                                issue::LazyPath at);

// Compiles the expression of an expression condition in `scope`, matches the threshold to its
// kind (an int threshold widens to float against a float or dynamic expression; a float
// threshold against an int expression is D0412) and sets the operand. The compiler's errors
// come back unchanged.
Result<model::Expr> LinkExprCondition(model::Condition& cond, const authoring::RawCondition& raw,
                                      const calc::Scope& scope, const provenance::ConfigPath& at);

}  // namespace ot::load
