/*
 * Turns the payload written at an emit site into cells ordered by the slots of the message's
 * schema. BuildPayload registers the keys first, then has PayloadCell pick a builder by the shape
 * of each value, and RecordPayloadDim checks that the sites sending a key agree on its domain. The
 * schemas and the dimension registry live in the config and grow from call to call, so slot
 * numbers depend on the order in which sites are built. A failure returns at once and leaves what
 * was registered before it in place.
 */
#include "core/engine/compile/load/payload.h"

#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/compile/load/authored_value.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/environment/spatial_actions.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/rewrite_marker.h"

namespace ot::load {
namespace {

using model::JSONValue;
using model::PayloadValue;
using model::ValueTypeEnum;
using provenance::ConfigPath;

// Returns an unexpected rather than a Result, so one `return Violate(...)` fits every return type
// used here.
std::unexpected<Error> Violate(const issue::Rule& rule, const ConfigPath& at, std::vector<printfmt::Arg> args = {}) {
  return Fail(issue::Violation{rule, at, std::move(args)}.AsError());
}

// The registry is created at first use, so a config whose payloads intern no dimension gets none
// from here.
model::DimensionRegistry& Dimensions(model::Config& cfg) {
  if (!cfg.Dimensions) cfg.Dimensions = std::make_shared<model::DimensionRegistry>();
  return *cfg.Dimensions;
}

// Null means the key is absent; a key written with a null value still gives a pointer. The pointer
// is into `mapping` and lives no longer than it.
const JSONValue* Member(const JSONValue::Object& mapping, const char* key) {
  auto it = mapping.find(key);
  return it == mapping.end() ? nullptr : &it->second;
}

// The slot of `key` in the schema, appending the key when it is new.
int64_t RegisterPayloadKey(model::MessageSchema& schema, const std::string& key) {
  int64_t slot = schema.KeyIndex(key);
  if (slot >= 0) return slot;
  // The domain starts unset, which lets the first site that sends the key decide it in
  // RecordPayloadDim.
  schema.Keys.push_back(model::PayloadKey{.Name = key, .Kind = ValueTypeEnum::kInt, .Dim = kDimUnset});
  return static_cast<int64_t>(schema.Keys.size()) - 1;
}

// "self.<field>": a read of the sender's own field, of the domain its value type implies.
Result<BuiltCell> SelfFieldCell(const model::Config& cfg, std::string_view name, const model::StateMachine& machine,
                                const ConfigPath& at) {
  std::optional<model::FieldIdx> idx = calc::FindField(machine, name);
  // A bare `self.` arrives here with an empty name and is looked up like any other.
  if (!idx) return Violate(rulePayloadSelfUnknownField, at, {name, name, machine.Name});
  const model::Field& field = machine.Fields[static_cast<size_t>(*idx)];
  OT_RETURN_IF_ERROR(environment::CheckPayloadField(field, machine.Name, at));
  BuiltCell built{.Cell = model::FieldRead{.Field = *idx}, .Dim = kNoTaxonomy};
  if (field.ValueType == ValueTypeEnum::kDimension) {
    built.Dim = kDimMarker;
  } else if (!field.TaxonomyName.empty()) {
    auto it = cfg.TaxonomyIdxByName.find(field.TaxonomyName);
    // A taxonomy name without an index leaves the domain at kNoTaxonomy, as for a plain number.
    if (it != cfg.TaxonomyIdxByName.end()) built.Dim = it->second;
  }
  return built;
}

std::string TaxonomyName(const model::Config& cfg, model::TaxonomyIdx idx) {
  // A negative or too large index gives an empty name instead of reading outside the list.
  if (idx >= 0 && static_cast<size_t>(idx) < cfg.TaxonomyNames.size()) return cfg.TaxonomyNames[idx];
  return {};
}

}  // namespace

Result<std::vector<model::PayloadCell>> BuildPayload(model::Config& cfg, model::MessageIdx message,
                                                     const model::EmitSite& site,
                                                     const std::map<std::string, authoring::RawValue>& payload,
                                                     std::span<const std::string> order,
                                                     const model::StateMachine& machine) {
  // This order decides the slots of keys the schema does not know yet.
  const std::vector<std::string> keys = DeclaredOrder(order, SortedKeys(payload));
  std::vector<int64_t> slots;
  slots.reserve(keys.size());
  {
    model::MessageSchema& schema = cfg.MessageSchemas[static_cast<size_t>(message)];
    // All keys are registered before the cells are sized, so every slot is in range. With a schema
    // of a, b and a payload of c, a, the slots are 2 and 0 and there are three cells.
    for (const std::string& key : keys) slots.push_back(RegisterPayloadKey(schema, key));
  }
  // Slots of keys this site does not send keep a default cell. A later site may add keys, so a
  // vector returned earlier can be shorter than the final schema.
  std::vector<model::PayloadCell> cells(cfg.MessageSchemas[static_cast<size_t>(message)].Keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    Result<BuiltCell> built = PayloadCell(cfg, payload.at(keys[i]), machine, site.Path);
    // Errors about the value do not know their key, so it is added here. Those of RecordPayloadDim
    // below name it themselves.
    if (!built.ok()) return Fail(printfmt::Errorf("payload key %q: %w", keys[i], built.error()));
    cells[static_cast<size_t>(slots[i])] = std::move(built->Cell);
    OT_RETURN_IF_ERROR(RecordPayloadDim(cfg, message, slots[i], built->Dim, site.Path));
    // The site is listed only once its value and domain have been accepted.
    cfg.MessageSchemas[static_cast<size_t>(message)].Keys[static_cast<size_t>(slots[i])].Sites.push_back(site);
  }
  return cells;
}

Result<BuiltCell> PayloadCell(model::Config& cfg, const authoring::RawValue& value, const model::StateMachine& machine,
                              const ConfigPath& at) {
  // A value the update_reference rewriting meant for a dimension field: its text, interned.
  if (const auto* marked = authoring::MarkerOf<authoring::DimensionLiteral>(value)) {
    // The marker is tested before the general conversion, since the same text as an ordinary
    // string would be refused below.
    const std::string text = model::ToString(JSONToPlain(RawToJSON(marked->Value)));
    const model::DimensionIdx idx = Dimensions(cfg).Intern(text);
    PayloadValue literal{.Kind = ValueTypeEnum::kDimension, .Taxonomy = kDimMarker, .D = idx};
    return BuiltCell{.Cell = model::NewLiteral(literal), .Dim = kDimMarker};
  }
  const JSONValue json = RawToJSON(value);
  if (const auto* mapping = std::get_if<JSONValue::Object>(&json.V)) {
    const bool expr = mapping->contains("expr");
    const bool fallback_only =
        mapping->contains("fallback") && !mapping->contains("taxonomy") && !mapping->contains("value");
    // A lone `fallback` goes to the expression builder so that the error names the missing `expr`.
    // With `taxonomy` or `value` beside it, the mapping is treated as a categorical value.
    if (expr || fallback_only) return ExprPayloadCell(*mapping, at);
    return CategoricalPayloadCell(cfg, *mapping, at);
  }
  if (const auto* text = std::get_if<std::string>(&json.V)) {
    if (text->size() >= 5 && text->starts_with("self.")) {
      return SelfFieldCell(cfg, std::string_view(*text).substr(5), machine, at);
    }
    // Any other string is refused, so a taxonomy value has to be written as a mapping with its
    // taxonomy.
    return Violate(rulePayloadValueForm, at, {printfmt::Sprintf("string %q", issue::Echoed(*text))});
  }
  OT_ASSIGN_OR_RETURN(PayloadValue literal, LiteralPayloadCell(json, at));
  return BuiltCell{.Cell = model::NewLiteral(literal), .Dim = kNoTaxonomy};
}

Result<BuiltCell> CategoricalPayloadCell(const model::Config& cfg, const JSONValue::Object& mapping,
                                         const ConfigPath& at) {
  const JSONValue* taxonomy = Member(mapping, "taxonomy");
  const JSONValue* value = Member(mapping, "value");
  if (taxonomy == nullptr || value == nullptr) return Violate(rulePayloadCategoricalForm, at);
  const auto* name = std::get_if<std::string>(&taxonomy->V);
  if (name == nullptr || name->empty()) return Violate(rulePayloadTaxonomyName, at, {ValueArg(*taxonomy)});
  auto found = cfg.Taxonomy.find(*name);
  if (found == cfg.Taxonomy.end()) return Violate(rulePayloadUnknownTaxonomy, at, {*name});
  // Values are looked up by their text, so one not written as a string is converted first.
  const std::string text = model::ToString(JSONToPlain(*value));
  auto index = found->second.ValueIndex.find(text);
  if (index == found->second.ValueIndex.end()) return Violate(rulePayloadUnknownValue, at, {*name, text});
  const model::TaxonomyIdx taxonomy_idx = found->second.Idx;
  // The cell holds the value's index within the taxonomy as an integer; the taxonomy index beside
  // it says how to read it.
  PayloadValue literal{.Kind = ValueTypeEnum::kInt, .Taxonomy = taxonomy_idx, .I = index->second};
  return BuiltCell{.Cell = model::NewLiteral(literal), .Dim = taxonomy_idx};
}

// Accepts integers and floats only and keeps them apart by kind. Booleans, nulls, lists and the
// like are refused with the name of their type.
Result<PayloadValue> LiteralPayloadCell(const JSONValue& value, const ConfigPath& at) {
  if (const auto* i = std::get_if<int64_t>(&value.V)) {
    return PayloadValue{.Kind = ValueTypeEnum::kInt, .Taxonomy = kNoTaxonomy, .I = *i};
  }
  if (const auto* f = std::get_if<double>(&value.V)) {
    return PayloadValue{.Kind = ValueTypeEnum::kFloat, .Taxonomy = kNoTaxonomy, .F = *f};
  }
  return Violate(rulePayloadValueForm, at, {ValueArg(value).type_name()});
}

Result<BuiltCell> ExprPayloadCell(const JSONValue::Object& mapping, const ConfigPath& at) {
  // The members are sorted, so the key named among several unknown ones is the first in byte order.
  for (const auto& [key, member] : mapping) {
    if (key != "expr" && key != "fallback") return Violate(rulePayloadExprForm, at, {key});
  }
  const JSONValue* expr = Member(mapping, "expr");
  const auto* text = expr == nullptr ? nullptr : std::get_if<std::string>(&expr->V);
  // A missing, non-text or empty `expr` gives the same violation.
  if (text == nullptr || text->empty()) return Violate(rulePayloadExprForm, at, {"expr"});
  // The program stays empty: the text is compiled later, in the emit site's scope.
  const JSONValue* fallback = Member(mapping, "fallback");
  if (fallback == nullptr) return BuiltCell{.Cell = model::Expr{}, .Dim = kNoTaxonomy};
  // Tested here so that a bad fallback is reported as a fault of the expression form, not by the
  // general message of LiteralPayloadCell.
  if (!IsNumber(*fallback)) return Violate(rulePayloadExprForm, at, {"fallback"});
  OT_ASSIGN_OR_RETURN(PayloadValue value, LiteralPayloadCell(*fallback, at));
  return BuiltCell{.Cell = model::ExprOrElse{.Fallback = value}, .Dim = kNoTaxonomy};
}

// The first site to send a key fixes its domain, and later ones must match it exactly. A conflict
// never changes the recorded domain.
Status RecordPayloadDim(model::Config& cfg, model::MessageIdx message, int64_t slot, model::TaxonomyIdx dim,
                        const ConfigPath& at) {
  model::PayloadKey& key = cfg.MessageSchemas[static_cast<size_t>(message)].Keys[static_cast<size_t>(slot)];
  if (key.Dim == kDimUnset) {
    key.Dim = dim;
    return {};
  }
  if (key.Dim == dim) return {};
  const std::string& name = cfg.MessageNames[static_cast<size_t>(message)];
  // Must come before the kNoTaxonomy test: a dimension against a plain number would otherwise be
  // reported as a categorical mismatch with a taxonomy that has no name.
  if (key.Dim == kDimMarker || dim == kDimMarker) {
    return Violate(rulePayloadKeyDimensionMismatch, at, {key.Name, name});
  }
  if (key.Dim == kNoTaxonomy || dim == kNoTaxonomy) {
    // Picks whichever side is the taxonomy, so the message is the same whether the plain number or
    // the categorical value came first.
    const model::TaxonomyIdx taxonomy = key.Dim == kNoTaxonomy ? dim : key.Dim;
    return Violate(rulePayloadKeyCategoricalMismatch, at, {key.Name, name, TaxonomyName(cfg, taxonomy)});
  }
  // Only two different taxonomies are left here; the recorded one is named first, then the new
  // one.
  return Violate(rulePayloadKeyConflictingDimensions, at,
                 {key.Name, name, TaxonomyName(cfg, key.Dim), TaxonomyName(cfg, dim)});
}

}  // namespace ot::load
