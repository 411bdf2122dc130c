// The IPC file reader. Everything read from the file is untrusted: each step checks what it
// takes from the bytes before it uses it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/arrow/ipc.h"
#include "base/arrow/ipc_internal.h"
#include "base/printfmt/printfmt.h"

namespace ot::arrow {
namespace {

using namespace ipc;

// The largest row count accepted, 2147483647, which is as far as the int32 offsets of text, lists
// and maps can reach. Open also applies it to a dictionary's values and bytes.
constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

// Flatbuffers are read in place when aligned, else from an aligned copy.
class AlignedBytes {
 public:
  // Aligned input is only pointed at, so the caller must keep those bytes alive. Otherwise copy_
  // owns the bytes and data_ is redirected to them.
  AlignedBytes(const uint8_t* data, int64_t size) : data_(data), size_(size) {
    if (reinterpret_cast<uintptr_t>(data) % 8 != 0) {
      copy_ = Buffer::Copy(data, size);
      data_ = copy_->data();
    }
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return static_cast<size_t>(size_); }

 private:
  const uint8_t* data_;
  int64_t size_;
  BufferPtr copy_;
};

// A flatbuffers struct (a footer block, a field node, a buffer) copied out of the bytes: a vector
// of 8-byte-aligned structs may start at any 4-byte boundary of a file written by someone else,
// and reading its members in place would be a misaligned load.
template <class Struct>
Struct CopyStruct(const Struct* in) {
  Struct out;
  std::memcpy(static_cast<void*>(&out), static_cast<const void*>(in), sizeof(Struct));
  return out;
}

flatbuffers::Verifier::Options VerifierOptions() {
  flatbuffers::Verifier::Options options;
  // These limits stop the verifier on small buffers whose tables refer to each other many times
  // over. The tighter limit on nested fields is applied later, when ReadField walks the schema.
  options.max_depth = 128;
  options.max_tables = 1'000'000;
  return options;
}

// A message located and verified: its flatbuffers table and where its body lies in the file.
struct Message {
  AlignedBytes metadata;
  // Points into metadata, or into the aligned copy it holds, so it is valid only as long as
  // metadata is.
  const fb::Message* message;
  int64_t body_offset;
  int64_t body_length;
};

// Consumes the field nodes and buffers of one record batch table, making arrays from them.
class BatchDecoder {
 public:
  // `dictionary_ids` are the schema's dictionary ids in depth-first order; `dictionaries`
  // their values. Both are null when decoding a dictionary batch.
  BatchDecoder(const fb::RecordBatch& batch, BufferPtr file, int64_t body_offset, int64_t body_length,
               const std::vector<int64_t>* dictionary_ids, const std::map<int64_t, ArrayPtr>* dictionaries)
      : batch_(batch),
        body_(std::move(file)),
        body_offset_(body_offset),
        body_length_(body_length),
        dictionary_ids_(dictionary_ids),
        dictionaries_(dictionaries) {
    // Buffers are read in place; a body that starts off alignment is copied once.
    if (reinterpret_cast<uintptr_t>(body_->data() + body_offset_) % 8 != 0) {
      // The copy holds the body alone, so the body now starts at 0. Buffer offsets in the batch
      // are relative to the body and need no change.
      body_ = Buffer::Copy(body_->data() + body_offset_, body_length_);
      body_offset_ = 0;
    }
  }

  // Must succeed before Decode, which uses nodes() and buffers() without checking them for null.
  Status Start() {
    if (batch_.compression() != nullptr) return Fail("compressed record batches are not supported");
    if (batch_.nodes() == nullptr || batch_.buffers() == nullptr) return Fail("record batch has no nodes or buffers");
    return {};
  }

