/*
 * Checks repository addresses and bucket names as plain text, with no network access. Both
 * validateRepoURL and RepoHost go through ParseURL, so they agree on what counts as the host,
 * while validateBucket stands alone with its own character rules.
 */
#include "endpoints/api/scenario/repo_url.h"

#include <cctype>

namespace ot::scenario {

namespace {

// The cast to unsigned char matters: the cctype functions are undefined for negative values other
// than EOF, and a byte above 127 is negative where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace

bool ParseURL(std::string_view text, URLParts& out) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return false;
  for (char c : text.substr(0, colon)) {
    if (!IsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Filled aside and moved into out only at the end, so a refused text leaves out unchanged.
  URLParts parts;
  parts.Scheme = Lowered(text.substr(0, colon));
  // The last "@" ends the user information: a host never holds one.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.HasUserInfo = true;
    parts.UserInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:443" close is 4, so three characters from index 1 give "::1"; its colons never
    // reach the port search below.
    host = host.substr(1, close - 1);
  } else if (const size_t port = host.rfind(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  parts.Host = Lowered(host);
  out = std::move(parts);
  return true;
}

Status validateRepoURL(std::string_view text) {
  if (text.empty()) return {};
  URLParts parts;
  if (!ParseURL(text, parts) || parts.Scheme != "https" || parts.Host.empty()) {
    return Error::From(ErrRepoURLNotHTTPS);
  }
  if (parts.HasUserInfo) return Error::From(ErrRepoURLCredentials);
  return {};
}

std::string RepoHost(std::string_view text) {
  URLParts parts;
  if (!ParseURL(text, parts)) return "";
  return parts.Host;
}

Status validateBucket(std::string_view name) {
  if (name.empty()) return {};
  auto inner = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  };
  auto edge = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.size() < 3 || name.size() > 222 || !edge(name.front()) || !edge(name.back())) {
    return Error::From(ErrBucketName);
  }
  for (char c : name) {
    if (!inner(c)) return Error::From(ErrBucketName);
  }
  return {};
}

}  // namespace ot::scenario
