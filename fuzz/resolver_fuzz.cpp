// Bearer texts of any length and bytes through the credential resolver, with a token store that
// holds only non-admin tokens: nothing may crash, and only the exact operator token gives admin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/auth/resolver.h"

namespace {

using namespace ot;

constexpr std::string_view kOperator = "ot_operator-token-for-the-fuzzer";

class Tokens final : public auth::TokenStore {
 public:
  Status Create(const Context&, const auth::TokenRecord&) override { return {}; }
  Result<auth::TokenRecord> FindByHash(const Context&, const auth::TokenHash& hash) override {
    if (hash == auth::HashToken("ot_pro")) {
      auth::TokenRecord r;
      r.UserID = "u-pro";
      r.Tier = auth::TierPro;
      return r;
    }
    return Fail(Error::From(auth::ErrTokenNotFound));
  }
  Result<std::vector<auth::TokenMeta>> List(const Context&, std::string_view) override {
    return std::vector<auth::TokenMeta>{};
  }
  Status Revoke(const Context&, std::string_view) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto resolver = auth::NewResolver(
      {auth::WithAdminToken(std::string(kOperator)), auth::WithTokenVerifier(std::make_shared<Tokens>())});
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auth::Resolved bearer = resolver->Resolve(Context::Background(), auth::BearerCredential(text));
  if (!bearer.status.ok()) std::abort();  // bearer resolution never fails
  if (bearer.principal.Admin() != (text == kOperator)) std::abort();
  // Cookies are not configured: always anonymous, never an error.
  const auth::Resolved cookie = resolver->Resolve(Context::Background(), auth::SessionCookieCredential(text));
  if (!cookie.status.ok() || !cookie.principal.Anonymous()) std::abort();
  return 0;
}
