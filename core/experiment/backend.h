// How the experiment facade reaches its result dataset: the writer side of an open dataset
// (DatasetSink) and the three ways in that a backend gives (DatasetBackend). The facade never
// names the dataset package's handle itself; NativeDataset (native_dataset.h) is the backend over
// it, and tests can put a fake in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/arrow/record_batch.h"
#include "base/errors/error.h"
#include "core/dataset/bookkeeping.h"
#include "core/dataset/export.h"
#include "core/dataset/options.h"
#include "core/dataset/table.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dataset_query.h"

namespace ot::experiment {

// An export of selected rows: the file's base name, the query and its bound arguments.
struct DatasetSelection {
  std::string Name{};
  std::string SQL{};
  std::vector<std::any> Args{};
};

// What an export writes: the rows of one selection when Query is set, else whole tables of
// schema main by name (all of them when empty).
struct DatasetExportSource {
  std::optional<DatasetSelection> Query{};
  std::vector<std::string> Tables{};
};

// A reader run inside a read session, over that session's query.
using DatasetReader = std::function<ot::Status(const model::DatasetQuery& query)>;
// A read session: runs the reader in one read transaction and returns its error.
using ReadSession = std::function<ot::Status(const DatasetReader& reader)>;

// The writer side of one open dataset. Append returns at once (its failures surface at Drain or
// Close); everything else waits for its job. Every member may be called from any thread:
// during a run the engine's partition tasks append through it at once.
class DatasetSink {
 public:
  virtual ~DatasetSink() = default;
  virtual void Append(const dataset::Table& table, arrow::RecordBatchPtr batch) = 0;
  virtual ot::Status Close() = 0;
  virtual ot::Status Commit(std::vector<dataset::Change> changes) = 0;
  virtual Result<dataset::FileStamp> CopyTo(const std::string& destination) = 0;
  virtual ot::Status Drain() = 0;
  virtual Result<std::vector<std::string>> Export(const DatasetExportSource& source,
                                                  const dataset::ExportFormat& format, const std::string& folder) = 0;
  virtual Result<int32_t> NextRunID() = 0;
  virtual ot::Status Read(const DatasetReader& reader) = 0;
  virtual ot::Status Truncate(int64_t after_turn) = 0;
  // Rows inserted into the table since the dataset opened; the failure of an earlier insert
  // that poisoned the table, if any.
  virtual Result<int64_t> Written(const dataset::Table& table) = 0;
};

struct DatasetBackend {
  // Opens the dataset writer of the file at `path`.
  std::function<Result<std::shared_ptr<DatasetSink>>(const std::string& path, const model::Config& config,
                                                     const dataset::Options& options)>
      Open{};
  // A read session over a read-only connection to a dataset file that no facade holds open.
  std::function<ReadSession(const std::string& path)> Session{};
  // Confined read-only queries on the file at `path`.
  std::function<model::DatasetQuery(const std::string& path)> Confined{};
};

}  // namespace ot::experiment
