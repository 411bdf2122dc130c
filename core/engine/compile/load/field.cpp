#include "core/engine/compile/load/field.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/load/taxonomy_references.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::load {
namespace {

using model::Field;
using model::ValueTypeEnum;
using provenance::ConfigPath;

ConfigPath FieldPath(std::string_view machine, std::string_view field) {
  return ConfigPath::Machine(machine).Field(field, field);
}

// An authored `init` as a plain value: an integer, a float (integers beyond the signed 64-bit
// range included, as they read as floats), a text, or absent for anything else (no init, null,
// a yes/no, a list, a mapping such as {expr: ...}): those give no static value.
model::PlainValue AuthoredValue(const authoring::RawValue& init) {
  model::JSONValue value = RawToJSON(init);
  if (const auto* i = std::get_if<int64_t>(&value.V)) return *i;
  if (const auto* f = std::get_if<double>(&value.V)) return *f;
  if (auto* s = std::get_if<std::string>(&value.V)) return std::move(*s);
  return {};
}

// The authored `init` as written, of its own kind (a yes/no, a list or a mapping such as
// {expr: ...} included), for the views; absent when no init was written.
model::PlainValue InitAsWritten(const authoring::RawValue& init) { return JSONToPlain(RawToJSON(init)); }

// Whether truncating `value` toward zero gives a signed 64-bit integer. False for infinities
// and not-a-number. The bounds are -2^63 (itself an integer) and 2^63 (one past the largest).
bool TruncatesIntoInt64(double value) { return value >= -0x1p63 && value < 0x1p63; }

// The static value of an int field from its authored init: an integer as is, a float
// truncated toward zero, anything else 0. A float with no int64 truncation also gives 0, as
// converting it would be undefined; CheckInitsFinite reports it.
int64_t TruncatedInit(const model::PlainValue& init) {
  if (const auto* i = std::get_if<int64_t>(&init)) return *i;
  if (const auto* f = std::get_if<double>(&init)) {
    if (!TruncatesIntoInt64(*f)) return 0;
    return static_cast<int64_t>(std::trunc(*f));
  }
  return 0;
}

Field SystemField(std::string name) {
  return Field{.Name = std::move(name), .ValueType = ValueTypeEnum::kInt, .IsSystem = true, .Category = "system"};
}

const model::Catalog* FindCatalog(const model::CatalogMap* catalogs, const std::string& name) {
  if (catalogs == nullptr) return nullptr;
  auto it = catalogs->find(name);
  return it == catalogs->end() ? nullptr : &it->second;
}

// The value type one catalog value counts as; none for an absent value.
std::optional<ValueTypeEnum> CatalogValueType(const model::PlainValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  if (std::holds_alternative<int64_t>(value)) return ValueTypeEnum::kInt;
  if (std::holds_alternative<double>(value)) return ValueTypeEnum::kFloat;
  return ValueTypeEnum::kDimension;
}

// The value type of a from_catalog field: that of the first present value of the attribute,
// in entry order (dimension when no entry holds one), and whether a later value differs.
std::pair<ValueTypeEnum, bool> AttributeType(const model::Catalog& catalog, int64_t attr) {
  std::optional<ValueTypeEnum> first;
  bool mixed = false;
  for (const model::CatalogEntry& entry : catalog.Entries) {
    const model::PlainValue* value = entry.Find(attr);
    if (value == nullptr) continue;  // the entry lacks the attribute
    std::optional<ValueTypeEnum> type = CatalogValueType(*value);
    if (!type.has_value()) continue;
    if (!first.has_value()) {
      first = type;
    } else if (*type != *first) {
      mixed = true;
    }
  }
  return {first.value_or(ValueTypeEnum::kDimension), mixed};
}

bool HasTextValue(const model::CatalogEntry& entry) {
  return std::ranges::any_of(entry.Attrs,
                             [](const model::CatalogValue& v) { return std::holds_alternative<std::string>(v.Value); });
}

// A random pick needs a text label on every entry so that the picked index can be shown and
// read back; the first entry without one fails the field.
std::optional<Field> RandomCatalogField(const ConfigPath& path, const authoring::RawCatalogField& raw,
                                        const model::Catalog* catalog, ErrorList& errors) {
  if (catalog == nullptr) {
    errors.Add(issue::Violation{ruleCatalogFieldUnknownSource, path, {raw.name, raw.source}}.AsError());
    return std::nullopt;
  }
  for (size_t i = 0; i < catalog->Entries.size(); ++i) {
    if (HasTextValue(catalog->Entries[i])) continue;
    errors.Add(
        issue::Violation{ruleCatalogEntryNoLabel, path, {raw.name, raw.source, static_cast<int64_t>(i)}}.AsError());
    return std::nullopt;
  }
  return Field{.Name = raw.name,
               .ValueType = ValueTypeEnum::kInt,
               .Func = "random",
               .CatalogName = raw.source,
               .Category = "catalog"};
}

std::optional<Field> FromCatalogField(const ConfigPath& path, const authoring::RawCatalogField& raw,
                                      const model::Catalog* catalog, ErrorList& errors, issue::Warnings& warnings) {
  if (catalog == nullptr) {
    errors.Add(issue::Violation{ruleCatalogFieldUnknownSource, path, {raw.name, raw.source}}.AsError());
    return std::nullopt;
  }
  auto attr = catalog->AttrIndex.find(raw.field);
  if (attr == catalog->AttrIndex.end()) {
    errors.Add(issue::Violation{ruleCatalogAttrNotFound, path, {raw.name, raw.field, raw.source}}.AsError());
    return std::nullopt;
  }
  auto [type, mixed] = AttributeType(*catalog, attr->second);
  if (mixed) {
    warnings.push_back(issue::Violation{
        ruleCatalogAttrHeterogeneous, path, {raw.name, raw.field, raw.source, static_cast<int>(type)}});
  }
  if (type == ValueTypeEnum::kInt) {
    // The other entries coerce to an integer by truncation; one that has none would become 0.
    for (size_t i = 0; i < catalog->Entries.size(); ++i) {
      const model::PlainValue* value = catalog->Entries[i].Find(attr->second);
      const auto* f = value == nullptr ? nullptr : std::get_if<double>(value);
      if (f == nullptr || TruncatesIntoInt64(*f)) continue;
      errors.Add(issue::Violation{
          ruleCatalogValueOutOfIntRange, path, {raw.name, raw.field, raw.source, static_cast<int64_t>(i), *f}}
                     .AsError());
    }
  }
  return Field{.Name = raw.name,
               .ValueType = type,
               .Func = "from_catalog",
               .CatalogName = raw.source,
               .CatalogAttr = raw.field,
               .Category = "catalog"};
}

std::optional<Field> CatalogField(const ConfigPath& path, const authoring::RawCatalogField& raw,
                                  const model::CatalogMap* catalogs, ErrorList& errors, issue::Warnings& warnings) {
  if (raw.func == "random") return RandomCatalogField(path, raw, FindCatalog(catalogs, raw.source), errors);
  if (raw.func == "from_catalog") {
    return FromCatalogField(path, raw, FindCatalog(catalogs, raw.source), errors, warnings);
  }
  errors.Add(issue::Violation{ruleCatalogFieldFunc, path, {raw.name, raw.func}}.AsError());
  return std::nullopt;
}

Field CounterField(const authoring::RawField& raw) {
  model::PlainValue init = AuthoredValue(raw.init);
  return Field{.Name = raw.name,
               .ValueType = ValueTypeEnum::kInt,
               .Func = raw.func,
               .Template = raw.template_,
               .Album = raw.album,
               .InitInt = TruncatedInit(init),
               .History = raw.history,
               .Category = "counter",
               .InitAuthored = InitAsWritten(raw.init)};
}

Field DimensionField(const authoring::RawField& raw, model::DimensionRegistry& dimensions) {
  model::PlainValue init = AuthoredValue(raw.init);
  return Field{.Name = raw.name,
               .ValueType = ValueTypeEnum::kDimension,
               .Func = raw.func,
               .Template = raw.template_,
               .Album = raw.album,
               .InitDim = dimensions.Intern(model::ToString(init)),
               .History = raw.history,
               .Category = "dimension",
               .InitAuthored = InitAsWritten(raw.init)};
}

// A measure without a func is drawn from the taxonomy of its own name when there is one.
Field MeasureField(const authoring::RawField& raw, const std::map<std::string, model::TaxonomyDefinition>& taxonomies) {
  model::PlainValue init = AuthoredValue(raw.init);
  std::string func = raw.func;
  if (func.empty() && taxonomies.contains(raw.name)) func = "random";
  return Field{.Name = raw.name,
               .ValueType = ValueTypeEnum::kFloat,
               .Func = std::move(func),
               .Template = raw.template_,
               .InitFloat = model::ToFloat(init),
               .History = raw.history,
               .Category = "measure",
               .InitAuthored = InitAsWritten(raw.init)};
}

// Refuses a float init that gives no starting value: not finite for any numeric field, or
// (for an int field) beyond the signed 64-bit range once truncated.
void CheckInit(std::string_view machine, const std::string& field, const authoring::RawValue& init, bool int_field,
               ErrorList& errors) {
  model::PlainValue value = AuthoredValue(init);
  const auto* f = std::get_if<double>(&value);
  if (f == nullptr) return;
  if (!std::isfinite(*f)) {
    errors.Add(issue::Violation{ruleFieldInitNotFinite, FieldPath(machine, field), {machine, field, *f}}.AsError());
  } else if (int_field && !TruncatesIntoInt64(*f)) {
    errors.Add(issue::Violation{ruleFieldInitOutOfRange, FieldPath(machine, field), {machine, field, *f}}.AsError());
  }
}

}  // namespace

