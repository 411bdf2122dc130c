/*
 * Turns the authored conditions of one event or handler into compiled ones: an operator, a typed
 * threshold and, where the machine alone can settle it, an operand. ConvertConditions hands each
 * entry to ParseCondition, which tries the forms in a fixed order: aggregate, expression, payload,
 * bracket, path, plain field. ParseBracketExpr resolves bracket sources, while TypeThreshold and
 * ParseComputedCondition type the values; the read frame is resolved only for entries that parsed.
 * LinkExprCondition runs later, on a condition whose threshold is already set, and fills in the
 * operand. The config is changed on the way, because a dimension threshold may add a text to its
 * registry.
 */
#include "core/engine/compile/load/condition.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/compile/load/frame.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"

namespace ot::load {
namespace {

// The expression list does not name aggregate: because ParseCondition tests Folds() first, so a
// condition with both is reported as the aggregate's conflict.
constexpr std::string_view kAggregateConflicts = "field:, expr:, value_from_payload: or lag:";
constexpr std::string_view kExpressionConflicts = "field:, value_from_payload: or lag:";

// Taking a ConfigPath by reference makes a LazyPath argument build its path at the call, so this
// belongs on failing branches only.
Error At(const issue::Rule& rule, const provenance::ConfigPath& at, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, at, std::move(args)}.AsError();
}

// A decoded value as the %v verb prints it: nothing as <nil>, a list as its items in brackets,
// a mapping as map[key:value ...].
printfmt::Arg ValueArg(const model::JSONValue& value) {
  return std::visit(
      [](const auto& v) -> printfmt::Arg {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return printfmt::Arg();
        } else if constexpr (std::is_same_v<T, model::JSONValue::Array>) {
          printfmt::Arg::List items;
          for (const model::JSONValue& item : v) items.push_back(ValueArg(item));
          return printfmt::Arg(std::move(items));
        } else if constexpr (std::is_same_v<T, model::JSONValue::Object>) {
          std::string text = "map[";
          for (const auto& [key, member] : v) {
            // The text starts as the four characters of "map[", so a longer text means a member is
            // already written and a separating space is due.
            if (text.size() > 4) text += ' ';
            text += key + ":" + printfmt::Sprintf("%v", ValueArg(member));
          }
          return printfmt::Arg::Named(text + "]", "map[string]interface {}");
        } else {
          return printfmt::Arg(v);
        }
      },
      value.V);
}

// A bracket form names a family member: a "[" after the first character, "]" last.
bool IsBracket(std::string_view field) {
  // The search starts at index 1 so that a family name must come before the bracket:
  // "stock[self.item]" passes, "[x]" does not.
  return field.size() > 1 && field.find('[', 1) != std::string_view::npos && field.back() == ']';
}

// The ring of the field's history: the first one recorded for it.
const model::HistorySpec* HistoryOf(const model::StateMachine& machine, model::FieldIdx field) {
  // A field without a history gives nullptr, which ParseCondition reports as ruleLagNoHistory.
  for (const model::HistorySpec& history : machine.Histories) {
    if (history.SrcIdx == field) return &history;
  }
  return nullptr;
}

}  // namespace

