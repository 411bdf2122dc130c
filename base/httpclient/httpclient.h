// The product's HTTP client for calling remote services: one request, one answer, over libcurl.
//
//   httpclient::Request req{.Method = "GET", .URL = base + "/projects/p/datasets/d/tables",
//                           .Headers = {{"Authorization", "Bearer " + token}}};
//   OT_ASSIGN_OR_RETURN(httpclient::Response res, httpclient::Do(ctx, req));
//   if (res.Status != 200) ...                  // any status is an answer, not an error
//
// Every call is bounded: by the context's deadline (and its cancellation, checked while the
// transfer runs), by the request's own timeout, and by a cap on the answer's size. Redirects are
// not followed; TLS peers are verified; libcurl raises no signals; the proxy variables are
// honoured. An Authorization header is sent over https only, or over plain http to a loopback
// address (local fakes and tools). Errors name the method and the URL without its query and
// never a header or body, so secrets carried there stay out of messages.
//
// Thread-safe: any number of calls may run at once. Call Init once at start-up, before threads
// start; Do calls it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::httpclient {

inline constexpr size_t kDefaultMaxResponseBytes = size_t{16} << 20;

struct Request {
  std::string Method = "GET";
  std::string URL{};
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};
  // The whole call at most (0: only the context's deadline), and the connection at most (0: the
  // whole call's bound).
  std::chrono::milliseconds Timeout{0};
  std::chrono::milliseconds ConnectTimeout{0};
  size_t MaxResponseBytes = kDefaultMaxResponseBytes;
};

struct Response {
  long Status = 0;
  std::string ContentType{};
  std::string Body{};
};

// Prepares libcurl for the process; idempotent.
void Init();

// Sends the request and returns the answer, whatever its status. Fails with the context's error
// when it ended, "... exceeds N bytes" for a longer answer, or libcurl's reason.
Result<Response> Do(const Context& ctx, const Request& request);

// The URL with its query and fragment left out, for messages.
std::string Redacted(std::string_view url);

}  // namespace ot::httpclient
