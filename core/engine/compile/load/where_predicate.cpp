#include <variant>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/calc.h"
#include "core/engine/compile/load/aggregate.h"
#include "core/engine/compile/load/condition.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/authoring/where.h"
#include "core/engine/model/config.h"
#include "core/engine/model/operator.h"

// Where predicates of aggregates: a test of each member by its state, one of its own fields,
// its age or an expression over its own fields, compiled by the condition compiler. A predicate
// never reads through a path: the member is evaluated on its own row only.

namespace ot::load {
namespace {

using Findings = Result<model::WherePredicate>;

Error Violate(const issue::Rule& rule, const provenance::ConfigPath& at, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, at, std::move(args)}.AsError();
}

Error Unsupported(const model::StateMachine& member, const provenance::ConfigPath& at, std::string reason) {
  return Violate(ruleAggregateWhere, at, {member.Name, std::move(reason)});
}

// The state form: `field: state` on a member without a field of that name.
Findings StatePredicate(const authoring::RawPredicate& p, const model::PlainValue& value,
                        const model::StateMachine& member, const provenance::ConfigPath& at) {
  const std::optional<model::Operator> op = model::ParseOperator(p.operator_);
  if (!op.has_value() || !model::IsDimensionOperator(*op)) {
    return Fail(
        Unsupported(member, at, printfmt::Sprintf("field: state compares with is or is_not, not %q", p.operator_)));
  }
  const std::string name = model::ToString(value);
  auto state = member.StateIndex.find(name);
  if (state == member.StateIndex.end()) {
    return Fail(Unsupported(member, at, printfmt::Sprintf("state %q is not declared", name)));
  }
  return model::WherePredicate{
      .Operand = model::StateRead{},
      .Operator = *op,
      .Threshold = {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = state->second, .F = 0, .D = 0}};
}

// Whether the compiled expression reads through a path (tested over every operation before
// the draw test, so a path wins) or draws from a random stream, which no member step provides.
Status CheckMemberExpression(const model::ExprProgram& program, std::string_view expr,
                             const model::StateMachine& member, const provenance::ConfigPath& at) {
  for (const model::ExprOp& op : program.Ops) {
    const auto code = static_cast<calc::ExprOpCode>(op.Code);
    if (code == calc::ExprOpCode::kPushPath || code == calc::ExprOpCode::kPushPathAge) {
      return Fail(Unsupported(
          member, at,
          printfmt::Sprintf("expression %q reads through a path: a predicate reads only the member's own fields",
                         issue::Echoed(expr))));
    }
  }
  for (const model::ExprOp& op : program.Ops) {
    if (static_cast<calc::ExprOpCode>(op.Code) == calc::ExprOpCode::kCallRand) {
      return Fail(Violate(ruleExprRandomOutsideStep, at,
                          {printfmt::Sprintf("aggregate where on member machine %q", member.Name), issue::Echoed(expr)}));
    }
  }
  return {};
}

// The field and expression forms, compiled as a condition of the member with these keys is,
// so that a predicate accepts and refuses what a condition does; only the forms that read
// another row (a path, a bracket) are refused before.
Findings ConditionPredicate(const authoring::RawPredicate& p, const model::StateMachine& member, model::Config& cfg,
                            const provenance::ConfigPath& at, issue::Warnings& warnings) {
  if (p.field.size() > 1 && p.field.find('[', 1) != std::string::npos && p.field.back() == ']') {
    // A family member picked by a bracket is read from another row's catalog key.
    return Fail(
        Unsupported(member, at, printfmt::Sprintf("bracket %q: a predicate reads only the member's own fields", p.field)));
  }
  const authoring::RawCondition raw = p.Condition();
  OT_ASSIGN_OR_RETURN(model::Condition cond,
                      ParseCondition(raw, member, cfg, /*handler=*/false, "where", issue::LazyPath(at), warnings));
  if (!raw.expr.empty()) {
    OT_ASSIGN_OR_RETURN(model::Expr expr,
                        LinkExprCondition(cond, raw, calc::EventScope{.Machine = &member, .Config = &cfg}, at));
    OT_RETURN_IF_ERROR(CheckMemberExpression(*expr.Program, raw.expr, member, at));
  }
  model::WherePredicate out{.Operand = {}, .Operator = cond.Operator, .Threshold = cond.Threshold};
  if (const auto* read = std::get_if<model::FieldRead>(&cond.Operand)) {
    out.Operand = *read;
  } else if (std::holds_alternative<model::AgeRead>(cond.Operand)) {
    out.Operand = model::AgeRead{};
  } else if (const auto* expr = std::get_if<model::Expr>(&cond.Operand)) {
    out.Operand = *expr;
  } else {
    // The keys of a predicate give no lag, payload or fold, and paths and brackets are refused
    // above: a condition of them always reads the member's field, age or an expression.
    return Fail(printfmt::Errorf("where: condition on %q compiled to an operand a predicate cannot read", p.field));
  }
  return out;
}

}  // namespace

Result<model::WherePredicate> BuildWherePredicate(const authoring::RawPredicate& p, const model::StateMachine& member,
                                                  model::Config& cfg, const provenance::ConfigPath& at,
                                                  issue::Warnings& warnings) {
  const model::PlainValue value = JSONToPlain(RawToJSON(p.value));
  if (p.field == "state" && model::ResolveField(member, "state") < 0) return StatePredicate(p, value, member, at);
  if (calc::IsPath(p.field)) {
    return Fail(
        Unsupported(member, at, printfmt::Sprintf("path %q: a predicate reads only the member's own fields", p.field)));
  }
  return ConditionPredicate(p, member, cfg, at, warnings);
}

}  // namespace ot::load
