// Fuzz target for base/arrow's IPC file reader: opens the input as an Arrow file, reads every
// record batch, reads every value of every column, exports each batch through the C data
// interface and releases it, and writes the batches back to a new file, which must read
// again. Any crash, leak, hang or sanitizer report is a bug; errors returned as values are
// expected, except from the writer and the re-read of what the reader accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/arrow/c_data.h"
#include "base/arrow/ipc.h"

namespace {

using namespace ot::arrow;

// Rows visited per input, so that a struct of no fields and a huge length cannot stall a run.
int64_t budget;

// Reads every value the views give, so the sanitizers see each access.
uint64_t Touch(const ArrayPtr& a) {
  uint64_t sum = 0;
  for (int64_t i = 0; i < a->length && budget > 0; ++i, --budget) {
    if (!a->IsValid(i)) continue;
    switch (a->type->id()) {
      case TypeId::kBool:
        sum += BoolArray(a).Value(i);
        break;
      case TypeId::kInt8:
        sum += static_cast<uint64_t>(Int8Array(a).Value(i));
        break;
      case TypeId::kInt16:
        sum += static_cast<uint64_t>(Int16Array(a).Value(i));
        break;
      case TypeId::kInt32:
        sum += static_cast<uint64_t>(Int32Array(a).Value(i));
        break;
      case TypeId::kInt64:
      case TypeId::kTimestamp:
        sum +=
            static_cast<uint64_t>(Int64Array::Accepts(*a->type) ? Int64Array(a).Value(i) : TimestampArray(a).Value(i));
        break;
      case TypeId::kUInt64:
        sum += UInt64Array(a).Value(i);
        break;
      case TypeId::kFloat64:
        sum += Float64Array(a).Value(i) > 0;
        break;
      case TypeId::kUtf8:
        sum += StringArray(a).Value(i).size();
        break;
      case TypeId::kDictionary:
        sum += DictionaryArray(a).Value(i).size();
        break;
      case TypeId::kList:
      case TypeId::kMap: {
        ListArray list(a);
        sum += static_cast<uint64_t>(list.value_offset(i) + list.value_length(i));
        break;
      }
      case TypeId::kStruct:
        break;
    }
  }
  for (const ArrayPtr& child : a->children) sum += Touch(child);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  budget = 1 << 20;
  auto reader = FileReader::Open(Buffer::Copy(data, static_cast<int64_t>(size)));
  if (!reader) return 0;
  std::vector<RecordBatchPtr> batches;
  for (int i = 0; i < reader->num_record_batches() && i < 64; ++i) {
    auto batch = reader->ReadRecordBatch(i);
    if (!batch) continue;
    for (const ArrayPtr& column : (*batch)->columns()) (void)Touch(column);
    ArrowArray exported;
    ExportRecordBatch(*batch, &exported);
    exported.release(&exported);
    batches.push_back(*batch);
  }

  // What the reader accepted, the writer must write and the reader read again.
  std::vector<uint8_t> bytes;
  BufferOutputStream out(bytes);
  auto writer = FileWriter::Open(out, reader->schema());
  if (!writer) std::abort();
  for (const RecordBatchPtr& batch : batches) {
    // Dictionaries of one file never change between batches, so this cannot fail either.
    if (!(*writer)->Write(*batch).ok()) std::abort();
  }
  if (!(*writer)->Close().ok()) std::abort();
  auto again = FileReader::Open(Buffer::Copy(bytes.data(), static_cast<int64_t>(bytes.size())));
  if (!again || again->num_record_batches() != static_cast<int>(batches.size())) std::abort();
  for (int i = 0; i < again->num_record_batches(); ++i) {
    if (!again->ReadRecordBatch(i)) std::abort();
  }
  return 0;
}
