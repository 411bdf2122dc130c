/*
 * Downloads a picture with libcurl and checks each address at the moment a socket is opened for
 * it. FetchImage follows redirects itself, with a new handle and a new Transfer for every hop. The
 * callbacks share that Transfer through their user pointer: OpenSocket notes a refusal, Write
 * collects the body up to the cap, and Progress watches the context. The notes are read together
 * with curl's result code, because a refusal and a full body both reach curl as errors.
 */
#include "features/artifacts/fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "base/printfmt/printfmt.h"
#include "features/artifacts/artifacts.h"

namespace ot::artifacts {
namespace {

bool PublicV4(uint32_t a) {  // host byte order
  auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) ||   // 0.0.0.0/8 "this network"
           in(0x0A000000, 8) ||   // 10/8
           in(0x64400000, 10) ||  // 100.64/10 shared
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local, the metadata server
           in(0xAC100000, 12) ||  // 172.16/12
           in(0xC0000000, 24) ||  // 192.0.0/24 protocol assignments
           in(0xC0A80000, 16) ||  // 192.168/16
           in(0xC6120000, 15) ||  // 198.18/15 benchmarking
           in(0xE0000000, 4) ||   // multicast
           in(0xF0000000, 4));    // reserved, broadcast
}

// State of one hop. The context and policy are borrowed, and curl holds its address, so it must
// not move or end while the transfer runs.
struct Transfer {
  const Context* ctx = nullptr;
  const FetchPolicy* policy = nullptr;
  std::string body{};
  bool cut = false;
  bool refused = false;
  std::string refused_address{};
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The comparison keeps the unsigned subtraction from wrapping. With MaxBytes 10 and 8 bytes
  // held, room is 2: a chunk of 5 is cut to 2 and stops the transfer, while a chunk of exactly 2
  // is taken whole and sets no flag.
  uint64_t room = t->policy->MaxBytes > t->body.size() ? t->policy->MaxBytes - t->body.size() : 0;
  if (n > room) {
    t->body.append(data, room);
    t->cut = true;
    return 0;  // stops the transfer; the cut body is the answer
  }
  t->body.append(data, n);
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes curl abort, so a cancelled context takes effect at curl's next progress
  // call.
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

std::string AddressText(const sockaddr* a) {
  // Large enough for both families, and zeroed so that another family gives empty text.
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
  } else if (a->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

// curl calls this with a resolved address before it connects, so the check applies to the address
// in use and not to the host name. A policy with AllowAddress set replaces IsPublicAddress
// entirely.
curl_socket_t OpenSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const sockaddr* a = &address->addr;
  bool allowed = t->policy->AllowAddress ? t->policy->AllowAddress(a) : IsPublicAddress(a);
  if (!allowed) {
    t->refused = true;
    t->refused_address = AddressText(a);
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool HasScheme(const std::string& url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

// Any family other than IPv4 and IPv6 is refused.
bool IsPublicAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return PublicV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  if (address->sa_family != AF_INET6) return false;
  const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
  auto zero = [b](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  if (zero(0, 12)) return false;                                                   // ::, ::1, compatible
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return false;                 // mapped
  // Comparing four bytes covers all of 64:ff9b::/32, which contains both prefixes.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) return false;  // NAT64 64:ff9b::/96, /48
  if ((b[0] & 0xfe) == 0xfc) return false;                                         // unique-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;                         // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;                         // site-local
  if (b[0] == 0xff) return false;                                                  // multicast
  if (b[0] == 0x20 && b[1] == 0x02) {                                              // 6to4 carries an IPv4
    return PublicV4((uint32_t{b[2]} << 24) | (uint32_t{b[3]} << 16) | (uint32_t{b[4]} << 8) | b[5]);
  }
  return true;
}

Result<std::string> FetchImage(const Context& ctx, const std::string& url, const FetchPolicy& policy) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string current = url;
  // hop counts the redirects already followed: with MaxRedirects 5 there are at most six requests,
  // and a redirect answered at hop 5 fails.
  for (int hop = 0;; ++hop) {
    if (!HasScheme(current, "http://") && !HasScheme(current, "https://")) {
      return Fail(printfmt::Errorf("fetching %q: only http and https are allowed", current));
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Fail("fetching an image: cannot start a transfer");
    Transfer t{.ctx = &ctx, .policy = &policy};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Left off so that this loop sees every redirect and can apply the limit and the https rule;
    // the target then comes from CURLINFO_REDIRECT_URL.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Set on each new handle, so the limit holds for one hop and not for the whole chain.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(policy.Timeout.count()));
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // curl calls the progress function only when this is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    CURLcode rc = curl_easy_perform(h);
    // The flag stays set for the hop, so one refused address fails the fetch even if curl went on
    // to another address of the same host.
    if (t.refused)
      return Fail(printfmt::Errorf("fetching %q: connecting to %s is not allowed", current, t.refused_address));
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return Fail(ctx.Err().error());
    // A write error with cut set means the cap was reached, which counts as success.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.cut)) {
      return Fail(printfmt::Errorf("fetching %q: %s", current, std::string(curl_easy_strerror(rc))));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status < 400 && location != nullptr && *location != '\0') {
      if (hop >= policy.MaxRedirects) return Fail(printfmt::Errorf("fetching %q: too many redirects", url));
      // Copied because location belongs to the curl handle, which is freed at the end of this
      // iteration.
      std::string next = location;
      if (HasScheme(current, "https://") && !HasScheme(next, "https://")) {
        return Fail(printfmt::Errorf("fetching %q: redirect from https to %q refused", url, next));
      }
      current = std::move(next);
      continue;
    }
    if (status != 200) return Fail(printfmt::Errorf("status %d", status));
    return std::move(t.body);
  }
}

}  // namespace ot::artifacts
