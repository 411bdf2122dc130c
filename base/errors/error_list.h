// Errors collected by a pass that goes on after a failure.
//
//   ErrorList errors;
//   errors.Add(CheckSeed(policy));          // an ok status counts for nothing
//   errors.Add(Violation{...}.AsError());
//   return errors.Join();                    // ok when nothing was added
//
// The join keeps the entries in the order added; a join added to a list stays one entry.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ot {

class ErrorList {
 public:
  void Add(Error err) { errors_.push_back(std::move(err)); }
  void Add(const Status& status) {
    if (!status.ok()) errors_.push_back(status.error());
  }
  // For callers that still hand over an optional error.
  void Add(std::optional<Error> err) {
    if (err.has_value()) errors_.push_back(std::move(*err));
  }
  bool empty() const { return errors_.empty(); }
  size_t size() const { return errors_.size(); }
  const std::vector<Error>& entries() const { return errors_; }

  // The join of every entry, or ok when the list is empty.
  Status Join() const {
    if (errors_.empty()) return {};
    return Error::Join(errors_);
  }

 private:
  std::vector<Error> errors_;
};

// What a pass that goes on after failures returns: what it made (possibly partial) and the
// errors it met on the way.
template <class T>
struct [[nodiscard]] PassResult {
  T value;
  ErrorList errors;

  bool ok() const { return errors.empty(); }
  Status status() const { return errors.Join(); }
};

}  // namespace ot
