/*
 * Ties a handler's conditions, brackets and actions to slots in the payload schema of the message
 * it handles. LinkHandlerPayloadReads walks the conditions and then the actions, pairs them with
 * their raw forms by index, and calls the three link functions. Each of those looks its key up in
 * the scope's schema and stores the resulting read in the model. A function that fails returns
 * before it stores, so the item keeps what it held while the walk goes on to collect further
 * errors.
 */
#include "core/engine/compile/load/handler_payload.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/payload.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/load/value_kind.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/authoring/machine_messages.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dimension.h"

namespace ot::load {
namespace {

Error Violation(const issue::Rule& rule, const provenance::ConfigPath& at, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, at, std::move(args)}.AsError();
}

// A condition that compares a payload key with its value: not an expression and not an
// aggregate, which read the payload their own way.
bool IsPayloadCondition(const authoring::RawCondition& raw) {
  return !raw.value_from_payload.empty() && raw.expr.empty() && !raw.Folds();
}

// The operators accepted for dimension and taxonomy keys, whose thresholds are an interned id or
// an option index rather than a quantity.
bool IsOrIsNot(model::Operator op) { return op == model::Operator::kIs || op == model::Operator::kIsNot; }

// The name is used in error texts; an index outside the config's names gives an empty string
// instead of an out-of-range read.
std::string HandledMessage(const calc::HandlerScope& scope) {
  const std::vector<std::string>& names = scope.Config->MessageNames;
  if (scope.Message < 0 || static_cast<size_t>(scope.Message) >= names.size()) return {};
  return names[static_cast<size_t>(scope.Message)];
}

// An ok status adds nothing, so the walk can pass every link result straight in.
void AddWrapped(std::vector<Error>& out, std::string_view ctx, const Status& status) {
  if (!status.ok()) out.push_back(printfmt::Errorf("%s: %w", std::string(ctx), status.error()));
}

}  // namespace

// The threshold's kind follows the read's Dim: kDimMarker means a dimension key, zero or more is
// an index into the taxonomy names, and any other negative value means a number.
// condition.Operator must be set before the call, since it is read from the model and not from
// `raw`.
Status ResolvePayloadCondition(model::Condition& condition, const authoring::RawCondition& raw,
                               const calc::HandlerScope& scope, const provenance::ConfigPath& at) {
  const std::string& key = raw.value_from_payload;
  const int64_t slot = scope.Schema->KeyIndex(key);
  if (slot < 0) {
    return Violation(rulePayloadKeyUnregistered, at, {"value_from_payload condition", key, HandledMessage(scope)});
  }
  const model::PayloadRead read = scope.Schema->Read(slot);
  const model::PlainValue value = JSONToPlain(RawToJSON(raw.value));
  const std::string op(model::String(condition.Operator));
  model::PayloadValue threshold{};

  if (read.Dim == kDimMarker) {
    if (!IsOrIsNot(condition.Operator)) {
      return Violation(ruleConditionOperator, at,
                       {op, printfmt::Sprintf("value_from_payload dimension key %q (only is/is_not)", key)});
    }
    // Interning may add the text to the registry, so resolving a condition can change the config;
    // without a registry the id is 0.
    const std::shared_ptr<model::DimensionRegistry>& dims = scope.Config->Dimensions;
    threshold = {.Kind = model::ValueTypeEnum::kDimension,
                 .Taxonomy = kNoTaxonomy,
                 .D = dims != nullptr ? dims->Intern(model::ToString(value)) : 0};
  } else if (read.Dim >= 0) {
    const std::vector<std::string>& names = scope.Config->TaxonomyNames;
    // An index past the names gives an empty name, and the checks below go on with that.
    const std::string taxonomy_name =
        static_cast<size_t>(read.Dim) < names.size() ? names[static_cast<size_t>(read.Dim)] : std::string();
    if (!IsOrIsNot(condition.Operator)) {
      return Violation(ruleConditionOperator, at,
                       {op, printfmt::Sprintf("value_from_payload categorical key %q (dimension %q; only is/is_not)", key,
                                           taxonomy_name)});
    }
    auto taxonomy = scope.Config->Taxonomy.find(taxonomy_name);
    if (taxonomy == scope.Config->Taxonomy.end()) {
      return printfmt::Errorf("value_from_payload condition: dimension %q for key %q not found", taxonomy_name, key);
    }
    const std::string text = model::ToString(value);
    auto index = taxonomy->second.ValueIndex.find(text);
    if (index == taxonomy->second.ValueIndex.end()) {
      return Violation(ruleConditionUnknownValue, at, {taxonomy_name, text});
    }
    // The threshold holds indices, not text: with colour at index 0 and options [red, blue], the
    // value blue gives Taxonomy 0 and I 1.
    threshold = {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = read.Dim, .I = index->second};
  } else {
    // A value that is no number compares as 0.
    const auto* i = std::get_if<int64_t>(&value);
    const auto* f = std::get_if<double>(&value);
    // A float key widens an int value, so 2 becomes 2.0. An int key refuses a float such as 2.5,
    // because storing it as an int would drop the fraction.
    if (read.Kind == model::ValueTypeEnum::kFloat) {
      threshold = {.Kind = model::ValueTypeEnum::kFloat,
                   .Taxonomy = kNoTaxonomy,
                   .F = f != nullptr ? *f : (i != nullptr ? static_cast<double>(*i) : 0)};
    } else if (f != nullptr) {
      return Violation(ruleThresholdFloatIntoInt, at, {"value_from_payload condition on payload." + key, *f});
    } else {
      threshold = {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = kNoTaxonomy, .I = i != nullptr ? *i : 0};
    }
  }
  // Reached only after every check has passed, so operand and threshold change together or not at
  // all.
  condition.Operand = read;
  condition.Threshold = threshold;
  return {};
}