Result<std::vector<model::Condition>> ConvertConditions(std::span<const authoring::RawCondition> raw,
                                                        model::StateMachine& machine, model::Config& cfg, bool handler,
                                                        LazyText context, issue::LazyPath owner,
                                                        issue::Warnings& warnings) {
  std::vector<model::Condition> conditions;
  conditions.reserve(raw.size());
  ErrorList errors;
  for (size_t i = 0; i < raw.size(); ++i) {
    const authoring::RawCondition& authored = raw[i];
    // The condition's path is made only if one of its checks reports.
    const auto condition_path = [&] { return owner.Get().Condition(static_cast<int>(i)); };
    // The lambda holds `i` and `owner` by reference, so a path wanted from it has to be resolved
    // within this iteration.
    const issue::LazyPath at = condition_path;
    Result<model::Condition> cond = ParseCondition(authored, machine, cfg, handler, context, at, warnings);
    if (!cond) {
      // The wrapper names the condition by what was authored. Aggregate and payload conditions
      // take the second branch as well, and with no field authored they read: condition on field
      // "".
      if (!authored.expr.empty()) {
        errors.Add(printfmt::Errorf("condition on expression %q: %w", issue::Echoed(authored.expr), cond.error()));
      } else {
        errors.Add(printfmt::Errorf("condition on field %q: %w", authored.field, cond.error()));
      }
      // An entry that failed to parse skips the frame step, so it reports its parse failure alone.
      continue;
    }
    // A condition that only compares a payload key reads nothing from the store.
    const bool payload_only = !authored.value_from_payload.empty() && authored.expr.empty() && !authored.Folds();
    ResolvedFrame frame;
    // A bad frame is recorded without the "condition on ..." wrapper, and the entry is still
    // appended. That has no effect on the result, because a non-empty error list discards the
    // conditions after the loop.
    errors.Add(ResolveFrame(authored.frame, model::kConditionDefaultReads, !payload_only, at,
                            payload_only ? "payload condition" : "condition", warnings, frame));
    cond->Reads = frame.Reads;
    cond->Frame = frame.Frame;
    cond->FrameDeclared = frame.Declared;
    conditions.push_back(std::move(*cond));
  }
  if (!errors.empty()) return std::unexpected(errors.Join().error());
  return conditions;
}

