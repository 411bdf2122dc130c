// The open dataset of a facade as the facade holds it (one per open dataset, replaced when the
// file is reopened), the tables an engine run writes into, and the run sink that routes the
// engine's batches to them. Internal to the package.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/dataset/bookkeeping.h"
#include "core/dataset/table.h"
#include "core/engine/export/arrowexport/arrowexport.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/telemetry/run_outputs.h"
#include "core/experiment/backend.h"

namespace ot::experiment {

struct runDataset {
  std::shared_ptr<DatasetSink> ds;
  bool flushing = false;  // opened as a flushing run's
  // Per machine in machine order: the table of its current rows (main.<name>, or
  // ot.resident_<name> for a flushing run), and its retired table (flushing only).
  std::vector<dataset::Table> machines;
  std::vector<dataset::Table> retired;
  // Absent tables are empty (schema and name empty): the dataset refuses rows for them.
  dataset::Table environment;
  dataset::Table eventLog;
  dataset::Table decisionLog;
  struct {
    std::optional<std::vector<dataset::Table>> machines;  // set only when entity snapshots are on
    dataset::Table environment;
  } snapshots;
  int32_t runID = 0;     // the run in progress or the last one
  int64_t runStart = 0;  // the turn at which that run started
};

// The dataset table a batch for `table` goes to; the empty table when there is none.
dataset::Table RouteRunTable(const runDataset& data, const telemetry::RunTable& table);

// The engine's sink during a run. It only reads the run dataset, which stays as it is while a
// run holds the facade's write lock; partition tasks call it at once.
class runSink final : public telemetry::RunSink {
 public:
  explicit runSink(std::shared_ptr<const runDataset> data) : data_(std::move(data)) {}
  void Append(const telemetry::RunTable& table, arrow::RecordBatchPtr batch) override;
  Result<int64_t> Written(const telemetry::RunTable& table) override;

 private:
  std::shared_ptr<const runDataset> data_;
};

// A table and the source whose rows replace its contents.
struct tableReader {
  dataset::Table table;
  arrowexport::TableSource source;
};

// The tables of an engine run, ready to open a dataset with.
struct declaredTables {
  std::shared_ptr<runDataset> data;
  std::vector<dataset::TableDef> tables;
  std::vector<dataset::ViewDef> views;
};

struct declareRequest {
  const runtime::Experiment* sim = nullptr;
  bool flushing = false;
  model::Snapshots snapshots{};
  bool eventLog = false;
  bool decisionLog = false;
};
Result<declaredTables> declareTables(const declareRequest& request);

// Replaces each table's contents with its reader's rows and applies `extra` after them, in one
// commit.
ot::Status commitReaders(DatasetSink& sink, const std::vector<tableReader>& tables,
                         const arrowexport::ReaderOptions& options, std::vector<dataset::Change> extra);

// Whether main.<name> exists in the dataset the query reads.
Result<bool> hasMainTable(const model::DatasetQuery& query, const std::string& name);

// The Go name of a value's type, for "%T" in messages ("int64", "string", "<nil>", ...).
std::string TypeName(const std::any& value);

}  // namespace ot::experiment
