// What a call that may fail hands back.
//
//   ot::Status Save(const Lab& lab) {                 // ok, or one error
//     OT_RETURN_IF_ERROR(Validate(lab));              // returns the error early
//     OT_ASSIGN_OR_RETURN(auto file, Open(path));     // Result<T>: a value, or the error
//     if (!file.Write(lab)) return ot::Error::New("writing the lab");
//     return {};                                      // ok
//   }
//   if (ot::Status status = Save(lab); !status.ok()) Report(status.error());
//
// Both shapes are [[nodiscard]] and both test success the same way, with ok(). Result<T> is a
// std::expected<T, Error>, so value(), operator* and error() work as they do there.
#pragma once

#include <cassert>
#include <expected>
#include <optional>
#include <utility>

#include "base/errors/error.h"

namespace ot {

class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;
  // Failed with `err`; implicit so that `return Error::New(...)` and `return Fail(...)` read
  // as they do in a function returning Result<T>.
  Status(Error err) : error_(std::move(err)) {}
  Status(std::unexpected<Error> err) : error_(std::move(err).error()) {}

  // A bridge to the optional error that Status replaces, for callers that have not moved over
  // yet: an absent error is ok, a present one failed.
  Status(std::optional<Error> err) : error_(std::move(err)) {}
  operator std::optional<Error>() const { return error_; }

  bool ok() const { return !error_.has_value(); }
  // The error of a failed status. Calling it on an ok status is a programmer error.
  const Error& error() const {
    assert(error_.has_value() && "error() called on an ok Status");
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  bool ok() const { return this->has_value(); }
};

// Shorthand for returning an error from a function that yields Status or Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string message) { return Fail(Error::New(std::move(message))); }

namespace errors_internal {

// The macros below take a Status, a Result<T> or a plain std::expected<T, Error>.
inline bool Succeeded(const Status& status) { return status.ok(); }
template <class T>
bool Succeeded(const std::expected<T, Error>& result) {
  return result.has_value();
}
inline const Error& FailureOf(const Status& status) { return status.error(); }
template <class T>
const Error& FailureOf(const std::expected<T, Error>& result) {
  return result.error();
}

}  // namespace errors_internal
}  // namespace ot

#define OT_ERRORS_CONCAT_INNER(a, b) a##b
#define OT_ERRORS_CONCAT(a, b) OT_ERRORS_CONCAT_INNER(a, b)

// Returns the error of a failed Status or Result from the enclosing function, which returns a
// Status or a Result of any type.
#define OT_RETURN_IF_ERROR(expr)                                                           \
  do {                                                                                     \
    auto&& ot_status_ = (expr);                                                            \
    if (!::ot::errors_internal::Succeeded(ot_status_))                                     \
      return ::std::unexpected<::ot::Error>(::ot::errors_internal::FailureOf(ot_status_)); \
  } while (false)

// `OT_ASSIGN_OR_RETURN(auto x, Compute());` declares x from the value, or returns the error.
#define OT_ASSIGN_OR_RETURN(lhs, expr) OT_ASSIGN_OR_RETURN_IMPL(OT_ERRORS_CONCAT(ot_result_, __LINE__), lhs, expr)
#define OT_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)              \
  auto tmp = (expr);                                          \
  if (!tmp) return ::std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
