/*
 * Answers GET requests for the metadata document, taking its URLs from the settings first and from
 * the request when no public URL is set. The handler keeps its own copy of the settings and builds
 * the document anew for each GET, since the resource URL may depend on that request's headers. It
 * changes no state between requests.
 */
#include <nlohmann/json.hpp>

#include "endpoints/mcp/metadata.h"

namespace ot::mcp {

// A PublicURL of "/" alone ends up empty and so counts as unset for the callers.
std::string PublicBaseURL(const Settings& settings) {
  std::string base = settings.PublicURL;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string ProtectedResourceMetadataURL(const Settings& settings) {
  return PublicBaseURL(settings) + std::string(kMetadataPath);
}

std::optional<std::string> AuthorizationServer(const Settings& settings) {
  if (!settings.OAuthIssuer.empty()) return settings.OAuthIssuer;
  if (!settings.ProjectID.empty()) return std::string(kIdentityIssuerPrefix) + settings.ProjectID;
  return std::nullopt;
}

std::string MCPResourceURL(const Settings& settings, const http::Request& r) {
  std::string base = PublicBaseURL(settings);
  if (!base.empty()) return base;
  std::string scheme = r.Headers.Get("X-Forwarded-Proto");
  if (scheme.empty()) scheme = "http";  // the loopback listener speaks no TLS
  std::string host = r.Headers.Get("X-Forwarded-Host");
  if (host.empty()) host = r.Host();
  return scheme + "://" + host + "/mcp";
}

std::string ProtectedResourceMetadata(const Settings& settings, const http::Request& r) {
  nlohmann::ordered_json doc = {{"resource", MCPResourceURL(settings, r)}};
  // Without an issuer the key is left out, not sent empty.
  if (std::optional<std::string> issuer = AuthorizationServer(settings)) {
    doc["authorization_servers"] = nlohmann::ordered_json::array({*issuer});
  }
  doc["scopes_supported"] = {"free", "pro"};
  doc["bearer_methods_supported"] = {"header"};
  doc["resource_name"] = "Ostrel MCP";
  // Header text can reach the resource URL; the replace handler swaps invalid UTF-8 for U+FFFD,
  // where the default would throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

http::Handler ResourceMetadataHandler(Settings settings) {
  return [settings = std::move(settings)](http::ResponseWriter& w, const http::Request& r) {
    // Set before the method is looked at, so OPTIONS and 405 answers carry them too.
    w.Headers().Set("Access-Control-Allow-Origin", "*");
    w.Headers().Set("Access-Control-Allow-Methods", "GET, OPTIONS");
    w.Headers().Set("Access-Control-Allow-Headers", "Content-Type");
    if (r.Method == "OPTIONS") return w.WriteHeader(204);
    if (r.Method != "GET") {
      w.Headers().Set("Allow", "GET, OPTIONS");
      return http::PlainError(w, "Method Not Allowed", 405);
    }
    w.Headers().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(ProtectedResourceMetadata(settings, r));
  };
}

}  // namespace ot::mcp