Result<model::Condition> ParseCondition(const authoring::RawCondition& raw, const model::StateMachine& machine,
                                        model::Config& cfg, bool handler, LazyText context, issue::LazyPath at,
                                        issue::Warnings& warnings) {
  // The first matching form wins, and later steps rely on the earlier returns: once past the two
  // computed forms, neither a fold nor an expression is left to consider.
  if (raw.Folds()) {
    const std::string subject = printfmt::Sprintf("machine %q: aggregate condition", machine.Name);
    // Only a nonzero lag counts as set, so an authored `lag: 0` is accepted beside an aggregate.
    if (!raw.field.empty() || !raw.expr.empty() || !raw.value_from_payload.empty() || raw.lag != 0) {
      return std::unexpected(
          At(ruleComputedOperandExclusive, at, {subject, "aggregate's fold", std::string(kAggregateConflicts)}));
    }
    return ParseComputedCondition(raw, subject, at);
  }
  if (!raw.expr.empty()) {
    const std::string subject = printfmt::Sprintf("condition on expression %q", issue::Echoed(raw.expr));
    if (!raw.field.empty() || !raw.value_from_payload.empty() || raw.lag != 0) {
      return std::unexpected(
          At(ruleComputedOperandExclusive, at, {subject, "expression", std::string(kExpressionConflicts)}));
    }
    return ParseComputedCondition(raw, subject, at);
  }

  const bool payload = !raw.value_from_payload.empty();
  // The sign is tested before the form, so lag -1 on a bracket is reported as not positive and not
  // as indirect.
  if (raw.lag < 0) return std::unexpected(At(ruleLagNotPositive, at, {raw.lag, raw.field}));
  // This looks for a "[" anywhere instead of calling IsBracket, so even "[x]" with a lag is
  // reported as indirect.
  if (raw.lag >= 1 && (payload || raw.field.find('[') != std::string::npos || calc::IsPath(raw.field))) {
    return std::unexpected(At(ruleLagIndirect, at, {raw.field}));
  }
  const std::optional<model::Operator> op = model::ParseOperator(raw.operator_);
  if (!op) {
    const std::string subject = payload ? "payload." + raw.value_from_payload : raw.field;
    return std::unexpected(At(ruleConditionOperator, at, {raw.operator_, printfmt::Sprintf("condition on %q", subject)}));
  }
  model::Condition cond{.Operator = *op};
  // The authored value is left unread here, so the threshold keeps its default until the payload
  // is linked.
  if (payload) return cond;  // operand and threshold come from the message's schema

  // Types the threshold against the given field, but messages name the text as authored. For a
  // bracket that means the type of the family's base field and the name "stock[self.item]".
  auto threshold_for = [&](model::FieldIdx field) -> Status {
    const ThresholdTarget target{
        .Field = machine.Fields[static_cast<size_t>(field)], .Name = raw.field, .InPath = false, .Context = context};
    OT_ASSIGN_OR_RETURN(cond.Threshold, TypeThreshold(cfg, at, warnings, raw, *op, target));
    return {};
  };

  if (IsBracket(raw.field)) {
    OT_ASSIGN_OR_RETURN(model::BracketExpr bracket, ParseBracketExpr(at, raw.field, machine, handler, "conditions"));
    // The base index is copied out first because the next line moves the bracket into the operand.
    const model::FieldIdx base = bracket.FamilyBaseIdx;
    cond.Operand = model::BracketRead{.Bracket = std::move(bracket)};
    OT_RETURN_IF_ERROR(threshold_for(base));
    return cond;
  }
  // A path returns before threshold_for, since the field it ends at, and so the threshold's type,
  // is not known yet.
  if (calc::IsPath(raw.field)) return cond;  // resolved once references are linked

  const std::optional<model::FieldIdx> field = calc::FindField(machine, raw.field);
  if (!field) return std::unexpected(At(ruleConditionUnknownField, at, {raw.field, machine.Name}));
  if (raw.lag == 0) {
    // The age is found by the same name lookup as other fields but has its own operand. This
    // applies only without a lag; a lagged age goes through the history check below.
    if (*field == machine.AgeIdx) {
      cond.Operand = model::AgeRead{};
    } else {
      cond.Operand = model::FieldRead{.Field = *field};
    }
  } else {
    const model::HistorySpec* history = HistoryOf(machine, *field);
    if (history == nullptr) return std::unexpected(At(ruleLagNoHistory, at, {raw.field, machine.Name}));
    // A lag equal to the depth is allowed: with K = 2, lags 1 and 2 pass and lag 3 is rejected.
    if (history->K < raw.lag) return std::unexpected(At(ruleLagExceedsHistory, at, {raw.lag, raw.field, history->K}));
    cond.Operand = model::LagRead{.Field = *field, .Lag = raw.lag, .HistBase = history->BaseIdx, .HistK = history->K};
  }
  OT_RETURN_IF_ERROR(threshold_for(*field));
  return cond;
}