  // Builds the array of one type and recurses into its children. Nodes and buffers are two flat
  // lists in depth-first order, so columns must be decoded in schema order. For a list of int32,
  // the list takes node 0 with buffers 0 (validity) and 1 (offsets), then the item takes node 1
  // with buffers 2 (validity) and 3 (values). Only the placement of buffers is checked here;
  // callers run Validate on the contents.
  Result<ArrayPtr> Decode(const TypePtr& type) {
    auto out = std::make_shared<ArrayData>();
    out->type = type;
    if (next_node_ >= batch_.nodes()->size()) {
      return Fail(printfmt::Sprintf("record batch has %d field nodes, the schema needs more", batch_.nodes()->size()));
    }
    const fb::FieldNode copied = CopyStruct(batch_.nodes()->Get(next_node_++));
    const fb::FieldNode* node = &copied;
    if (node->length() < 0 || node->length() > kMaxLength) {
      return Fail(
          printfmt::Sprintf("field node %d has length %d outside [0, %d]", next_node_ - 1, node->length(), kMaxLength));
    }
    if (node->null_count() < 0 || node->null_count() > node->length()) {
      return Fail(printfmt::Sprintf("field node %d has null count %d for length %d", next_node_ - 1, node->null_count(),
                                 node->length()));
    }
    out->length = node->length();
    out->null_count = node->null_count();
    OT_ASSIGN_OR_RETURN(BufferPtr validity, NextBuffer());
    // The validity slot is consumed even when there are no nulls, or each later buffer would be
    // taken one place too early. The bitmap itself is kept only when null_count is above 0.
    out->buffers.push_back(out->null_count > 0 ? validity : nullptr);

    switch (type->id()) {
      case TypeId::kBool:
      case TypeId::kInt8:
      case TypeId::kInt16:
      case TypeId::kInt32:
      case TypeId::kInt64:
      case TypeId::kUInt64:
      case TypeId::kFloat64:
      case TypeId::kTimestamp: {
        OT_ASSIGN_OR_RETURN(BufferPtr values, NextBuffer());
        out->buffers.push_back(values);
        break;
      }
      // Dictionary batches are decoded as plain Utf8 and do not come here, which is why they can
      // pass null for both dictionary pointers.
      case TypeId::kDictionary: {
        OT_ASSIGN_OR_RETURN(BufferPtr indices, NextBuffer());
        out->buffers.push_back(indices);
        // The schema reader made one id per dictionary field, in this same order.
        int64_t id = (*dictionary_ids_)[next_dictionary_++];
        auto found = dictionaries_->find(id);
        if (found == dictionaries_->end()) {
          return Fail(printfmt::Sprintf("dictionary id %d has no dictionary batch in the file", id));
        }
        // Batches share the dictionary that Open built; its values are not copied for each batch.
        out->dictionary = found->second;
        break;
      }
      case TypeId::kUtf8: {
        OT_ASSIGN_OR_RETURN(BufferPtr offsets, NextOffsets(out->length));
        OT_ASSIGN_OR_RETURN(BufferPtr data, NextBuffer());
        out->buffers.push_back(offsets);
        out->buffers.push_back(data);
        break;
      }
      // A map is laid out as a list whose single child is the struct of entries, so both take the
      // same path.
      case TypeId::kList:
      case TypeId::kMap: {
        OT_ASSIGN_OR_RETURN(BufferPtr offsets, NextOffsets(out->length));
        out->buffers.push_back(offsets);
        OT_ASSIGN_OR_RETURN(ArrayPtr child, Decode(type->children()[0].type()));
        out->children.push_back(std::move(child));
        break;
      }
      // A struct has no buffer of its own besides validity. The nodes and buffers of its children
      // follow in field order.
      case TypeId::kStruct:
        for (const Field& f : type->children()) {
          OT_ASSIGN_OR_RETURN(ArrayPtr child, Decode(f.type()));
          out->children.push_back(std::move(child));
        }
        break;
    }
    return ArrayPtr(std::move(out));
  }

 private:
  // Takes the next buffer of the batch and returns it as a view into the body, advancing the
  // cursor by one.
  Result<BufferPtr> NextBuffer() {
    if (next_buffer_ >= batch_.buffers()->size()) {
      return Fail(printfmt::Sprintf("record batch has %d buffers, the schema needs more", batch_.buffers()->size()));
    }
    const fb::Buffer copied = CopyStruct(batch_.buffers()->Get(next_buffer_++));
    const fb::Buffer* b = &copied;
    // Comparing the length with what remains after the offset avoids a sum that could overflow. In
    // a body of 100 bytes, a buffer at offset 64 may have at most 36 bytes.
    if (b->offset() < 0 || b->length() < 0 || b->offset() > body_length_ || b->length() > body_length_ - b->offset()) {
      return Fail(printfmt::Sprintf("buffer %d at offset %d of length %d lies outside the message body of %d bytes",
                                 next_buffer_ - 1, b->offset(), b->length(), body_length_));
    }
    // An empty buffer is accepted at an unaligned offset because no bytes are read from it, so
    // this comes before the alignment check.
    if (b->length() == 0) return Buffer::Slice(body_, body_offset_, 0);
    if (b->offset() % 8 != 0) {
      return Fail(
          printfmt::Sprintf("buffer %d starts at offset %d, which is not a multiple of 8", next_buffer_ - 1, b->offset()));
    }
    return Buffer::Slice(body_, body_offset_ + b->offset(), b->length());
  }

