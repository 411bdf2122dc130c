// The users service: user records, settings and tiers, and account administration on the
// identity platform.
//
// Admin operations need the caller to pass RequireTier with admin, UpdateSettings with free;
// a refusal happens before any effect. Without an identity provider (the desktop) every domain
// is approved, ListUsers lists the stored records, and CreateUser and PasswordResetLink fail with
// ErrIdentityUnavailable.
//
// Thread safety: one Service serves every request at once. Its lock serialises the
// read-modify-write of user records in UpdateSettings and SetUserTier and guards the approved
// domain cache; the identity platform is listed without it. SetClaimsSetter and
// SetIdentityProvider are for start-up, before requests run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "base/log/log.h"
#include "platform/auth/principal.h"
#include "platform/auth/secrets/memory_store.h"
#include "platform/auth/tokens.h"
#include "platform/auth/users/users.h"

namespace ot::users {

// How long the approved domains are trusted before the identity platform is listed again.
inline constexpr std::chrono::minutes kApprovedDomainsLifetime{5};
// The most provider-key reads of a user list that run at once.
inline constexpr int kKeyReadsAtOnce = 8;

using Clock = std::function<auth::Time()>;

struct ServiceOptions {
  Clock clock;                               // the system clock when empty
  log::Logger* logger = nullptr;             // the process logger when null
  std::shared_ptr<auth::TokenStore> tokens;  // revoked on DeleteUser; the default token store when null
};

// "…" and the last four characters for a saved key longer than 8, "…" for 1 to 8, else empty.
std::string HintFor(const secrets::APIKey& key);

class Service {
 public:
  Service(std::shared_ptr<Store> store, std::shared_ptr<secrets::MemoryStore> secrets,
          std::shared_ptr<auth::ClaimsSetter> claims, std::shared_ptr<IdentityProvider> identities,
          ServiceOptions options = {});

  Result<UserSettings> GetUserSettings(std::string_view user_id);
  Result<UserSettings> UpdateSettings(const auth::Principal& actor, const UserSettingsPatch& patch);
  Result<std::vector<UserRecord>> AdminUsers(const Context& ctx, const auth::Principal& actor);
  Status SetUserTier(const Context& ctx, const auth::Principal& actor, std::string_view user_id,
                     std::string_view tier_text);
  Result<std::vector<DomainMember>> ListUsersForDomain(const Context& ctx, std::string_view root_domain);
  Result<bool> IsDomainApproved(const Context& ctx, std::string_view domain);
  Result<std::vector<UserView>> ListUsers(const Context& ctx, const auth::Principal& actor);
  Result<UserView> GetUser(const Context& ctx, const auth::Principal& actor, std::string_view user_id);
  Result<std::string> CreateUser(const Context& ctx, const auth::Principal& actor, std::string_view email,
                                 std::string_view password, std::string_view tier_text);
  // The account's e-mail and the link.
  Result<std::pair<std::string, std::string>> PasswordResetLink(const Context& ctx, const auth::Principal& actor,
                                                                std::string_view user_id);
  Status DeleteUser(const Context& ctx, const auth::Principal& actor, std::string_view user_id);

  // Direct store access for trusted code.
  Result<std::optional<UserRecord>> StoreGet(const Context& ctx, std::string_view user_id);
  Status StorePut(const Context& ctx, std::string_view user_id, const UserRecord& record);

  void SetClaimsSetter(std::shared_ptr<auth::ClaimsSetter> claims);
  void SetIdentityProvider(std::shared_ptr<IdentityProvider> identities);

 private:
  Result<std::set<std::string>> ApprovedDomains(const Context& ctx);
  Result<std::map<std::string, bool>> ProviderKeysSet(const std::string& user_id);
  void ListProviderKeys(std::vector<UserView>& views, const std::vector<size_t>& marked);
  Result<UserSettings> SettingsOf(const secrets::ProviderKeys& keys, const UserRecord& record) const;
  auth::Time Now() const;
  log::Logger& Logger() const;

  std::mutex mu_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<secrets::MemoryStore> secrets_;
  std::shared_ptr<auth::ClaimsSetter> claims_;
  std::shared_ptr<IdentityProvider> identities_;
  ServiceOptions options_;
  std::optional<std::set<std::string>> approved_cache_;
  auth::Time approved_exp_{};
};

}  // namespace ot::users
