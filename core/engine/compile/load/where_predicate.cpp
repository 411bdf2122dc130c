#include <variant>

#include "base/gofmt/gofmt.h"
#include "core/engine/calc/calc.h"
#include "core/engine/compile/load/aggregate.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/where.h"
#include "core/engine/model/config.h"
#include "core/engine/model/operator.h"

// Where predicates of aggregates: a test of each member by its state, one of its own fields,
// its age or an expression over its own fields. A predicate never reads through a path: the
// member is evaluated on its own row only.

namespace ot::load {
namespace {

using Findings = Result<model::WherePredicate>;

Error Violate(const issue::Rule& rule, const provenance::ConfigPath& at, std::vector<gofmt::Arg> args) {
  return issue::Violation{rule, at, std::move(args)}.AsError();
}

Error Unsupported(const model::StateMachine& member, const provenance::ConfigPath& at, std::string reason) {
  return Violate(ruleAggregateWhere, at, {member.Name, std::move(reason)});
}

// The authored value as a formatting argument, printed as Go's %v prints it.
gofmt::Arg PlainArg(const model::PlainValue& value) {
  return std::visit(
      [](const auto& v) -> gofmt::Arg {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return gofmt::Arg();
        } else if constexpr (std::is_same_v<V, int64_t> || std::is_same_v<V, double> || std::is_same_v<V, bool> ||
                             std::is_same_v<V, std::string>) {
          return gofmt::Arg(v);
        } else if constexpr (std::is_same_v<V, model::PlainDimension>) {
          return gofmt::Arg(int64_t{v.Idx});
        } else {
          return gofmt::Arg(v.JSON);
        }
      },
      value);
}

// The state form: `field: state` on a member without a field of that name.
Findings StatePredicate(const authoring::RawPredicate& p, const model::PlainValue& value,
                        const model::StateMachine& member, const provenance::ConfigPath& at) {
  const std::optional<model::Operator> op = model::ParseOperator(p.operator_);
  if (!op.has_value() || !model::IsDimensionOperator(*op)) {
    return Fail(
        Unsupported(member, at, gofmt::Sprintf("field: state compares with is or is_not, not %q", p.operator_)));
  }
  const std::string name = model::ToString(value);
  auto state = member.StateIndex.find(name);
  if (state == member.StateIndex.end()) {
    return Fail(Unsupported(member, at, gofmt::Sprintf("state %q is not declared", name)));
  }
  return model::WherePredicate{
      .Operand = model::StateRead{},
      .Operator = *op,
      .Threshold = {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = state->second, .F = 0, .D = 0}};
}

// The threshold of a field predicate, typed by the member's field: a taxonomy value's index, a
// number of the field's type, or an interned dimension text.
Result<model::PayloadValue> TypeThreshold(const model::Config& cfg, const provenance::ConfigPath& at,
                                          issue::Warnings& warnings, const authoring::RawPredicate& p,
                                          model::Operator op, const model::Field& field,
                                          const model::PlainValue& value) {
  const std::string& name = p.field;
  const std::string dimension = gofmt::Sprintf("dimension field %q (only is/is_not)", name);
  if (field.Category == "location") return Fail(Violate(ruleConditionLocationField, at, {name}));
  if (!field.TaxonomyName.empty()) {
    auto taxonomy = cfg.Taxonomy.find(field.TaxonomyName);
    if (taxonomy == cfg.Taxonomy.end()) return Fail(Violate(ruleUndefinedTaxonomy, at, {name, field.TaxonomyName}));
    const std::string text = model::ToString(value);
    auto index = taxonomy->second.ValueIndex.find(text);
    if (index == taxonomy->second.ValueIndex.end()) {
      return Fail(Violate(ruleConditionUnknownValue, at, {field.TaxonomyName, text}));
    }
    return model::PayloadValue{
        .Kind = model::ValueTypeEnum::kInt, .Taxonomy = taxonomy->second.Idx, .I = index->second};
  }
  switch (field.ValueType) {
    case model::ValueTypeEnum::kFloat: {
      if (std::holds_alternative<std::string>(value)) {
        warnings.push_back(
            issue::Violation{ruleNonNumericComparison, at, {"where", "float", name, p.operator_, PlainArg(value)}});
      }
      const bool number = std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value);
      return model::PayloadValue{
          .Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = number ? model::ToFloat(value) : 0};
    }
    case model::ValueTypeEnum::kInt: {
      if (std::holds_alternative<std::string>(value)) {
        warnings.push_back(
            issue::Violation{ruleNonNumericComparison, at, {"where", "int", name, p.operator_, PlainArg(value)}});
      }
      if (const double* f = std::get_if<double>(&value)) {
        return Fail(Violate(ruleThresholdFloatIntoInt, at, {gofmt::Sprintf("condition on %q", name), *f}));
      }
      return model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = model::ToInt(value)};
    }
    case model::ValueTypeEnum::kDimension: {
      if (!model::IsDimensionOperator(op))
        return Fail(Violate(ruleConditionOperator, at, {model::String(op), dimension}));
      const model::DimensionIdx d = cfg.Dimensions ? cfg.Dimensions->Intern(model::ToString(value)) : 0;
      return model::PayloadValue{.Kind = model::ValueTypeEnum::kDimension, .Taxonomy = -1, .D = d};
    }
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return Fail(gofmt::Errorf("unsupported value type in condition for: %s", name));
}

