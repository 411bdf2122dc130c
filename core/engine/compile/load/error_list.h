// Errors collected by a pass that goes on after a failure.
//
//   ErrorList errors;
//   errors.Add(CheckSeed(policy));          // an absent error counts for nothing
//   errors.Add(Violation{...}.AsError());
//   return errors.Join();                    // absent when nothing was added
//
// The join keeps the entries in the order added; a join added to a list stays one entry.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ot::load {

class ErrorList {
 public:
  void Add(Error err) { errors_.push_back(std::move(err)); }
  void Add(std::optional<Error> err) {
    if (err.has_value()) errors_.push_back(std::move(*err));
  }
  bool empty() const { return errors_.empty(); }
  size_t size() const { return errors_.size(); }
  const std::vector<Error>& entries() const { return errors_; }

  // The join of every entry, or none when the list is empty.
  std::optional<Error> Join() const {
    if (errors_.empty()) return std::nullopt;
    return Error::Join(errors_);
  }

 private:
  std::vector<Error> errors_;
};

}  // namespace ot::load
