// What a dataset writer knows about its tables, and the failures it stores for later.
//
//   state.Record(err1); state.Record(err2); state.Record(err3);
//   state.TakeError();   // err1 wrapped: "<err1> (and 2 later append failures)"
//   state.TakeError();   // success
//
// Only the writer's worker task changes a WriteState. The one exception is the table counters:
// the set of registered tables is fixed once loaded, and Written and Has may be called from any
// thread while the worker counts rows and poisons tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/errors/error.h"
#include "core/dataset/table.h"

namespace ot::dataset {

// A column name as the column check compares it.
std::string LowerCase(std::string name);

// A registered table: its turn column (empty: none) and its column names in lower case.
struct TableInfo {
  std::string turn_column;
  std::set<std::string> columns;
};

// Rows inserted into a table since open, and the failure that poisoned it.
class TableWritten {
 public:
  int64_t rows() const { return rows_.load(); }
  void Add(int64_t rows) { rows_.fetch_add(rows); }
  std::optional<Error> failed() const;
  // Keeps the first poisoning failure until Heal.
  void Poison(const Error& failure);
  void Heal();

 private:
  std::atomic<int64_t> rows_{0};
  mutable std::mutex mu_;
  std::optional<Error> failed_;
};

class WriteState {
 public:
  // Stores a failure: the first in full, each later one only as a count. An absent failure is
  // ignored.
  void Record(std::optional<Error> failure);

  // The stored failure, then clears the store. With later failures counted, the first is
  // wrapped as "%w (and %d later append failures)". Empty when nothing was stored.
  std::optional<Error> TakeError();

  // Registers a table (set-up only, before any other thread reads the state).
  void Register(const Table& table, TableInfo info);
  bool Has(const Table& table) const { return tables_.contains(table); }
  const TableInfo* Info(const Table& table) const;
  const std::map<Table, TableInfo>& tables() const { return tables_; }
  // Rows inserted and the poisoning failure; "dataset: %s is not declared" for another table.
  Result<std::pair<int64_t, std::optional<Error>>> Written(const Table& table) const;
  // The counters of a registered table (null for another).
  TableWritten* Counters(const Table& table) const;
  // Poisons the table (the first failure stays) and returns the failure.
  Error Fail(const Table& table, Error failure);
  // Clears the poisoning of every table; the row counters stay.
  void HealAll();

  // Whether a table's first batch has passed the column check.
  bool Appended(const Table& table) const { return appended_.contains(table); }
  void MarkAppended(const Table& table) { appended_.insert(table); }

 private:
  std::optional<Error> err_;
  long long err_more_ = 0;

  std::map<Table, TableInfo> tables_;
  std::map<Table, std::unique_ptr<TableWritten>> written_;
  std::set<Table> appended_;
};

}  // namespace ot::dataset
