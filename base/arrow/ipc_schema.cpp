// Translation between our types and the format's flatbuffers schema tables.
#include <string>
#include <vector>

#include "base/arrow/ipc_internal.h"
#include "base/printfmt/printfmt.h"

namespace ot::arrow::ipc {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Empty metadata gives a null offset, which leaves the entry out of the table. ReadMetadata turns
// the missing entry back into empty metadata.
Offset<flatbuffers::Vector<Offset<fb::KeyValue>>> WriteMetadata(FlatBufferBuilder& fbb, const Metadata& metadata) {
  if (metadata.empty()) return 0;
  std::vector<Offset<fb::KeyValue>> pairs;
  for (const auto& [key, value] : metadata) {
    pairs.push_back(fb::CreateKeyValue(fbb, fbb.CreateString(key), fbb.CreateString(value)));
  }
  return fbb.CreateVector(pairs);
}

// Strings, child fields and type tables are all finished before CreateField, since flatbuffers
// does not allow one table to be built inside another. The id counter is passed by reference
// through the whole walk, so ids are unique across the schema and not just among siblings.
Offset<fb::Field> WriteField(FlatBufferBuilder& fbb, const Field& field, int64_t& next_dictionary_id) {
  const DataType& type = *field.type();
  auto name = fbb.CreateString(field.name());
  Offset<fb::DictionaryEncoding> dictionary = 0;
  fb::Type type_type = fb::Type::NONE;
  Offset<void> type_table = 0;
  std::vector<Offset<fb::Field>> children;
  // Children are written in field order, which matches the order in which ReadField records ids. A
  // struct with two dictionary fields followed by a dictionary column gets ids 0 and 1, then 2.
  for (const Field& child : type.children()) children.push_back(WriteField(fbb, child, next_dictionary_id));

  switch (type.id()) {
    case TypeId::kBool:
      type_type = fb::Type::Bool;
      type_table = fb::CreateBool(fbb).Union();
      break;
    case TypeId::kInt8:
    case TypeId::kInt16:
    case TypeId::kInt32:
    case TypeId::kInt64:
    case TypeId::kUInt64:
      type_type = fb::Type::Int;
      // The width is converted from bytes to bits, so kInt32 gives 4 * 8 = 32. Only kUInt64 is
      // written as unsigned.
      type_table = fb::CreateInt(fbb, type.FixedWidth() * 8, type.id() != TypeId::kUInt64).Union();
      break;
    case TypeId::kFloat64:
      type_type = fb::Type::FloatingPoint;
      type_table = fb::CreateFloatingPoint(fbb, fb::Precision::DOUBLE).Union();
      break;
    case TypeId::kUtf8:
      type_type = fb::Type::Utf8;
      type_table = fb::CreateUtf8(fbb).Union();
      break;
    case TypeId::kTimestamp: {
      // A timestamp without a time zone gets a null offset, which ReadType reads back as an empty
      // string.
      auto timezone = type.timezone().empty() ? 0 : fbb.CreateString(type.timezone());
      type_type = fb::Type::Timestamp;
      type_table = fb::CreateTimestamp(fbb, fb::TimeUnit::MICROSECOND, timezone).Union();
      break;
    }
    case TypeId::kDictionary: {
      // A dictionary field is typed by its values; the encoding names the indices.
      type_type = fb::Type::Utf8;
      type_table = fb::CreateUtf8(fbb).Union();
      auto index_type = fb::CreateInt(fbb, 32, true);
      // The id is taken and the counter advanced here only, so other kinds of field use up no id.
      // The last argument says that the order of the values carries no meaning.
      dictionary = fb::CreateDictionaryEncoding(fbb, next_dictionary_id++, index_type, false);
      break;
    }
    case TypeId::kList:
      type_type = fb::Type::List;
      type_table = fb::CreateList(fbb).Union();
      break;
    case TypeId::kStruct:
      type_type = fb::Type::Struct_;
      type_table = fb::CreateStruct_(fbb).Union();
      break;
    case TypeId::kMap:
      type_type = fb::Type::Map;
      // The false makes no promise that keys are sorted. The struct of entries has already been
      // written as the map's child.
      type_table = fb::CreateMap(fbb, false).Union();
      break;
  }
  // A field without children gets an empty vector rather than none; ReadChildren accepts both.
  auto children_vector = fbb.CreateVector(children);
  auto metadata = WriteMetadata(fbb, field.metadata());
  return fb::CreateField(fbb, name, field.nullable(), type_type, type_table, dictionary, children_vector, metadata);
}

// A missing key or value becomes an empty string. Pairs keep their order, and repeated keys are
// kept.
Metadata ReadMetadata(const flatbuffers::Vector<Offset<fb::KeyValue>>* pairs) {
  Metadata out;
  if (pairs == nullptr) return out;
  for (const fb::KeyValue* kv : *pairs) {
    out.emplace_back(kv->key() ? kv->key()->str() : "", kv->value() ? kv->value()->str() : "");
  }
  return out;
}

// Declared ahead because ReadField and ReadChildren call each other.
Result<Field> ReadField(const fb::Field* field, int depth, std::vector<int64_t>& dictionary_ids);

Result<std::vector<Field>> ReadChildren(const fb::Field& field, int depth, std::vector<int64_t>& dictionary_ids) {
  std::vector<Field> children;
  if (field.children() == nullptr) return children;
  for (const fb::Field* child : *field.children()) {
    OT_ASSIGN_OR_RETURN(Field f, ReadField(child, depth + 1, dictionary_ids));
    children.push_back(std::move(f));
  }
  return children;
}

// Turns a type table into one of our types, taking over the children already read for it. Breaking
// out of the outer switch means that the field names a type but carries no table for it, which the
// last line reports.
Result<TypePtr> ReadType(const fb::Field& field, std::vector<Field> children, const std::string& name) {
  auto unsupported = [&](std::string_view what) {
    return Fail(printfmt::Sprintf("field %q has unsupported type %s", name, what));
  };
  auto want_children = [&](size_t n) -> Status {
    if (children.size() != n) {
      return Fail(printfmt::Sprintf("field %q of type %s has %d children, want %d", name,
                                 fb::EnumNameType(field.type_type()), children.size(), n));
    }
    return {};
  };
  if (field.type_type() != fb::Type::Struct_ && field.type_type() != fb::Type::List &&
      field.type_type() != fb::Type::Map) {
    // A leaf type has no place for children. If they were ignored, their nodes and buffers would
    // still be in each batch and the decoder would take them for those of the next field.
    OT_RETURN_IF_ERROR(want_children(0));
  }
  switch (field.type_type()) {
    case fb::Type::Bool:
      return DataType::Bool();
    case fb::Type::Int: {
      const fb::Int* t = field.type_as_Int();
      if (t == nullptr) break;
      if (t->is_signed()) {
        switch (t->bitWidth()) {
          case 8:
            return DataType::Int8();
          case 16:
            return DataType::Int16();
          case 32:
            return DataType::Int32();
          case 64:
            return DataType::Int64();
          // Leaves the inner switch only, so a signed width such as 128 goes on to the unsupported
          // error as int128.
          default:
            break;
        }
      } else if (t->bitWidth() == 64) {
        return DataType::UInt64();
      }
      return unsupported(printfmt::Sprintf("%s%d", t->is_signed() ? "int" : "uint", t->bitWidth()));
    }
    case fb::Type::FloatingPoint: {
      const fb::FloatingPoint* t = field.type_as_FloatingPoint();
      if (t == nullptr) break;
      if (t->precision() == fb::Precision::DOUBLE) return DataType::Float64();
      return unsupported(printfmt::Sprintf("float of precision %s", fb::EnumNamePrecision(t->precision())));
    }
    case fb::Type::Utf8:
      return DataType::Utf8();
    case fb::Type::Timestamp: {
      const fb::Timestamp* t = field.type_as_Timestamp();
      if (t == nullptr) break;
      if (t->unit() != fb::TimeUnit::MICROSECOND) {
        return unsupported(printfmt::Sprintf("timestamp in %s", fb::EnumNameTimeUnit(t->unit())));
      }
      return DataType::Timestamp(t->timezone() ? t->timezone()->str() : "");
    }
    case fb::Type::List:
      // The count must be checked first, since the next line takes children[0].
      OT_RETURN_IF_ERROR(want_children(1));
      return DataType::List(std::move(children[0]));
    case fb::Type::Struct_:
      return DataType::Struct(std::move(children));
    case fb::Type::Map: {
      OT_RETURN_IF_ERROR(want_children(1));
      const DataType& entries = *children[0].type();
      // Only the shape is compared, and the file's own names for the entries, key and value are
      // not carried over, as DataType::Map() takes no arguments. A key or value that is dictionary
      // encoded is refused too, because its type is kDictionary by now and not kUtf8.
      if (entries.id() != TypeId::kStruct || entries.children().size() != 2 ||
          entries.children()[0].type()->id() != TypeId::kUtf8 || entries.children()[1].type()->id() != TypeId::kUtf8) {
        return unsupported("map with entries " + entries.ToString() + " (only map<string, string> is)");
      }
      return DataType::Map();
    }
    default:
      return unsupported(fb::EnumNameType(field.type_type()));
  }
  return Fail(printfmt::Sprintf("field %q has no type table", name));
}

Result<Field> ReadField(const fb::Field* field, int depth, std::vector<int64_t>& dictionary_ids) {
  if (field == nullptr) return Fail("schema has a missing field");
  // Top-level fields have depth 0, so depth 32 is accepted and 33 is refused. The test comes
  // before the children are read, which is what ends the recursion on a deeply nested file.
  if (depth > kMaxFieldDepth) return Fail(printfmt::Sprintf("fields nest deeper than %d levels", kMaxFieldDepth));
  std::string name = field->name() ? field->name()->str() : "";
  OT_ASSIGN_OR_RETURN(std::vector<Field> children, ReadChildren(*field, depth, dictionary_ids));
  OT_ASSIGN_OR_RETURN(TypePtr type, ReadType(*field, std::move(children), name));
  // For a dictionary field the type read above is that of its values. It is checked to be text and
  // then replaced by the dictionary type.
  if (const fb::DictionaryEncoding* encoding = field->dictionary()) {
    // Only int32 indices over text are supported; the format's default index type is int32.
    const fb::Int* index = encoding->indexType();
    if (index != nullptr && (index->bitWidth() != 32 || !index->is_signed())) {
      return Fail(printfmt::Sprintf("dictionary field %q has unsupported indices %s%d", name,
                                 index->is_signed() ? "int" : "uint", index->bitWidth()));
    }
    if (type->id() != TypeId::kUtf8) {
      return Fail(printfmt::Sprintf("dictionary field %q has unsupported values %s", name, type->ToString()));
    }
    type = DataType::Dictionary();
    // Exactly one id is added for each dictionary field, after those of its children. BatchDecoder
    // relies on this when it takes the next id without a bounds check.
    dictionary_ids.push_back(encoding->id());
  }
  return Field(std::move(name), std::move(type), field->nullable(), ReadMetadata(field->custom_metadata()));
}

}  // namespace

