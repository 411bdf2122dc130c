/*
 * Sorts values into kinds finer than their stored type, since an int may be a plain number, a
 * taxonomy index or a catalog row, and tells which kinds may be written into which. FieldValueKind
 * classifies a field and PayloadValueKind a payload read; CanWritePayload compares two such kinds.
 * MessageValueTargetOf finds the field or delay that an action writes and classifies it the same
 * way.
 */
#include "core/engine/compile/load/value_kind.h"

#include "base/printfmt/printfmt.h"

namespace ot::load {
namespace {

bool IsIndexLike(ValueKindBase base) {
  return base == ValueKindBase::kInt || base == ValueKindBase::kTaxonomy || base == ValueKindBase::kCatalog;
}

}  // namespace

std::string String(const ValueKind& kind) {
  switch (kind.Base) {
    case ValueKindBase::kInt:
      return "int";
    case ValueKindBase::kFloat:
      return "float";
    case ValueKindBase::kTaxonomy:
      return printfmt::Sprintf("taxonomy %q", kind.Domain);
    case ValueKindBase::kCatalog:
      return printfmt::Sprintf("catalog %q", kind.Domain);
    case ValueKindBase::kDimension:
      return "dimension";
    case ValueKindBase::kLocation:
      return "location";
    case ValueKindBase::kNone:
      break;
  }
  return "unknown";
}

ValueKind FieldValueKind(const model::Field& field) {
  // Tested first, so a location field is a location whatever its value type.
  if (field.Category == "location") return {ValueKindBase::kLocation, {}};
  if (field.ValueType == model::ValueTypeEnum::kFloat) return {ValueKindBase::kFloat, {}};
  if (field.ValueType == model::ValueTypeEnum::kDimension) return {ValueKindBase::kDimension, {}};
  // Float and dimension fields have returned by now, so a taxonomy name counts only on the
  // remaining types, and it wins over a catalog name.
  if (!field.TaxonomyName.empty()) return {ValueKindBase::kTaxonomy, field.TaxonomyName};
  // A catalog attribute holds the attribute's number; only the row itself is a reference.
  if (!field.CatalogName.empty() && field.CatalogAttr.empty()) return {ValueKindBase::kCatalog, field.CatalogName};
  return {ValueKindBase::kInt, {}};
}

ValueKind PayloadValueKind(const model::Config& cfg, const model::PayloadRead& read) {
  if (read.Kind == model::ValueTypeEnum::kFloat) return {ValueKindBase::kFloat, {}};
  if (read.Kind == model::ValueTypeEnum::kDimension) return {ValueKindBase::kDimension, {}};
  // An index outside the taxonomy names means a plain int. The sign is tested before the cast,
  // which would turn -1 into a huge number.
  if (read.Dim >= 0 && static_cast<size_t>(read.Dim) < cfg.TaxonomyNames.size()) {
    return {ValueKindBase::kTaxonomy, cfg.TaxonomyNames[static_cast<size_t>(read.Dim)]};
  }
  return {ValueKindBase::kInt, {}};
}

bool CanWritePayload(const ValueKind& from, const ValueKind& to) {
  if (from == to) return true;
  if (from.Base == ValueKindBase::kInt && to.Base == ValueKindBase::kFloat) return true;
  // Taxonomies that fail the equality test above differ, and the index rule below would let them
  // through.
  if (from.Base == ValueKindBase::kTaxonomy && to.Base == ValueKindBase::kTaxonomy) return false;
  // An int may thus go into a taxonomy field, but a float may not go into an int.
  return IsIndexLike(from.Base) && IsIndexLike(to.Base);
}

MessageValueTarget MessageValueTargetOf(const model::Config& cfg, const model::StateMachine& machine,
                                        const model::Action& action) {
  if (action.Type == model::ActionType::kSetNextWake) {
    return {"the set_next_wake delay", {ValueKindBase::kInt, {}}, machine.Name, true};
  }
  if (action.Type != model::ActionType::kUpdate) return {};
  if (!action.Path.has_value()) {
    if (action.Field < 0 || static_cast<size_t>(action.Field) >= machine.Fields.size()) return {};
    const model::Field& field = machine.Fields[static_cast<size_t>(action.Field)];
    return {printfmt::Sprintf("field %q", field.Name), FieldValueKind(field), machine.Name, true};
  }
  const model::PathExpr& path = *action.Path;
  if (path.IsRefTarget()) return {};
  const model::StateMachine* reached = &machine;
  // After hops the field index belongs to the machine where the path ends, so it must be looked up
  // there. A negative end machine becomes huge in the cast and fails the bound check.
  if (!path.Hops.empty()) {
    const auto target = static_cast<size_t>(path.EndMachine());
    if (target >= cfg.StateMachines.size()) return {};
    reached = &cfg.StateMachines[target];
  }
  if (path.FieldIdx < 0 || static_cast<size_t>(path.FieldIdx) >= reached->Fields.size()) return {};
  return {printfmt::Sprintf("field %q", path.Raw), FieldValueKind(reached->Fields[static_cast<size_t>(path.FieldIdx)]),
          reached->Name, true};
}

}  // namespace ot::load
