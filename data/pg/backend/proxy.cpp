/*
 * Chooses the proxy for a database address from environment settings and opens a CONNECT tunnel
 * through it. DialViaProxy drives the rest: ProxyForAddr parses the setting and applies the
 * exemptions, then ConnectTunnel sends the request and feeds the growing reply to
 * ParseConnectAnswer until the head is complete. An empty optional means "connect directly" and is
 * distinct from an error. Bytes that arrive behind the proxy's answer already belong to the
 * database stream and travel with the socket.
 */
#include "data/pg/backend/proxy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/printfmt/printfmt.h"

namespace ot::backend {
namespace {

// A parsed IP address: 4 or 16 bytes.
struct IP {
  std::array<unsigned char, 16> bytes{};
  int size = 0;
  bool operator==(const IP&) const = default;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text is copied because inet_pton needs a terminated string. It accepts only a bare address,
// so a host name, a port or square brackets give none.
std::optional<IP> ParseIP(std::string_view text) {
  IP ip;
  const std::string s(text);
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.size = 4;
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.size = 16;
    // An IPv4-mapped address compares as its IPv4 form.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) {
      std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
      ip.size = 4;
    }
    return ip;
  }
  return std::nullopt;
}

// The whole 127.x.x.x range counts for IPv4, but only ::1 for IPv6.
bool IsLoopback(const IP& ip) {
  if (ip.size == 4) return ip.bytes[0] == 127;
  static constexpr unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes.data(), kOne, 16) == 0;
}

struct Cidr {
  IP base;
  int bits = 0;
  bool Contains(const IP& ip) const {
    if (ip.size != base.size) return false;
    for (int i = 0; i < bits; ++i) {
      const int mask = 0x80 >> (i % 8);
      if ((ip.bytes[i / 8] & mask) != (base.bytes[i / 8] & mask)) return false;
    }
    return true;
  }
};

std::optional<Cidr> ParseCidr(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  const std::string bits_text(text.substr(slash + 1));
  // A sign, a blank or trailing text is refused here, as atoi would quietly read "8x" as 8.
  if (bits_text.empty() || !std::all_of(bits_text.begin(), bits_text.end(), IsDigit)) return std::nullopt;
  const int bits = std::atoi(bits_text.c_str());
  // An IPv4 base has 32 bits, so "/33" is no range.
  if (bits > ip->size * 8) return std::nullopt;
  return Cidr{*ip, bits};
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Whether the no-proxy list exempts the host (lowercase, without a final dot) and port.
bool NoProxyMatches(std::string_view list, const std::string& host, const std::string& port,
                    const std::optional<IP>& ip) {
  size_t start = 0;
  // The last entry sets the start to one past the list's size, which ends the loop. Using <= still
  // gives an empty entry after a final comma its pass, where it is skipped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string entry = Lower(Trim(list.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // An entry that reads as a range is settled here and never tried as a host name.
    if (auto cidr = ParseCidr(entry)) {
      if (ip && cidr->Contains(*ip)) return true;
      continue;
    }
    std::string entry_host = entry, entry_port;
    // A failed split means the entry names no port; it is then taken whole as the host and applies
    // to any port.
    if (std::string h, p; SplitHostPort(entry, h, p).ok()) {
      entry_host = h;
      entry_port = p;
    }
    if (auto entry_ip = ParseIP(entry_host)) {
      if (ip && *entry_ip == *ip && (entry_port.empty() || entry_port == port)) return true;
      continue;
    }
    // Only the star is removed, so "*.example.com" is handled as ".example.com".
    if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
    // "example.com" matches the host and its subdomains; ".example.com" only the subdomains.
    bool match_host = false;
    if (!entry_host.starts_with('.')) {
      match_host = true;
      entry_host.insert(0, ".");
    }
    // The leading dot forces a match on a label boundary: "example" is tested as ".example" and
    // matches "db.example", while "ample" becomes ".ample" and does not.
    const bool host_matches = host.ends_with(entry_host) || (match_host && host == entry_host.substr(1));
    if (host_matches && (entry_port.empty() || entry_port == port)) return true;
  }
  return false;
}

