// The guard in front of everything the loopback listener serves (the REST API and the MCP
// endpoint): only the studio itself, local programs and the allowed browser origins get in.
//
//   http::Listener listener(api::ListenerGuard(port, server->AllowedOrigins(), mounted));
//
// Refused with 403 and the error body:
//   - a `Host` other than 127.0.0.1, localhost or [::1] with the listener's port (compared
//     without case), or none: {"error": "host not allowed: <Host as sent>"}; this stops pages
//     that rebind their own name to 127.0.0.1 from reading answers;
//   - any request whose `Origin` is neither an allowed origin nor the listener's own:
//     {"error": "origin not allowed: <origin>"};
//   - a request without an allowed `Origin` whose `Sec-Fetch-Site` is "cross-site" or
//     "same-site": a browser page elsewhere (an image or a form) sends no `Origin` on a GET.
// Requests without those headers (curl and other local programs) go on. Stateless.
#pragma once

#include "base/http/writer.h"
#include "endpoints/api/apicore/core.h"

namespace ot::api {

http::Handler ListenerGuard(int port, apicore::Origins allowed, http::Handler next);

}  // namespace ot::api