std::pair<std::vector<Field>, std::optional<Error>> ConvertFields(
    std::string_view machine, const std::map<std::string, model::TaxonomyDefinition>& taxonomies,
    const model::CatalogMap* catalogs, model::DimensionRegistry& dimensions, issue::Warnings& warnings,
    const authoring::RawFields& fields) {
  const ConfigPath path = ConfigPath::Machine(machine);
  std::vector<Field> out;
  out.reserve(3 + fields.taxonomy.size() + fields.catalog.size() + fields.counters.size() + fields.dimensions.size() +
              fields.measures.size() + fields.timestamp.size() + fields.locations.size());
  for (const char* system : {"ID", "TurnNumber", "Age"}) out.push_back(SystemField(system));
  ErrorList errors;

  errors.Add(ResolveTaxonomyReferences(path, fields.taxonomy, taxonomies).second);
  for (const authoring::RawTaxonomyField& raw : fields.taxonomy) {
    out.push_back(Field{.Name = raw.name,
                        .ValueType = ValueTypeEnum::kInt,
                        .Func = raw.func.empty() ? "random" : raw.func,
                        .TaxonomyName = raw.name,
                        .InitInt = -1,
                        .History = raw.history,
                        .Category = "taxonomy"});
  }
  for (const authoring::RawCatalogField& raw : fields.catalog) {
    if (std::optional<Field> field = CatalogField(path, raw, catalogs, errors, warnings)) {
      out.push_back(std::move(*field));
    }
  }
  for (const authoring::RawField& raw : fields.counters) out.push_back(CounterField(raw));
  for (const authoring::RawField& raw : fields.dimensions) out.push_back(DimensionField(raw, dimensions));
  for (const authoring::RawField& raw : fields.measures) out.push_back(MeasureField(raw, taxonomies));
  for (const authoring::RawTimestampField& raw : fields.timestamp) {
    out.push_back(Field{.Name = raw.name,
                        .ValueType = ValueTypeEnum::kInt,
                        .InitInt = -1,
                        .IsTimestamp = true,
                        .Category = "timestamp"});
  }
  for (const authoring::RawLocationField& raw : fields.locations) {
    out.push_back(Field{.Name = raw.name,
                        .ValueType = ValueTypeEnum::kInt,
                        .InitInt = spatial::LocationID::kUnplacedValue,
                        .Tracked = raw.tracked,
                        .Category = "location"});
  }
  return {std::move(out), errors.Join()};
}

