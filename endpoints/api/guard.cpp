/*
 * Wraps a handler so that a request reaches it only after its Host, Origin and Sec-Fetch-Site
 * headers pass, in that order. The accepted host and origin strings are built once from the port
 * and captured by value, so the returned handler needs nothing from its creator afterwards. The
 * first check that fails answers 403 and returns, so `next` does not run.
 */
#include "endpoints/api/guard.h"

#include <array>
#include <string>

#include "base/http/header.h"
#include "endpoints/api/apicore/respond.h"

namespace ot::api {

http::Handler ListenerGuard(int port, apicore::Origins allowed, http::Handler next) {
  std::string p = std::to_string(port);
  std::array<std::string, 3> hosts = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
  // The studio's own pages are served by this listener: their origin is one of its hosts.
  std::array<std::string, 3> own = {"http://" + hosts[0], "http://" + hosts[1], "http://" + hosts[2]};
  return [hosts, own, allowed = std::move(allowed), next = std::move(next)](http::ResponseWriter& w,
                                                                            const http::Request& r) {
    std::string host = r.Host();
    bool host_ok = false;
    for (const std::string& h : hosts) host_ok = host_ok || http::EqualFold(host, h);
    if (!host_ok) {
      apicore::WriteError(w, 403, "host not allowed: " + host);
      return;
    }
    std::string origin = r.Headers.Get("Origin");
    bool origin_ok = false;
    if (!origin.empty()) {
      origin_ok = allowed.Allows(origin);
      for (const std::string& o : own) origin_ok = origin_ok || origin == o;
      if (!origin_ok) {
        apicore::WriteError(w, 403, "origin not allowed: " + origin);
        return;
      }
    }
    std::string site = r.Headers.Get("Sec-Fetch-Site");
    // An accepted Origin outweighs this header; without one, an absent header, "none" and
    // "same-origin" still pass.
    if (!origin_ok && (http::EqualFold(site, "cross-site") || http::EqualFold(site, "same-site"))) {
      apicore::WriteError(w, 403, "cross-site request not allowed: " + site);
      return;
    }
    next(w, r);
  };
}

}  // namespace ot::api