// The expression form: compiled on the member's row; it may not follow a path, nor draw from a
// random stream, which no member step provides.
Findings ExprPredicate(const authoring::RawPredicate& p, const model::PlainValue& value,
                       const model::StateMachine& member, const model::Config& cfg, const provenance::ConfigPath& at) {
  const std::string subject = gofmt::Sprintf("condition on expression %q", p.expr);
  if (!p.field.empty()) {
    return Fail(
        Violate(ruleComputedOperandExclusive, at, {subject, "expression", "field:, value_from_payload: or lag:"}));
  }
  const std::optional<model::Operator> op = model::ParseOperator(p.operator_);
  if (!op.has_value()) return Fail(Violate(ruleConditionOperator, at, {p.operator_, subject}));
  model::PayloadValue threshold;
  if (const int64_t* i = std::get_if<int64_t>(&value)) {
    threshold = {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = *i};
  } else if (const double* f = std::get_if<double>(&value)) {
    threshold = {.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = *f};
  } else {
    return Fail(Violate(ruleComputedOperandValue, at, {subject, PlainArg(value)}));
  }

  OT_ASSIGN_OR_RETURN(model::ExprProgram program,
                      calc::CompileExpression(p.expr, calc::EventScope{.Machine = &member, .Config = &cfg},
                                              calc::Want::kWantNumber, at));
  if (program.Kind == model::ExprKind::kInt && threshold.Kind == model::ValueTypeEnum::kFloat) {
    return Fail(Violate(ruleThresholdFloatIntoInt, at, {subject, threshold.F}));
  }
  if (program.Kind != model::ExprKind::kInt && threshold.Kind == model::ValueTypeEnum::kInt) {
    threshold = {.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(threshold.I)};
  }
  // Every operation is checked for a path before any for a draw, so a path wins.
  for (const model::ExprOp& op_code : program.Ops) {
    const auto code = static_cast<calc::ExprOpCode>(op_code.Code);
    if (code == calc::ExprOpCode::kPushPath || code == calc::ExprOpCode::kPushPathAge) {
      return Fail(Unsupported(
          member, at,
          gofmt::Sprintf("expression %q reads through a path: a predicate reads only the member's own fields",
                         p.expr)));
    }
  }
  for (const model::ExprOp& op_code : program.Ops) {
    if (static_cast<calc::ExprOpCode>(op_code.Code) == calc::ExprOpCode::kCallRand) {
      return Fail(Violate(ruleExprRandomOutsideStep, at,
                          {gofmt::Sprintf("aggregate where on member machine %q", member.Name), p.expr}));
    }
  }
  return model::WherePredicate{
      .Operand = model::Expr{.Program = std::make_shared<const model::ExprProgram>(std::move(program))},
      .Operator = *op,
      .Threshold = threshold};
}

// The field form: one of the member's own fields (its age field reads as its age).
Findings FieldPredicate(const authoring::RawPredicate& p, const model::PlainValue& value,
                        const model::StateMachine& member, const model::Config& cfg, const provenance::ConfigPath& at,
                        issue::Warnings& warnings) {
  const std::optional<model::Operator> op = model::ParseOperator(p.operator_);
  if (!op.has_value()) {
    return Fail(Violate(ruleConditionOperator, at, {p.operator_, gofmt::Sprintf("condition on %q", p.field)}));
  }
  // A family member picked by a bracket is read from another row's catalog key; predicates
  // keep to plain fields.
  if (p.field.size() > 1 && p.field.find('[', 1) != std::string::npos && p.field.back() == ']') {
    return Fail(
        Unsupported(member, at, gofmt::Sprintf("bracket %q: a predicate reads only the member's own fields", p.field)));
  }
  const model::FieldIdx field = model::ResolveField(member, p.field);
  if (field < 0) return Fail(Violate(ruleConditionUnknownField, at, {p.field, member.Name}));
  OT_ASSIGN_OR_RETURN(model::PayloadValue threshold,
                      TypeThreshold(cfg, at, warnings, p, *op, member.Fields[static_cast<size_t>(field)], value));
  if (field == member.AgeIdx)
    return model::WherePredicate{.Operand = model::AgeRead{}, .Operator = *op, .Threshold = threshold};
  return model::WherePredicate{.Operand = model::FieldRead{.Field = field}, .Operator = *op, .Threshold = threshold};
}

}  // namespace

Result<model::WherePredicate> BuildWherePredicate(const authoring::RawPredicate& p, const model::StateMachine& member,
                                                  const model::Config& cfg, const provenance::ConfigPath& at,
                                                  issue::Warnings& warnings) {
  const model::PlainValue value = JSONToPlain(RawToJSON(p.value));
  if (p.field == "state" && model::ResolveField(member, "state") < 0) return StatePredicate(p, value, member, at);
  if (calc::IsPath(p.field)) {
    return Fail(
        Unsupported(member, at, gofmt::Sprintf("path %q: a predicate reads only the member's own fields", p.field)));
  }
  if (!p.expr.empty()) return ExprPredicate(p, value, member, cfg, at);
  return FieldPredicate(p, value, member, cfg, at, warnings);
}

}  // namespace ot::load