Status ExpandFamilies(model::StateMachine& machine, std::span<const authoring::RawFamilyField> families,
                      const model::CatalogMap* catalogs) {
  ErrorList errors;
  for (const authoring::RawFamilyField& raw : families) {
    const model::Catalog* catalog = FindCatalog(catalogs, raw.family);
    if (catalog == nullptr) {
      errors.Add(issue::Violation{
          ruleFamilyUnknownCatalog, ConfigPath::Machine(machine.Name), {machine.Name, raw.name, raw.family}}
                     .AsError());
      continue;
    }
    const model::PlainValue init = AuthoredValue(raw.init);
    const int64_t size = static_cast<int64_t>(catalog->Entries.size());
    const model::FieldIdx base = static_cast<model::FieldIdx>(machine.Fields.size());
    for (int64_t i = 0; i < size; ++i) {
      machine.Fields.push_back(Field{.Name = printfmt::Sprintf("%s[%d]", raw.name, i),
                                     .ValueType = ValueTypeEnum::kInt,
                                     .InitInt = TruncatedInit(init),
                                     .IsFamily = true});
    }
    machine.FamilyIndex[raw.name] = static_cast<int64_t>(machine.Families.size());
    machine.Families.push_back(
        model::FieldFamily{.Name = raw.name, .CatalogName = raw.family, .BaseIdx = base, .Size = size, .Init = init});
  }
  return errors.Join();
}

