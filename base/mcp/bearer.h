// The bearer-token check in front of the MCP transport: a verifier of the caller's choosing
// turns the token into token information, which reaches the transport and the tool handlers
// through the request's context.
//
//   http::Handler checked = mcpserver::RequireBearerToken(
//       [&](const Context& ctx, std::string_view token) { return Verify(ctx, token); },
//       {.ResourceMetadataURL = "https://example.test/.well-known/oauth-protected-resource"},
//       transport->Handler());
//   // in a tool handler:
//   const mcpserver::TokenInfo* info = mcpserver::TokenInfoFrom(call.Ctx);
//
// Refusals answer with the JSON-RPC error body and "WWW-Authenticate" "Bearer " followed by
// error, error_description and resource_metadata= with the quoted metadata URL: 401 for a
// missing token, a verifier error or expired information, 403 for missing scopes. The token
// itself never appears in an answer. Stateless; the verifier must be safe for concurrent use.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/http/writer.h"

namespace ot::mcpserver {

// What a verifier vouches for a token.
struct TokenInfo {
  std::string UserID{};
  std::chrono::system_clock::time_point Expiration{};
  std::vector<std::string> Scopes{};
  std::map<std::string, std::any, std::less<>> Extra{};
};

using TokenVerifier = std::function<Result<TokenInfo>(const Context& ctx, std::string_view token)>;

struct BearerOptions {
  std::string ResourceMetadataURL{};
  std::vector<std::string> RequiredScopes{};
};

// The token of an `Authorization` header of exactly two white-space-separated fields, the
// first "bearer" in any case and the second not empty; empty otherwise.
std::string BearerToken(std::string_view authorization);

http::Handler RequireBearerToken(TokenVerifier verify, BearerOptions options, http::Handler next);

// The token information the check stored in the request's context, or null.
const TokenInfo* TokenInfoFrom(const Context& ctx);

}  // namespace ot::mcpserver
