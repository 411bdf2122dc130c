// Fetching a picture named by an absolute URL in entity data, for a PDF the user reads.
//
// URLs come from scenario data, so a fetch must not become a way to reach this machine's own
// services, the cloud metadata server or the private network: only http and https, no proxy
// (else only the proxy's address would be checked), a few redirects and never from https down
// to http, and every address actually connected checked by the policy, so neither a redirect
// nor a DNS answer can route around it. The body is cut at MaxBytes; a transfer gets a
// deadline of its own and ends with the caller's context.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context/context.h"
#include "base/errors/status.h"

namespace ot::artifacts {

struct FetchPolicy {
  // Whether a connection to the address may be made; empty: IsPublicAddress.
  std::function<bool(const sockaddr* address)> AllowAddress{};
  int MaxRedirects = 5;
  std::chrono::milliseconds Timeout{20000};
  uint64_t MaxBytes = uint64_t{25} << 20;
};

// False for loopback, unspecified, private, shared (100.64/10), link-local, unique-local,
// multicast, broadcast and reserved addresses, IPv4 and IPv6, IPv6 forms that carry an IPv4
// address (mapped, compatible, NAT64) included.
bool IsPublicAddress(const sockaddr* address);

// The body of a 200 answer ("status %d" otherwise), cut at the policy's MaxBytes.
Result<std::string> FetchImage(const Context& ctx, const std::string& url, const FetchPolicy& policy);

}  // namespace ot::artifacts