Status CheckInitsFinite(std::string_view machine, const authoring::RawFields& fields) {
  ErrorList errors;
  for (const authoring::RawField& raw : fields.counters) CheckInit(machine, raw.name, raw.init, true, errors);
  for (const authoring::RawField& raw : fields.measures) CheckInit(machine, raw.name, raw.init, false, errors);
  for (const authoring::RawFamilyField& raw : fields.families) CheckInit(machine, raw.name, raw.init, true, errors);
  return errors.Join();
}

Status BuildFieldMapping(model::StateMachine& machine) {
  ErrorList errors;
  machine.FieldIndex.clear();
  machine.FieldMapping.assign(machine.Fields.size(), model::FieldSlot{});
  int64_t ints = 0;
  int64_t floats = 0;
  int64_t dimensions = 0;
  for (size_t i = 0; i < machine.Fields.size(); ++i) {
    const Field& field = machine.Fields[i];
    if (machine.FieldIndex.contains(field.Name)) {
      errors.Add(issue::Violation{ruleDuplicateField, ConfigPath::Machine(machine.Name), {field.Name, machine.Name}}
                     .AsError());
    }
    machine.FieldIndex[field.Name] = static_cast<model::FieldIdx>(i);
    model::SlotIdx column = 0;
    switch (field.ValueType) {
      case ValueTypeEnum::kFloat:
        column = floats++;
        break;
      case ValueTypeEnum::kDimension:
        column = dimensions++;
        break;
      case ValueTypeEnum::kInt:
      case ValueTypeEnum::kAbsent:  // every type but float and dimension lives in the int group
        column = ints++;
        break;
    }
    machine.FieldMapping[i] = model::FieldSlot{.ValueType = field.ValueType, .SliceIndex = column};
  }
  machine.IntCount = ints;
  machine.FloatCount = floats;
  machine.DimensionCount = dimensions;
  auto index_of = [&machine](std::string_view name) -> model::FieldIdx {
    auto it = machine.FieldIndex.find(name);
    return it == machine.FieldIndex.end() ? -1 : it->second;
  };
  machine.AgeIdx = index_of("Age");
  machine.TurnIdx = index_of("TurnNumber");
  machine.HistoryHeadIdx = index_of("HistoryHead");
  return errors.Join();
}

Status ResolveTimestampTriggers(model::StateMachine& machine,
                                std::span<const authoring::RawTimestampField> timestamps) {
  const ConfigPath path = ConfigPath::Machine(machine.Name);
  ErrorList errors;
  for (const authoring::RawTimestampField& raw : timestamps) {
    auto field = machine.FieldIndex.find(raw.name);
    if (field == machine.FieldIndex.end()) {
      // Every timestamp entry made a field, so a miss means the layout does not belong to
      // these entries; that alone is reported.
      return Error::New(printfmt::Sprintf("timestamp field %q: not found on machine %q", raw.name, machine.Name));
    }
    if (raw.on == "create") {
      if (!raw.state.empty()) {
        errors.Add(issue::Violation{ruleTimestampCreateState, path, {raw.name}}.AsError());
      } else {
        machine.CreateTimestampFields.push_back(field->second);
      }
    } else if (raw.on == "enter") {
      if (raw.state.empty()) {
        errors.Add(issue::Violation{ruleTimestampEnterNoState, path, {raw.name}}.AsError());
      } else if (auto state = machine.StateIndex.find(raw.state); state == machine.StateIndex.end()) {
        errors.Add(
            issue::Violation{ruleTimestampEnterUnknownState, path, {raw.name, raw.state, machine.Name}}.AsError());
      } else {
        machine.States.at(state->second).EnterTimestampFields.push_back(field->second);
      }
    } else {
      errors.Add(issue::Violation{ruleTimestampTrigger, path, {raw.name, raw.on}}.AsError());
    }
  }
  return errors.Join();
}

}  // namespace ot::load
