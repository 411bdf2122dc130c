/*
 * Settles what an update action writes and checks that it fits the target's value type.
 * ConvertUpdate handles the operator, distributions and literals, leaving the target type in
 * action.Into; LinkUpdateExpr compiles expressions and starts from that type, or takes it from the
 * end of a resolved path. ValidateWakeLiteral is separate and turns a wake delay into a positive
 * integer. Each function returns at its first error.
 */
#include "core/engine/compile/load/update_value.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/non_numeric.h"
#include "core/engine/compile/load/action_steps.h"
#include "core/engine/compile/load/authored_value.h"
#include "core/engine/compile/load/environment/spatial_actions.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"

namespace ot::load {
namespace {

using model::JSONValue;
using model::ValueTypeEnum;
using provenance::ConfigPath;

std::unexpected<Error> Violate(const issue::Rule& rule, const ConfigPath& at, std::vector<printfmt::Arg> args) {
  return Fail(issue::Violation{rule, at, std::move(args)}.AsError());
}

model::Literal LiteralOf(model::PayloadValue value) {
  // Literals made here belong to no taxonomy; -1 lies outside the taxonomy indices, which start at
  // 0.
  value.Taxonomy = -1;
  return model::NewLiteral(value);
}

// The value type of a direct field target: its column's type once the mapping is built.
ValueTypeEnum FieldValueType(const model::StateMachine& machine, model::FieldIdx field) {
  // A negative index would turn into a huge one and miss both arrays, so callers must rule it out
  // first.
  const auto idx = static_cast<size_t>(field);
  if (idx < machine.FieldMapping.size()) return machine.FieldMapping[idx].ValueType;
  return machine.Fields[idx].ValueType;
}

}  // namespace

// A dimension value is an index into a registry of interned texts, so adding to it would land on
// an unrelated entry.
model::UpdateOp DefaultUpdateOperator(ValueTypeEnum type) {
  return type == ValueTypeEnum::kDimension ? model::UpdateOp::kSet : model::UpdateOp::kAdd;
}

Status ConvertUpdate(const ActionSite& site, model::Action& action) {
  const authoring::RawAction& raw = site.raw;
  const std::string& machine = site.machine.Name;

  // Held apart from action.Operator so that the code below can tell an authored operator from a
  // missing one.
  std::optional<model::UpdateOp> op;
  if (!raw.operator_.empty()) {
    op = model::ParseUpdateOp(raw.operator_);
    if (!op) return site.Violate(ruleUnknownUpdateOperator, {raw.operator_, machine});
    action.Operator = *op;
  }

  Result<std::optional<model::ValueDistribution>> dist = ParseValueDistribution(site.at, raw.value);
  if (!dist.ok()) return printfmt::Errorf("update action on %q (machine %q): %w", raw.field, machine, dist.error());
  if (dist->has_value()) {
    // A distribution needs one directly named field. This test also keeps a negative index from
    // reaching FieldValueType below.
    if (action.ApplyAll || action.Bracket || action.Field < 0) {
      return site.Violate(ruleDistributionIndirect, {raw.field, machine});
    }
    if (FieldValueType(site.machine, action.Field) != ValueTypeEnum::kFloat) {
      return site.Violate(ruleDistributionNonFloat, {raw.field, machine});
    }
    // Filling Value here makes the monostate test near the end false, so the distribution is not
    // typed again as a literal.
    action.Value = model::Draw{.Dist = **dist};
  }

  // A path target is typed once its path is resolved.
  if (action.Field < 0 && !action.LayerWrite) return {};
  ValueTypeEnum type = ValueTypeEnum::kInt;
  std::string taxonomy;
  const model::Field* field = nullptr;
  if (action.LayerWrite) {
    // A layer write presupposes an environment; the pointer is dereferenced without a test.
    const spatial::Environment& env = *site.cfg.Environment;
    type =
        env.Layers[static_cast<size_t>(action.LayerWrite->Layer)].Float ? ValueTypeEnum::kFloat : ValueTypeEnum::kInt;
  } else {
    field = &site.machine.Fields[static_cast<size_t>(action.Field)];
    type = FieldValueType(site.machine, action.Field);
    taxonomy = field->TaxonomyName;
  }
  // LinkUpdateExpr reads this as its starting type, and for a layer write it has no other source.
  action.Into = type;

  // For a location field a missing operator counts as set, whatever the default for its type would
  // be, and the general checks below are not reached.
  if (field != nullptr && field->Category == "location") {
    return environment::CheckLocationUpdate(*field, op.value_or(model::UpdateOp::kSet), machine, site.at, raw);
  }

  // With `apply: all` the default is add for every type, and the dimension check that follows does
  // not apply.
  if (!op) action.Operator = action.ApplyAll ? model::UpdateOp::kAdd : DefaultUpdateOperator(type);
  if (!action.ApplyAll && type == ValueTypeEnum::kDimension && action.Operator != model::UpdateOp::kSet) {
    return site.Violate(ruleOperatorOnDimension, {model::String(action.Operator), raw.field, machine});
  }

  std::string context = printfmt::Sprintf("machine %q, update action on %q", machine, raw.field);
  if (action.ApplyAll) context += " (apply: all)";
  // Only an action with no value so far and no payload source has its literal typed. A null
  // literal comes back empty without an error and leaves Value unset.
  if (std::holds_alternative<std::monostate>(action.Value) && raw.value_from_payload.empty()) {
    OT_ASSIGN_OR_RETURN(std::optional<model::Literal> literal,
                        TypeUpdateLiteral(site.cfg, site.at, raw.value, type, taxonomy, raw.field, context));
    // With value_from_sender the literal is typed for its errors only.
    if (site.literal && literal) action.Value = std::move(*literal);
  }
  return {};
}

Result<std::optional<model::Literal>> TypeUpdateLiteral(model::Config& cfg, issue::LazyPath at,
                                                        const authoring::RawValue& value, ValueTypeEnum type,
                                                        std::string_view taxonomy, std::string_view field,
                                                        std::string_view context) {
  const JSONValue json = RawToJSON(value);
  if (IsNull(json)) return std::optional<model::Literal>();
  // At most one of the two pointers is set; text and other kinds leave both null and fall through
  // to the errors at the end.
  const auto* i = std::get_if<int64_t>(&json.V);
  const auto* f = std::get_if<double>(&json.V);
  switch (type) {
    case ValueTypeEnum::kFloat:
      // Integers widen to float, so an authored 3 is stored as 3.0; the reverse direction is
      // refused below.
      if (i != nullptr) return LiteralOf({.Kind = ValueTypeEnum::kFloat, .F = static_cast<double>(*i)});
      if (f != nullptr) return LiteralOf({.Kind = ValueTypeEnum::kFloat, .F = *f});
      break;
    case ValueTypeEnum::kDimension: {
      // The registry is created on first use, so typing a literal can change the config.
      if (!cfg.Dimensions) cfg.Dimensions = std::make_shared<model::DimensionRegistry>();
      // Any non-null value is accepted because it is interned by its text: the number 3 becomes
      // the entry "3".
      const model::DimensionIdx idx = cfg.Dimensions->Intern(model::ToString(JSONToPlain(json)));
      return LiteralOf({.Kind = ValueTypeEnum::kDimension, .D = idx});
    }
    case ValueTypeEnum::kInt:
      if (i != nullptr) return LiteralOf({.Kind = ValueTypeEnum::kInt, .I = *i});
      // Decided by how the value is held, not by its size: a double is refused for an integer
      // field even when it is whole.
      if (f != nullptr) return Violate(ruleFloatIntoInt, at, {context, *f, field});
      break;
    case ValueTypeEnum::kAbsent:
      break;
  }
  // Text aimed at a numeric field that has a taxonomy gets its own message, which names that
  // taxonomy.
  if (const auto* text = std::get_if<std::string>(&json.V); text != nullptr && !taxonomy.empty()) {
    return Violate(ruleTaxonomyFieldFromString, at, {context, field, taxonomy, *text});
  }
  return Violate(ruleUpdateValueMismatch, at, {context, ValueArg(json), field, static_cast<int>(type)});
}

Result<int64_t> ValidateWakeLiteral(const ConfigPath& at, const authoring::RawValue& value, std::string_view machine) {
  const JSONValue json = RawToJSON(value);
  if (const auto* i = std::get_if<int64_t>(&json.V)) {
    if (*i > 0) return *i;
    return Violate(ruleWakeNotPositive, at, {machine, static_cast<long>(*i)});
  }
  if (const auto* f = std::get_if<double>(&json.V)) {
    if (*f != std::trunc(*f)) {  // a fraction, or not a number
      return Violate(ruleWakeNotPositive, at, {machine, printfmt::Sprintf("non-integer %v", *f)});
    }
    // Infinity passes the fraction test because trunc leaves it unchanged. Negative infinity and
    // zero fail here, while positive infinity goes on to saturate.
    if (!(*f > 0)) return Violate(ruleWakeNotPositive, at, {machine, *f});
    // 2^63 is the first whole float past the int64 range; from there on the delay saturates.
    if (*f >= 0x1p63) return std::numeric_limits<int64_t>::max();
    // What remains is a whole number from 1 to below 2^63, so 5.0 gives exactly 5. Outside the
    // int64 range this cast would be undefined.
    return static_cast<int64_t>(*f);
  }
  const printfmt::Arg printed = ValueArg(json);
  return Violate(ruleWakeNotPositive, at, {machine, printfmt::Sprintf("%v (%T)", printed, printed)});
}

Status LinkUpdateExpr(model::Action& action, const authoring::RawAction& raw, const calc::Scope& scope,
                      const ConfigPath& at) {
  const calc::EventScope event = calc::Event(scope);
  const model::Config& cfg = *event.Config;
  ValueTypeEnum type = action.Into;
  std::string target = "layer";
  const model::Field* field = nullptr;
  bool direct = true;
  if (!action.LayerWrite) {
    const model::StateMachine* machine = event.Machine;
    model::FieldIdx idx = action.Field;
    if (action.Path) {
      // A path ending in a reference is left alone: its expression is not compiled here and Value
      // stays as it was.
      if (action.Path->IsRefTarget()) return {};
      direct = false;
      // The path may end in another machine, and its field index counts that machine's fields, so
      // the two must be switched together.
      machine = &cfg.StateMachines[static_cast<size_t>(action.Path->EndMachine())];
      idx = action.Path->FieldIdx;
    }
    if (machine != nullptr && idx >= 0 && static_cast<size_t>(idx) < machine->Fields.size()) {
      target = "field";
      field = &machine->Fields[static_cast<size_t>(idx)];
      type = FieldValueType(*machine, idx);
    }
  }
  const bool location = direct && field != nullptr && field->Category == "location";
  const calc::Want want = location ? calc::Want::kWantLocation : calc::Want::kWantNumber;
  OT_ASSIGN_OR_RETURN(model::ExprProgram program, calc::CompileExpression(raw.expr, scope, want, at));
  // Without a resolved field the expression has still been compiled, so its own errors are
  // reported, but the program is dropped.
  if (field == nullptr && !action.LayerWrite) return {};
  if (want == calc::Want::kWantNumber) {
    const std::string machine_name = event.Machine == nullptr ? std::string() : event.Machine->Name;
    if (field != nullptr) {
      if (std::string reason = calc::NonNumeric(*field); !reason.empty()) {
        return Violate(ruleExprTargetNotNumeric, at, {machine_name, raw.field, raw.expr, reason});
      }
    }
    // Only float into integer is refused; an integer expression may feed a float target.
    if (type == ValueTypeEnum::kInt && program.Kind == model::ExprKind::kFloat) {
      return Violate(ruleExprFloatIntoInt, at,
                     {printfmt::Sprintf("machine %q: update on %q", machine_name, raw.field), raw.expr, target});
    }
  }
  action.Value = model::Expr{.Program = std::make_shared<const model::ExprProgram>(std::move(program))};
  // Stored again because a path target had no type when ConvertUpdate ran.
  action.Into = type;
  return {};
}

}  // namespace ot::load
