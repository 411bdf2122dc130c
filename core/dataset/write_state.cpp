#include "core/dataset/write_state.h"

#include <cctype>

#include "base/gofmt/gofmt.h"

namespace ot::dataset {

std::string LowerCase(std::string name) {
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

void WriteState::Record(std::optional<Error> failure) {
  if (!failure) return;
  if (!err_) {
    err_ = std::move(failure);
  } else {
    ++err_more_;
  }
}

std::optional<Error> WriteState::TakeError() {
  std::optional<Error> out = std::move(err_);
  if (out && err_more_ > 0) out = gofmt::Errorf("%w (and %d later append failures)", *out, err_more_);
  err_.reset();
  err_more_ = 0;
  return out;
}

void WriteState::Register(const Table& table, TableInfo info) {
  tables_[table] = std::move(info);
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
  if (counters == nullptr) return ot::Fail(gofmt::Sprintf("dataset: %s is not declared", table.String()));
  return std::pair{counters->rows(), counters->failed()};
}

Error WriteState::Fail(const Table& table, Error failure) {
  if (TableWritten* counters = Counters(table)) counters->Poison(failure);
  return failure;
}

void WriteState::HealAll() {
  for (auto& [table, counters] : written_) counters->Heal();
}

}  // namespace ot::dataset
