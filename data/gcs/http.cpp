/*
 * Runs one blocking libcurl transfer per call and percent-escapes text for URLs. Do opens the
 * local files, points a Transfer on its own stack at the response body or the output file, and
 * gives it to libcurl as the user pointer of both callbacks. Write stores what arrives, Progress
 * polls the context, and Do turns the outcome into a Response or an error.
 */
#include "data/gcs/http.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/printfmt/printfmt.h"

namespace ot::gcs::http {

namespace {

struct Transfer {
  const Context* ctx;
  std::string* body;
  // Null means the answer is collected in body; otherwise it goes to this file and max does not
  // apply.
  FILE* out;
  uint64_t max;
  bool too_large = false;
};

size_t Write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->out != nullptr) return std::fwrite(data, 1, len, t->out);
  // A body that exactly reaches the cap is kept. With the default of 4194304, 4190000 bytes held
  // plus a chunk of 16384 make 4206384, so 0 is returned. libcurl takes the short count as a write
  // error, and too_large tells Do the reason.
  if (t->body->size() + len > t->max) {
    t->too_large = true;
    return 0;
  }
  t->body->append(data, len);
  return len;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes libcurl abort the transfer.
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep the shift below from giving a negative index. "/" is 0x2F and becomes %2F.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<Response> Do(const Context& ctx, const Request& req, std::chrono::milliseconds fallback) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Fail(Error::New("starting an HTTP request"));
  Response res;
  std::unique_ptr<FILE, FileCloser> in, out;
  if (!req.upload_from.empty()) {
    in.reset(std::fopen(req.upload_from.c_str(), "rb"));
    if (!in) return Fail(printfmt::Errorf("opening %s: %s", req.upload_from, std::strerror(errno)));
  }
  if (!req.download_to.empty()) {
    // Opening truncates the file before the request is sent, and an answer of any status lands in
    // it, so callers must check the status.
    out.reset(std::fopen(req.download_to.c_str(), "wb"));
    if (!out) return Fail(printfmt::Errorf("opening %s: %s", req.download_to, std::strerror(errno)));
  }
  Transfer t{&ctx, &res.body, out.get(), req.max_body};
  curl_slist* headers = nullptr;
  for (const std::string& header : req.headers) headers = curl_slist_append(headers, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (in) {
    std::fseek(in.get(), 0, SEEK_END);
    long size = std::ftell(in.get());
    std::fseek(in.get(), 0, SEEK_SET);
    // Upload mode alone would send PUT; the custom request word keeps the caller's method.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READDATA, in.get());
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "POST" || !req.body.empty()) {
    // libcurl keeps this pointer without copying the bytes, so req.body must stay unchanged until
    // the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    // Zero would mean no limit to libcurl, so a deadline passed 250 ms ago gives 1, not -250.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
  } else if (fallback.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(fallback.count()));
  } else {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  }
  CURLcode rc = curl_easy_perform(c);
  if (out && std::fflush(out.get()) != 0) return Fail(Error::New("writing the answer to disk"));
  if (rc != CURLE_OK) {
    // An abort by Progress arrives as a general libcurl error, so the context's own error is
    // reported first.
    if (Status err = ctx.Err(); !err.ok()) return Fail(err.error());
    if (t.too_large) return Fail(printfmt::Errorf("answer larger than %d bytes", req.max_body));
    return Fail(Error::New(curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  return res;
}

}  // namespace ot::gcs::http
