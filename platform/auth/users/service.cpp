/*
 * Manages user records, settings, provider keys and accounts. The methods that take an actor check
 * its tier before anything else. With an identity provider set, that provider decides who exists
 * and the stored record only adds to it; without one, the records alone are the list of users.
 * UpdateSettings and SetUserTier hold mu_ while they read, change and write back a record, and the
 * same mutex guards the cache of approved domains. Provider keys live in the secret store, and
 * views and settings carry only hints or flags about them.
 */
#include "platform/auth/users/service.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "platform/auth/resolver.h"
#include "platform/auth/secrets/owner.h"

namespace ot::users {
namespace {

constexpr std::string_view kOwnerUser = "user";

// Changes ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 letters,
// pass through as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Text of nothing but white space gives an empty string. The +1 is there because the last position
// found belongs to the result: " ab " has begin 1 and last 2, so two characters are kept.
std::string TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(kSpace) - begin + 1));
}

// The text after the first at sign; empty without one.
std::string_view DomainOf(std::string_view email) {
  const size_t at = email.find('@');
  return at == std::string_view::npos ? std::string_view() : email.substr(at + 1);
}

// Brings tier text to one of the five table names before it is stored: "pro" stays, while "Pro" or
// an empty text becomes "anonymous".
std::string TierName(std::string_view text) { return auth::ParseTier(text).String(); }

UserView ViewOfIdentity(const Identity& identity) {
  UserView view;
  view.UID = identity.UID;
  view.Email = identity.Email;
  view.EmailVerified = identity.EmailVerified;
  view.Disabled = identity.Disabled;
  view.CreatedAt = identity.CreatedAt;
  view.LastSignIn = identity.LastSignIn;
  return view;
}

// Leaves the e-mail alone, so a view that began from an identity keeps the provider's address and
// not the record's copy.
void AddRecord(UserView& view, const UserRecord& record) {
  view.Tier = record.Tier;
  view.RootDomain = record.RootDomain;
  view.HomePage = record.HomePage;
  view.UpdatedAt = record.UpdatedAt;
}

// A record knows nothing of verification, disabling, creation or sign-in, so those members keep
// their defaults.
UserView ViewOfRecord(const UserRecord& record) {
  UserView view;
  view.UID = record.UID;
  view.Email = record.Email;
  AddRecord(view, record);
  return view;
}

// The id becomes one segment of a secret's path, so "a/b" or ".." must be refused before it
// reaches a store.
Status CheckUserID(std::string_view user_id) {
  if (!SafeSegment(user_id)) return printfmt::Errorf("invalid user id %q", user_id);
  return {};
}

}  // namespace

bool SafeSegment(std::string_view text) { return secrets::SafeSegment(text); }

std::string HintFor(const secrets::APIKey& key) { return key.String(); }

Service::Service(std::shared_ptr<Store> store, std::shared_ptr<secrets::MemoryStore> secrets,
                 std::shared_ptr<auth::ClaimsSetter> claims, std::shared_ptr<IdentityProvider> identities,
                 ServiceOptions options)
    : store_(std::move(store)),
      secrets_(std::move(secrets)),
      claims_(std::move(claims)),
      identities_(std::move(identities)),
      options_(std::move(options)) {}

