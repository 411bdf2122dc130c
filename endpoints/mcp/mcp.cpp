#include "endpoints/mcp/mcp.h"

#include <utility>

#include "base/mcp/bearer.h"
#include "base/mcp/event_store.h"
#include "endpoints/mcp/metadata.h"
#include "endpoints/mcp/tools.h"
#include "platform/auth/credential.h"

namespace ot::mcp {
namespace {

// Resolves a bearer token as the registry does for every request; a token it does not know
// names the anonymous principal, whose tier the tools check, so this never refuses.
mcpserver::TokenVerifier TokenInfoVerifier(std::shared_ptr<apicore::Laboratory> lab) {
  return [lab = std::move(lab)](const Context& ctx, std::string_view token) -> Result<mcpserver::TokenInfo> {
    registry::Authentication who = lab->AuthenticateCaller(ctx, auth::BearerCredential(token), std::nullopt);
    return PrincipalToExtra(who.Principal);
  };
}

// Requests with a bearer token pass the token check; others reach the transport as anonymous.
http::Handler BearerAuthMiddleware(std::shared_ptr<apicore::Laboratory> lab, const Settings& settings,
                                   http::Handler transport) {
  http::Handler checked = mcpserver::RequireBearerToken(
      TokenInfoVerifier(std::move(lab)), {.ResourceMetadataURL = ProtectedResourceMetadataURL(settings)}, transport);
  return [checked = std::move(checked), transport = std::move(transport)](http::ResponseWriter& w,
                                                                           const http::Request& r) {
    if (mcpserver::BearerToken(r.Headers.Get("Authorization")).empty()) return transport(w, r);
    checked(w, r);
  };
}

}  // namespace

http::Handler NewHandler(std::shared_ptr<apicore::Laboratory> lab, const Entries& entries, Settings settings,
                         mcpserver::TransportOptions transport) {
  // Built once, so faults of the tool table show at start-up; each session gets its own server.
  auto tools = std::make_shared<const std::vector<mcpserver::Tool>>(ToolsFor(entries, lab));
  auto resources = std::make_shared<const std::vector<mcpserver::Resource>>(WidgetResources(EmbeddedWidget));
  auto new_server = [tools, resources]() -> std::shared_ptr<const mcpserver::Server> {
    auto server = std::make_shared<mcpserver::Server>(
        mcpserver::Implementation{std::string(kServerName), std::string(kServerVersion)});
    for (const mcpserver::Tool& tool : *tools) server->AddTool(tool);
    for (const mcpserver::Resource& resource : *resources) server->AddResource(resource);
    return server;
  };
  auto store = std::make_shared<mcpserver::EventStore>(kEventStoreBytes);
  auto streamable = mcpserver::StreamableHTTP::New(std::move(new_server), std::move(store), transport);
  return BearerAuthMiddleware(std::move(lab), settings, streamable->Handler());
}

}  // namespace ot::mcp
