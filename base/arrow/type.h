// Arrow data types, fields and schemas: the subset the runtime writes and reads.
//
//   auto schema = arrow::Schema::Make({
//       arrow::Field("turn", arrow::DataType::Int64(), /*nullable=*/false),
//       arrow::Field("action_type", arrow::DataType::Dictionary()),
//       arrow::Field("fields", arrow::DataType::List(arrow::Field("item", arrow::DataType::Utf8()))),
//   });
//
// Types are immutable values shared through `TypePtr`; compare them with Equals, never by
// pointer. Names and metadata keep their order as given (metadata is a list, not a map).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ot::arrow {

// The closed set of types. Dictionary means int32 indices over utf8 values; Map means
// map<utf8, utf8>; Timestamp means microseconds since the Unix epoch.
enum class TypeId {
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUInt64,
  kFloat64,
  kUtf8,
  kTimestamp,
  kDictionary,
  kList,
  kStruct,
  kMap,
};

// Ordered key/value pairs attached to a field or a schema.
using Metadata = std::vector<std::pair<std::string, std::string>>;

class DataType;
using TypePtr = std::shared_ptr<const DataType>;

class Field {
 public:
  Field(std::string name, TypePtr type, bool nullable = true, Metadata metadata = {})
      : name_(std::move(name)), type_(std::move(type)), nullable_(nullable), metadata_(std::move(metadata)) {}

  const std::string& name() const { return name_; }
  const TypePtr& type() const { return type_; }
  bool nullable() const { return nullable_; }
  const Metadata& metadata() const { return metadata_; }

  // Same name, nullability, metadata and an equal type.
  bool Equals(const Field& other) const;
  // "name: type", with " not null" for a field that holds no nulls.
  std::string ToString() const;

 private:
  std::string name_;
  TypePtr type_;
  bool nullable_;
  Metadata metadata_;
};

class DataType {
 public:
  static TypePtr Bool();
  static TypePtr Int8();
  static TypePtr Int16();
  static TypePtr Int32();
  static TypePtr Int64();
  static TypePtr UInt64();
  static TypePtr Float64();
  static TypePtr Utf8();
  // Microseconds since 1970-01-01T00:00:00Z; an empty `timezone` is a wall-clock time.
  static TypePtr Timestamp(std::string timezone = {});
  // int32 indices over utf8 values.
  static TypePtr Dictionary();
  // A list whose element field is `item` (named "item" by convention).
  static TypePtr List(Field item);
  static TypePtr Struct(std::vector<Field> fields);
  // map<utf8, utf8>: a list of "entries" structs of a non-null "key" and a nullable "value".
  static TypePtr Map();

  TypeId id() const { return id_; }
  // The list's item, the struct's fields, or the map's single "entries" struct field.
  const std::vector<Field>& children() const { return children_; }
  const std::string& timezone() const { return timezone_; }

  // Structural equality; field names, nullability and metadata of children included.
  bool Equals(const DataType& other) const;
  // Arrow's text form: "int64", "string", "timestamp[us]", "list<item: int64>",
  // "struct<a: int32 not null>", "map<string, string>", "dictionary<values=string, indices=int32>".
  std::string ToString() const;

  // Byte width of one value of a fixed-width type (bool counts as 0: bits); -1 otherwise.
  int FixedWidth() const;

 private:
  DataType(TypeId id, std::vector<Field> children = {}, std::string timezone = {})
      : id_(id), children_(std::move(children)), timezone_(std::move(timezone)) {}

  TypeId id_;
  std::vector<Field> children_;
  std::string timezone_;
};

class Schema;
using SchemaPtr = std::shared_ptr<const Schema>;

class Schema {
 public:
  static SchemaPtr Make(std::vector<Field> fields, Metadata metadata = {});

  const std::vector<Field>& fields() const { return fields_; }
  const Field& field(size_t i) const { return fields_[i]; }
  size_t num_fields() const { return fields_.size(); }
  const Metadata& metadata() const { return metadata_; }
  // The index of the first field of that name, or -1.
  int FieldIndex(std::string_view name) const;

  bool Equals(const Schema& other) const;
  // One "name: type" line per field.
  std::string ToString() const;

 private:
  Schema(std::vector<Field> fields, Metadata metadata) : fields_(std::move(fields)), metadata_(std::move(metadata)) {}

  std::vector<Field> fields_;
  Metadata metadata_;
};

}  // namespace ot::arrow