  // An offsets buffer; writers may leave it empty for an array of no rows.
  Result<BufferPtr> NextOffsets(int64_t length) {
    OT_ASSIGN_OR_RETURN(BufferPtr offsets, NextBuffer());
    // An array of n rows has n + 1 offsets, so even zero rows need one. A single 0 is supplied for
    // code that reads offsets[0] without looking at the length, as Open does when it adds up
    // dictionary sizes.
    if (length == 0 && offsets->size() < 4) {
      static const int32_t kZero = 0;
      return Buffer::Copy(&kZero, 4);
    }
    return offsets;
  }

  // Refers to the table inside the message's metadata, so the Message must outlive the decoder.
  const fb::RecordBatch& batch_;
  BufferPtr body_;  // the file, or a copy of the body
  int64_t body_offset_;
  int64_t body_length_;
  const std::vector<int64_t>* dictionary_ids_;
  const std::map<int64_t, ArrayPtr>* dictionaries_;
  // These three cursors only move forward, so a decoder serves a single pass over one batch.
  size_t next_dictionary_ = 0;
  flatbuffers::uoffset_t next_node_ = 0;
  flatbuffers::uoffset_t next_buffer_ = 0;
};

// One dictionary from its first batch and its deltas, copied once.
ArrayPtr Concatenate(const std::vector<ArrayPtr>& parts) {
  // A dictionary without deltas is used as it is, still viewing the file. The list has at least
  // one entry, since ReadDictionary creates it by adding the first batch.
  if (parts.size() == 1) return parts[0];
  StringBuilder out;
  for (const ArrayPtr& data : parts) {
    StringArray part(data);
    for (int64_t i = 0; i < part.length(); ++i) {
      if (part.IsNull(i)) {
        // A null keeps its place in the dictionary. If it were dropped, the values after it would
        // move down and the batches' indices would select the wrong text.
        out.AppendNull();
      } else {
        out.Append(part.Value(i));
      }
    }
  }
  return out.Finish();
}

}  // namespace

struct ReaderAccess {
  // Locates, checks and verifies the message of `block`.
  static Result<Message> ReadMessage(const FileReader& r, const FileReader::Block& block, int64_t limit) {
    // The callers pass the footer's offset as the limit, so a block cannot reach into the footer
    // or the magic at the end.
    const int64_t size = limit;
    // The first 8 bytes of the file are magic and padding, and 8 bytes of metadata leave room for
    // the longer prefix. Each test subtracts only what is already known to fit, so nothing
    // overflows: with a limit of 1000, an offset of 900 and 60 bytes of metadata, the body may
    // have at most 40 bytes.
    if (block.offset < 8 || block.metadata_length < 8 || block.body_length < 0 || block.offset > size ||
        block.metadata_length > size - block.offset ||
        block.body_length > size - block.offset - block.metadata_length) {
      return Fail(
          printfmt::Sprintf("block at offset %d (metadata %d bytes, body %d bytes) lies outside the file's %d "
                         "bytes of messages",
                         block.offset, block.metadata_length, block.body_length, size));
    }
    const uint8_t* at = r.file_->data() + block.offset;
    uint32_t first;
    std::memcpy(&first, at, 4);
    int64_t prefix = 4;
    int32_t length;
    // The marker cannot be confused with a length, since read as an int32 it is -1 and lengths
    // must be positive. When it is present the length is in the next 4 bytes.
    if (first == kContinuation) {
      std::memcpy(&length, at + 4, 4);
      prefix = 8;
    } else {
      length = static_cast<int32_t>(first);  // the format's older prefix, without a continuation
    }
    // The block's metadata length includes the prefix, so a block of 200 bytes with an 8-byte
    // prefix can hold at most 192 bytes of metadata.
    if (length <= 0 || length > block.metadata_length - prefix) {
      return Fail(printfmt::Sprintf("message at offset %d declares %d metadata bytes, its block holds %d", block.offset,
                                 length, block.metadata_length - prefix));
    }
    // The body begins after the block's whole metadata, prefix and padding included, and not right
    // after the declared length.
    Message m{AlignedBytes(at + prefix, length), nullptr, block.offset + block.metadata_length, block.body_length};
    flatbuffers::Verifier verifier(m.metadata.data(), m.metadata.size(), VerifierOptions());
    // Must pass before the message is read, because the generated accessors follow offsets in the
    // bytes without bounds checks of their own.
    if (!fb::VerifyMessageBuffer(verifier)) {
      return Fail(printfmt::Sprintf("message at offset %d is not a valid flatbuffers message", block.offset));
    }
    m.message = fb::GetMessage(m.metadata.data());
    if (m.message->version() < fb::MetadataVersion::V4) {
      return Fail(printfmt::Sprintf("message at offset %d has metadata version %s, need V4 or later", block.offset,
                                 fb::EnumNameMetadataVersion(m.message->version())));
    }
    if (m.message->bodyLength() < 0 || m.message->bodyLength() > block.body_length) {
      return Fail(printfmt::Sprintf("message at offset %d declares a body of %d bytes, its block holds %d", block.offset,
                                 m.message->bodyLength(), block.body_length));
    }
    // The message may declare a shorter body than its block holds. Buffers are then checked
    // against the shorter length.
    m.body_length = m.message->bodyLength();
    return m;
  }

