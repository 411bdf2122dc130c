/*
 * Keeps a flat list of routes and picks one for each request by comparing path segments. Handle
 * checks a pattern, splits it, compares it with every earlier route of the same method and only
 * then appends it. ServeHTTP decodes the request path by the same splitter, scans the list, and
 * either calls the winning handler on a copy of the request or answers 404 or 405. Because Handle
 * lets in no ambiguous pair, a plain count of wildcards settles the choice at serving time.
 */
#include "base/http/mux.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/printfmt/printfmt.h"

namespace ot::http {
namespace {

// Needs a non-empty path, since the first byte is dropped unchecked; both callers test for "/"
// first. Empty pieces are kept so that callers can refuse them: "/a//b" gives "a", "", "b", and
// "/" gives one empty segment. The views point into the caller's string.
std::vector<std::string_view> SplitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);  // the leading "/"
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The decoded segments of a clean escaped path, or nothing for a path no pattern may match.
std::optional<std::vector<std::string>> CleanSegments(std::string_view escaped) {
  if (escaped.empty() || escaped.front() != '/') return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view raw : SplitSegments(escaped)) {
    std::optional<std::string> segment = UnescapePath(raw);
    // Tested after decoding, so "%2e%2e" is refused just as ".." is.
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    out.push_back(std::move(*segment));
  }
  return out;
}

}  // namespace

Status Mux::Handle(std::string_view pattern, Handler handler) {
  size_t blank = pattern.find(' ');
  if (blank == std::string_view::npos || blank == 0) {
    return Error::New(printfmt::Sprintf("route pattern %q: want a method, a blank and a path", pattern));
  }
  // Built on the side and appended last, so a refused pattern leaves the table as it was.
  Route route;
  route.pattern = std::string(pattern);
  route.method = std::string(pattern.substr(0, blank));
  std::string_view path = pattern.substr(blank + 1);
  if (path.empty() || path.front() != '/') {
    return Error::New(printfmt::Sprintf("route pattern %q: the path must begin with \"/\"", pattern));
  }
  std::set<std::string, std::less<>> names;
  for (std::string_view raw : SplitSegments(path)) {
    if (raw.empty()) return Error::New(printfmt::Sprintf("route pattern %q: empty segment", pattern));
    Segment segment;
    if (raw.front() == '{') {
      // The shortest wildcard is three bytes, as in "{x}"; "{}" has no name and fails here.
      if (raw.size() < 3 || raw.back() != '}') {
        return Error::New(printfmt::Sprintf("route pattern %q: malformed wildcard %q", pattern, raw));
      }
      segment.text = std::string(raw.substr(1, raw.size() - 2));
      segment.wildcard = true;
      // Names key PathValues, so a repeated one would overwrite the earlier value.
      if (!names.insert(segment.text).second) {
        return Error::New(printfmt::Sprintf("route pattern %q: duplicate wildcard %q", pattern, segment.text));
      }
      ++route.wildcards;
    } else {
      if (raw.find_first_of("{}") != std::string_view::npos) {
        return Error::New(printfmt::Sprintf("route pattern %q: malformed segment %q", pattern, raw));
      }
      segment.text = std::string(raw);
    }
    route.segments.push_back(std::move(segment));
  }
  for (const Route& other : routes_) {
    if (other.method != route.method || other.segments.size() != route.segments.size()) continue;
    bool disjoint = false, mine_narrower = false, theirs_narrower = false;
    for (size_t i = 0; i < route.segments.size() && !disjoint; ++i) {
      const Segment& a = route.segments[i];
      const Segment& b = other.segments[i];
      if (!a.wildcard && !b.wildcard) {
        disjoint = a.text != b.text;
      } else if (!a.wildcard) {
        mine_narrower = true;
      } else if (!b.wildcard) {
        theirs_narrower = true;
      }
    }
    // Equal flags mean a conflict. "/a/{x}/c" and "/a/b/{y}" set both, each being narrower at one
    // segment; "/a/{x}" and "/a/{y}" set neither. With "/a/{x}" and "/a/b" just one is set, so
    // both may stand.
    if (disjoint || mine_narrower != theirs_narrower) continue;
    return Error::New(
        printfmt::Sprintf("route pattern %q conflicts with %q: both match some paths and neither is more specific",
                       pattern, other.pattern));
  }
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
  return {};
}

void Mux::ServeHTTP(ResponseWriter& w, const Request& r) const {
  std::optional<std::vector<std::string>> segments = CleanSegments(r.EscapedPath());
  if (!segments) {
    NotFound(w, r);
    return;
  }
  auto matches = [&](const Route& route) {
    if (route.segments.size() != segments->size()) return false;
    for (size_t i = 0; i < route.segments.size(); ++i) {
      if (!route.segments[i].wildcard && route.segments[i].text != (*segments)[i]) return false;
    }
    return true;
  };
  auto best_for = [&](std::string_view method) -> const Route* {
    const Route* best = nullptr;
    for (const Route& route : routes_) {
      if (route.method != method || !matches(route)) continue;
      // Registration refused ambiguous pairs, so of two matching patterns the one with fewer
      // wildcards has its literals wherever the other has them.
      if (best == nullptr || route.wildcards < best->wildcards) best = &route;
    }
    return best;
  };
  const Route* route = best_for(r.Method);
  // A route registered for HEAD itself comes first; GET is only the fallback.
  if (route == nullptr && r.Method == "HEAD") route = best_for("GET");
  if (route == nullptr) {
    // The set drops repeats and sorts the methods, which keeps the Allow value independent of
    // registration order.
    std::set<std::string> allowed;
    for (const Route& other : routes_) {
      if (!matches(other)) continue;
      allowed.insert(other.method);
      if (other.method == "GET") allowed.insert("HEAD");
    }
    if (allowed.empty()) {
      NotFound(w, r);
      return;
    }
    std::string allow;
    for (const std::string& method : allowed) {
      if (!allow.empty()) allow += ", ";
      allow += method;
    }
    w.Headers().Set("Allow", allow);
    PlainError(w, "Method Not Allowed", 405);
    return;
  }
  // The request is const, so the values go into a copy that lives until the handler returns.
  Request routed = r;
  for (size_t i = 0; i < route->segments.size(); ++i) {
    if (route->segments[i].wildcard) routed.PathValues[route->segments[i].text] = (*segments)[i];
  }
  route->handler(w, routed);
}

std::vector<std::string> Mux::Patterns() const {
  std::vector<std::string> out;
  for (const Route& route : routes_) out.push_back(route.pattern);
  return out;
}

Handler StripPrefix(std::string prefix, Handler next) {
  return [prefix = std::move(prefix), next = std::move(next)](ResponseWriter& w, const Request& r) {
    std::string_view path = r.EscapedPath();
    // The prefix must end at a segment boundary: "/api" takes "/api" and "/api/x" but not "/apix".
    if (!path.starts_with(prefix) || (path.size() > prefix.size() && path[prefix.size()] != '/')) {
      NotFound(w, r);
      return;
    }
    Request inner = r;
    std::string rest = r.Target.substr(prefix.size());
    // Cut from the target, not the path, so the query survives: "/api?x=1" leaves "?x=1", which
    // becomes "/?x=1".
    inner.Target = rest.starts_with('/') ? std::move(rest) : std::string("/").append(rest);
    next(w, inner);
  };
}

}  // namespace ot::http
