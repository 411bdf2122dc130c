// The IPC file writer: header, schema message, dictionary and record batch messages, footer.
#include <cerrno>
#include <cstring>

#include "base/arrow/ipc.h"
#include "base/arrow/ipc_internal.h"
#include "base/printfmt/printfmt.h"

namespace ot::arrow {
namespace {

using namespace ipc;

// Owns the FILE it is given. Close reports a failure to the caller, while the destructor is the
// fallback for a writer dropped early and ignores the result.
class FileOutputStream : public OutputStream {
 public:
  FileOutputStream(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~FileOutputStream() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  Status Write(const void* data, size_t size) override {
    // Empty buffers arrive here as a null pointer with size 0, and the size test keeps them away
    // from fwrite.
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
      return Fail(printfmt::Sprintf("writing %q: %s", path_, std::strerror(errno)));
    }
    return {};
  }
  Status Close() override {
    std::FILE* file = file_;
    // Cleared before fclose, because the stream is gone even when fclose fails and the destructor
    // must not close it again. Stdio buffers its output, so a full disk may show only in this
    // fclose.
    file_ = nullptr;
    if (file != nullptr && std::fclose(file) != 0)
      return Fail(printfmt::Sprintf("closing %q: %s", path_, std::strerror(errno)));
    return {};
  }

 private:
  std::FILE* file_;
  std::string path_;
};

// A message body: the field nodes, the buffer ranges and the bytes to write for them.
struct Body {
  std::vector<fb::FieldNode> nodes;
  std::vector<fb::Buffer> buffers;
  // These pointers are borrowed from the arrays, which must stay alive until the message has been
  // written.
  std::vector<std::pair<const uint8_t*, int64_t>> pieces;
  // Stays a multiple of 8, and is also the offset of the next buffer.
  int64_t length = 0;

  // The range records the true size while the total grows by the padded one. A 5-byte buffer added
  // at length 16 is listed as offset 16, size 5, and the next one starts at 24.
  void AddBuffer(const uint8_t* data, int64_t size) {
    buffers.emplace_back(length, size);
    pieces.emplace_back(data, size);
    length += PadTo8(size);
  }
  // With size 0 the buffer is not touched, so it may be null.
  void AddBuffer(const BufferPtr& buffer, int64_t size) { AddBuffer(size > 0 ? buffer->data() : nullptr, size); }

