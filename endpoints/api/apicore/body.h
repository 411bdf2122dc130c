// Request bodies under a size limit, and the small readers of path and query values.
//
//   CreateRequest req;                                     // defaults stay for an empty body
//   if (apicore::ReadJSONBody(w, r, req)) return;          // answered 413 or 400
//   auto yaml = apicore::ReadBody(w, r, apicore::kScenarioBodyLimit);
//   if (!yaml) return;
//
// One reader serves every route. Stateless; safe from any number of request tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/status.h"
#include "base/http/request.h"
#include "base/http/writer.h"
#include "base/jsonrecord/record.h"

namespace ot::apicore {

// The body limits of the REST API.
inline constexpr int64_t kJSONBodyLimit = 65'536;
inline constexpr int64_t kScenarioBodyLimit = 4'194'304;
inline constexpr int64_t kBundleBodyLimit = 67'108'864;
// The listener reads no body larger than the largest route limit.
inline constexpr int64_t kLargestBodyLimit = kBundleBodyLimit;
static_assert(kJSONBodyLimit <= kLargestBodyLimit && kScenarioBodyLimit <= kLargestBodyLimit,
              "a route's body limit above the listener's would never be reached");

// The body when it holds at most `limit` bytes (a negative limit counts as 0). Otherwise it
// answers 413 "request body too large: ..." and gives nothing. The view is into the request.
std::optional<std::string_view> ReadBody(http::ResponseWriter& w, const http::Request& r, int64_t limit);

// Answers 400 "decoding request body: " and the decoder's text; shared by ReadJSONBody.
void WriteDecodeError(http::ResponseWriter& w, const Error& err);

// Reads at most 65,536 bytes and decodes them into `target`: members matched without regard
// to case, unknown ones ignored, a later duplicate winning, nothing but white space after the
// value. An empty body leaves `target` as it was. Returns whether it answered (an error).
template <class T>
bool ReadJSONBody(http::ResponseWriter& w, const http::Request& r, T& target) {
  std::optional<std::string_view> body = ReadBody(w, r, kJSONBodyLimit);
  if (!body) return true;
  if (body->empty()) return false;
  if (Status s = jsonrecord::Unmarshal(*body, target); !s.ok()) {
    WriteDecodeError(w, s.error());
    return true;
  }
  return false;
}

// Whether a path value may name a file inside a folder: not empty, not "." or "..", no "/",
// "\" or NUL byte.
bool ValidPathID(std::string_view text);

// The first value of the query parameter as a decimal integer with an optional sign; absent
// or empty gives the fallback.
Result<int64_t> QueryInt(const http::Request& r, std::string_view name, int64_t fallback);

}  // namespace ot::apicore
