// The three kinds of credentials behind DefaultCredentials, and the signed assertion of a
// service account.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/cloudauth/cloudauth.h"

namespace ot::cloudauth {

// A JWT "header.claims.signature" signed RS256 with the PEM private key; the error never holds
// the key.
Result<std::string> SignJWT(std::string_view header_json, std::string_view claims_json, std::string_view private_key_pem);
// Base64 with the URL alphabet and no padding.
std::string Base64URL(std::string_view bytes);

struct ServiceAccount {
  std::string ClientEmail{};
  std::string PrivateKey{};
  std::string PrivateKeyID{};
  std::string TokenURI{};
};
struct AuthorizedUser {
  std::string ClientID{};
  std::string ClientSecret{};
  std::string RefreshToken{};
};

std::shared_ptr<TokenSource> NewServiceAccountSource(ServiceAccount account, std::vector<std::string> scopes);
std::shared_ptr<TokenSource> NewAuthorizedUserSource(AuthorizedUser user, std::string token_url);
std::shared_ptr<TokenSource> NewMetadataSource(std::string host, std::vector<std::string> scopes);

}  // namespace ot::cloudauth