// Record stamps and the expiry of the domain cache both use this clock, so a clock set in the
// options moves them together.
auth::Time Service::Now() const {
  if (options_.clock) return options_.clock();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

log::Logger& Service::Logger() const { return options_.logger != nullptr ? *options_.logger : log::Default(); }

// Neither setter takes mu_, so both belong to the setup, before other threads use the service.
void Service::SetClaimsSetter(std::shared_ptr<auth::ClaimsSetter> claims) { claims_ = std::move(claims); }
void Service::SetIdentityProvider(std::shared_ptr<IdentityProvider> identities) { identities_ = std::move(identities); }

// Goes over the fixed list of providers and not over the keys found, so each provider gets an
// entry even when it has no key. A saved key yields its masked hint; for a key from the
// environment only its presence is told.
Result<UserSettings> Service::SettingsOf(const secrets::ProviderKeys& keys, const UserRecord& record) const {
  UserSettings settings;
  for (const secrets::CredentialKind& kind : secrets::ModelProviderCredentials) {
    KeyHint hint;
    if (auto it = keys.Keys.find(kind); it != keys.Keys.end()) {
      hint.Set = it->second.Saved.Set();
      hint.Hint = HintFor(it->second.Saved);
      hint.Environment = it->second.Environment.Set();
    }
    settings.ProviderKeys[kind.String()] = hint;
  }
  settings.PreferredProvider = keys.Preferred.String();
  settings.HomePage = record.HomePage;
  settings.UpdatedAt = record.UpdatedAt;
  return settings;
}

// A user without a record is no error: the settings are then built from an empty record. No actor
// is passed, so whether the caller may see this user is decided before the call.
Result<UserSettings> Service::GetUserSettings(std::string_view user_id) {
  OT_RETURN_IF_ERROR(CheckUserID(user_id));
  const Context ctx = Context::Background();
  OT_ASSIGN_OR_RETURN(std::optional<UserRecord> record, store_->Get(ctx, user_id));
  OT_ASSIGN_OR_RETURN(secrets::ProviderKeys keys, secrets_->GetProviderKeys(ctx, kOwnerUser, user_id));
  return SettingsOf(keys, record.value_or(UserRecord{}));
}

Result<UserSettings> Service::UpdateSettings(const auth::Principal& actor, const UserSettingsPatch& patch) {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierFree));
  // The id comes from the actor and not from the patch, so a caller can change only their own
  // settings.
  const std::string& user_id = actor.UserID();
  OT_RETURN_IF_ERROR(CheckUserID(user_id));
  const Context ctx = Context::Background();
  // Held until the record is written. Otherwise a tier set by SetUserTier between the read and the
  // write would be overwritten with the old one.
  std::lock_guard lock(mu_);
  OT_ASSIGN_OR_RETURN(std::optional<UserRecord> found, store_->Get(ctx, user_id));
  UserRecord record = found.value_or(UserRecord{});
  // An actor without an e-mail leaves the stored address and root domain as they were.
  if (!actor.Email().empty()) {
    record.Email = actor.Email();
    // The principal's root domain: empty unless the platform verified the e-mail.
    record.RootDomain = actor.RootDomain();
  }
  secrets::ProviderKeysChange change;
  const std::pair<const std::optional<std::string>*, const secrets::CredentialKind*> fields[] = {
      {&patch.AnthropicAPIKey, &secrets::CredentialAnthropic},
      {&patch.OpenAIAPIKey, &secrets::CredentialOpenAI},
      {&patch.GeminiAPIKey, &secrets::CredentialGemini},
  };
  for (const auto& [value, kind] : fields) {
    // A field missing from the patch makes no entry, while one that is present but empty makes an
    // entry with an empty key, so ChangeProviderKeys can tell the two apart.
    if (value->has_value()) change.Keys[*kind] = secrets::APIKey(**value);
  }
  if (patch.PreferredProvider) change.Preferred = secrets::CredentialKind(*patch.PreferredProvider);
  // The keys change before the record does, so a refused key change returns with the record
  // untouched.
  OT_ASSIGN_OR_RETURN(secrets::ProviderKeys keys, secrets_->ChangeProviderKeys(ctx, kOwnerUser, user_id, change));
  if (patch.HomePage) record.HomePage = TrimSpace(*patch.HomePage);
  record.UID = user_id;
  record.UpdatedAt = Now();
  OT_RETURN_IF_ERROR(store_->Put(ctx, user_id, record));
  return SettingsOf(keys, record);
}

Result<std::vector<UserRecord>> Service::AdminUsers(const Context& ctx, const auth::Principal& actor) {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierAdmin));
  // Must match the name TierName writes into records for the admin tier.
  return store_->ListByTier(ctx, "admin");
}

Status Service::SetUserTier(const Context& ctx, const auth::Principal& actor, std::string_view user_id,
                            std::string_view tier_text) {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierAdmin));
  OT_RETURN_IF_ERROR(CheckUserID(user_id));
  // The claims come first: if they cannot be set, the record still shows the old tier. The call is
  // made before mu_ is taken, so other users of the mutex do not wait for it.
  OT_RETURN_IF_ERROR(auth::SetUserTier(ctx, claims_.get(), user_id, tier_text));
  std::lock_guard lock(mu_);
  Result<std::optional<UserRecord>> found = store_->Get(ctx, user_id);
  if (!found) return printfmt::Errorf("reading user record for %s: %w", user_id, found.error());
  // A user with no record yet gets one here, holding just the id, the tier and the time.
  UserRecord record = found->value_or(UserRecord{});
  record.UID = std::string(user_id);
  record.Tier = TierName(tier_text);
  // The stored root domain stays: it came from a verified e-mail, which the record's text alone
  // cannot show.
  record.UpdatedAt = Now();
  if (Status put = store_->Put(ctx, user_id, record); !put.ok()) {
    return printfmt::Errorf("persisting user record for %s: %w", user_id, put.error());
  }
  return {};
}

