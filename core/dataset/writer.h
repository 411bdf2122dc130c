// The writer of one open dataset: one connection of the dataset's database, with the dataset
// file attached as catalog `dataset` and an in-memory scratch catalog `ot_scratch` as its
// default, where Arrow streams appear as views while a statement reads them.
//
// Set-up (Writer::SetUp) checks an existing file, creates the bookkeeping schema, the declared
// tables and views and their registrations in one transaction and loads what inserts need.
// Afterwards every operation runs on the dataset's writer task only (one at a time); the
// exceptions are state().Written and state().Has, which any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/dataset/bookkeeping.h"
#include "core/dataset/options.h"
#include "core/dataset/stream.h"
#include "core/dataset/write_state.h"
#include "core/duckdb/db.h"

namespace ot::dataset {

// Inserts into aligned tables come in whole multiples of this many rows (twice DuckDB's row
// group of 122,880 rows), so each insert fills row groups completely.
inline constexpr int64_t kAlignedInsertRows = 245'760;

// Runs one statement.
using ExecFn = std::function<Status(std::string_view sql)>;
// Runs `apply` between BEGIN TRANSACTION and COMMIT, rolling back when it fails.
Status InTransaction(const ExecFn& exec, const std::function<Status()>& apply);

// The insert prefix of a table: "INSERT INTO <table> BY NAME SELECT * FROM ", with VARIANT
// columns converted through JSON; a view's name completes it.
std::string InsertSQL(const std::string& full_name, const std::vector<std::string>& variant_columns);
// The query of a declared view.
std::string ViewQuery(const ViewDef& view);

class Writer {
 public:
  // Sets the writer up on `session` (a connection of the dataset's pool). On failure the
  // session is closed; a MismatchError comes back unchanged, anything else as "dataset %s: %w".
  static Result<std::unique_ptr<Writer>> SetUp(duckdb::DB session, const std::string& path, const model::Config& config,
                                               const Options& options, bool existed);

  // The full SQL name of a table of the dataset file: dataset.<schema>.<name>.
  std::string Qualify(std::string_view schema, std::string_view name) const;

  // Appends (append.cpp). The batch belongs to the writer from here on.
  Status AppendBatch(const Table& table, Batch batch);
  // Inserts the held rows of every aligned table; failures are stored with Record.
  void FlushHeld();
  // Rows held back for a table.
  int64_t HeldRows(const Table& table) const;

  // Bookkeeping (commit.cpp).
  Status Commit(const std::vector<Change>& changes);
  Status Truncate(int64_t turn);
  Status CopyTo(const std::string& path, const std::string& destination);
  Result<int32_t> NextRunID();
  // The synced turn, absent when none is recorded.
  Result<std::optional<int64_t>> SyncedTurn();

  WriteState& state() { return state_; }
  const WriteState& state() const { return state_; }
  // Returns the connection.
  Status Close() { return db_.Close(); }

 private:
  struct Held {
    std::vector<Batch> batches;
    int64_t rows = 0;
  };

  explicit Writer(duckdb::DB db) : db_(std::move(db)) {}

  Status Exec(std::string_view sql, std::span<const duckdb::Value> args = {});
  Result<duckdb::Rows> Query(std::string_view sql, std::span<const duckdb::Value> args = {});
  Status InTx(const std::function<Status()>& apply);

  // Set-up steps (writer_setup.cpp).
  Status CheckExisting(const std::string& path, const model::Config& config, const Options& options);
  Status UseScratch();
  Status Create(const std::string& path, const model::Config& config, const Options& options, bool existed);
  Status CheckKinds(const std::string& path, const Options& options);
  Status CheckShapes(const std::string& path, const std::vector<TableDef>& tables,
                     const std::map<Table, std::string>& from);
  Result<std::string> ColumnsOf(std::string_view catalog, const Table& table);
  Status CreateTableAs(const std::string& name, const TableDef& def, const std::string& view);
  Status CreateAll(const model::Config& config, const Options& options, bool existed,
                   const std::map<Table, std::string>& from);
  Status LoadTables(const std::vector<TableDef>& tables);

  // Lends the streams to the database as views ot_scratch.main.incoming_<i> while `work` runs.
  Status WithViews(const std::vector<Stream*>& streams, const std::function<Status()>& work);

  // Appends.
  Status WriteRows(const Table& table, Batch batch);
  Status Insert(const Table& table, std::vector<Batch> batches);

  Status ReplaceTable(const TableContent& content, const std::string& view);
  Status Apply(const Change& change, const std::string& view);

  duckdb::DB db_;
  WriteState state_;
  std::map<Table, std::string> inserts_;
  std::map<Table, bool> aligned_;
  std::map<Table, Held> held_;
  int64_t align_rows_ = kAlignedInsertRows;
};

// The full name of scratch view `i`.
std::string ScratchView(size_t i);
// A text value, or "" for a null or any other kind of value.
std::string TextOf(const duckdb::Value& value);

}  // namespace ot::dataset