struct ProxyURL {
  std::string scheme;
  std::string host;     // without port
  std::string address;  // host[:port] as written
};

// The proxy setting as a URL, or none when it cannot be read as one.
std::optional<ProxyURL> ParseProxyURL(std::string_view setting) {
  // Blanks, control characters and DEL make the whole setting unreadable, which the caller treats
  // as no proxy.
  for (char c : setting) {
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return std::nullopt;
  }
  std::string text(setting);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const size_t sep = text.find("://");
  ProxyURL url;
  url.scheme = Lower(text.substr(0, sep));
  if (url.scheme.empty() || !std::all_of(url.scheme.begin(), url.scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(text).substr(sep + 3);
  // Path, query and fragment play no part in a CONNECT and are cut off.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Cutting at the last @ removes the credentials even when the password holds an @ itself, so
  // neither the address nor any message built from it carries them.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return std::nullopt;
  url.address = rest;
  std::string_view host = rest;
  // For "[::1]:3128" the host is "::1" and only ":3128" may follow the bracket. The address keeps
  // its brackets for dialing.
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !std::all_of(after.begin() + 1, after.end(), IsDigit))) {
      return std::nullopt;
    }
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    // An empty port passes, so "proxy.corp:" is accepted and its address keeps the colon.
    if (!std::all_of(port.begin(), port.end(), IsDigit)) return std::nullopt;
    host = host.substr(0, colon);
  }
  if (host.find('%') != std::string_view::npos) return std::nullopt;
  url.host = host;
  return url;
}

// A variable set to an empty value counts as unset, so the lower-case name still gets its turn.
std::optional<std::string> FirstSet(const EnvLookup& env, std::string_view upper, std::string_view lower) {
  if (auto v = env(upper); v && !v->empty()) return v;
  if (auto v = env(lower); v && !v->empty()) return v;
  return std::nullopt;
}

}  // namespace

EnvLookup EnvironmentLookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, since the storage behind getenv can change with the environment.
    return std::string(value);
  };
}

Result<std::optional<ProxyTarget>> ProxyForAddr(const EnvLookup& env, std::string_view address) {
  const auto https = FirstSet(env, "HTTPS_PROXY", "https_proxy");
  if (!https) return std::optional<ProxyTarget>();
  auto url = ParseProxyURL(*https);
  if (!url) return std::optional<ProxyTarget>();

  std::string host, port;
  if (!SplitHostPort(address, host, port).ok()) {
    // Without a port the address is all host, and no-proxy entries that name a port cannot match
    // it.
    host = address;
    port.clear();
  }
  // No-proxy entries are lowercased too, so "DB.Example." and "db.example" compare equal once the
  // final dots are gone.
  host = Lower(Trim(host));
  while (host.ends_with('.')) host.pop_back();
  if (host == "localhost") return std::optional<ProxyTarget>();
  const std::optional<IP> ip = ParseIP(host);
  if (ip && IsLoopback(*ip)) return std::optional<ProxyTarget>();
  if (auto no_proxy = FirstSet(env, "NO_PROXY", "no_proxy"); no_proxy && NoProxyMatches(*no_proxy, host, port, ip)) {
    return std::optional<ProxyTarget>();
  }
  // Checked after the exemptions, so an unusable scheme fails only the addresses that would really
  // go through the proxy.
  if (url->scheme != "http") {
    return Fail(printfmt::Sprintf("postgres: proxy %s: scheme %q cannot carry a CONNECT tunnel (want http)", url->host,
                               url->scheme));
  }
  return std::optional<ProxyTarget>(ProxyTarget{url->address, url->host});
}