Result<std::vector<DomainMember>> Service::ListUsersForDomain(const Context& ctx, std::string_view root_domain) {
  OT_ASSIGN_OR_RETURN(std::vector<UserRecord> records, store_->ListByRootDomain(ctx, root_domain));
  std::vector<DomainMember> members;
  members.reserve(records.size());
  for (const UserRecord& r : records) members.push_back({r.Email, r.Tier});
  // Sorts by the bytes of the address, so capitals come before small letters; equal addresses keep
  // the order the store gave.
  std::stable_sort(members.begin(), members.end(),
                   [](const DomainMember& a, const DomainMember& b) { return a.Email < b.Email; });
  return members;
}

Result<bool> Service::IsDomainApproved(const Context& ctx, std::string_view domain) {
  // Approval is derived from the provider's accounts; without a provider there is nothing to
  // derive it from and each domain passes.
  if (!identities_) return true;
  OT_ASSIGN_OR_RETURN(std::set<std::string> approved, ApprovedDomains(ctx));
  // The set holds lowercased domains, so the question must be lowercased too: "B.org" finds
  // "b.org".
  return approved.contains(Lower(domain));
}

Result<std::set<std::string>> Service::ApprovedDomains(const Context& ctx) {
  {
    // The lock ends with this block, so a slow listing does not hold up others. Two callers that
    // both find the cache expired may both list; the later one's result stays.
    std::lock_guard lock(mu_);
    if (approved_cache_ && Now() < approved_exp_) return *approved_cache_;
  }
  // A failed listing returns here without touching the cache, so the next call tries again.
  OT_ASSIGN_OR_RETURN(std::vector<Identity> identities, identities_->ListIdentities(ctx));
  std::set<std::string> approved;
  for (const Identity& identity : identities) {
    // Only an account whose e-mail the platform verified speaks for its domain.
    if (!identity.EmailVerified) continue;
    const size_t at = identity.Email.find('@');
    if (at == std::string::npos) continue;
    const std::string_view domain = std::string_view(identity.Email).substr(at + 1);
    // An address that ends in the at sign has an empty domain, which must not enter the set.
    if (Lower(identity.Email.substr(0, at)) == "demo" && !domain.empty()) approved.insert(Lower(domain));
  }
  std::lock_guard lock(mu_);
  approved_cache_ = approved;
  // The clock is read again, so the lifetime counts from the end of the listing and not from its
  // start.
  approved_exp_ = Now() + kApprovedDomainsLifetime;
  return approved;
}

// Kinds without a key are left out, so the map never holds false; a missing kind means no key.
Result<std::map<std::string, bool>> Service::ProviderKeysSet(const std::string& user_id) {
  OT_ASSIGN_OR_RETURN(secrets::ProviderKeys keys,
                      secrets_->GetProviderKeys(Context::Background(), kOwnerUser, user_id));
  std::map<std::string, bool> set;
  for (const auto& [kind, held] : keys.Keys) {
    if (held.Key().Set()) set[kind.String()] = true;
  }
  return set;
}

