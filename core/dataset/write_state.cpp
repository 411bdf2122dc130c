/*
 * Keeps two kinds of failure apart: recorded append errors wait in the state until TakeError hands
 * them over, while a poisoned table holds its own first failure until it is healed. Register
 * enters a table in both maps, so Info and Counters know the same tables. Poison, Heal and failed
 * share one mutex per table, which lets Written read a failure while another thread sets it.
 */
#include "core/dataset/write_state.h"

#include <cctype>

#include "base/printfmt/printfmt.h"

namespace ot::dataset {

std::string LowerCase(std::string name) {
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
  // through unsigned char first.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::optional<Error> TableWritten::failed() const {
  std::lock_guard lock(mu_);
  return failed_;
}

void TableWritten::Poison(const Error& failure) {
  std::lock_guard lock(mu_);
  if (!failed_) failed_ = failure;
}

void TableWritten::Heal() {
  std::lock_guard lock(mu_);
  failed_.reset();
}

void WriteState::Record(const Status& failure) {
  if (failure.ok()) return;
  if (err_.ok()) {
    err_ = failure;
  } else {
    ++err_more_;
  }
}

Status WriteState::TakeError() {
  Status out = std::move(err_);
  // Three recorded failures leave err_more_ at 2: the first one is wrapped and the others survive
  // only in that number.
  if (!out.ok() && err_more_ > 0) out = printfmt::Errorf("%w (and %d later append failures)", out.error(), err_more_);
  err_ = {};
  err_more_ = 0;
  return out;
}

void WriteState::Register(const Table& table, TableInfo info) {
  tables_[table] = std::move(info);
  // Registering a table again replaces its counters, which resets the rows and invalidates
  // pointers obtained from Counters.
  written_[table] = std::make_unique<TableWritten>();
}

const TableInfo* WriteState::Info(const Table& table) const {
  auto found = tables_.find(table);
  return found == tables_.end() ? nullptr : &found->second;
}

TableWritten* WriteState::Counters(const Table& table) const {
  auto found = written_.find(table);
  return found == written_.end() ? nullptr : found->second.get();
}

Result<std::pair<int64_t, std::optional<Error>>> WriteState::Written(const Table& table) const {
  const TableWritten* counters = Counters(table);
  if (counters == nullptr) return ot::Fail(printfmt::Sprintf("dataset: %s is not declared", table.String()));
  return std::pair{counters->rows(), counters->failed()};
}

Error WriteState::Fail(const Table& table, Error failure) {
  // An undeclared table has nothing to poison, yet its failure is still returned.
  if (TableWritten* counters = Counters(table)) counters->Poison(failure);
  return failure;
}

void WriteState::HealAll() {
  for (auto& [table, counters] : written_) counters->Heal();
}

}  // namespace ot::dataset
