/*
 * Reads the raw target and the Cookie headers afresh on each call and keeps no parsed form, so a
 * changed Target shows at once. EscapedPath and RawQuery return views into Target, which hold only
 * while that string lives unchanged. QueryValues splits RawQuery before it decodes, so an escaped
 * "&" or "=" stays inside its key or value, and Query takes the first of its results. A pair that
 * does not decode is passed over rather than reported.
 */
#include "base/http/request.h"

#include <utility>

namespace ot::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be present: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it,
      // while "%41" passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2F" this is 2 * 16 + 15 = 47, the slash. A decoded byte is not looked at again, so
      // "%2541" becomes "%41".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> UnescapePath(std::string_view segment) { return Unescape(segment, false); }
std::optional<std::string> UnescapeQuery(std::string_view text) { return Unescape(text, true); }

std::string_view Request::EscapedPath() const {
  std::string_view t = Target;
  return t.substr(0, t.find('?'));
}

std::string_view Request::RawQuery() const {
  std::string_view t = Target;
  size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::string Request::PathValue(std::string_view name) const {
  auto it = PathValues.find(name);
  return it == PathValues.end() ? std::string{} : it->second;
}

std::vector<std::string> Request::QueryValues(std::string_view name) const {
  std::vector<std::string> out;
  std::string_view rest = RawQuery();
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::optional<std::string> key = UnescapeQuery(pair.substr(0, eq));
    if (!key || *key != name) continue;
    // A bare "flag" counts as present with an empty value. Only the first "=" splits, so "a=b=c"
    // gives "b=c" for "a".
    std::optional<std::string> value =
        eq == std::string_view::npos ? std::optional<std::string>{""} : UnescapeQuery(pair.substr(eq + 1));
    if (value) out.push_back(std::move(*value));
  }
  return out;
}

std::string Request::Query(std::string_view name) const {
  std::vector<std::string> values = QueryValues(name);
  return values.empty() ? std::string{} : values.front();
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const std::string& line : Headers.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = TrimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      // Names match by exact case, and neither name nor value is percent-decoded.
      if (TrimBlanks(part.substr(0, eq)) != name) continue;
      std::string_view value = TrimBlanks(part.substr(eq + 1));
      // The size test keeps a lone quote from being taken as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

Request NewRequest(std::string method, std::string target, std::string body) {
  Request r;
  r.Method = std::move(method);
  r.Target = std::move(target);
  r.Body = std::move(body);
  return r;
}

}  // namespace ot::http