// Fills in the key flags of the views named by the indexes in marked, several at a time. The
// workers share only the counter, and each writes to the view whose position it drew. This needs
// no lock as long as marked holds no index twice and views is not resized meanwhile.
void Service::ListProviderKeys(std::vector<UserView>& views, const std::vector<size_t>& marked) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add gives the value before the addition, so no position is drawn twice. With three
    // marked views the workers draw 0, 1 and 2, and whoever draws 3 or more stops.
    for (size_t i; (i = next.fetch_add(1)) < marked.size();) {
      UserView& view = views[marked[i]];
      // An exception that left a thread's function would end the whole process. Caught here, it
      // marks one view and the worker goes on with the next.
      try {
        Result<std::map<std::string, bool>> set = ProviderKeysSet(view.UID);
        if (set) {
          view.ProviderKeysSet = std::move(*set);
        } else {
          Logger().Error("listing users: reading provider keys", {{"uid", view.UID}, {"error", set.error()}});
          view.ProviderKeysError = set.error().message();
        }
      } catch (const std::exception& e) {
        Logger().Error("listing users: reading provider keys", {{"uid", view.UID}, {"error", std::string(e.what())}});
        view.ProviderKeysError = e.what();
      } catch (...) {
        view.ProviderKeysError = "unknown failure";
      }
    }
  };
  const size_t workers = std::min<size_t>(kKeyReadsAtOnce, marked.size());
  // Declared after the counter and the lambda, so it is destroyed first. Each jthread joins then,
  // which keeps the references valid and finishes the reads before the method returns.
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  try {
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the reads still happen, on this one.
  }
  // If only some threads could be started, they drain the whole list between them. With nothing
  // marked this call returns at once.
  if (threads.empty()) work();
}

Result<std::vector<UserView>> Service::ListUsers(const Context& ctx, const auth::Principal& actor) {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierAdmin));
  std::vector<UserView> views;
  std::vector<size_t> marked;
  if (identities_) {
    OT_ASSIGN_OR_RETURN(std::vector<Identity> identities, identities_->ListIdentities(ctx));
    for (const Identity& identity : identities) {
      UserView view = ViewOfIdentity(identity);
      // A user whose record is missing or cannot be read stays in the list with the identity's
      // data alone, and is not marked for the key reads.
      Result<std::optional<UserRecord>> record = store_->Get(ctx, identity.UID);
      if (record && record->has_value()) {
        AddRecord(view, **record);
        // The size before push_back is the index the view will get. An index stays valid when the
        // vector grows; a pointer would not.
        marked.push_back(views.size());
      }
      views.push_back(std::move(view));
    }
  } else {
    OT_ASSIGN_OR_RETURN(std::vector<UserRecord> records, store_->List(ctx));
    for (const UserRecord& record : records) {
      marked.push_back(views.size());
      views.push_back(ViewOfRecord(record));
    }
  }
  ListProviderKeys(views, marked);
  return views;
}

Result<UserView> Service::GetUser(const Context& ctx, const auth::Principal& actor, std::string_view user_id) {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierAdmin));
  if (identities_) {
    Result<Identity> identity = identities_->GetIdentity(ctx, user_id);
    if (!identity) return Fail(printfmt::Errorf("%w: %s", Error::From(ErrUserNotFound), user_id));
    UserView view = ViewOfIdentity(*identity);
    Result<std::optional<UserRecord>> record = store_->Get(ctx, user_id);
    if (record && record->has_value()) {
      AddRecord(view, **record);
      // For a single user a failed key read fails the call, while ListUsers notes it in that
      // user's view and goes on.
      OT_ASSIGN_OR_RETURN(view.ProviderKeysSet, ProviderKeysSet(std::string(user_id)));
    }
    return view;
  }
  OT_ASSIGN_OR_RETURN(std::optional<UserRecord> record, store_->Get(ctx, user_id));
  if (!record) return Fail(printfmt::Errorf("%w: %s", Error::From(ErrUserNotFound), user_id));
  UserView view = ViewOfRecord(*record);
  OT_ASSIGN_OR_RETURN(view.ProviderKeysSet, ProviderKeysSet(std::string(user_id)));
  return view;
}