  // Appends an array's node and buffers, and its children's, depth first.
  void AddArray(const ArrayData& a) {
    nodes.emplace_back(a.length, a.null_count);
    // An array without nulls still gets an empty validity entry. Buffers are matched to fields by
    // position alone, so leaving it out would shift all that follow.
    if (a.null_count > 0) {
      // One bit per row, rounded up to bytes: 9 rows take 2.
      AddBuffer(a.buffers[0], (a.length + 7) / 8);
    } else {
      AddBuffer(nullptr, 0);
    }
    switch (a.type->id()) {
      case TypeId::kBool:
        AddBuffer(a.buffers[1], (a.length + 7) / 8);
        break;
      case TypeId::kInt8:
      case TypeId::kInt16:
      case TypeId::kInt32:
      case TypeId::kInt64:
      case TypeId::kUInt64:
      case TypeId::kFloat64:
      case TypeId::kTimestamp:
      case TypeId::kDictionary:
        // For a dictionary column these are the indexes only; its values travel in a dictionary
        // message of their own.
        AddBuffer(a.buffers[1], a.length * a.type->FixedWidth());
        break;
      case TypeId::kUtf8:
        AddBuffer(a.buffers[1], (a.length + 1) * 4);
        // The last offset is the number of text bytes: offsets 0, 4, 8 for two rows give 8. An
        // empty array needs its single offset too, since it is read here.
        AddBuffer(a.buffers[2], a.buffers[1]->data_as<int32_t>()[a.length]);
        break;
      case TypeId::kList:
      case TypeId::kMap:
        AddBuffer(a.buffers[1], (a.length + 1) * 4);
        AddArray(*a.children[0]);
        break;
      case TypeId::kStruct:
        // A struct has no buffer of its own beyond the validity, so its children follow directly.
        for (const ArrayPtr& child : a.children) AddArray(*child);
        break;
    }
  }
};

flatbuffers::Offset<fb::RecordBatch> WriteRecordBatchTable(flatbuffers::FlatBufferBuilder& fbb, int64_t length,
                                                           const Body& body) {
  // Both vectors must be finished before the table is begun, as flatbuffers cannot build one
  // object inside another.
  auto nodes = fbb.CreateVectorOfStructs(body.nodes);
  auto buffers = fbb.CreateVectorOfStructs(body.buffers);
  return fb::CreateRecordBatch(fbb, length, nodes, buffers);
}

// The dictionaries of a batch's columns, in id order (depth-first field order).
void CollectDictionaries(const ArrayData& a, std::vector<ArrayPtr>& out) {
  // A dictionary's place in this list becomes its id. The walk follows types and children, never
  // row contents, so batches of equal schema give the same ids.
  if (a.type->id() == TypeId::kDictionary) out.push_back(a.dictionary);
  for (const ArrayPtr& child : a.children) CollectDictionaries(*child, out);
}

// Values [from, dictionary length) of a dictionary, as a new array.
ArrayPtr DictionaryTail(const ArrayData& values, int64_t from) {
  StringArray all(std::make_shared<ArrayData>(values));
  StringBuilder tail;
  for (int64_t i = from; i < all.length(); ++i) tail.Append(all.Value(i));
  return tail.Finish();
}

bool StartsWith(const ArrayData& values, const ArrayData& prefix) {
  if (values.length < prefix.length) return false;
  StringArray a(std::make_shared<ArrayData>(values));
  StringArray b(std::make_shared<ArrayData>(prefix));
  // Compares by value, so a rebuilt dictionary with equal contents counts as an extension: {a, b,
  // c} starts with {a, b}, but {b} does not.
  for (int64_t i = 0; i < b.length(); ++i) {
    if (a.Value(i) != b.Value(i)) return false;
  }
  return true;
}

}  // namespace

// The parts of the writer that need the generated flatbuffers types.
struct WriterAccess {
  // Writes one encapsulated message: continuation, length, metadata padded to 8, body.
  static Result<FileWriter::Block> WriteMessage(FileWriter& w, flatbuffers::FlatBufferBuilder& fbb, const Body* body) {
    // The offset is taken before the first write moves the position.
    FileWriter::Block block{w.position_, 0, body ? body->length : 0};
    // With 100 bytes of metadata, 8 + 100 is padded to 112. The prefix then says 104, four zero
    // bytes follow the metadata, and the block records 112, because the block counts the prefix
    // and the prefix does not count itself.
    int64_t padded = PadTo8(8 + static_cast<int64_t>(fbb.GetSize()));
    int32_t metadata_size = static_cast<int32_t>(padded - 8);
    OT_RETURN_IF_ERROR(w.WriteBytes(&kContinuation, 4));
    OT_RETURN_IF_ERROR(w.WriteBytes(&metadata_size, 4));
    OT_RETURN_IF_ERROR(w.WriteBytes(fbb.GetBufferPointer(), fbb.GetSize()));
    OT_RETURN_IF_ERROR(WritePadding(w, padded - 8 - fbb.GetSize()));
    block.metadata_length = static_cast<int32_t>(padded);
    if (body != nullptr) {
      // Pieces go out in the order they were added and with the same padding, which is what makes
      // the offsets in the metadata true.
      for (const auto& [data, size] : body->pieces) {
        OT_RETURN_IF_ERROR(w.WriteBytes(data, static_cast<size_t>(size)));
        OT_RETURN_IF_ERROR(WritePadding(w, PadTo8(size) - size));
      }
    }
    return block;
  }

  static Status WritePadding(FileWriter& w, int64_t n) {
    // At most 8 bytes can be asked for at once.
    static constexpr uint8_t kZeros[8] = {};
    return w.WriteBytes(kZeros, static_cast<size_t>(n));
  }

