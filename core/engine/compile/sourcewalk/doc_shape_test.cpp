#include "core/engine/compile/sourcewalk/doc_shape.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/yaml/record.h"
#include "core/engine/model/authoring/authoring.h"

namespace ot::sourcewalk {
namespace {

// The keys of a record's field table with the Go-style name of each member's type.
using KeyTypes = std::map<std::string, std::string>;

template <class C, class M>
std::pair<std::string, std::string> KeyType(const yaml::Field<C, M>& field) {
  return {std::string(field.key), yaml::TypeName<M>()};
}

template <class Fields>
KeyTypes FieldTable() {
  return std::apply([](const auto&... field) { return KeyTypes{KeyType(field)...}; }, Fields::kFields);
}

// A block read by a reader of its own lists only its accepted keys; their types are not known
// here ("?").
template <size_t N>
KeyTypes AcceptedKeys(const std::array<std::string_view, N>& keys) {
  KeyTypes out;
  for (std::string_view key : keys) out.emplace(key, "?");
  return out;
}

// The decoder's tables of the records the walk descends into, by record name.
const std::map<std::string, KeyTypes>& DecoderTables() {
  static const std::map<std::string, KeyTypes> tables = {
      {"RawConfig", FieldTable<yaml::Record<authoring::RawConfig>>()},
      {"RawStateMachine", FieldTable<yaml::Record<authoring::RawStateMachine>>()},
      {"RawFields", FieldTable<yaml::Record<authoring::RawFields>>()},
      {"RawState", FieldTable<yaml::Record<authoring::RawState>>()},
      {"RawEvent", FieldTable<yaml::Record<authoring::RawEvent>>()},
      {"RawMessagesAccepted", FieldTable<yaml::Record<authoring::RawMessagesAccepted>>()},
      {"RawHandler", FieldTable<yaml::Record<authoring::RawHandler>>()},
      {"RawEnvironment", FieldTable<authoring::EnvFields<authoring::RawEnvironment>>()},
      {"RawEnvMap", FieldTable<authoring::EnvFields<authoring::RawEnvMap>>()},
      {"RawPolicyTable", AcceptedKeys(authoring::kPolicyTableKeys)},
  };
  return tables;
}

// Whether a shape fits a Go-style type name: a record by its name, a list as a slice and a
// keyed table as a map from strings (or either as the record of a reader of its own, named
// after its items: RawParameter, RawParameters), a scalar as anything but a slice or map. An optional fits
// a pointer or the bare type; a pointer fits a shape without the optional too (the walk treats
// an absent value and an empty one alike); "interface {}" holds any shape.
bool Fits(const Shape* shape, std::string_view type) {
  if (type == "?" || type == "interface {}") return true;
  if (shape->kind != ShapeKind::kOptional && type.starts_with("*")) return Fits(shape, type.substr(1));
  if ((shape->kind == ShapeKind::kList || shape->kind == ShapeKind::kTable) &&
      type == "authoring." + Unwrap(shape->inner)->name + "s") {
    return true;
  }
  switch (shape->kind) {
    case ShapeKind::kAny:
      return true;
    case ShapeKind::kScalar:
      return !type.starts_with("[]") && !type.starts_with("map[");
    case ShapeKind::kOptional:
      return type.starts_with("*") ? Fits(shape->inner, type.substr(1)) : Fits(shape->inner, type);
    case ShapeKind::kList:
      return type.starts_with("[]") && Fits(shape->inner, type.substr(2));
    case ShapeKind::kTable:
      return type.starts_with("map[string]") && Fits(shape->inner, type.substr(11));
    case ShapeKind::kRecord:
      return type == "authoring." + shape->name;
  }
  return false;
}

void CollectRecords(const Shape* shape, std::set<const Shape*>& seen, std::vector<const Shape*>& records) {
  if (shape == nullptr || !seen.insert(shape).second) return;
  if (shape->kind == ShapeKind::kRecord) records.push_back(shape);
  CollectRecords(shape->inner, seen, records);
  for (const auto& [key, value] : shape->keys) CollectRecords(value, seen, records);
}

// The walk's table of the document and the decoder's field tables describe one document: each
// record the walk descends into has exactly the decoder's keys, each key's shape fits the
// member's type, and records are named as the decoder names them.
TEST(DocShape, AgreesWithTheDecodersFieldTables) {
  std::set<const Shape*> seen;
  std::vector<const Shape*> records;
  CollectRecords(RootShape(), seen, records);
  ASSERT_FALSE(records.empty());
  for (const Shape* record : records) {
    if (record->keys.empty()) continue;  // a leaf: its name is checked through its parent's member type
    const auto table = DecoderTables().find(record->name);
    ASSERT_NE(table, DecoderTables().end()) << record->name << ": add its decoder table to this test";
    std::set<std::string> want, got;
    for (const auto& [key, type] : table->second) want.insert(key);
    for (const auto& [key, value] : record->keys) got.insert(key);
    EXPECT_EQ(got, want) << record->name;
    for (const auto& [key, value] : record->keys) {
      const auto member = table->second.find(key);
      if (member == table->second.end()) continue;
      EXPECT_TRUE(Fits(value, member->second)) << record->name << "." << key << " is " << member->second;
    }
  }
}

}  // namespace
}  // namespace ot::sourcewalk
