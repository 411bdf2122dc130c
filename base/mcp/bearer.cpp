/*
 * Puts a chain of checks in front of an HTTP handler: extract the token, verify it, compare its
 * expiry with the clock, then look for the required scopes. The first check that fails answers
 * through one shared helper and the inner handler is not called. When all pass, the verified
 * information travels in the context of a copied request, and a lookup with the same private key
 * reads it back.
 */
#include "base/mcp/bearer.h"

#include <algorithm>
#include <utility>

#include "base/mcp/jsonrpc.h"
#include "base/text/fold.h"

namespace ot::mcpserver {
namespace {

// The address is the context key, not the value; internal linkage keeps other files from naming
// it.
constexpr int kTokenInfoKey = 0;

// `error` and `description` go between quotes unescaped, so they must contain no quote or
// backslash; the callers pass fixed literals.
void Refuse(http::ResponseWriter& w, int status, std::string_view error, std::string_view description,
            const BearerOptions& options) {
  std::string challenge = "Bearer error=\"" + std::string(error) + "\", error_description=\"" +
                          std::string(description) + "\"";
  if (!options.ResourceMetadataURL.empty()) {
    challenge += ", resource_metadata=\"" + options.ResourceMetadataURL + "\"";
  }
  w.Headers().Set("WWW-Authenticate", challenge);
  w.Headers().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(ErrorMessage(nullptr, RPCError{kTransportError, std::string(description)}) + "\n");
}

}  // namespace

std::string BearerToken(std::string_view authorization) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < authorization.size()) {
    while (i < authorization.size() && (authorization[i] == ' ' || authorization[i] == '\t')) ++i;
    size_t start = i;
    while (i < authorization.size() && authorization[i] != ' ' && authorization[i] != '\t') ++i;
    // Trailing blanks leave an empty last field, which is skipped: " Bearer  abc " gives two
    // fields, "Bearer a b" three.
    if (i > start) fields.push_back(authorization.substr(start, i - start));
  }
  if (fields.size() != 2 || !text::EqualFold(fields[0], "bearer")) return {};
  return std::string(fields[1]);
}

http::Handler RequireBearerToken(TokenVerifier verify, BearerOptions options, http::Handler next) {
  return [verify = std::move(verify), options = std::move(options), next = std::move(next)](
             http::ResponseWriter& w, const http::Request& r) {
    const std::string token = BearerToken(r.Headers.Get("Authorization"));
    // Another scheme or a malformed header also yields an empty token and gets this answer.
    if (token.empty()) return Refuse(w, 401, "invalid_token", "Missing Authorization header", options);
    Result<TokenInfo> info = verify(r.Ctx, token);
    if (!info.ok()) return Refuse(w, 401, "invalid_token", "Invalid token", options);
    // A verifier that leaves Expiration unset gives the clock's epoch, which counts as expired.
    if (info->Expiration <= std::chrono::system_clock::now()) {
      return Refuse(w, 401, "invalid_token", "Token has expired", options);
    }
    // Every listed scope must be present; an empty list lets any verified token through.
    for (const std::string& scope : options.RequiredScopes) {
      if (std::find(info->Scopes.begin(), info->Scopes.end(), scope) == info->Scopes.end()) {
        return Refuse(w, 403, "insufficient_scope", "Insufficient scope", options);
      }
    }
    // The incoming request is const, so the new context goes into a copy.
    http::Request with = r;
    with.Ctx = Context::WithValue(r.Ctx, &kTokenInfoKey, std::move(*info));
    next(w, with);
  };
}

const TokenInfo* TokenInfoFrom(const Context& ctx) {
  const std::any* value = ctx.Value(&kTokenInfoKey);
  // The pointer form of any_cast gives null on a type mismatch instead of throwing.
  return value == nullptr ? nullptr : std::any_cast<TokenInfo>(value);
}

}  // namespace ot::mcpserver
