// The sidecar's loopback HTTP listener: the REST API under "/api/", the MCP endpoint at "/mcp"
// and its protected-resource metadata, behind the guard that keeps other web pages out.
//
//   http::Listener listener(desktop::kRESTListenerOptions);
//   OT_ASSIGN_OR_RETURN(int port, desktop::ListenREST(listener));    // 47615, else a free port
//   desktop::ServeREST(listener, port, origins, app.API(), desktop::MCPMount(app), mcp::ResourceMetadataHandler(s));
//   desktop::StopREST(listener);
//
// Requests run on the listener's threads, beside the request lines.
#pragma once

#include <chrono>

#include "base/errors/error.h"
#include "base/http/listener.h"
#include "base/http/writer.h"
#include "endpoints/api/apicore/core.h"
#include "runtime/local/application/facade.h"

namespace ot::desktop {

inline constexpr int kRESTPort = 47615;

// A request's header must arrive within 10 seconds and its body may pause at most 30 seconds
// (the listener's default); an event stream or a download may wait on a slow reader for as long
// as it stays.
inline const http::ListenerOptions kRESTListenerOptions{.WriteTimeout = std::chrono::hours(24 * 365),
                                                        .HeaderTimeout = std::chrono::seconds(10)};

// Binds 127.0.0.1 at `port`; when that fails for any reason, at a port the system picks.
// Only the second attempt's failure is returned.
Result<int> ListenREST(http::Listener& listener, int port = kRESTPort);

// "/api/" and below to `api` with "/api" removed from the path; exactly "/mcp" to `mcp`; GET
// (and HEAD) "/.well-known/oauth-protected-resource" to `metadata`, another method there 405;
// any other path 404.
http::Handler RESTRoutes(http::Handler api, http::Handler mcp, http::Handler metadata);

// The MCP endpoint while no MCP handler is mounted: 503 "the application is not open".
http::Handler MCPNotOpen();

// The application's MCP handler as it is at each request (Application::MCP); MCPNotOpen's
// answer while the application is not open. `app` must outlive the listener's requests.
http::Handler MCPMount(const application::Application& app);

// Serves the routes behind the listener guard and writes the address line to standard error.
void ServeREST(http::Listener& listener, int port, apicore::Origins origins, http::Handler api, http::Handler mcp,
               http::Handler metadata);

// Stops accepting, ends open streams at once and waits for the requests in progress; after 2
// seconds every connection still open is closed.
void StopREST(http::Listener& listener);

}  // namespace ot::desktop