  // Reads one dictionary batch into `parts` (id -> the first batch and its deltas).
  static Status ReadDictionary(const FileReader& r, const FileReader::Block& block, int64_t limit,
                               std::map<int64_t, std::vector<ArrayPtr>>& parts) {
    OT_ASSIGN_OR_RETURN(Message m, ReadMessage(r, block, limit));
    const fb::DictionaryBatch* batch = m.message->header_as_DictionaryBatch();
    if (batch == nullptr) {
      return Fail(printfmt::Sprintf("block at offset %d holds a %s message, want a dictionary batch", block.offset,
                                 fb::EnumNameMessageHeader(m.message->header_type())));
    }
    int64_t id = batch->id();
    if (std::find(r.dictionary_ids_.begin(), r.dictionary_ids_.end(), id) == r.dictionary_ids_.end()) {
      return Fail(printfmt::Sprintf("dictionary batch has id %d, which no field of the schema uses", id));
    }
    if (batch->data() == nullptr) return Fail(printfmt::Sprintf("dictionary batch %d has no data", id));
    BatchDecoder decoder(*batch->data(), r.file_, m.body_offset, m.body_length, nullptr, nullptr);
    OT_RETURN_IF_ERROR(decoder.Start());
    OT_ASSIGN_OR_RETURN(ArrayPtr values, decoder.Decode(DataType::Utf8()));
    // Validation comes before the part is stored, because Open reads its offsets directly and
    // Concatenate reads its values.
    if (Status valid = Validate(*values); !valid.ok())
      return Fail(Error::Wrap(valid.error(), printfmt::Sprintf("dictionary %d", id)));
    auto existing = parts.find(id);
    // The first batch of an id must be complete and later ones must be deltas. A dictionary with
    // two deltas ends up as three parts, in the order the footer lists them.
    if (batch->isDelta()) {
      if (existing == parts.end()) {
        return Fail(printfmt::Sprintf("dictionary %d: a delta comes before the dictionary it extends", id));
      }
      existing->second.push_back(std::move(values));
    } else if (existing != parts.end()) {
      return Fail(printfmt::Sprintf("dictionary %d is replaced, which the file format does not allow", id));
    } else {
      parts[id].push_back(std::move(values));
    }
    return {};
  }
};

// Works from the end of the file: closing magic, footer length, footer, then the schema and the
// dictionaries. Record batch blocks are only noted here; ReadRecordBatch checks and decodes them,
// so a malformed batch fails when it is read and not when the file is opened.
Result<FileReader> FileReader::Open(BufferPtr file) {
  const int64_t size = file->size();
  // Magic and padding, at least the end-of-stream marker's room, footer length, magic.
  if (size < 8 + 4 + 6) return Fail(printfmt::Sprintf("arrow file is truncated: %d bytes", size));
  const uint8_t* data = file->data();
  if (std::memcmp(data, kMagic, 6) != 0) return Fail("not an arrow file: bad magic at the start");
  if (std::memcmp(data + size - 6, kMagic, 6) != 0) return Fail("arrow file is truncated: bad magic at the end");
  int32_t footer_length;
  std::memcpy(&footer_length, data + size - 10, 4);
  // The length sits in the 4 bytes before the closing magic. A file of 500 bytes allows a footer
  // of at most 482, which leaves 8 for the opening magic and padding and 10 for the length and
  // closing magic. A footer of 200 bytes would start at 500 - 10 - 200 = 290.
  if (footer_length <= 0 || footer_length > size - 8 - 10) {
    return Fail(printfmt::Sprintf("arrow file footer length %d does not fit the file's %d bytes", footer_length, size));
  }
  const int64_t footer_offset = size - 10 - footer_length;
  AlignedBytes footer_bytes(data + footer_offset, footer_length);
  flatbuffers::Verifier verifier(footer_bytes.data(), footer_bytes.size(), VerifierOptions());
  if (!fb::VerifyFooterBuffer(verifier)) return Fail("arrow file footer is not a valid flatbuffers footer");
  const fb::Footer* footer = fb::GetFooter(footer_bytes.data());
  if (footer->schema() == nullptr) return Fail("arrow file footer has no schema");
  if (footer->version() < fb::MetadataVersion::V4) {
    return Fail(printfmt::Sprintf("arrow file has metadata version %s, need V4 or later",
                               fb::EnumNameMetadataVersion(footer->version())));
  }

  FileReader r;
  // Moving the pointer leaves the bytes where they are, so footer stays valid when it points
  // straight into the file.
  r.file_ = std::move(file);
  r.footer_offset_ = footer_offset;
  // This also fills dictionary_ids_, which ReadDictionary checks each batch's id against, so it
  // has to come before the dictionary blocks.
  OT_ASSIGN_OR_RETURN(r.schema_, ReadSchema(*footer->schema(), r.dictionary_ids_));
  // A sorted copy puts equal ids side by side. The original must keep its depth-first order,
  // because BatchDecoder takes ids from it by position.
  std::vector<int64_t> sorted = r.dictionary_ids_;
  std::sort(sorted.begin(), sorted.end());
  if (auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end()) {
    return Fail(printfmt::Sprintf("dictionary id %d is used by more than one field", *twice));
  }
  if (footer->recordBatches() != nullptr) {
    for (const fb::Block* b : *footer->recordBatches()) {
      const fb::Block c = CopyStruct(b);
      r.batch_blocks_.push_back(Block{c.offset(), c.metaDataLength(), c.bodyLength()});
    }
  }
  if (footer->dictionaries() != nullptr) {
    // Each dictionary block is read once: blocks must follow each other without overlap, so
    // the dictionaries cannot grow past the file's size by naming one block many times.
    std::map<int64_t, std::vector<ArrayPtr>> parts;
    int64_t end_of_previous = 0;
    for (const fb::Block* b : *footer->dictionaries()) {
      const fb::Block c = CopyStruct(b);
      Block block{c.offset(), c.metaDataLength(), c.bodyLength()};
      if (block.offset < end_of_previous) {
        return Fail(printfmt::Sprintf("dictionary block at offset %d overlaps the one before it", block.offset));
      }
      OT_RETURN_IF_ERROR(ReaderAccess::ReadDictionary(r, block, footer_offset, parts));
      // The sum cannot overflow, since ReadDictionary has just accepted the block as lying within
      // the file.
      end_of_previous = block.offset + block.metadata_length + block.body_length;
    }
    for (const auto& [id, pieces] : parts) {
      int64_t total = 0;
      int64_t bytes = 0;
      for (const ArrayPtr& p : pieces) {
        const int32_t* offsets = p->buffers[1]->data_as<int32_t>();
        total += p->length;
        // Only the bytes between the first and last offset count, as the text need not start at 0.
        // Two values with offsets 4, 9 and 12 hold 8 bytes.
        bytes += offsets[p->length] - offsets[0];
      }
      // Each part fits int32 offsets by itself, but their sum may not, so the totals are kept in
      // 64 bits and checked before the parts are joined.
      if (total > kMaxLength || bytes > kMaxLength) {
        return Fail(printfmt::Sprintf("dictionary %d grows past %d values or bytes", id, kMaxLength));
      }
      r.dictionaries_[id] = Concatenate(pieces);
    }
  }
  return r;
}

Result<FileReader> FileReader::OpenPath(const std::string& path, int64_t max_bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Fail(printfmt::Sprintf("opening %q: %s", path, std::strerror(errno)));
  struct stat st;
  // The open handle is examined rather than the path, so the type and size belong to the file that
  // is actually read.
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);
    return Fail(printfmt::Sprintf("opening %q: not a regular file", path));
  }
  // Checked before the storage is allocated, so max_bytes also limits the memory taken.
  if (st.st_size > max_bytes) {
    std::fclose(file);
    return Fail(
        printfmt::Sprintf("opening %q: %d bytes is more than the %d allowed", path, int64_t{st.st_size}, max_bytes));
  }
  // Storage in 64-bit words is aligned to 8 bytes, which lets aligned messages be read in place.
  // The size is rounded up, so 13 bytes take two words, and the Slice below cuts the view back to
  // 13 because Open expects the closing magic at the exact end.
  std::vector<uint64_t> storage(static_cast<size_t>((st.st_size + 7) / 8));
  size_t got = std::fread(storage.data(), 1, static_cast<size_t>(st.st_size), file);
  std::fclose(file);
  // A file that shrank after its size was taken ends up here.
  if (got != static_cast<size_t>(st.st_size)) return Fail(printfmt::Sprintf("reading %q: short read", path));
  BufferPtr whole = Buffer::FromVector(std::move(storage));
  auto result = Open(Buffer::Slice(whole, 0, st.st_size));
  if (!result) return Fail(Error::Wrap(result.error(), printfmt::Sprintf("reading %q", path)));
  return result;
}

