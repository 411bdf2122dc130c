/*
 * Binds a loopback port, routes requests by path and starts the listener on those routes.
 * ServeREST places RESTRoutes inside the guard, so the 404 answer sits behind it as well. MCPMount
 * supplies a handler for "/mcp" that asks the application for its current one. The port ListenREST
 * returns must be the one given to ServeREST, because the guard and the printed address are built
 * from it and it may differ from the port asked for.
 */
#include "runtime/desktop/rest.h"

#include <cstdio>
#include <string>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/http/mux.h"
#include "base/http/request.h"
#include "endpoints/api/guard.h"

namespace ot::desktop {

Result<int> ListenREST(http::Listener& listener, int port) {
  if (Result<int> bound = listener.Bind("127.0.0.1", port); bound.ok()) return bound;
  return listener.Bind("127.0.0.1", 0);
}

namespace {

void NotFound(http::ResponseWriter& w) {
  w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.Headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  (void)w.Write("404 page not found\n");
}

}  // namespace

http::Handler RESTRoutes(http::Handler api, http::Handler mcp, http::Handler metadata) {
  // With the prefix gone, a request for "/api/health" reaches `api` as "/health".
  http::Handler rest = http::StripPrefix("/api", std::move(api));
  return [rest = std::move(rest), mcp = std::move(mcp), metadata = std::move(metadata)](http::ResponseWriter& w,
                                                                                       const http::Request& r) {
    std::string_view path = r.EscapedPath();
    // The trailing slash matters: "/apix" does not match, and neither does a bare "/api"; both
    // fall through to the 404.
    if (path.starts_with("/api/")) return rest(w, r);
    if (path == "/mcp") return mcp(w, r);
    if (path == "/.well-known/oauth-protected-resource") {
      if (r.Method == "GET" || r.Method == "HEAD") return metadata(w, r);
      w.Headers().Set("Allow", "GET, HEAD");
      return http::PlainError(w, "Method Not Allowed", 405);
    }
    NotFound(w);
  };
}

http::Handler MCPNotOpen() {
  return [](http::ResponseWriter& w, const http::Request&) {
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.Headers().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(503);
    (void)w.Write("the application is not open\n");
  };
}

http::Handler MCPMount(const application::Application& app) {
  // `app` is held by reference, while the fallback is built once and kept in the closure.
  return [&app, not_open = MCPNotOpen()](http::ResponseWriter& w, const http::Request& r) {
    http::Handler current = app.MCP();
    if (!current) return not_open(w, r);
    current(w, r);
  };
}

void ServeREST(http::Listener& listener, int port, apicore::Origins origins, http::Handler api, http::Handler mcp,
               http::Handler metadata) {
  http::Handler guarded = api::ListenerGuard(port, std::move(origins),
                                             RESTRoutes(std::move(api), std::move(mcp), std::move(metadata)));
  std::string address = printfmt::Sprintf("127.0.0.1:%d", port);
  std::fprintf(stderr, "%s\n",
               printfmt::Sprintf("ot-desktop: REST API at http://%s/api, MCP at http://%s/mcp", address, address).c_str());
  std::fflush(stderr);
  // A failure is only printed, as the caller gets no status back.
  if (Status served = listener.Serve(std::move(guarded)); !served.ok()) {
    // The sidecar goes on without HTTP: the request lines still work.
    std::fprintf(stderr, "ot-desktop: REST API: %s\n", served.error().message().c_str());
    std::fflush(stderr);
  }
}

void StopREST(http::Listener& listener) { listener.Stop(std::chrono::seconds(2)); }

}  // namespace ot::desktop
