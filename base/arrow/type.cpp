/*
 * Creates data types and schemas, compares them by structure and renders them as text. Comparison
 * and printing both recurse: a schema asks its fields, a field asks its type, and a nested type
 * asks its child fields in turn.
 */
#include "base/arrow/type.h"

namespace ot::arrow {

// The types are compared through Equals because List, Struct and Timestamp return a new object per
// call, so equal types often have different addresses. The type comparison comes last, as it may
// recurse.
bool Field::Equals(const Field& other) const {
  return name_ == other.name_ && nullable_ == other.nullable_ && metadata_ == other.metadata_ &&
         type_->Equals(*other.type_);
}

std::string Field::ToString() const {
  std::string out = name_ + ": " + type_->ToString();
  if (!nullable_) out += " not null";
  return out;
}

// The parameterless types are shared singletons; the others are made per call.
TypePtr DataType::Bool() {
  // A function-local static is initialised once, even when threads race to the first call. The
  // constructor is private, which rules out std::make_shared.
  static const TypePtr type(new DataType(TypeId::kBool));
  return type;
}
TypePtr DataType::Int8() {
  static const TypePtr type(new DataType(TypeId::kInt8));
  return type;
}
TypePtr DataType::Int16() {
  static const TypePtr type(new DataType(TypeId::kInt16));
  return type;
}
TypePtr DataType::Int32() {
  static const TypePtr type(new DataType(TypeId::kInt32));
  return type;
}
TypePtr DataType::Int64() {
  static const TypePtr type(new DataType(TypeId::kInt64));
  return type;
}
TypePtr DataType::UInt64() {
  static const TypePtr type(new DataType(TypeId::kUInt64));
  return type;
}
TypePtr DataType::Float64() {
  static const TypePtr type(new DataType(TypeId::kFloat64));
  return type;
}
TypePtr DataType::Utf8() {
  static const TypePtr type(new DataType(TypeId::kUtf8));
  return type;
}
TypePtr DataType::Dictionary() {
  static const TypePtr type(new DataType(TypeId::kDictionary));
  return type;
}
TypePtr DataType::Timestamp(std::string timezone) {
  return TypePtr(new DataType(TypeId::kTimestamp, {}, std::move(timezone)));
}
TypePtr DataType::List(Field item) { return TypePtr(new DataType(TypeId::kList, {std::move(item)})); }
TypePtr DataType::Struct(std::vector<Field> fields) {
  return TypePtr(new DataType(TypeId::kStruct, std::move(fields)));
}
TypePtr DataType::Map() {
  // The child field names and nullability are part of the type, since Equals compares them. A
  // hand-built entries struct with a nullable key would not match.
  static const TypePtr type(new DataType(
      TypeId::kMap,
      {Field("entries", Struct({Field("key", Utf8(), /*nullable=*/false), Field("value", Utf8(), /*nullable=*/true)}),
             /*nullable=*/false)}));
  return type;
}

bool DataType::Equals(const DataType& other) const {
  // Settles the shared singletons at once, without walking any children.
  if (this == &other) return true;
  // Timestamp() and Timestamp("UTC") differ here by timezone alone. The size comparison also keeps
  // the loop below within both child vectors.
  if (id_ != other.id_ || timezone_ != other.timezone_ || children_.size() != other.children_.size()) return false;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i].Equals(other.children_[i])) return false;
  }
  return true;
}

std::string DataType::ToString() const {
  switch (id_) {
    case TypeId::kBool:
      return "bool";
    case TypeId::kInt8:
      return "int8";
    case TypeId::kInt16:
      return "int16";
    case TypeId::kInt32:
      return "int32";
    case TypeId::kInt64:
      return "int64";
    case TypeId::kUInt64:
      return "uint64";
    case TypeId::kFloat64:
      return "double";
    case TypeId::kUtf8:
      return "string";
    case TypeId::kTimestamp:
      return timezone_.empty() ? "timestamp[us]" : "timestamp[us, tz=" + timezone_ + "]";
    case TypeId::kDictionary:
      return "dictionary<values=string, indices=int32, ordered=0>";
    case TypeId::kList:
      // List always supplies exactly one child, so index 0 exists. The item prints with its name,
      // as in list<item: int64>.
      return "list<" + children_[0].ToString() + ">";
    case TypeId::kStruct: {
      std::string out = "struct<";
      for (size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) out += ", ";
        out += children_[i].ToString();
      }
      return out + ">";
    }
    case TypeId::kMap:
      // The text can be fixed because Map takes no parameters.
      return "map<string, string>";
  }
  return "unknown";
}

int DataType::FixedWidth() const {
  switch (id_) {
    // Bools are packed eight to a byte, so callers must size them in bits; 0 keeps them apart from
    // the -1 of types without a fixed width.
    case TypeId::kBool:
      return 0;
    case TypeId::kInt8:
      return 1;
    case TypeId::kInt16:
      return 2;
    case TypeId::kInt32:
    // A dictionary column stores int32 indices per row, hence 4 bytes, however long its texts are.
    case TypeId::kDictionary:
      return 4;
    case TypeId::kInt64:
    case TypeId::kUInt64:
    case TypeId::kFloat64:
    case TypeId::kTimestamp:
      return 8;
    case TypeId::kUtf8:
    case TypeId::kList:
    case TypeId::kStruct:
    case TypeId::kMap:
      return -1;
  }
  return -1;
}

SchemaPtr Schema::Make(std::vector<Field> fields, Metadata metadata) {
  return SchemaPtr(new Schema(std::move(fields), std::move(metadata)));
}

// Make accepts duplicate names, and the scan from the front then gives the lowest index. Names
// must match byte for byte.
int Schema::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name() == name) return static_cast<int>(i);
  }
  return -1;
}

// Order counts for fields and metadata alike: the same fields in another order make an unequal
// schema.
bool Schema::Equals(const Schema& other) const {
  if (fields_.size() != other.fields_.size() || metadata_ != other.metadata_) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!fields_[i].Equals(other.fields_[i])) return false;
  }
  return true;
}

// Metadata is left out, so two schemas that differ only there print the same text. Each field ends
// with a newline, and a schema without fields gives an empty string.
std::string Schema::ToString() const {
  std::string out;
  for (const Field& f : fields_) out += f.ToString() + "\n";
  return out;
}

}  // namespace ot::arrow
