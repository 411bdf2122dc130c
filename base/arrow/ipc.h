// The Arrow IPC file format: a writer and a reader.
//
//   OT_ASSIGN_OR_RETURN(auto writer, arrow::FileWriter::Open(path, schema));
//   OT_RETURN_IF_ERROR(writer->Write(*batch));        // as many batches as needed
//   OT_RETURN_IF_ERROR(writer->Close());              // writes the footer
//
//   OT_ASSIGN_OR_RETURN(auto reader, arrow::FileReader::OpenPath(path));
//   for (int i = 0; i < reader.num_record_batches(); ++i) {
//     OT_ASSIGN_OR_RETURN(arrow::RecordBatchPtr batch, reader.ReadRecordBatch(i));
//   }
//
// Files are little endian, metadata version 5, uncompressed, with every message and buffer
// aligned to 8 bytes. Dictionary fields get ids 0, 1, ... in depth-first field order. A
// dictionary is written before the first batch that uses it; when a later batch's dictionary
// extends the one written (as DictionaryBuilder's do), only the added values are written, as
// a delta. A dictionary that changes otherwise cannot be expressed in the file format and
// fails the Write.
//
// The reader takes untrusted bytes: every flatbuffers message is verified, every length,
// offset and count is checked against the file before use, and arrays are fully validated
// (see Validate in array.h) before they are handed out, so a malformed file is refused with an
// error naming what is wrong, and memory use stays bounded by the file's size. Arrays of a
// read batch view the file's bytes without copying and keep them alive. An opened reader does
// not change: ReadRecordBatch may be called from several threads at once. A writer is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/arrow/buffer.h"
#include "base/arrow/record_batch.h"
#include "base/arrow/type.h"
#include "base/errors/error.h"

namespace ot::arrow {

// Where a writer's bytes go.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Status Write(const void* data, size_t size) = 0;
  virtual Status Close() { return {}; }
};

// Appends to a byte vector owned by the caller, which must outlive the stream.
class BufferOutputStream : public OutputStream {
 public:
  explicit BufferOutputStream(std::vector<uint8_t>& out) : out_(out) {}
  Status Write(const void* data, size_t size) override;

 private:
  std::vector<uint8_t>& out_;
};

class FileWriter {
 public:
  // Creates (or truncates) the file at `path` and writes the file's header and schema.
  static Result<std::unique_ptr<FileWriter>> Open(const std::string& path, SchemaPtr schema);
  // Writes to `out`, which must outlive the writer.
  static Result<std::unique_ptr<FileWriter>> Open(OutputStream& out, SchemaPtr schema);
  ~FileWriter();

  // Writes one batch (and the dictionaries it needs). The batch's schema must equal the
  // writer's. A batch refused for its schema or its dictionaries leaves the file as it was;
  // after a failure of the output itself the file is unusable.
  Status Write(const RecordBatch& batch);
  // Writes the footer and closes the output. The file is complete only after Close.
  Status Close();

 private:
  struct Dictionary {
    ArrayPtr values;  // the last dictionary written for the id
    int64_t written = 0;
  };
  FileWriter(OutputStream* out, std::unique_ptr<OutputStream> owned, SchemaPtr schema);
  // Writes the file's header and the schema message.
  static Result<std::unique_ptr<FileWriter>> Start(std::unique_ptr<FileWriter> writer);
  Status WriteBytes(const void* data, size_t size);
  Status WriteDictionaries(const RecordBatch& batch);

  OutputStream* out_;
  std::unique_ptr<OutputStream> owned_;
  SchemaPtr schema_;
  int64_t position_ = 0;
  bool closed_ = false;
  std::map<int64_t, Dictionary> dictionaries_;
  struct Block {
    int64_t offset;
    int32_t metadata_length;
    int64_t body_length;
  };
  std::vector<Block> dictionary_blocks_;
  std::vector<Block> batch_blocks_;
  friend struct WriterAccess;
};

class FileReader {
 public:
  // Files larger than this are refused by OpenPath unless the caller allows more.
  static constexpr int64_t kDefaultMaxFileBytes = int64_t{16} << 30;

  // Reads the footer, the schema and every dictionary of a file held in memory.
  static Result<FileReader> Open(BufferPtr file);
  // Reads the regular file at `path` (at most `max_bytes` long) into memory and opens it.
  static Result<FileReader> OpenPath(const std::string& path, int64_t max_bytes = kDefaultMaxFileBytes);

  const SchemaPtr& schema() const { return schema_; }
  int num_record_batches() const { return static_cast<int>(batch_blocks_.size()); }
  // Reads and validates batch `i` (0 <= i < num_record_batches()).
  Result<RecordBatchPtr> ReadRecordBatch(int i) const;

 private:
  struct Block {
    int64_t offset;
    int64_t metadata_length;
    int64_t body_length;
  };
  FileReader() = default;

  BufferPtr file_;
  SchemaPtr schema_;
  std::vector<Block> batch_blocks_;
  std::map<int64_t, ArrayPtr> dictionaries_;  // id -> utf8 values
  std::vector<int64_t> dictionary_ids_;       // of the dictionary fields, in depth-first order
  int64_t footer_offset_ = 0;                 // where the messages end
  friend struct ReaderAccess;
};

}  // namespace ot::arrow