Result<model::BracketExpr> ParseBracketExpr(issue::LazyPath at, std::string_view text,
                                            const model::StateMachine& machine, bool handler, std::string_view site) {
  const std::string whole(text);
  const size_t open = text.find('[');
  const std::string family(text.substr(0, open));
  auto fam = machine.FamilyIndex.find(family);
  // Without a "[", `family` is the whole text, and the first test rejects it even when that text
  // names a family.
  if (open == std::string_view::npos || fam == machine.FamilyIndex.end()) {
    return std::unexpected(At(ruleBracketNotFamily, at, {whole, family, machine.Name}));
  }
  // Between the "[" and the final character, which closes the bracket.
  const std::string source(text.substr(open + 1, text.size() > open + 1 ? text.size() - open - 2 : 0));
  // For "stock[self.item]" the "[" is at 5 and the length is 16, so the source is the 16 - 5 - 2 =
  // 9 characters "self.item". Only the first dot splits, so later dots stay in the key.
  const size_t dot = source.find('.');
  if (dot == std::string::npos) return std::unexpected(At(ruleBracketSourceShape, at, {whole, source}));
  const std::string prefix = source.substr(0, dot);
  const std::string key = source.substr(dot + 1);

  const model::FieldFamily& members = machine.Families[static_cast<size_t>(fam->second)];
  // SourceIdx stays -1 for payload and sender sources, whose key is not looked up among this
  // machine's fields.
  model::BracketExpr bracket{.FamilyBaseIdx = members.BaseIdx,
                             .FamilySize = members.Size,
                             .SourceKey = key,
                             .SourceIdx = -1,
                             .CatalogName = members.CatalogName};
  if (prefix == "self") {
    const std::optional<model::FieldIdx> field = calc::FindField(machine, key);
    if (!field) return std::unexpected(At(ruleBracketUnknownField, at, {whole, key, machine.Name}));
    const model::Field& source_field = machine.Fields[static_cast<size_t>(*field)];
    // A source field that names no catalog passes; only one tied to a different catalog than the
    // family is rejected.
    if (!source_field.CatalogName.empty() && source_field.CatalogName != members.CatalogName) {
      return std::unexpected(
          At(ruleBracketCatalogMismatch, at, {whole, key, source_field.CatalogName, family, members.CatalogName}));
    }
    bracket.Source = model::BracketSource::kFromSelf;
    bracket.SourceIdx = *field;
    return bracket;
  }
  if (prefix == "payload" || prefix == "sender") {
    if (!handler) return std::unexpected(At(ruleHandlerOnlyBracket, at, {whole, prefix, std::string(site)}));
    bracket.Source = prefix == "payload" ? model::BracketSource::kFromPayload : model::BracketSource::kFromSender;
    return bracket;
  }
  return std::unexpected(At(ruleBracketSourcePrefix, at, {whole, prefix}));
}

Result<model::PayloadValue> TypeThreshold(model::Config& cfg, issue::LazyPath at, issue::Warnings& warnings,
                                          const authoring::RawCondition& raw, model::Operator op,
                                          const ThresholdTarget& target) {
  const model::Field& field = target.Field;
  const std::string name(target.Name);
  if (field.Category == "location") return std::unexpected(At(ruleConditionLocationField, at, {name}));
  // Both forms are kept: the plain value is what gets typed, and the JSON value is what the
  // warning prints.
  const model::JSONValue json = RawToJSON(raw.value);
  const model::PlainValue value = JSONToPlain(json);

  // Taxonomy fields are handled before the switch because their threshold is an index, not the
  // literal. With options north, "2", south, the value 2 becomes the text "2" and then index 1.
  if (!field.TaxonomyName.empty()) {
    auto taxonomy = cfg.Taxonomy.find(field.TaxonomyName);
    if (taxonomy == cfg.Taxonomy.end()) {
      return std::unexpected(At(ruleUndefinedTaxonomy, at, {name, field.TaxonomyName}));
    }
    const std::string text = model::ToString(value);
    auto index = taxonomy->second.ValueIndex.find(text);
    if (index == taxonomy->second.ValueIndex.end()) {
      return std::unexpected(At(ruleConditionUnknownValue, at, {field.TaxonomyName, text}));
    }
    return model::PayloadValue{
        .Kind = model::ValueTypeEnum::kInt, .Taxonomy = taxonomy->second.Idx, .I = index->second};
  }

  // A text compared with a number counts as 0, with a warning: the condition still compiles.
  auto warn_text = [&](std::string_view kind) {
    warnings.push_back(
        issue::Violation{ruleNonNumericComparison,
                         at,
                         {target.Context.Get(), std::string(kind), raw.field, raw.operator_, ValueArg(json)}});
  };
  switch (field.ValueType) {
    case model::ValueTypeEnum::kFloat: {
      double f = 0;
      // A value that is neither a text nor a number leaves the threshold at 0 without a warning.
      if (std::holds_alternative<std::string>(value)) {
        warn_text("float");
      } else if (const int64_t* i = std::get_if<int64_t>(&value)) {
        f = static_cast<double>(*i);
      } else if (const double* d = std::get_if<double>(&value)) {
        f = *d;
      }
      return model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = f};
    }
    case model::ValueTypeEnum::kInt: {
      int64_t i = 0;
      if (std::holds_alternative<std::string>(value)) {
        warn_text("int");
      } else if (const double* d = std::get_if<double>(&value)) {
        return std::unexpected(At(ruleThresholdFloatIntoInt, at, {printfmt::Sprintf("condition on %q", name), *d}));
      } else if (const int64_t* v = std::get_if<int64_t>(&value)) {
        i = *v;
      }
      return model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = i};
    }
    case model::ValueTypeEnum::kDimension: {
      // The operator is checked before interning, so a rejected condition adds no text to the
      // registry.
      if (!model::IsDimensionOperator(op)) {
        return std::unexpected(At(ruleConditionOperator, at,
                                  {std::string(model::String(op)),
                                   printfmt::Sprintf(target.InPath ? "dimension field in path %q (only is/is_not)"
                                                                : "dimension field %q (only is/is_not)",
                                                  target.Name)}));
      }
      // The registry is held by a shared pointer, so copies of a config share it, and a text
      // interned through one is seen by the others.
      if (!cfg.Dimensions) cfg.Dimensions = std::make_shared<model::DimensionRegistry>();
      const model::DimensionIdx d = cfg.Dimensions->Intern(model::ToString(value));
      return model::PayloadValue{.Kind = model::ValueTypeEnum::kDimension, .Taxonomy = -1, .D = d};
    }
    // The other cases return inside the switch; this one falls out to the error below it.
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return std::unexpected(printfmt::Errorf("unsupported value type in condition for: %s", name));
}