Result<ConnectAnswer> ParseConnectAnswer(std::string_view received) {
  constexpr size_t kMaxHead = 64 * 1024;
  const size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (received.size() > kMaxHead) return Fail("response head too long");
    // An incomplete answer is no error; it asks the caller to read more and call again with
    // everything received.
    return ConnectAnswer{};
  }
  // The limit also holds for a long head whose end has already arrived.
  if (end + 4 > kMaxHead) return Fail("response head too long");
  const std::string_view line = received.substr(0, received.find("\r\n"));
  // "HTTP/1.1 200 Connection established": the status is what follows the protocol, a
  // three-digit code first.
  const size_t space = line.find(' ');
  const std::string_view status = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (!line.starts_with("HTTP/") || status.size() < 3 || !IsDigit(status[0]) || !IsDigit(status[1]) ||
      !IsDigit(status[2])) {
    return Fail(printfmt::Sprintf("malformed HTTP response %q", line));
  }
  return ConnectAnswer{true, std::string(status), end + 4};
}

Result<DialedSocket> ConnectTunnel(const Context& ctx, Socket proxy, std::string_view address) {
  const std::string request = "CONNECT " + std::string(address) + " HTTP/1.1\r\nHost: " + std::string(address) +
                              "\r\nUser-Agent: " + std::string(kConnectUserAgent) + "\r\n\r\n";
  if (Status s = WriteAll(ctx, proxy.fd(), request); !s.ok()) {
    return Fail(printfmt::Errorf("postgres: writing CONNECT to proxy: %w", s.error()));
  }
  // The answer is read 4096 bytes at a time.
  std::string buffer;
  ConnectAnswer answer;
  while (true) {
    // The whole buffer is parsed again on each pass, which the head limit keeps cheap.
    auto parsed = ParseConnectAnswer(buffer);
    if (!parsed) return Fail(printfmt::Errorf("postgres: reading CONNECT response: %w", parsed.error()));
    if (parsed->complete) {
      answer = *parsed;
      break;
    }
    if (Status s = WaitReady(ctx, proxy.fd(), POLLIN); !s.ok()) {
      return Fail(printfmt::Errorf("postgres: reading CONNECT response: %w", s.error()));
    }
    char chunk[4096];
    // The read must not block: waiting belongs to WaitReady, which watches the context. A
    // readiness signal with nothing to read just leads to another wait.
    const ssize_t n = ::recv(proxy.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return Fail("postgres: reading CONNECT response: unexpected EOF");
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Fail(printfmt::Sprintf("postgres: reading CONNECT response: %s", std::strerror(errno)));
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
  // Only the exact code 200 opens the tunnel, so "201 Created" and "2000" are refusals, while a
  // bare "200" is accepted.
  if (!answer.status.starts_with("200") || (answer.status.size() > 3 && answer.status[3] != ' ')) {
    return Fail(printfmt::Sprintf("postgres: proxy refused CONNECT to %s: %s", address, answer.status));
  }
  // Dropping the bytes behind the head would lose the start of the server's stream.
  return DialedSocket{std::move(proxy), buffer.substr(answer.head_size)};
}

Result<std::optional<DialedSocket>> DialViaProxy(const Context& ctx, std::string_view network, std::string_view address,
                                                 const EnvLookup& env) {
  // Decided before the settings are read, so a bad proxy setting cannot fail a socket-folder
  // connection.
  if (network != "tcp") return std::optional<DialedSocket>();
  OT_ASSIGN_OR_RETURN(auto proxy, ProxyForAddr(env, address));
  if (!proxy) return std::optional<DialedSocket>();
  auto socket = DialTCP(ctx, proxy->address);
  if (!socket) return Fail(printfmt::Errorf("postgres: dialing proxy %s: %w", proxy->host, socket.error()));
  OT_ASSIGN_OR_RETURN(auto tunnel, ConnectTunnel(ctx, std::move(*socket), address));
  return std::optional<DialedSocket>(std::move(tunnel));
}

}  // namespace ot::backend
