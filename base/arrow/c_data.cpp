// Export to the Arrow C data interface. Each exported struct carries a private holder that
// owns the strings, pointer arrays, child structs and array references it points to.
#include "base/arrow/c_data.h"

#include <cstring>
#include <memory>
#include <string>

namespace ot::arrow {
namespace {

// ---- schemas

struct SchemaHolder {
  std::string format;
  std::string name;
  std::string metadata;  // the interface's binary encoding; empty for none
  // Sized once, before addresses are taken; growing it later would leave child_pointers dangling.
  std::vector<ArrowSchema> child_structs;
  std::vector<ArrowSchema*> child_pointers;
  std::unique_ptr<ArrowSchema> dictionary;
};

// A null release marks a struct as already released or moved away, so a second call does nothing.
// Children and dictionary go first, because their structs live inside the holder that is deleted
// afterwards.
void ReleaseSchema(ArrowSchema* schema) {
  if (schema == nullptr || schema->release == nullptr) return;
  auto* holder = static_cast<SchemaHolder*>(schema->private_data);
  for (ArrowSchema& child : holder->child_structs) {
    // A child the consumer moved out has its release cleared and is skipped here; its strings sit
    // in its own holder, which the moved copy now owns.
    if (child.release != nullptr) child.release(&child);
  }
  if (holder->dictionary && holder->dictionary->release != nullptr)
    holder->dictionary->release(holder->dictionary.get());
  delete holder;
  schema->release = nullptr;
}

// Appends the four bytes as they lie in memory, hence in the machine's own byte order.
void AppendInt32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Metadata as the interface encodes it: a count, then each key and value with its length,
// all lengths as native int32.
std::string EncodeMetadata(const Metadata& metadata) {
  if (metadata.empty()) return {};
  std::string out;
  // For one pair "k" to "v1" the result is 1, 1, "k", 2, "v1": 4 + 4 + 1 + 4 + 2 = 15 bytes, with
  // no terminators.
  AppendInt32(out, static_cast<int32_t>(metadata.size()));
  for (const auto& [key, value] : metadata) {
    AppendInt32(out, static_cast<int32_t>(key.size()));
    out += key;
    AppendInt32(out, static_cast<int32_t>(value.size()));
    out += value;
  }
  return out;
}

// Fills one schema struct and recurses for its children, giving each level a holder of its own.
// That separate ownership is what lets a consumer keep a child after the parent is released.
void FillSchema(ArrowSchema* out, std::string format, std::string name, int64_t flags, const Metadata& metadata,
                const std::vector<Field>& children, const DataType* dictionary_values) {
  auto* holder = new SchemaHolder;
  holder->format = std::move(format);
  holder->name = std::move(name);
  holder->metadata = EncodeMetadata(metadata);
  holder->child_structs.resize(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    const Field& child = children[i];
    // A dictionary column is described twice: its own format is that of the indices, and the extra
    // argument makes the call attach a schema for the text values.
    FillSchema(&holder->child_structs[i], FormatString(*child.type()), child.name(),
               child.nullable() ? ARROW_FLAG_NULLABLE : 0, child.metadata(), child.type()->children(),
               child.type()->id() == TypeId::kDictionary ? DataType::Utf8().get() : nullptr);
    holder->child_pointers.push_back(&holder->child_structs[i]);
  }
  if (dictionary_values != nullptr) {
    holder->dictionary = std::make_unique<ArrowSchema>();
    FillSchema(holder->dictionary.get(), FormatString(*dictionary_values), "", 0, {}, {}, nullptr);
  }
  // The raw pointers are taken only once the holder's members are final. Changing a string or
  // vector after this point could move its storage and leave the consumer with a stale pointer.
  out->format = holder->format.c_str();
  out->name = holder->name.c_str();
  // Empty metadata is handed over as null. The encoding may contain zero bytes, so it is read by
  // its lengths, not as a C string.
  out->metadata = holder->metadata.empty() ? nullptr : holder->metadata.data();
  out->flags = flags;
  out->n_children = static_cast<int64_t>(children.size());
  out->children = holder->child_pointers.empty() ? nullptr : holder->child_pointers.data();
  out->dictionary = holder->dictionary.get();
  out->release = ReleaseSchema;
  out->private_data = holder;
}

// ---- arrays

struct ArrayHolder {
  ArrayPtr data;  // keeps the buffers alive
  // Only the array of pointers is owned here; the bytes they point to belong to data.
  std::vector<const void*> buffers;
  std::vector<ArrowArray> child_structs;
  std::vector<ArrowArray*> child_pointers;
  std::unique_ptr<ArrowArray> dictionary;
};

// Follows the same order as ReleaseSchema. Deleting the holder also drops its reference to the
// ArrayData, so the buffers are freed once no other owner remains.
void ReleaseArray(ArrowArray* array) {
  if (array == nullptr || array->release == nullptr) return;
  auto* holder = static_cast<ArrayHolder*>(array->private_data);
  for (ArrowArray& child : holder->child_structs) {
    if (child.release != nullptr) child.release(&child);
  }
  if (holder->dictionary && holder->dictionary->release != nullptr)
    holder->dictionary->release(holder->dictionary.get());
  delete holder;
  array->release = nullptr;
}

void FillArray(ArrowArray* out, ArrayPtr data, int64_t length, int64_t null_count, std::vector<const void*> buffers,
               const std::vector<ArrayPtr>& children) {
  auto* holder = new ArrayHolder;
  holder->buffers = std::move(buffers);
  holder->child_structs.resize(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    const ArrayData& child = *children[i];
    std::vector<const void*> child_buffers;
    // An absent buffer keeps its slot as a null pointer, since buffers are identified by position;
    // a column without nulls has no validity bitmap in slot 0.
    for (const BufferPtr& b : child.buffers) child_buffers.push_back(b ? b->data() : nullptr);
    // The child's holder gets its own reference to the child's data, so a child moved out stays
    // readable after the parent and its holder are gone.
    FillArray(&holder->child_structs[i], children[i], child.length, child.null_count, std::move(child_buffers),
              child.children);
    holder->child_pointers.push_back(&holder->child_structs[i]);
  }
  if (data && data->dictionary) {
    const ArrayData& values = *data->dictionary;
    std::vector<const void*> value_buffers;
    for (const BufferPtr& b : values.buffers) value_buffers.push_back(b ? b->data() : nullptr);
    holder->dictionary = std::make_unique<ArrowArray>();
    FillArray(holder->dictionary.get(), data->dictionary, values.length, values.null_count, std::move(value_buffers),
              {});
  }
  // Moved last, because the dictionary branch above still reads data. The children reference used
  // below may point into this same ArrayData, which the holder now keeps alive.
  holder->data = std::move(data);
  out->length = length;
  out->null_count = null_count;
  out->offset = 0;
  out->n_buffers = static_cast<int64_t>(holder->buffers.size());
  out->n_children = static_cast<int64_t>(children.size());
  out->buffers = holder->buffers.empty() ? nullptr : holder->buffers.data();
  out->children = holder->child_pointers.empty() ? nullptr : holder->child_pointers.data();
  out->dictionary = holder->dictionary.get();
  out->release = ReleaseArray;
  out->private_data = holder;
}

// ---- streams

struct StreamHolder {
  SchemaPtr schema;
  std::vector<RecordBatchPtr> batches;
  // Index of the batch the next call hands out; equal to the number of batches once the stream is
  // exhausted.
  size_t next = 0;
};

// Each call makes a fresh export with its own holder, so the schema outlives the stream until the
// consumer releases it.
int StreamGetSchema(ArrowArrayStream* stream, ArrowSchema* out) {
  ExportSchema(*static_cast<StreamHolder*>(stream->private_data)->schema, out);
  return 0;
}

int StreamGetNext(ArrowArrayStream* stream, ArrowArray* out) {
  auto* holder = static_cast<StreamHolder*>(stream->private_data);
  // next stays put at the end, so further calls report the end again.
  if (holder->next >= holder->batches.size()) {
    std::memset(out, 0, sizeof *out);  // a released array marks the end of the stream
    return 0;
  }
  ExportRecordBatch(holder->batches[holder->next++], out);
  return 0;
}

// Neither callback above returns an error code, so there is no message to give.
const char* StreamGetLastError(ArrowArrayStream*) { return nullptr; }

// Arrays already handed out hold their own references to the columns and remain valid after this.
void ReleaseStream(ArrowArrayStream* stream) {
  if (stream == nullptr || stream->release == nullptr) return;
  delete static_cast<StreamHolder*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

std::string FormatString(const DataType& type) {
  switch (type.id()) {
    case TypeId::kBool:
      return "b";
    case TypeId::kInt8:
      return "c";
    case TypeId::kInt16:
      return "s";
    case TypeId::kInt32:
    case TypeId::kDictionary:
      return "i";
    case TypeId::kInt64:
      return "l";
    case TypeId::kUInt64:
      return "L";
    case TypeId::kFloat64:
      return "g";
    case TypeId::kUtf8:
      return "u";
    case TypeId::kTimestamp:
      // The zone follows the colon, so a UTC timestamp gives "tsu:UTC" and one with an empty zone
      // just "tsu:".
      return "tsu:" + type.timezone();
    case TypeId::kList:
      return "+l";
    case TypeId::kStruct:
      return "+s";
    case TypeId::kMap:
      return "+m";
  }
  return "";
}

// The schema becomes an unnamed struct whose children are the fields; its metadata goes on that
// outer struct.
void ExportSchema(const Schema& schema, ArrowSchema* out) {
  FillSchema(out, "+s", "", 0, schema.metadata(), schema.fields(), nullptr);
}

void ExportRecordBatch(const RecordBatchPtr& batch, ArrowArray* out) {
  // The batch is a struct array with no validity buffer; the holder keeps the batch's columns.
  auto as_struct = std::make_shared<ArrayData>();
  as_struct->type = DataType::Struct(batch->schema()->fields());
  as_struct->length = batch->num_rows();
  as_struct->buffers.push_back(nullptr);
  as_struct->children = batch->columns();
  // as_struct is passed by copy, so the local reference keeps its children valid throughout the
  // call. The null count is 0 because a batch's rows cannot themselves be null; nulls live in the
  // columns.
  FillArray(out, as_struct, batch->num_rows(), 0, {nullptr}, as_struct->children);
}

void ExportRecordBatchStream(SchemaPtr schema, std::vector<RecordBatchPtr> batches, ArrowArrayStream* out) {
  out->get_schema = StreamGetSchema;
  out->get_next = StreamGetNext;
  out->get_last_error = StreamGetLastError;
  out->release = ReleaseStream;
  // The holder takes over the schema and batch references and starts at batch 0. It lives until
  // the consumer calls release, so the caller's own references may go earlier.
  out->private_data = new StreamHolder{std::move(schema), std::move(batches)};
}

}  // namespace ot::arrow
