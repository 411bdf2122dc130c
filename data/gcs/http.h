// The least HTTP client the storage adapter needs, over libcurl: one request, its status and
// body, never a redirect (an Authorization header must not travel to another host), bodies of
// answers capped, a file streamed in or out, and the caller's context ending the transfer.
// Lives here until the shared client of base/ exists; nothing outside this package uses it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"

namespace ot::gcs::http {

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<std::string> headers{};  // "Name: value"
  std::string body{};                  // sent unless upload_from is set
  std::string upload_from{};           // a local file streamed as the body
  std::string download_to{};           // the answer's body is streamed into this file
  uint64_t max_body = uint64_t{4} << 20;  // answers kept in memory are capped
};

struct Response {
  long status = 0;
  std::string body;  // empty when streamed to download_to
};

// Transport failures are errors; an HTTP status of any value is a response. A context without a
// deadline gets `fallback` as the whole request's bound (0: transfers bounded by a low-speed
// limit instead).
Result<Response> Do(const Context& ctx, const Request& request, std::chrono::milliseconds fallback);

// Percent-escapes every byte but the unreserved ones, "/" included.
std::string Escape(std::string_view text);

}  // namespace ot::gcs::http
