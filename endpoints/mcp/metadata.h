// Inside the endpoint: the OAuth protected-resource metadata (RFC 9728) and the URLs it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http/request.h"
#include "endpoints/mcp/mcp.h"

namespace ot::mcp {

inline constexpr std::string_view kMetadataPath = "/.well-known/oauth-protected-resource";

// The public URL without its trailing "/"s; empty when none is set.
std::string PublicBaseURL(const Settings& settings);
// Where a refused client finds the metadata: the public base URL followed by the metadata
// path, or the path alone.
std::string ProtectedResourceMetadataURL(const Settings& settings);
// The issuer that grants tokens: OT_OAUTH_ISSUER, else the project's identity platform; none
// without either.
std::optional<std::string> AuthorizationServer(const Settings& settings);
// The public base URL when set; otherwise the scheme and host the request came by, and "/mcp".
std::string MCPResourceURL(const Settings& settings, const http::Request& r);
// The metadata document's JSON text for the request.
std::string ProtectedResourceMetadata(const Settings& settings, const http::Request& r);

}  // namespace ot::mcp
