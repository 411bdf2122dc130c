// One incoming request as handlers see it, whether it came over the loopback listener or was
// made in-process.
//
//   http::Request r = http::NewRequest("POST", "/scenarios/yaml?lab=x", body);
//   r.Headers.Set("Origin", "http://localhost:5173");
//   r.Query("lab");                 // "x"
//   r.PathValue("scenario");        // set by the route table
//
// `Target` is the request target as sent: the escaped path and, after "?", the raw query. The
// body is held whole, once, however many copies of the request middleware makes: the listener
// reads it under its payload limit before any handler runs.
// `Ctx` ends when the client leaves or the listener stops, so long answers (event streams) can
// end early. A plain value: middleware that adds to a request works on a copy.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/http/header.h"

namespace ot::http {

// The bytes of a request body, shared by the copies of a request that middleware makes, so a
// large body is held once. Immutable.
class Body {
 public:
  Body() = default;
  Body(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  const std::string& str() const {
    static const std::string kEmpty;
    return bytes_ ? *bytes_ : kEmpty;
  }
  operator std::string_view() const { return str(); }
  size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }

 private:
  std::shared_ptr<const std::string> bytes_;
};

struct Request {
  std::string Method;
  std::string Target;
  Header Headers;
  http::Body Body;
  std::string RemoteAddr;
  Context Ctx = Context::Background();
  // The values of the matched pattern's `{name}` segments, unescaped; set by the route table.
  std::map<std::string, std::string, std::less<>> PathValues;

  // The escaped path: the target up to "?" (the whole target when it has none).
  std::string_view EscapedPath() const;
  // The raw query after "?", or empty.
  std::string_view RawQuery() const;
  // The value of the `Host` header as sent.
  std::string Host() const { return Headers.Get("Host"); }
  // The named path value, or empty.
  std::string PathValue(std::string_view name) const;
  // Every value of the named query parameter, decoded, in order.
  std::vector<std::string> QueryValues(std::string_view name) const;
  // The first value of the named query parameter, or empty.
  std::string Query(std::string_view name) const;
  // The value of the first cookie of that name over all `Cookie` headers.
  std::optional<std::string> Cookie(std::string_view name) const;
};

// A request with the method, target and body; the other fields are empty.
Request NewRequest(std::string method, std::string target, std::string body = {});

// Percent-decoding of one path segment ("%2F" becomes "/"); nothing for a malformed escape.
std::optional<std::string> UnescapePath(std::string_view segment);
// Percent-decoding of a query component, "+" read as a blank; nothing for a malformed escape.
std::optional<std::string> UnescapeQuery(std::string_view text);

}  // namespace ot::http
