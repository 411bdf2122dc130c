// The MCP endpoint for outside clients: the tool catalog's tools that have an MCP view, three
// HTML widget resources that show their results inline, bearer tokens checked through the
// laboratory registry, and the protected-resource metadata that tells a client where to get one.
//
//   mcp::Settings settings{.PublicURL = "", .OAuthIssuer = "", .ProjectID = ""};
//   http::Handler endpoint = mcp::NewHandler(apicore::AdaptRegistry(reg), catalog.Entries(), settings);
//   http::Handler metadata = mcp::ResourceMetadataHandler(settings);   // GET /.well-known/oauth-protected-resource
//
// Every tool call runs as the principal of the request's bearer token, resolved again on each
// request (a revoked token stops at the next one), or as the anonymous principal without one;
// the tools check the principal's rights and tier themselves. Tool failures are results with
// "isError", never protocol errors. A built handler never changes: it may serve any number of
// requests at once, and it holds the registry and the entries for as long as it lives.
// Faults of the tool table (an entry without MCP view, an unknown effect) stop the program
// while the handler is built.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/tooling/entry.h"
#include "base/http/writer.h"
#include "base/mcp/transport.h"
#include "endpoints/api/apicore/registry.h"

namespace ot::mcp {

inline constexpr std::string_view kServerName = "ostrel";
inline constexpr std::string_view kServerVersion = "0.1.0";
// The stream events kept for resumption, over all sessions of one handler.
inline constexpr size_t kEventStoreBytes = 10'485'760;
// Where the identity platform's ID tokens of a project come from: this, then the project id.
inline constexpr std::string_view kIdentityIssuerPrefix = "https://securetoken.google.com/";

// Read once from the environment by the program that mounts the endpoint.
struct Settings {
  std::string PublicURL{};    // OT_PUBLIC_URL: the endpoint's public base URL; empty: from each request
  std::string OAuthIssuer{};  // OT_OAUTH_ISSUER: the authorization server
  std::string ProjectID{};    // the cloud project (auth::ProjectIDFromEnv): its identity platform issues tokens
};

using Entries = std::vector<std::shared_ptr<const tooling::Entry>>;

// The endpoint over the registry and the tool entries, in catalog order; only entries with an
// MCP view are served. `transport` is for tests that need small limits or quick comment lines.
http::Handler NewHandler(std::shared_ptr<apicore::Laboratory> lab, const Entries& entries, Settings settings,
                         mcpserver::TransportOptions transport = {});

// The metadata route: GET 200 with the document for the request's resource URL and the CORS
// headers, OPTIONS 204, any other method 405.
http::Handler ResourceMetadataHandler(Settings settings);

}  // namespace ot::mcp