  static Status WriteDictionary(FileWriter& w, int64_t id, const ArrayData& values, bool delta) {
    Body body;
    // The values are laid out like a record batch with a single column.
    body.AddArray(values);
    flatbuffers::FlatBufferBuilder fbb;
    auto data = WriteRecordBatchTable(fbb, values.length, body);
    auto batch = fb::CreateDictionaryBatch(fbb, id, data, delta);
    fbb.Finish(fb::CreateMessage(fbb, fb::MetadataVersion::V5, fb::MessageHeader::DictionaryBatch, batch.Union(),
                                 body.length));
    OT_ASSIGN_OR_RETURN(FileWriter::Block block, WriteMessage(w, fbb, &body));
    // Noted only after the whole message went out, so the footer does not list a message that
    // failed part way.
    w.dictionary_blocks_.push_back(block);
    return {};
  }
};

Status BufferOutputStream::Write(const void* data, size_t size) {
  auto* bytes = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), bytes, bytes + size);
  return {};
}

FileWriter::FileWriter(OutputStream* out, std::unique_ptr<OutputStream> owned, SchemaPtr schema)
    : out_(out), owned_(std::move(owned)), schema_(std::move(schema)) {}

FileWriter::~FileWriter() = default;

Result<std::unique_ptr<FileWriter>> FileWriter::Open(const std::string& path, SchemaPtr schema) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return Fail(printfmt::Sprintf("creating %q: %s", path, std::strerror(errno)));
  auto owned = std::make_unique<FileOutputStream>(file, path);
  // Fetched before the move below, since within one call the pointer might be read after ownership
  // had already passed on.
  OutputStream* out = owned.get();
  return Start(std::unique_ptr<FileWriter>(new FileWriter(out, std::move(owned), std::move(schema))));
}

// The caller keeps ownership here, so the stream must outlive the writer.
Result<std::unique_ptr<FileWriter>> FileWriter::Open(OutputStream& out, SchemaPtr schema) {
  return Start(std::unique_ptr<FileWriter>(new FileWriter(&out, nullptr, std::move(schema))));
}

Result<std::unique_ptr<FileWriter>> FileWriter::Start(std::unique_ptr<FileWriter> writer) {
  OT_RETURN_IF_ERROR(writer->WriteBytes(kMagic, 6));
  // Brings the 6 bytes of magic to 8, so the first message starts on a multiple of 8.
  OT_RETURN_IF_ERROR(WriterAccess::WritePadding(*writer, 2));
  flatbuffers::FlatBufferBuilder fbb;
  auto fb_schema = WriteSchema(fbb, *writer->schema_);
  fbb.Finish(fb::CreateMessage(fbb, fb::MetadataVersion::V5, fb::MessageHeader::Schema, fb_schema.Union(), 0));
  // The returned block is dropped, because the footer carries the schema itself and has no list
  // for this message.
  OT_RETURN_IF_ERROR(WriterAccess::WriteMessage(*writer, fbb, nullptr));
  return writer;
}

Status FileWriter::WriteBytes(const void* data, size_t size) {
  OT_RETURN_IF_ERROR(out_->Write(data, size));
  // Block offsets come from this count, so all output has to pass through here; it moves only when
  // the write succeeded.
  position_ += static_cast<int64_t>(size);
  return {};
}