// Depends only on what Open stored. All dictionaries are complete by then, deltas included, so
// batches can be read in any order and more than once.
Result<RecordBatchPtr> FileReader::ReadRecordBatch(int i) const {
  if (i < 0 || i >= num_record_batches()) {
    return Fail(printfmt::Sprintf("record batch %d does not exist; the file holds %d", i, num_record_batches()));
  }
  auto fail = [&](Error e) { return Fail(Error::Wrap(std::move(e), printfmt::Sprintf("record batch %d", i))); };
  auto m = ReaderAccess::ReadMessage(*this, batch_blocks_[static_cast<size_t>(i)], footer_offset_);
  if (!m) return fail(m.error());
  const fb::RecordBatch* batch = m->message->header_as_RecordBatch();
  // The accessor gives null when the message holds another kind of header, such as a dictionary
  // batch.
  if (batch == nullptr) {
    return fail(Error::New(printfmt::Sprintf("block holds a %s message, want a record batch",
                                          fb::EnumNameMessageHeader(m->message->header_type()))));
  }
  if (batch->length() < 0 || batch->length() > kMaxLength) {
    return fail(Error::New(printfmt::Sprintf("length %d outside [0, %d]", batch->length(), kMaxLength)));
  }
  // One decoder serves all columns, because each column continues in the node and buffer lists
  // where the one before it stopped.
  BatchDecoder decoder(*batch, file_, m->body_offset, m->body_length, &dictionary_ids_, &dictionaries_);
  if (Status started = decoder.Start(); !started.ok()) return fail(started.error());
  std::vector<ArrayPtr> columns;
  for (const Field& field : schema_->fields()) {
    auto column = decoder.Decode(field.type());
    if (!column) return fail(column.error());
    // Decode has only established that the buffers lie inside the body, so the contents are
    // validated before the column is accepted.
    if (Status valid = Validate(**column); !valid.ok()) {
      return fail(Error::Wrap(valid.error(), printfmt::Sprintf("column %q", field.name())));
    }
    columns.push_back(std::move(*column));
  }
  // The row count comes from the batch itself and not from a column, so a batch without columns
  // has one too.
  auto made = RecordBatch::Make(schema_, batch->length(), std::move(columns));
  if (!made) return fail(made.error());
  return made;
}

}  // namespace ot::arrow
