#include "agentics/telemetry/redact.h"

#include <algorithm>
#include <optional>

#include "platform/auth/secrets/secrets.h"

namespace ot::tracing {
namespace {

// The parts of a URL we rewrite; the rest is kept as written.
struct URLParts {
  std::string_view scheme;     // without "://"; empty for a path-only reference
  std::string_view authority;  // without user information; empty when absent
  bool has_user_info = false;
  std::string_view path;
  bool has_query = false;
  std::optional<std::string_view> fragment;
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the text can be a URL at all: no white space, no control character, every '%'
// followed by two hexadecimal digits.
bool Splittable(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    if (c == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))) return false;
  }
  return true;
}

std::optional<URLParts> Split(std::string_view text) {
  if (!Splittable(text)) return std::nullopt;
  URLParts parts;
  std::string_view rest = text;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const size_t query = rest.find('?'); query != std::string_view::npos) {
    parts.has_query = true;
    rest = rest.substr(0, query);
  }
  if (const size_t sep = rest.find("://"); sep != std::string_view::npos && rest[0] != '/') {
    parts.scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  } else if (rest.starts_with("//")) {
    rest = rest.substr(2);
  } else {
    parts.path = rest;
    return parts;
  }
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.has_user_info = true;
    authority = authority.substr(at + 1);
  }
  parts.authority = authority;
  parts.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  return parts;
}

// One URL with its user information and query removed; unchanged when it has neither or does
// not split.
std::string CleanOne(std::string_view url) {
  const std::optional<URLParts> parts = Split(url);
  if (!parts || (!parts->has_query && !parts->has_user_info)) return std::string(url);
  std::string out;
  if (!parts->scheme.empty()) {
    out.append(parts->scheme).append("://").append(parts->authority);
  } else if (url.starts_with("//")) {
    out.append("//").append(parts->authority);
  }
  out.append(parts->path);
  if (parts->fragment) out.append("#").append(*parts->fragment);
  return out;
}

bool EndsEmbeddedURL(char c) {
  // The embedded-URL pattern's stop set: white space as \s reads it, and both quotes.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' || c == '\'';
}

// Every match of https?://[^\s"']+ in the text, cleaned.
std::string CleanEmbedded(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find("http", at);
    if (start == std::string_view::npos) break;
    size_t scheme_end = start + 4;
    if (scheme_end < text.size() && text[scheme_end] == 's') ++scheme_end;
    if (text.substr(scheme_end, 3) != "://" || scheme_end + 3 >= text.size() || EndsEmbeddedURL(text[scheme_end + 3])) {
      out.append(text.substr(at, start + 4 - at));
      at = start + 4;
      continue;
    }
    size_t end = scheme_end + 3;
    while (end < text.size() && !EndsEmbeddedURL(text[end])) ++end;
    out.append(text.substr(at, start - at));
    out.append(CleanOne(text.substr(start, end - start)));
    at = end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace

std::string CleanURL(std::string_view text) {
  if (text.starts_with("/") || (text.starts_with("https://") && text.size() >= 8) ||
      (text.starts_with("http://") && text.size() >= 7)) {
    return CleanOne(text);
  }
  return CleanEmbedded(text);
}

std::string RedactText(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out = CleanEmbedded(text);
  std::vector<std::string_view> ordered;
  for (const std::string& secret : secrets) {
    if (!secret.empty()) ordered.push_back(secret);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view secret : ordered) out = secrets::WithoutKey(std::move(out), secret);
  return out;
}

}  // namespace ot::tracing
