// What the system keeps about users beyond their identity: the user record, the provider-key
// settings, and the faces of the outside identity platform that administers accounts.
//
//   users::Service service(store, secrets, claims, identities);
//   OT_ASSIGN_OR_RETURN(users::UserSettings s, service.UpdateSettings(actor, patch));
//   OT_ASSIGN_OR_RETURN(auto views, service.ListUsers(ctx, actor));   // admin only
//
// Records are plain values. Store and IdentityProvider implementations must be safe for
// concurrent use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "platform/auth/credential.h"
#include "platform/auth/secrets/secrets.h"

namespace ot::users {

// "user already exists"
inline constexpr Sentinel ErrDuplicate{"user already exists"};
// "identity provider not configured"
inline constexpr Sentinel ErrIdentityUnavailable{"identity provider not configured"};
// "user not found"
inline constexpr Sentinel ErrUserNotFound{"user not found"};

// One row of the user records.
struct UserRecord {
  std::string UID;
  std::string Email;
  std::string RootDomain;  // the organisation the verified e-mail belongs to
  std::string Tier;        // a tier name; empty when never set
  std::string HomeLab;     // the home lab's slug; empty for none
  std::string HomePage;
  auth::Time UpdatedAt{};

  friend bool operator==(const UserRecord&, const UserRecord&) = default;
};

// {"uid", "email", "root_domain", "tier", "home_lab", "home_page", "updated_at"}, each left out
// when empty ("updated_at" when zero).
std::string MarshalUserRecord(const UserRecord& record);

// The administrator's view of one user.
struct UserView {
  std::string UID;
  std::string Email;
  bool EmailVerified = false;
  bool Disabled = false;
  std::string Tier;
  std::string RootDomain;
  std::string HomePage;
  std::map<std::string, bool> ProviderKeysSet;  // credential kind to true, for each provider with a key
  std::string ProviderKeysError;
  auth::Time CreatedAt{};
  auth::Time LastSignIn{};
  auth::Time UpdatedAt{};
};

// "uid" always; "email", "email_verified", "disabled", "tier", "root_domain", "home_page",
// "provider_keys_set" and "provider_keys_error" left out when empty; "created_at",
// "last_sign_in" and "updated_at" always, a missing time as the zero instant.
std::string MarshalUserView(const UserView& view);

// Shown instead of a key.
struct KeyHint {
  bool Set = false;          // a key is saved for the user
  std::string Hint;          // "…" and the last four characters of a saved key longer than 8; "…" for a shorter one
  bool Environment = false;  // a key comes from the environment
  friend bool operator==(const KeyHint&, const KeyHint&) = default;
};

// A user's own settings.
struct UserSettings {
  std::map<std::string, KeyHint> ProviderKeys;  // one entry per model provider
  std::string PreferredProvider;
  std::string HomePage;
  auth::Time UpdatedAt{};
};

// Absent means unchanged; a present empty text is a change.
struct UserSettingsPatch {
  std::optional<std::string> AnthropicAPIKey;
  std::optional<std::string> OpenAIAPIKey;
  std::optional<std::string> GeminiAPIKey;
  std::optional<std::string> PreferredProvider;
  std::optional<std::string> HomePage;
};

// An account on the identity platform.
struct Identity {
  std::string UID;
  std::string Email;
  bool EmailVerified = false;
  bool Disabled = false;
  auth::Time CreatedAt{};
  auth::Time LastSignIn{};
};

struct DomainMember {
  std::string Email;
  std::string Tier;
  friend bool operator==(const DomainMember&, const DomainMember&) = default;
};

// A text that is non-empty, neither "." nor "..", and holds no "/" and no "\".
bool SafeSegment(std::string_view text);

// The user records.
class Store {
 public:
  virtual ~Store() = default;
  // Removes the record with what references it (the user's API token rows and personal
  // workbenches with their content rows), all or nothing. Deleting an id without a record succeeds.
  virtual Status Delete(const Context& ctx, std::string_view user_id) = 0;
  // The record, or nothing (and no error) for an id without one.
  virtual Result<std::optional<UserRecord>> Get(const Context& ctx, std::string_view user_id) = 0;
  virtual Result<std::vector<UserRecord>> List(const Context& ctx) = 0;
  virtual Result<std::vector<UserRecord>> ListByRootDomain(const Context& ctx, std::string_view root_domain) = 0;
  virtual Result<std::vector<UserRecord>> ListByTier(const Context& ctx, std::string_view tier) = 0;
  // Creates the record under `user_id` or replaces every field of the existing one. When the
  // tier falls below the stored one, the user's active API tokens above the new tier are lowered
  // to it in the same transaction.
  virtual Status Put(const Context& ctx, std::string_view user_id, const UserRecord& record) = 0;
};

// The outside identity platform's account administration.
class IdentityProvider {
 public:
  virtual ~IdentityProvider() = default;
  // Fails when an account with the e-mail exists.
  virtual Result<std::string> CreateIdentity(const Context& ctx, std::string_view email, std::string_view password) = 0;
  virtual Status DeleteIdentity(const Context& ctx, std::string_view user_id) = 0;
  virtual Result<std::string> GeneratePasswordResetLink(const Context& ctx, std::string_view email) = 0;
  // A user id without an account fails with an error that is ErrUserNotFound.
  virtual Result<Identity> GetIdentity(const Context& ctx, std::string_view user_id) = 0;
  virtual Result<Identity> GetIdentityByEmail(const Context& ctx, std::string_view email) = 0;
  virtual Result<std::vector<Identity>> ListIdentities(const Context& ctx) = 0;
  virtual Status SetPassword(const Context& ctx, std::string_view user_id, std::string_view password) = 0;
};

}  // namespace ot::users