Status LinkPayloadBracket(model::BracketExpr* bracket, const calc::HandlerScope& scope,
                          const provenance::ConfigPath& at) {
  if (bracket == nullptr || bracket->Source != model::BracketSource::kFromPayload) return {};
  // SourceKey holds the key without its prefix: for `stock[payload.sku]` it is `sku`, and the
  // error text puts `payload.` back.
  const int64_t slot = scope.Schema->KeyIndex(bracket->SourceKey);
  if (slot < 0) {
    return Violation(rulePayloadKeyUnregistered, at,
                     {"bracket index payload." + bracket->SourceKey, bracket->SourceKey, HandledMessage(scope)});
  }
  bracket->Payload = scope.Schema->Read(slot);
  return {};
}

Status LinkValueFromPayload(model::Action& action, const std::string& key, const calc::HandlerScope& scope,
                            const provenance::ConfigPath& at) {
  const std::string message = HandledMessage(scope);
  const int64_t slot = scope.Schema->KeyIndex(key);
  if (slot < 0) return Violation(rulePayloadKeyUnregistered, at, {"value_from_payload", key, message});
  const model::PayloadRead read = scope.Schema->Read(slot);
  const ValueKind from = PayloadValueKind(*scope.Config, read);
  const MessageValueTarget dest = MessageValueTargetOf(*scope.Config, *scope.Machine, action);
  // The kinds are compared only for a typed destination: a float key into an int field is refused,
  // an int key into a float field passes.
  if (dest.Typed && !CanWritePayload(from, dest.Kind)) {
    return Violation(ruleMessageValueTypeMismatch, at,
                     {"value_from_payload key", key, String(from), printfmt::Sprintf("of message %q", message),
                      dest.Description, String(dest.Kind), dest.Owner});
  }
  action.Value = read;
  return {};
}

// Errors are collected rather than returned at the first one, so a single load reports all bad
// reads of the handler; an empty list means none failed. The model and raw lists must be in the
// same order, since entry i of one is taken as entry i of the other.
std::vector<Error> LinkHandlerPayloadReads(model::Handler& handler, const authoring::RawHandler& raw,
                                           const calc::HandlerScope& scope, std::string_view ctx,
                                           const provenance::ConfigPath& at) {
  std::vector<Error> out;
  for (size_t i = 0; i < handler.Conditions.size(); ++i) {
    model::Condition& condition = handler.Conditions[i];
    const provenance::ConfigPath path = at.Condition(static_cast<int>(i));
    // The length test guards the raw list; a condition with no raw entry skips this step but still
    // has its bracket checked below.
    if (i < raw.conditions.size() && IsPayloadCondition(raw.conditions[i])) {
      AddWrapped(out, ctx, ResolvePayloadCondition(condition, raw.conditions[i], scope, path));
    }
    // Looked up after the payload step, which may have replaced the operand with a PayloadRead and
    // so left no bracket to link.
    if (auto* read = std::get_if<model::BracketRead>(&condition.Operand)) {
      AddWrapped(out, ctx, LinkPayloadBracket(&read->Bracket, scope, path));
    }
  }
  for (size_t i = 0; i < handler.Actions.size(); ++i) {
    model::Action& action = handler.Actions[i];
    const provenance::ConfigPath path = at.Action(static_cast<int>(i));
    // The address is taken only when the optional bracket is present. One action can add two
    // errors, one for its bracket and one for its value.
    AddWrapped(out, ctx, LinkPayloadBracket(action.Bracket ? &*action.Bracket : nullptr, scope, path));
    if (i < raw.actions.size() && !raw.actions[i].value_from_payload.empty()) {
      AddWrapped(out, ctx, LinkValueFromPayload(action, raw.actions[i].value_from_payload, scope, path));
    }
  }
  return out;
}

}  // namespace ot::load
