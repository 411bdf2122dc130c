// Appends: the checks of a batch against its table, aligned holding of rows, and the insert of
// batches through one scratch view.
#include <algorithm>

#include "base/printfmt/printfmt.h"
#include "core/dataset/writer.h"

namespace ot::dataset {
namespace {

// "[a b c]", as Go prints a list of texts.
std::string ListText(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i > 0 ? " " : "") + names[i];
  return out + "]";
}

// Fails when the batch's field names (in lower case) are not the table's column names.
Status CheckColumns(const TableInfo& info, const arrow::Schema& schema) {
  std::set<std::string> fields;
  std::vector<std::string> extra;
  for (const arrow::Field& field : schema.fields()) {
    std::string lower = LowerCase(field.name());
    fields.insert(lower);
    if (!info.columns.contains(lower)) extra.push_back(field.name());
  }
  std::vector<std::string> missing;  // a std::set iterates in ascending byte order
  for (const std::string& column : info.columns) {
    if (!fields.contains(column)) missing.push_back(column);
  }
  if (missing.empty() && extra.empty()) return {};
  return Error::New(printfmt::Sprintf("the batch's columns are not the table's: it lacks %s and adds %s",
                                   ListText(missing), ListText(extra)));
}

}  // namespace

int64_t Writer::HeldRows(const Table& table) const {
  auto found = held_.find(table);
  return found == held_.end() ? 0 : found->second.rows;
}

Status Writer::AppendBatch(const Table& table, Batch batch) {
  auto result = [&]() -> Status {
    const TableInfo* info = state_.Info(table);
    if (info == nullptr) {
      return Fail(printfmt::Sprintf("dataset: appending to %s: the table is not declared", table.String()));
    }
    if (auto poisoned = state_.Counters(table)->failed()) {
      return Fail(printfmt::Errorf(
          "dataset: appending %d rows to %s: an earlier insert failed, so it takes no more rows until it is "
          "truncated: %w",
          batch.length, table.String(), *poisoned));
    }
    if (!state_.Appended(table)) {
      if (auto mismatch = CheckColumns(*info, *batch.schema()); !mismatch.ok()) {
        return Fail(
            state_.Fail(table, printfmt::Errorf("dataset: appending to %s: %w", table.String(), mismatch.error())));
      }
      state_.MarkAppended(table);
    }
    return WriteRows(table, std::move(batch));
  }();
  if (!result.ok()) held_.erase(table);  // the held rows are dropped, not retried
  return result;
}

Status Writer::WriteRows(const Table& table, Batch batch) {
  auto aligned = aligned_.find(table);
  if (aligned == aligned_.end() || !aligned->second) return Insert(table, {std::move(batch)});
  Held& held = held_[table];
  held.rows += batch.length;
  held.batches.push_back(std::move(batch));
  if (held.rows < align_rows_) return {};
  int64_t n = held.rows / align_rows_ * align_rows_;
  auto [first, rest] = SplitRows(std::move(held.batches), n);
  held.batches = std::move(rest);
  held.rows -= n;
  return Insert(table, std::move(first));
}

Status Writer::Insert(const Table& table, std::vector<Batch> batches) {
  auto result = [&]() -> Status {
    int64_t rows = RowCount(batches);
    auto stream = MakeStream(nullptr, std::move(batches));
    if (!stream) {
      return Fail(state_.Fail(table, printfmt::Errorf("dataset: appending to %s: %w", table.String(), stream.error())));
    }
    const std::string& prefix = inserts_.at(table);
    auto inserted = WithViews({stream->get()}, [&] { return Exec(prefix + ScratchView(0)); });
    if (!inserted.ok()) {
      return Fail(state_.Fail(
          table, printfmt::Errorf("dataset: appending %d rows to %s: %w", rows, table.String(), inserted.error())));
    }
    state_.Counters(table)->Add(rows);
    return {};
  }();
  if (!result.ok()) held_.erase(table);
  return result;
}

void Writer::FlushHeld() {
  std::vector<Table> tables;
  for (const auto& [table, held] : held_) {
    if (held.rows > 0) tables.push_back(table);
  }
  // held_ is ordered by (schema, name), which for names without "." is the order of
  // "schema.name"; sort by the text itself so that a "." in a name cannot change it.
  std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.String() < b.String(); });
  for (const Table& table : tables) {
    std::vector<Batch> batches = std::move(held_[table].batches);
    held_.erase(table);
    state_.Record(Insert(table, std::move(batches)));
  }
}

}  // namespace ot::dataset
