// Throughput of base/arrow on the event-log shape: 10 million rows in batches of 8192, with
// integer columns, a dictionary, a timestamp and a list of structs. Build, write (to memory)
// and read (open, verify, validate every batch) are each reported in MB/s of the file's bytes
// and as a ratio to a plain memcpy of the same number of bytes, measured first in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/arrow/ipc.h"
#include "base/arrow/record_batch.h"

namespace ot::arrow {
namespace {

// Builds one fixed data set in memory, then times building it again, writing it and reading it
// back. BuildBatches makes the batches, WriteBatches turns them into file bytes, and Data keeps
// both for the whole run. Measure times the three stages against memcpy_seconds_per_byte, which
// BM_Memcpy sets, so BM_Memcpy has to run before the others for their ratio to appear. The size of
// the finished file is the byte count for each stage, which makes their rates comparable.
constexpr int64_t kRows = 10'000'000;
constexpr int64_t kBatchRows = 8192;

// The order of the fields is a contract: BuildBatches fetches each builder by its position here
// and casts it to the matching type.
SchemaPtr EventSchema() {
  auto condition = DataType::Struct({Field("event_name", DataType::Utf8()), Field("passed", DataType::Bool()),
                                     Field("failed_field", DataType::Utf8())});
  return Schema::Make({
      Field("run_id", DataType::Int32(), false),
      Field("turn", DataType::Int64(), false),
      Field("partition", DataType::Int32(), false),
      Field("seq", DataType::UInt64(), false),
      Field("timestamp", DataType::Timestamp()),
      Field("action_type", DataType::Dictionary(), false),
      Field("condition_results", DataType::List(Field("item", condition))),
  });
}

// Rows derive from the row number alone, so each call yields the same data. 10,000,000 rows give
// 1220 full batches and a last one of 5,760 rows.
std::vector<RecordBatchPtr> BuildBatches() {
  static const char* kActions[] = {"fired", "moved", "sent", "delivered", "dropped", "activated"};
  static const char* kEvents[] = {"hungry", "tired", "bored", "scared"};
  RecordBatchBuilder b(EventSchema());
  auto& run_id = b.field_as<Int32Builder>(0);
  auto& turn = b.field_as<Int64Builder>(1);
  auto& partition = b.field_as<Int32Builder>(2);
  auto& seq = b.field_as<UInt64Builder>(3);
  auto& timestamp = b.field_as<TimestampBuilder>(4);
  auto& action = b.field_as<DictionaryBuilder>(5);
  auto& conditions = b.field_as<ListBuilder>(6);
  // These casts are unchecked, so they must follow the struct's field order in EventSchema.
  auto& condition = static_cast<StructBuilder&>(conditions.values());
  auto& name = static_cast<StringBuilder&>(condition.field(0));
  auto& passed = static_cast<BoolBuilder&>(condition.field(1));
  auto& failed = static_cast<StringBuilder&>(condition.field(2));
  std::vector<RecordBatchPtr> batches;
  b.Reserve(kBatchRows);
  for (int64_t row = 0; row < kRows; ++row) {
    run_id.Append(1);
    turn.Append(row / 1000);
    partition.Append(static_cast<int32_t>(row % 4));
    seq.Append(static_cast<uint64_t>(row));
    // The integer division comes first, so the 1000 rows of a turn share one timestamp: rows 1000
    // to 1999 all add 60,000,000.
    timestamp.Append(1'700'000'000'000'000 + row / 1000 * 60'000'000);
    action.Append(kActions[row % 6]);
    // Opens this row's list before its items are appended; a row with no conditions keeps an empty
    // list.
    conditions.Append();
    for (int64_t k = 0; k < row % 3; ++k) {  // 0, 1 or 2 conditions
      // Each struct entry needs one append on each of its three children, or their lengths drift
      // apart. Row 2 gets "bored", passed, with a null, then "scared", not passed, with "energy".
      condition.Append();
      name.Append(kEvents[(row + k) % 4]);
      passed.Append(k == 0);
      if (k == 0) {
        failed.AppendNull();
      } else {
        failed.Append("energy");
      }
    }
    // The second test flushes the short last batch. The builder references taken above stay in use
    // after a flush.
    if ((row + 1) % kBatchRows == 0 || row + 1 == kRows) {
      batches.push_back(*b.Flush());
      b.Reserve(kBatchRows);
    }
  }
  return batches;
}

// Needs at least one batch, since the schema comes from the first. Passing the known file size as
// reserve keeps regrowth of the vector out of the timing.
std::vector<uint8_t> WriteBatches(const std::vector<RecordBatchPtr>& batches, size_t reserve) {
  std::vector<uint8_t> bytes;
  bytes.reserve(reserve);
  BufferOutputStream out(bytes);
  auto writer = FileWriter::Open(out, batches[0]->schema());
  for (const auto& batch : batches) (void)(*writer)->Write(*batch);
  (void)(*writer)->Close();
  return bytes;
}

// The shared data set, made once: the batches and the file written from them.
struct DataSet {
  std::vector<RecordBatchPtr> batches = BuildBatches();
  // Must stay declared after batches, because members are initialized in that order and this one
  // reads it.
  std::vector<uint8_t> file = WriteBatches(batches, 0);
};
DataSet& Data() {
  static DataSet data;
  return data;
}

// Zero means memcpy has not been measured, for example when a filter leaves it out; Measure then
// omits x_memcpy.
double memcpy_seconds_per_byte = 0;

// Times the loop body by hand; reports MB/s of `bytes` per iteration and the ratio to memcpy.
template <class Work>
void Measure(benchmark::State& state, int64_t bytes, Work work) {
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    work();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double per_iteration = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * bytes);
  // For 1e9 bytes in 0.5 s this gives 2000 MB/s; with memcpy at 0.1 ns per byte, x_memcpy is 5.
  state.counters["MB/s"] = static_cast<double>(bytes) / per_iteration / 1e6;
  state.counters["rows"] = static_cast<double>(kRows);
  if (memcpy_seconds_per_byte > 0) {
    state.counters["x_memcpy"] = per_iteration / static_cast<double>(bytes) / memcpy_seconds_per_byte;
  }
}

// The limit: copying the file's bytes once.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& file = Data().file;
  std::vector<uint8_t> target(file.size());
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(target.data(), file.data(), file.size());
    // Makes the copied bytes count as observed, so the compiler cannot drop the memcpy.
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  memcpy_seconds_per_byte = seconds / static_cast<double>(state.iterations()) / static_cast<double>(file.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
  state.counters["MB/s"] = 1.0 / memcpy_seconds_per_byte / 1e6;
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Build(benchmark::State& state) {
  // The temporary batches die inside the timed call, so freeing them is part of the figure.
  Measure(state, static_cast<int64_t>(Data().file.size()), [] { benchmark::DoNotOptimize(BuildBatches()); });
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Write(benchmark::State& state) {
  const DataSet& data = Data();
  Measure(state, static_cast<int64_t>(data.file.size()),
          [&] { benchmark::DoNotOptimize(WriteBatches(data.batches, data.file.size())); });
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Read(benchmark::State& state) {
  const DataSet& data = Data();
  // Copied once before timing, so the iterations share one buffer and measure only reading.
  BufferPtr file = Buffer::Copy(data.file.data(), static_cast<int64_t>(data.file.size()));
  Measure(state, static_cast<int64_t>(data.file.size()), [&] {
    auto reader = FileReader::Open(file);
    int64_t rows = 0;
    for (int i = 0; i < reader->num_record_batches(); ++i) rows += (*reader->ReadRecordBatch(i))->num_rows();
    // A wrong row total ends the run rather than reporting a speed for incomplete work.
    if (rows != kRows) std::abort();
  });
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ot::arrow