Result<model::Condition> ParseComputedCondition(const authoring::RawCondition& raw, std::string_view subject,
                                                issue::LazyPath at) {
  const std::optional<model::Operator> op = model::ParseOperator(raw.operator_);
  if (!op) return std::unexpected(At(ruleConditionOperator, at, {raw.operator_, std::string(subject)}));
  model::Condition cond{.Operator = *op};
  const model::JSONValue value = RawToJSON(raw.value);
  // The literal alone decides the kind here, as the expression is not compiled yet. A text, a
  // yes/no or a missing value is an error and is not counted as 0 as in TypeThreshold.
  if (const int64_t* i = std::get_if<int64_t>(&value.V)) {
    cond.Threshold = {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = *i};
  } else if (const double* f = std::get_if<double>(&value.V)) {
    cond.Threshold = {.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = *f};
  } else {
    return std::unexpected(At(ruleComputedOperandValue, at, {std::string(subject), ValueArg(value)}));
  }
  return cond;
}

Result<model::Expr> LinkExprCondition(model::Condition& cond, const authoring::RawCondition& raw,
                                      const calc::Scope& scope, const provenance::ConfigPath& at) {
  OT_ASSIGN_OR_RETURN(model::ExprProgram program,
                      calc::CompileExpression(raw.expr, scope, calc::Want::kWantNumber, at));
  const bool int_expr = program.Kind == model::ExprKind::kInt;
  // An int program against 2.5 fails here, before the operand is set, so a failed link leaves the
  // operand as it was.
  if (int_expr && cond.Threshold.Kind == model::ValueTypeEnum::kFloat) {
    return std::unexpected(
        At(ruleThresholdFloatIntoInt, at,
           {printfmt::Sprintf("condition on expression %q", issue::Echoed(raw.expr)), cond.Threshold.F}));
  }
  // Covers the other program kinds: a threshold of int 3 becomes float 3.0.
  if (!int_expr && cond.Threshold.Kind == model::ValueTypeEnum::kInt) {
    cond.Threshold = {.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(cond.Threshold.I)};
  }
  // The condition and the caller get the same program through the shared pointer, and it is const,
  // so neither can change it for the other.
  model::Expr expr{.Program = std::make_shared<const model::ExprProgram>(std::move(program))};
  cond.Operand = expr;
  return expr;
}

}  // namespace ot::load
