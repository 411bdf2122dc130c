// Reaching the database server through the environment's HTTPS proxy, by a CONNECT tunnel.
//
//   auto proxy = ProxyForAddr(EnvironmentLookup(), "db.internal:5432");  // from HTTPS_PROXY
//   auto tunnel = DialViaProxy(ctx, "tcp", "db.internal:5432");          // none: dial directly
//
// The proxy is the one the HTTPS proxy setting (HTTPS_PROXY, else https_proxy) selects for an
// HTTPS URL whose host is the address: the setting itself, read as an http:// URL when it has no
// scheme, none when it cannot be parsed, and none for "localhost", loopback addresses and hosts
// the no-proxy list (NO_PROXY, else no_proxy) matches. The HTTP proxy setting alone never
// proxies. Names are resolved by the proxy only: the CONNECT carries the host as written.
//
// The CONNECT request carries its target, Host and the default user agent, and nothing else:
// credentials in the proxy setting are never sent. A proxy URL with the scheme https is refused
// (the tunnel's CONNECT would go in clear text to a TLS port).
//
// Thread safety: the functions read the environment through the lookup given and hold no state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/pg/backend/socket.h"

namespace ot::backend {

// The user agent a CONNECT request names (the HTTP client's default).
inline constexpr std::string_view kConnectUserAgent = "Go-http-client/1.1";

// Reads one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup EnvironmentLookup();

// The proxy chosen for an address: where to dial it ("host:port" as the setting names it,
// possibly without a port) and the host alone, for messages.
struct ProxyTarget {
  std::string address;
  std::string host;
};

// None for a direct connection. Fails only for a proxy setting this tunnel cannot use.
Result<std::optional<ProxyTarget>> ProxyForAddr(const EnvLookup& env, std::string_view address);

// A proxy's answer to CONNECT, read from the bytes received so far.
struct ConnectAnswer {
  bool complete = false;  // the head (status line and headers) has arrived
  std::string status;     // "200 Connection established", "407 Proxy Authentication Required"
  size_t head_size = 0;   // bytes of the head, blank line included; what follows is the stream
};
// Fails on a head that is no HTTP response or grows past 64 KiB. Pure.
Result<ConnectAnswer> ParseConnectAnswer(std::string_view received);

// Sends CONNECT for `address` over `proxy` and reads the answer, all under the context. On 200 it
// returns the tunnel with any bytes the proxy sent past its answer; otherwise "postgres: proxy
// refused CONNECT to %s: %s" with the status line's text, or the write or read failure.
Result<DialedSocket> ConnectTunnel(const Context& ctx, Socket proxy, std::string_view address);

// A connection's dial: given the network ("tcp", or "unix" for a socket folder) and the address,
// it returns the connected tunnel, or none to let libpq connect directly.
using Dialer = std::function<Result<std::optional<DialedSocket>>(const Context& ctx, std::string_view network,
                                                                 std::string_view address)>;

// The proxy-aware dial: direct for any network but "tcp" and for addresses without a proxy;
// otherwise dials the proxy ("postgres: dialing proxy %s: %w") and opens the tunnel.
Result<std::optional<DialedSocket>> DialViaProxy(const Context& ctx, std::string_view network, std::string_view address,
                                                 const EnvLookup& env);

}  // namespace ot::backend