Offset<fb::Schema> WriteSchema(FlatBufferBuilder& fbb, const Schema& schema) {
  // The counter starts again at 0 in each call, so writing the same schema twice gives its fields
  // the same ids.
  int64_t next_dictionary_id = 0;
  std::vector<Offset<fb::Field>> fields;
  for (const Field& f : schema.fields()) fields.push_back(WriteField(fbb, f, next_dictionary_id));
  auto fields_vector = fbb.CreateVector(fields);
  auto metadata = WriteMetadata(fbb, schema.metadata());
  return fb::CreateSchema(fbb, fb::Endianness::Little, fields_vector, metadata);
}

// Ids are appended to dictionary_ids without clearing it, so it should be empty on entry. After a
// failure it may hold the ids of the fields read so far.
Result<SchemaPtr> ReadSchema(const fb::Schema& schema, std::vector<int64_t>& dictionary_ids) {
  // The reader uses values in place without swapping bytes, so the other byte order has to be
  // refused before any batch is read.
  if (schema.endianness() != fb::Endianness::Little) return Fail("big-endian files are not supported");
  std::vector<Field> fields;
  if (schema.fields() != nullptr) {
    for (const fb::Field* f : *schema.fields()) {
      OT_ASSIGN_OR_RETURN(Field field, ReadField(f, 0, dictionary_ids));
      fields.push_back(std::move(field));
    }
  }
  return Schema::Make(std::move(fields), ReadMetadata(schema.custom_metadata()));
}

}  // namespace ot::arrow::ipc
