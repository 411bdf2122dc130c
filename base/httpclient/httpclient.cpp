/*
 * Runs one HTTP request to its end on the calling thread, with a fresh libcurl handle. Do first
 * refuses a wrong scheme, an Authorization header bound for a disallowed place and an ended
 * context, so none of these opens a connection. During the transfer libcurl calls Write with body
 * bytes and Progress to ask about cancellation, and both reach the call's own Transfer through the
 * user pointer. The size flag and the context are checked before libcurl's result code, so that
 * the error names the cause and not just an aborted transfer.
 */
#include "base/httpclient/httpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/printfmt/printfmt.h"

namespace ot::httpclient {
namespace {

// Lives on Do's stack and is lent to both callbacks, so it must outlast curl_easy_perform.
struct Transfer {
  const Context* ctx = nullptr;
  size_t max_bytes = 0;
  std::string body{};
  bool too_large = false;
};

// Taking fewer bytes than offered makes libcurl fail with a write error; too_large lets Do tell
// this case from others. The cap is inclusive: with max_bytes 1000 and 990 bytes held, 10 more fit
// and 11 do not.
size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, n);
  return n;
}

// A non-zero return aborts the transfer. libcurl also calls this while no data moves, so
// cancellation reaches a stalled server too.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Whether the URL is plain http to a loopback host: 127.0.0.0/8, [::1] or localhost.
bool LoopbackHTTP(std::string_view url) {
  if (!StartsWithNoCase(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Text before '@' can look like a loopback host while the real host follows it.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) return false;  // no user info
  // Handled before the cut at ':' below, which would split the address itself. Only a port may
  // follow the bracket.
  if (rest.starts_with("[::1]")) return rest.size() == 5 || rest[5] == ':';
  const std::string_view host = rest.substr(0, rest.find(':'));
  return host == "localhost" || host.starts_with("127.");
}

bool CarriesAuthorization(const Request& request) {
  return std::any_of(request.Headers.begin(), request.Headers.end(), [](const auto& h) {
    // The length check turns the prefix match into a match of the whole name.
    return h.first.size() == 13 && StartsWithNoCase(h.first, "authorization");
  });
}

// The milliseconds left for the call: the smaller of the context's deadline and the request's
// own timeout; 0 when neither bounds it. `by_context` tells whether the context's deadline is
// the nearer one, so that running out of time reads as the context's deadline.
long RemainingMillis(const Context& ctx, std::chrono::milliseconds timeout, bool& by_context) {
  long ms = static_cast<long>(timeout.count());
  by_context = false;
  if (const auto deadline = ctx.Deadline()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
    // A passed deadline leaves 0 or less, which Do would take as no bound, so it becomes 1.
    const long bounded = std::max<long>(1, static_cast<long>(left));
    // With a timeout of 100 and 200 ms left, the result is 100 and by_context is false; with a
    // timeout of 0 it is 200 and true.
    by_context = ms <= 0 || bounded <= ms;
    ms = ms > 0 ? std::min(ms, bounded) : bounded;
  }
  return ms;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Redacted(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

Result<Response> Do(const Context& ctx, const Request& request) {
  Init();
  const std::string where = printfmt::Sprintf("%s %s", request.Method, Redacted(request.URL));
  if (!StartsWithNoCase(request.URL, "https://") && !StartsWithNoCase(request.URL, "http://")) {
    return Fail(printfmt::Errorf("%s: only http and https are allowed", where));
  }
  if (CarriesAuthorization(request) && !StartsWithNoCase(request.URL, "https://") && !LoopbackHTTP(request.URL)) {
    return Fail(printfmt::Errorf("%s: credentials are only sent over https", where));
  }
  if (Status ended = ctx.Err(); !ended.ok()) return Fail(printfmt::Errorf("%s: %w", where, ended.error()));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail(printfmt::Errorf("%s: cannot start a transfer", where));
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.Headers) {
    curl_slist* next = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (next == nullptr) return Fail(printfmt::Errorf("%s: out of memory", where));
    // Appending to a non-empty list returns the same head, so reset without release would free the
    // list that next points to. When the append fails, the old list is still owned and gets freed.
    headers.release();
    headers.reset(next);
  }
  Transfer t{.ctx = &ctx, .max_bytes = request.MaxResponseBytes};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.URL.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  // CUSTOMREQUEST changes only the method's word; without NOBODY libcurl would wait for a body
  // that a HEAD answer never has.
  if (request.Method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!request.Body.empty() || request.Method == "POST" || request.Method == "PUT" || request.Method == "PATCH") {
    // libcurl does not copy these bytes, so request.Body must stay unchanged until the transfer
    // ends. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  bool deadline_bound = false;
  if (const long ms = RemainingMillis(ctx, request.Timeout, deadline_bound); ms > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  }
  if (request.ConnectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.ConnectTimeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only while NOPROGRESS is 0.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  if (t.too_large) {
    return Fail(printfmt::Errorf("%s: the answer exceeds %d bytes", where, static_cast<int64_t>(t.max_bytes)));
  }
  // Checked whatever rc says, so a transfer that finishes just as the context ends also fails.
  if (Status ended = ctx.Err(); !ended.ok()) return Fail(printfmt::Errorf("%s: %w", where, ended.error()));
  // libcurl's clock may run out a moment before the context sees its deadline pass.
  if (rc == CURLE_OPERATION_TIMEDOUT && deadline_bound) {
    return Fail(printfmt::Errorf("%s: %w", where, Error::From(ErrDeadlineExceeded)));
  }
  if (rc != CURLE_OK) return Fail(printfmt::Errorf("%s: %s", where, std::string(curl_easy_strerror(rc))));
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.Status);
  char* type = nullptr;
  // The string belongs to the handle, so it is copied before the handle is cleaned up.
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) response.ContentType = type;
  response.Body = std::move(t.body);
  return response;
}

}  // namespace ot::httpclient
