// Bookkeeping on the writer: commits of changes, truncation back to a turn, copies of the file,
// the next run id and the synced turn.
#include <charconv>
#include <climits>

#include "base/printfmt/printfmt.h"
#include "core/dataset/writer.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {
namespace {

// The table a TableContent or DropRetired writes, or null for the other kinds.
const Table* WrittenTable(const Change& change) {
  if (const auto* content = std::get_if<TableContent>(&change)) return &content->table;
  if (const auto* drop = std::get_if<DropRetired>(&change)) return &drop->resident;
  return nullptr;
}

// Refuses a list of changes that could not be applied, before any statement runs.
Status CheckChanges(const WriteState& state, const std::vector<Change>& changes) {
  // Holds the tables already written by earlier changes in the list. Replacing a table and
  // dropping retired rows from it both count as writes, so the pair is refused in one commit.
  std::set<Table> written;
  for (const Change& change : changes) {
    if (const auto* closed = std::get_if<RunClosed>(&change)) {
      // "running" is refused here because only RunOpened records it.
      if (closed->status != kRunCompleted && closed->status != kRunFailed) {
        return Fail(printfmt::Sprintf("closing run %d: status %q is not %q or %q", closed->id, closed->status,
                                   kRunCompleted, kRunFailed));
      }
    } else if (const auto* content = std::get_if<TableContent>(&change)) {
      // Commit dereferences the optional rows without another test, so this check has to come
      // first.
      if (!content->rows) {
        return Fail(printfmt::Sprintf("replacing %s: no rows reader (pass an empty one to empty the table)",
                                   content->table.String()));
      }
    } else if (const auto* drop = std::get_if<DropRetired>(&change)) {
      if (drop->key.empty()) {
        return Fail(printfmt::Sprintf("dropping %s's retired rows from %s: no key column", drop->retired.String(),
                                   drop->resident.String()));
      }
      // Apply reads the turn column through this same lookup without testing the pointer, so a
      // retired table that is undeclared or has no turn column must be stopped here.
      const TableInfo* retired = state.Info(drop->retired);
      if (retired == nullptr || retired->turn_column.empty()) {
        return Fail(printfmt::Sprintf("dropping %s's retired rows from %s: %s is not a declared table with a turn column",
                                   drop->retired.String(), drop->resident.String(), drop->retired.String()));
      }
    }
    if (const Table* table = WrittenTable(change)) {
      if (!state.Has(*table)) return Fail(printfmt::Sprintf("writing %s: the table is not declared", table->String()));
      if (!written.insert(*table).second)
        return Fail(printfmt::Sprintf("writing %s twice in one commit", table->String()));
    }
  }
  return {};
}

// Whether a commit of these changes is followed by a checkpoint of the file.
bool NeedsCheckpoint(const std::vector<Change>& changes) {
  // Opening or closing a run, or dropping retired rows, does not trigger a checkpoint by itself;
  // one change of the listed kinds anywhere in the list is enough.
  for (const Change& change : changes) {
    if (std::holds_alternative<TableContent>(change) || std::holds_alternative<SyncedTurn>(change) ||
        std::holds_alternative<CheckpointRecord>(change)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Applies the list in order inside one transaction: validate, wrap table contents as streams,
// expose them as scratch views, then run each change. The lambda is called on the spot so that
// failures from these steps get the same "dataset: commit:" prefix.
Status Writer::Commit(const std::vector<Change>& changes) {
  // Rows held back from earlier appends have to reach their tables first, or a DropRetired in this
  // list would miss retired rows that were appended before the commit.
  FlushHeld();
  auto committed = [&]() -> Status {
    OT_RETURN_IF_ERROR(CheckChanges(state_, changes));
    // One scratch view per TableContent, numbered in list order.
    std::vector<std::string> views(changes.size());
    // Owns the streams whose raw pointers go to WithViews, so it must outlive that call.
    std::vector<std::unique_ptr<Stream>> owned;
    std::vector<Stream*> streams;
    for (size_t i = 0; i < changes.size(); ++i) {
      const auto* content = std::get_if<TableContent>(&changes[i]);
      if (content == nullptr) continue;
      std::vector<Batch> batches;
      for (const auto& b : content->rows->batches) batches.push_back(Batch::Whole(b));
      auto stream = MakeStream(content->rows->schema, std::move(batches));
      if (!stream) return Fail(printfmt::Errorf("replacing %s: %w", content->table.String(), stream.error()));
      // The number is taken before the push, so it equals the stream's index in the vector given
      // to WithViews. For a synced turn followed by two table contents, views holds an empty name,
      // then scratch views 0 and 1.
      views[i] = ScratchView(streams.size());
      streams.push_back(stream->get());
      owned.push_back(std::move(*stream));
    }
    return WithViews(streams, [&] {
      return InTx([&]() -> Status {
        // The first failing change ends the loop and its error leaves the transaction body, so
        // earlier changes in the list are rolled back with it.
        for (size_t i = 0; i < changes.size(); ++i) OT_RETURN_IF_ERROR(Apply(changes[i], views[i]));
        return {};
      });
    });
  }();
  if (!committed.ok()) return Fail(printfmt::Errorf("dataset: commit: %w", committed.error()));
  if (NeedsCheckpoint(changes)) {
    // Runs after the transaction has ended. An error from here therefore reports a failed
    // checkpoint, not undone changes: the commit itself already succeeded.
    if (auto done = Exec("CHECKPOINT dataset"); !done.ok()) {
      return Fail(printfmt::Errorf("dataset: checkpointing after a commit: %w", done.error()));
    }
  }
  return {};
}

// Empties the table and refills it from the scratch view. Both statements rely on the transaction
// opened by Commit; without it, a failed fill would leave the table empty.
Status Writer::ReplaceTable(const TableContent& content, const std::string& view) {
  std::string name = Qualify(content.table.schema, content.table.name);
  if (auto done = Exec("DELETE FROM " + name); !done.ok()) {
    return Fail(printfmt::Errorf("emptying %s: %w", content.table.String(), done.error()));
  }
  // The stored insert text is completed by appending the view name, so it has to end where a table
  // source is expected.
  if (auto done = Exec(inserts_.at(content.table) + view); !done.ok()) {
    return Fail(printfmt::Errorf("filling %s: %w", content.table.String(), done.error()));
  }
  return {};
}

// Runs one change in the caller's transaction. Table contents and retired-row removal are built
// here, the other kinds come from ChangeStatement. The view name matters only for table contents
// and is empty otherwise.
Status Writer::Apply(const Change& change, const std::string& view) {
  if (const auto* content = std::get_if<TableContent>(&change)) return ReplaceTable(*content, view);
  if (const auto* drop = std::get_if<DropRetired>(&change)) {
    std::string key = sqlname::QuoteColumn(drop->key);
    // The key column must have the same name in both tables. With key id, residents go when their
    // id appears in the retired table at a turn of at least since; older retirements leave them in
    // place.
    std::string sql = "DELETE FROM " + Qualify(drop->resident.schema, drop->resident.name) + " WHERE " + key +
                      " IN (SELECT " + key + " FROM " + Qualify(drop->retired.schema, drop->retired.name) + " WHERE " +
                      sqlname::QuoteColumn(state_.Info(drop->retired)->turn_column) + " >= ?)";
    const duckdb::Value args[] = {duckdb::Value(drop->since)};
    if (auto done = Exec(sql, args); !done.ok()) {
      return Fail(printfmt::Errorf("recording dataset metadata: %w", done.error()));
    }
    return {};
  }
  auto qualify = [this](std::string_view schema, std::string_view name) { return Qualify(schema, name); };
  OT_ASSIGN_OR_RETURN(Statement statement, ChangeStatement(change, qualify));
  // An UPDATE that matches no row still succeeds, so closing a run goes through Query and treats
  // an empty result as an error. That error makes the whole commit fail.
  if (const auto* closed = std::get_if<RunClosed>(&change)) {
    auto rows = Query(statement.sql, statement.args);
    Status required;
    if (!rows) {
      required = Fail(rows.error());
    } else if (rows->rows.empty()) {
      required = Fail("ot.runs has no such run");
    }
    if (!required.ok()) {
      return Fail(printfmt::Errorf("recording run %d as %s: %w", closed->id, closed->status, required.error()));
    }
    return {};
  }
  if (auto done = Exec(statement.sql, statement.args); !done.ok()) {
    return Fail(printfmt::Errorf("recording dataset metadata: %w", done.error()));
  }
  return {};
}

// Cuts the file back to a turn. The tables to cut come from ot.tables in the file itself, so the
// cut follows what is registered there.
Status Writer::Truncate(int64_t turn) {
  // Held rows are written first so that the deletes below also see them; flushed later, they could
  // bring back turns that were just cut.
  FlushHeld();
  auto rows = Query("SELECT schema_name, table_name, turn_column FROM " + Qualify("ot", "tables"));
  if (!rows) return Fail(printfmt::Errorf("dataset: truncate after turn %d: reading ot.tables: %w", turn, rows.error()));
  std::map<Table, std::string> turn_columns;
  for (const auto& row : rows->rows) turn_columns[Table{TextOf(row[0]), TextOf(row[1])}] = TextOf(row[2]);
  auto qualify = [this](std::string_view schema, std::string_view name) { return Qualify(schema, name); };
  // The deletes and the lowered synced turn share one transaction, so the mark cannot disagree
  // with the rows if a statement fails.
  auto done = InTx([&]() -> Status {
    for (const Statement& s : TruncateStatements(turn, turn_columns, qualify)) OT_RETURN_IF_ERROR(Exec(s.sql, s.args));
    return {};
  });
  if (!done.ok()) return Fail(printfmt::Errorf("dataset: truncate after turn %d: %w", turn, done.error()));
  // Reached only after the transaction succeeded; a failed truncate returns before this step.
  state_.HealAll();
  if (auto checkpointed = Exec("CHECKPOINT " + sqlname::QuoteColumn("dataset")); !checkpointed.ok()) {
    return Fail(printfmt::Errorf("dataset: checkpointing after a truncate: %w", checkpointed.error()));
  }
  return {};
}

Status Writer::CopyTo(const std::string& path, const std::string& destination) {
  FlushHeld();
  // The copy takes the main database file alone, so what still sits in the write-ahead log has to
  // be folded into it first.
  if (auto done = Exec("CHECKPOINT dataset"); !done.ok()) {
    return Fail(printfmt::Errorf("dataset: checkpointing before a copy: %w", done.error()));
  }
  // A log left beside the destination would belong to an older file there, and DuckDB would try to
  // replay it when opening the new copy.
  if (auto done = fsutil::RemoveIfPresent(destination + ".wal"); !done.ok()) {
    return Fail(printfmt::Errorf("dataset: clearing the copy's write-ahead log: %w", done.error()));
  }
  if (auto done = fsutil::CopyFile(path, destination); !done.ok()) {
    return Fail(printfmt::Errorf("dataset: copying %s to %s: %w", path, destination, done.error()));
  }
  return {};
}

// One more than the highest recorded id: 1 for an empty table, 42 after run 41. It reserves
// nothing, so asking twice without opening a run gives the same number.
Result<int32_t> Writer::NextRunID() {
  auto rows = Query("SELECT CAST(coalesce(max(run_id), 0) + 1 AS INTEGER) FROM " + Qualify("ot", "runs"));
  if (!rows) return Fail(printfmt::Errorf("dataset: reading the next run id: %w", rows.error()));
  if (rows->rows.size() != 1 || rows->rows[0].size() != 1) return Fail("dataset: reading the next run id: no scalar");
  const auto* id = std::get_if<int64_t>(&rows->rows[0][0].data);
  // The range is tested on the 64-bit value, before the narrowing cast below.
  if (id == nullptr || *id < INT32_MIN || *id > INT32_MAX) {
    return Fail(
        printfmt::Sprintf("dataset: reading the next run id: %s is not a run id", duckdb::ValueJSON(rows->rows[0][0])));
  }
  return static_cast<int32_t>(*id);
}

Result<std::optional<int64_t>> Writer::SyncedTurn() {
  const duckdb::Value args[] = {duckdb::Value("synced_turn")};
  auto rows = Query("SELECT value FROM " + Qualify("ot", "meta") + " WHERE key = ?", args);
  if (!rows) return Fail(printfmt::Errorf("dataset: reading the synced turn: %w", rows.error()));
  // No row means that nothing was synced yet, which is a normal answer and not an error.
  if (rows->rows.empty()) return std::optional<int64_t>();
  std::string value = TextOf(rows->rows[0][0]);
  int64_t turn = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), turn);
  // The whole text has to be a number: "12x" parses as 12 but stops before the x, so it is
  // refused.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
    return Fail(printfmt::Sprintf("dataset: ot.meta %s is %q, not a turn", "synced_turn", value));
  }
  return std::optional<int64_t>(turn);
}

}  // namespace ot::dataset
