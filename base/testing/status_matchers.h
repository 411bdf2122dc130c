// gMock matchers for the shapes a call that may fail returns, so that an assertion reads as one
// line and a failure prints the error's text:
//
//   EXPECT_THAT(Save(lab), ot::testing::IsOk());
//   EXPECT_THAT(Load("x"), ot::testing::StatusIs("laboratory record not found"));
//   EXPECT_THAT(Parse(text), ot::testing::StatusIs(testing::HasSubstr("line 3")));
//
// Both take a Status, a Result<T> (or std::expected<T, Error>) or an optional error.
#pragma once

#include <gmock/gmock.h>

#include <expected>
#include <optional>
#include <ostream>
#include <string>

#include "base/errors/error.h"

namespace ot {

// How gtest prints a Status in a failed assertion.
inline void PrintTo(const Status& status, std::ostream* os) {
  if (status.ok()) {
    *os << "ok";
  } else {
    *os << "error: " << status.error().message();
  }
}

namespace testing {
namespace internal {

inline const Error* FailureOf(const Status& status) { return status.ok() ? nullptr : &status.error(); }
template <class T>
const Error* FailureOf(const std::expected<T, Error>& result) {
  return result.has_value() ? nullptr : &result.error();
}
inline const Error* FailureOf(const std::optional<Error>& err) { return err.has_value() ? &*err : nullptr; }

}  // namespace internal

MATCHER(IsOk, negation ? "fails" : "succeeds") {
  const Error* err = internal::FailureOf(arg);
  if (err != nullptr) *result_listener << "failed with: " << err->message();
  return err == nullptr;
}

// Failed, with a message that equals the given text or satisfies the given string matcher.
MATCHER_P(StatusIs, message,
          std::string(negation ? "does not fail" : "fails") + " with a message that " +
              ::testing::DescribeMatcher<const std::string&>(message, negation)) {
  const Error* err = internal::FailureOf(arg);
  if (err == nullptr) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "message is \"" << err->message() << "\" ";
  return ::testing::ExplainMatchResult(message, err->message(), result_listener);
}

}  // namespace testing
}  // namespace ot
