// The error form of the line protocol and the mapping of every other error onto it.
//
//   return ot::Fail(application::NewFault(application::kInvalidRequest, "unknown operation"));
//   application::Fault f = application::Classify(err);   // {"not-found", "...: laboratory record not found"}
//
// A Fault is an error value (its text is its message alone) that passes every layer unchanged:
// wrapped in context, it still reaches the shell with its own code and message. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/errors/error.h"
#include "base/jsonrecord/record.h"

namespace ot::application {

// The codes a Fault carries.
inline constexpr std::string_view kInvalidRequest = "invalid-request";
inline constexpr std::string_view kNotFound = "not-found";
inline constexpr std::string_view kStale = "stale";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kNotReady = "not-ready";
inline constexpr std::string_view kInternal = "internal";

struct Fault {
  std::string Code{};
  std::string Message{};

  std::string Error() const { return Message; }
  bool operator==(const Fault&) const = default;
};

// The fault as an error, found again by Classify (and ot::As<Fault>) through any wrapping.
ot::Error NewFault(std::string_view code, std::string message);

// The fault an error reaches the shell as, by the first rule that holds: a Fault it is or
// wraps, unchanged; a database statement error as "invalid-request" with the statement's own
// message (no "duckdb: " prefix); otherwise ClassifyError's code with the error's full text.
Fault Classify(const ot::Error& err);

// The code of an error by the conditions it is or wraps (see classify.cpp for the table);
// "internal" for any other error.
std::string_view ClassifyError(const ot::Error& err);

}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::Fault> {
  static constexpr std::string_view kName = "application.Fault";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("code", &ot::application::Fault::Code),
                                             jsonrecord::Field("message", &ot::application::Fault::Message)};
};