Result<std::string> Service::CreateUser(const Context& ctx, const auth::Principal& actor, std::string_view email,
                                        std::string_view password, std::string_view tier_text) {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierAdmin));
  if (!identities_) return Fail(Error::From(ErrIdentityUnavailable));
  std::string user_id;
  Result<std::string> created = identities_->CreateIdentity(ctx, email, password);
  if (created) {
    user_id = *created;
  } else {
    // The account may exist already: adopt it unless it has a record.
    Result<Identity> existing = identities_->GetIdentityByEmail(ctx, email);
    // Reports why the creation failed, since the lookup was only a try at adopting the account.
    if (!existing) return Fail(created.error());
    Result<std::optional<UserRecord>> record = store_->Get(ctx, existing->UID);
    if (record && record->has_value()) return Fail(printfmt::Errorf("%w: %s", Error::From(ErrDuplicate), email));
    if (!password.empty()) {
      // The password is set before the record is written. If it fails there is still no record, so
      // the same call can be repeated without running into ErrDuplicate.
      if (Status set = identities_->SetPassword(ctx, existing->UID, password); !set.ok()) {
        return Fail(printfmt::Errorf("adopting existing identity for %s: applying password: %w", email, set.error()));
      }
    }
    user_id = existing->UID;
  }
  UserRecord record;
  record.UID = user_id;
  record.Email = std::string(email);
  record.RootDomain = auth::RootDomain(DomainOf(email));
  record.Tier = TierName(tier_text);
  record.UpdatedAt = Now();
  if (Status put = store_->Put(ctx, user_id, record); !put.ok()) {
    return Fail(printfmt::Errorf("persisting user record for %s: %w", user_id, put.error()));
  }
  // The account and its record exist by now, so the id is returned whatever becomes of the claims.
  // Without a tier text no claims are set, though the record reads "anonymous".
  if (!tier_text.empty() && claims_) (void)auth::SetUserTier(ctx, claims_.get(), user_id, tier_text);
  return user_id;
}

Result<std::pair<std::string, std::string>> Service::PasswordResetLink(const Context& ctx, const auth::Principal& actor,
                                                                       std::string_view user_id) {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierAdmin));
  if (!identities_) return Fail(Error::From(ErrIdentityUnavailable));
  Result<Identity> identity = identities_->GetIdentity(ctx, user_id);
  if (!identity) {
    // The not-found error passes unchanged; other failures are wrapped with the id for context.
    if (Is(identity.error(), ErrUserNotFound)) return Fail(identity.error());
    return Fail(printfmt::Errorf("looking up user %s: %w", user_id, identity.error()));
  }
  // The link is made for the address the provider holds for this id, and the same address is
  // returned with it.
  Result<std::string> link = identities_->GeneratePasswordResetLink(ctx, identity->Email);
  if (!link) return Fail(printfmt::Errorf("generating reset link for %s: %w", identity->Email, link.error()));
  return std::make_pair(identity->Email, *link);
}

Status Service::DeleteUser(const Context& ctx, const auth::Principal& actor, std::string_view user_id) {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierAdmin));
  OT_RETURN_IF_ERROR(CheckUserID(user_id));
  // Sessions and tokens end first, so a delete that the database refuses leaves no way in.
  if (Status revoked = auth::RevokeSessions(ctx, user_id); !revoked.ok()) {
    return printfmt::Errorf("revoking %s's sessions: %w", user_id, revoked.error());
  }
  // A store given in the options goes before the default one; with neither, there are no tokens to
  // revoke.
  std::shared_ptr<auth::TokenStore> tokens = options_.tokens ? options_.tokens : auth::DefaultTokenStore();
  if (tokens) {
    Result<std::vector<auth::TokenMeta>> listed = tokens->List(ctx, user_id);
    if (!listed) return printfmt::Errorf("revoking %s's tokens: %w", user_id, listed.error());
    for (const auth::TokenMeta& token : *listed) {
      // Revoking again would replace the first revocation time with the present one. Skipping also
      // lets a repeated delete carry on where an earlier one stopped.
      if (token.RevokedAt != auth::Time{}) continue;
      if (Status revoked = tokens->Revoke(ctx, token.ID); !revoked.ok()) {
        return printfmt::Errorf("revoking %s's tokens: %w", user_id, revoked.error());
      }
    }
  }
  OT_RETURN_IF_ERROR(store_->Delete(ctx, user_id));
  // The identity goes last, so an earlier failure leaves an account that can still be looked up
  // and deleted again.
  if (identities_) return identities_->DeleteIdentity(ctx, user_id);
  return {};
}

Result<std::optional<UserRecord>> Service::StoreGet(const Context& ctx, std::string_view user_id) {
  return store_->Get(ctx, user_id);
}

// Goes straight to the store without mu_, so a StoreGet followed by a StorePut is not one step
// against UpdateSettings or SetUserTier.
Status Service::StorePut(const Context& ctx, std::string_view user_id, const UserRecord& record) {
  return store_->Put(ctx, user_id, record);
}

}  // namespace ot::users
