// What a failed statement tells: the server's error with its SQLSTATE, or the distinct no-row
// error of a single-row read.
//
//   if (ot::Is(err, backend::ErrNoRows)) ...                 // "no rows in result set"
//   if (backend::SqlState(err) == backend::kUniqueViolation) ...
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::backend {

// A single-row read that found no row. Its text can reach users inside wrapped store errors.
inline constexpr Sentinel ErrNoRows{"no rows in result set"};
// A handle used after Close.
inline constexpr Sentinel ErrClosed{"postgres: database is closed"};

inline constexpr std::string_view kUniqueViolation = "23505";
inline constexpr std::string_view kQueryCanceled = "57014";

// The server's report of a failed statement. Text: "ERROR: <message> (SQLSTATE <code>)".
struct ServerError {
  std::string severity;
  std::string code;
  std::string message;
  std::string detail;
  std::string constraint;
  std::string Error() const;
};

// The SQLSTATE of the first server error in `err`'s tree, or empty when there is none.
std::string SqlState(const Error& err);

}  // namespace ot::backend
