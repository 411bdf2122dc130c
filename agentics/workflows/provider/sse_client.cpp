/*
 * Runs HTTP transfers over libcurl and turns their outcome into events, a response or an error.
 * Events and Do each fill a Transfer and pass it to Perform, which sets up a handle and blocks
 * until the transfer ends. Meanwhile curl calls OnBody and OnProgress, which reach the same
 * Transfer through the user pointer. Whether `yield` is set decides if a successful body goes to
 * the parser or is kept as bytes.
 */
#include "agentics/workflows/provider/sse_client.h"

#include <curl/curl.h>

#include <csignal>
#include <memory>
#include <mutex>

#include "base/printfmt/printfmt.h"

namespace ot::provider {

namespace {

// Global setup has to precede the first handle, and call_once lets several threads arrive here
// together. Ignoring SIGPIPE applies to the whole process.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A TLS write on a connection the vendor closed raises SIGPIPE; the failure is read from
    // the transfer's result instead.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer's state, reached from curl's callbacks.
struct Transfer {
  const Context* ctx = nullptr;
  // Valid only while Perform runs, which frees the handle on return.
  CURL* handle = nullptr;
  long status = 0;  // read once the first body bytes arrive
  // Also holds the body of a plain request, whatever its status.
  std::string error_body;
  SSEParser parser;
  const Yield<SSEEvent>* yield = nullptr;  // null for a plain request
  bool consumer_stopped = false;
  std::optional<Error> failure;
};

// Returning anything other than the byte count makes curl abort the transfer with a write error;
// Perform sorts out the real reason from the fields set here.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->status == 0) curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->status);
  if (t->yield == nullptr || t->status >= 300) {
    // With 60 KiB kept and 10 KiB arriving, only 4 KiB are added. The full count is returned all
    // the same, so the transfer runs on to its normal end.
    if (t->error_body.size() < kMaxErrorBody) t->error_body.append(data, std::min(n, kMaxErrorBody - t->error_body.size()));
    return n;
  }
  ot::Result<bool> fed = t->parser.Feed(std::string_view(data, n), [t](SSEEvent event) {
    if ((*t->yield)(event, Status())) return true;
    t->consumer_stopped = true;
    return false;
  });
  if (!fed.ok()) {
    t->failure = fed.error();
    return 0;
  }
  return *fed ? n : 0;  // 0 ends the transfer
}

// A nonzero answer aborts the transfer. curl also calls this while no data flows, so a silent
// stream can still be cancelled.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// Runs one transfer; the result is the transfer's own failure, if any.
Status Perform(Transfer& t, const HTTPRequest& request, std::chrono::seconds connect_timeout) {
  InitOnce();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return Error::New("cannot start an HTTP transfer");
  t.handle = handle.get();
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      // Appending to a non-empty list returns the same head, so reset alone would free the list
      // just grown. On failure the old list stays owned.
      headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& [name, value] : request.Headers) add(name + ": " + value);
  if (!request.Body.empty()) add("Content-Type: application/json");
  if (t.yield) add("Accept: text/event-stream");

  curl_easy_setopt(h, CURLOPT_URL, request.URL.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  if (request.Method == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (!request.Body.empty()) {
    // curl does not copy these bytes, so request.Body must live until the transfer ends. The
    // explicit size lets a body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.Body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // curl calls the progress function only with this switched off, so cancellation depends on it.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(h);
  // An answer without a body never reaches OnBody, so its status is read here.
  if (t.status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  // The order matters: a stop by the consumer, a parser failure and an ended context all surface
  // as a curl error too, and must be recognised before its generic text is used.
  if (t.consumer_stopped) return {};
  if (t.failure) return *t.failure;
  if (t.ctx->Done()) return t.ctx->Err();
  // The library's own text names what failed, never the address or a header.
  if (code != CURLE_OK) return Error::New(curl_easy_strerror(code));
  return {};
}

}  // namespace

std::string HTTPStatus::Error() const {
  std::string out = printfmt::Sprintf("status %d", Status);
  if (!Detail.empty()) out += ": " + Detail;
  return out;
}

StreamClient::StreamClient(std::chrono::seconds connect_timeout) : connect_timeout_(connect_timeout) { InitOnce(); }

Seq<SSEEvent> StreamClient::Events(const Context& ctx, HTTPRequest request) const {
  // The closure holds its own copies of the context and request, so the sequence can be run after
  // Events returns, and more than once.
  return [ctx, request = std::move(request), timeout = connect_timeout_](const Yield<SSEEvent>& yield) {
    Transfer t;
    t.ctx = &ctx;
    t.yield = &yield;
    Status done = Perform(t, request, timeout);
    // A consumer that answered false must not be called again, not even with an error.
    if (t.consumer_stopped) return;
    if (!done.ok()) {
      yield({}, done);
      return;
    }
    // To curl an answer such as 404 is a completed transfer, so the status is judged separately.
    if (t.status >= 300 || t.status < 200) {
      yield({}, Error::Typed(HTTPStatus{.Status = int(t.status), .Body = std::move(t.error_body)}, "HTTPStatus"));
    }
  };
}

ot::Result<HTTPResponse> StreamClient::Do(const Context& ctx, const HTTPRequest& request) const {
  Transfer t;
  t.ctx = &ctx;
  OT_RETURN_IF_ERROR(Perform(t, request, connect_timeout_));
  return HTTPResponse{int(t.status), std::move(t.error_body)};
}

std::string PathSegment(std::string_view piece) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so a byte above 127 gives a valid index: 0xE9 splits into 14 and 9 and becomes
  // "%E9".
  for (unsigned char c : piece) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace ot::provider
