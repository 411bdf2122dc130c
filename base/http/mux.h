// The route table: method-and-path patterns with `{name}` values, matched segment by segment.
//
//   http::Mux mux;
//   OT_RETURN_IF_ERROR(mux.Handle("GET /scenarios/{lab}/{workbench}/{scenario}", get));
//   OT_RETURN_IF_ERROR(mux.Handle("GET /scenarios/{lab}/{workbench}/{scenario}/experiment/entities", types));
//   mux.ServeHTTP(w, r);   // r.PathValue("lab") in the handler
//
// A pattern is a method, one blank and a path of "/"-separated segments, each a literal or a
// `{name}` that matches one non-empty segment. Paths are matched on the request's escaped path,
// each segment decoded on its own, so an encoded "/" stays inside its value. Of the patterns
// registered for the request's method that match, the most specific wins: one whose literal
// segments stand where the other has wildcards. Two patterns of one method that could match
// the same path without either being more specific are refused by Handle, as is a second
// registration of the same pattern. GET patterns also serve HEAD. A path that only patterns of
// other methods match answers 405 with `Allow`; no match answers 404 "404 page not found". A
// path with an empty segment ("//", a trailing "/"), a "." or ".." segment or a malformed escape
// never matches a pattern.
//
// Handle is called while the table is built; ServeHTTP may then run on any number of threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "base/http/writer.h"

namespace ot::http {

class Mux {
 public:
  // Adds the pattern; fails on a malformed pattern or one that conflicts with a registered one.
  Status Handle(std::string_view pattern, Handler handler);
  void ServeHTTP(ResponseWriter& w, const Request& r) const;
  // The patterns in the order registered.
  std::vector<std::string> Patterns() const;

 private:
  struct Segment {
    std::string text;  // the literal, or the wildcard's name
    bool wildcard = false;
  };
  struct Route {
    std::string pattern;
    std::string method;
    std::vector<Segment> segments;
    size_t wildcards = 0;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// Serves requests whose path begins with `prefix` (say "/api") with the prefix removed from
// the target, so that patterns are written relative to the mount point; other paths 404.
Handler StripPrefix(std::string prefix, Handler next);

}  // namespace ot::http