Status FileWriter::WriteDictionaries(const RecordBatch& batch) {
  std::vector<ArrayPtr> found;
  for (const ArrayPtr& column : batch.columns()) CollectDictionaries(*column, found);
  // Every dictionary is checked before any is written, so a refused batch leaves the file as it was.
  for (size_t i = 0; i < found.size(); ++i) {
    auto it = dictionaries_.find(static_cast<int64_t>(i));
    // An identical pointer means the same array and saves comparing the values.
    if (it != dictionaries_.end() && it->second.values != found[i] && !StartsWith(*found[i], *it->second.values)) {
      return Fail(printfmt::Sprintf(
          "dictionary %d changed between batches other than by added values, which the file format cannot hold", i));
    }
  }
  for (size_t i = 0; i < found.size(); ++i) {
    int64_t id = static_cast<int64_t>(i);
    const ArrayPtr& values = found[i];
    auto it = dictionaries_.find(id);
    if (it == dictionaries_.end()) {
      // The first batch with this id writes the dictionary whole; later ones send only what was
      // added.
      OT_RETURN_IF_ERROR(WriterAccess::WriteDictionary(*this, id, *values, false));
      dictionaries_[id] = Dictionary{values, values->length};
      continue;
    }
    Dictionary& written = it->second;
    if (written.values == values) continue;
    // Equal contents in a new array write nothing. After {a, b}, a batch with {a, b, c} sends a
    // delta holding c.
    if (values->length > written.written) {
      ArrayPtr tail = DictionaryTail(*values, written.written);
      OT_RETURN_IF_ERROR(WriterAccess::WriteDictionary(*this, id, *tail, true));
    }
    // Remembers the new array, so that the next batch sharing it takes the pointer shortcut above.
    written = Dictionary{values, values->length};
  }
  return {};
}

Status FileWriter::Write(const RecordBatch& batch) {
  if (closed_) return Fail("writing a batch to a closed arrow file writer");
  // Checked before the dictionaries, because their ids mean the same fields only when the schemas
  // agree.
  if (!batch.schema()->Equals(*schema_)) {
    return Fail("record batch schema differs from the file's:\n" + batch.schema()->ToString() + "want:\n" +
                schema_->ToString());
  }
  // The dictionaries go out ahead of the batch whose indexes refer to them.
  OT_RETURN_IF_ERROR(WriteDictionaries(batch));
  Body body;
  for (const ArrayPtr& column : batch.columns()) body.AddArray(*column);
  flatbuffers::FlatBufferBuilder fbb;
  auto table = WriteRecordBatchTable(fbb, batch.num_rows(), body);
  fbb.Finish(
      fb::CreateMessage(fbb, fb::MetadataVersion::V5, fb::MessageHeader::RecordBatch, table.Union(), body.length));
  OT_ASSIGN_OR_RETURN(Block block, WriterAccess::WriteMessage(*this, fbb, &body));
  batch_blocks_.push_back(block);
  return {};
}

Status FileWriter::Close() {
  if (closed_) return {};
  // Set before anything is written, so a second call writes nothing and returns success, and a
  // later Write is refused even if closing stopped part way.
  closed_ = true;
  // The stream's end-of-stream marker, then the footer.
  const uint32_t eos[2] = {kContinuation, 0};
  OT_RETURN_IF_ERROR(WriteBytes(eos, sizeof eos));
  flatbuffers::FlatBufferBuilder fbb;
  auto fb_schema = WriteSchema(fbb, *schema_);
  auto to_blocks = [](const std::vector<Block>& blocks) {
    std::vector<fb::Block> out;
    // The footer vectors need the flatbuffers struct, so the writer's own blocks are converted
    // here.
    for (const Block& b : blocks) out.emplace_back(b.offset, b.metadata_length, b.body_length);
    return out;
  };
  auto dictionaries = fbb.CreateVectorOfStructs(to_blocks(dictionary_blocks_));
  auto batches = fbb.CreateVectorOfStructs(to_blocks(batch_blocks_));
  fbb.Finish(fb::CreateFooter(fbb, fb::MetadataVersion::V5, fb_schema, dictionaries, batches));
  OT_RETURN_IF_ERROR(WriteBytes(fbb.GetBufferPointer(), fbb.GetSize()));
  // Length and magic come last because a reader starts at the end of the file and steps back by
  // this length to find the footer.
  int32_t footer_size = static_cast<int32_t>(fbb.GetSize());
  OT_RETURN_IF_ERROR(WriteBytes(&footer_size, 4));
  OT_RETURN_IF_ERROR(WriteBytes(kMagic, 6));
  // Closes a stream passed in by the caller as well, and hands on its error.
  return out_->Close();
}

}  // namespace ot::arrow
