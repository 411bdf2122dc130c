// `fields`: a machine's fields, grouped by kind. Every group is an optional list.
//
//   fields:
//     taxonomy:   [{name: breed, func: random, history: 4}]
//     catalog:    [{name: sku, func: from_catalog, source: menu, field: code}]
//     families:   [{name: stock, family: goods, init: 0}]
//     counters:   [{name: age, init: 0}, {name: herd, init: {expr: "param.herd * 2"}}]
//     dimensions: [{name: nickname, func: faker, template: "{{first_name}}"}]
//     measures:   [{name: weight, func: random, history: 3}]
//     timestamp:  [{name: born, on: create}, {name: weaned_at, on: enter, state: Weaned}]
//     locations:  [{name: pos, tracked: true, init: {expr: "loc(1, 2)"}}]
//
// The strict decoder of the document reads these records; the machine compiler judges the
// strategies (`func`), templates, albums, history depths and names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"

namespace ot::authoring {

// A field whose value comes from a taxonomy of the same name.
struct RawTaxonomyField {
  std::string name;
  std::string func;       // default, random, faker, inherit, from_catalog, asset
  yaml::Int history = 0;  // ring depth for lagged reads; 0 when not given

  bool operator==(const RawTaxonomyField&) const = default;
};

// A field whose value comes from a catalog.
struct RawCatalogField {
  std::string name;
  std::string func;    // random or from_catalog
  std::string source;  // the catalog
  std::string field;   // the catalog attribute

  bool operator==(const RawCatalogField&) const = default;
};

// A family of fields, one per entry of a catalog.
struct RawFamilyField {
  std::string name;
  std::string family;  // the catalog whose entries name the member fields
  RawValue init;       // the members' initial value

  bool operator==(const RawFamilyField&) const = default;
};

// A counter (integer), dimension (categorical text) or measure (float).
struct RawField {
  std::string name;
  std::string func;
  RawValue init;          // a literal, or on a counter or measure {expr: ...}
  std::string template_;  // YAML key "template": the faker template
  std::string album;      // the asset album of func: asset
  yaml::Int history = 0;  // ring depth of past values; 0 when not given

  bool operator==(const RawField&) const = default;
};

// A field stamped with the time of the entity's creation or of its entering a state.
struct RawTimestampField {
  std::string name;
  std::string on;     // create or enter
  std::string state;  // the state entered, with on: enter

  bool operator==(const RawTimestampField&) const = default;
};

// A location on the environment.
struct RawLocationField {
  std::string name;
  bool tracked = false;  // the entity's position, written only by move
  RawValue init;         // {expr: <location expression>}; null: the entity starts unplaced

  bool operator==(const RawLocationField&) const = default;
};

struct RawFields {
  std::vector<RawTaxonomyField> taxonomy;
  std::vector<RawCatalogField> catalog;
  std::vector<RawFamilyField> families;
  std::vector<RawField> counters;
  std::vector<RawField> dimensions;
  std::vector<RawField> measures;
  std::vector<RawTimestampField> timestamp;
  std::vector<RawLocationField> locations;

  bool operator==(const RawFields&) const = default;
};

// The expression of a field's `init` when it is written {expr: <text or number>}: a mapping
// of exactly one entry `expr` whose value is a non-empty text (as written), an integer (its
// digits) or a float (its shortest form, "1e+30" for large magnitudes). Empty for anything
// else, {expr: ""} and {expr: 1, other: 2} included.
std::optional<std::string> InitExpression(const RawValue& init);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawTaxonomyField> {
  using T = ot::authoring::RawTaxonomyField;
  static constexpr std::string_view kName = "authoring.RawTaxonomyField";
  static constexpr auto kFields =
      std::tuple{Field("name", &T::name), Field("func", &T::func), Field("history", &T::history)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawCatalogField> {
  using T = ot::authoring::RawCatalogField;
  static constexpr std::string_view kName = "authoring.RawCatalogField";
  static constexpr auto kFields = std::tuple{Field("name", &T::name), Field("func", &T::func),
                                             Field("source", &T::source), Field("field", &T::field)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawFamilyField> {
  using T = ot::authoring::RawFamilyField;
  static constexpr std::string_view kName = "authoring.RawFamilyField";
  static constexpr auto kFields =
      std::tuple{Field("name", &T::name), Field("family", &T::family), Field("init", &T::init)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawField> {
  using T = ot::authoring::RawField;
  static constexpr std::string_view kName = "authoring.RawField";
  static constexpr auto kFields =
      std::tuple{Field("name", &T::name),          Field("func", &T::func),   Field("init", &T::init),
                 Field("template", &T::template_), Field("album", &T::album), Field("history", &T::history)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawTimestampField> {
  using T = ot::authoring::RawTimestampField;
  static constexpr std::string_view kName = "authoring.RawTimestampField";
  static constexpr auto kFields = std::tuple{Field("name", &T::name), Field("on", &T::on), Field("state", &T::state)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawLocationField> {
  using T = ot::authoring::RawLocationField;
  static constexpr std::string_view kName = "authoring.RawLocationField";
  static constexpr auto kFields =
      std::tuple{Field("name", &T::name), Field("tracked", &T::tracked), Field("init", &T::init)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawFields> {
  using T = ot::authoring::RawFields;
  static constexpr std::string_view kName = "authoring.RawFields";
  static constexpr auto kFields = std::tuple{Field("taxonomy", &T::taxonomy),     Field("catalog", &T::catalog),
                                             Field("families", &T::families),     Field("counters", &T::counters),
                                             Field("dimensions", &T::dimensions), Field("measures", &T::measures),
                                             Field("timestamp", &T::timestamp),   Field("locations", &T::locations)};
};
