/*
 * Turns lab, sync and user values into the plain response structs that the settings routes write
 * as JSON. The larger conversions are built from the smaller ones: the settings page calls the
 * domain and user conversions, and these reach providerKeysResponse, so a key hint has one form
 * wherever it appears. Checkout state likewise goes through syncStatusFields and is then copied
 * into the base part of the response that carries it. No state is kept between calls, so they may
 * be made in any order.
 */
#include "endpoints/api/scenario/settings_responses.h"

#include "platform/auth/principal.h"

namespace ot::scenario {

namespace {

ProviderKeyResponse KeyResponse(const users::KeyHint& hint) {
  return {.Set = hint.Set, .Hint = hint.Hint, .Environment = hint.Environment};
}

// A time point at the clock's epoch counts as unset and gives an empty string. Any other is recast
// to nanoseconds, the form OptionalTimeText is given.
std::string SystemTimeText(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return "";
  return OptionalTimeText(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

// Serves both the lab settings and the domain view, so the two report the same hints. Each key
// hint is flattened into three members: set, hint and environment.
LabCredentialsResponse CredentialsResponse(const lab::CredentialHints& hints) {
  return {.ProviderKeys = providerKeysResponse(hints.ProviderKeys),
          .PreferredProvider = hints.PreferredProvider.String(),
          .GitHubPATSet = hints.GitHubPAT.Set,
          .GitHubPATHint = hints.GitHubPAT.Hint,
          .GitHubPATEnvironment = hints.GitHubPAT.Environment,
          .GCSSASet = hints.GCSServiceAccount.Set,
          .GCSSAHint = hints.GCSServiceAccount.Hint,
          .GCSSAEnvironment = hints.GCSServiceAccount.Environment};
}

// A response derived from SyncStatusFields binds here as its base, so the assignment touches the
// four sync members alone. Given a LabSyncResponse, for example, it leaves Mirror and GitError as
// they were.
void CopySync(SyncStatusFields& out, const SyncStatusFields& in) { out = in; }

}  // namespace

std::string OptionalTimeText(const models::Time& t) { return t == models::Time{} ? "" : TimeText(t); }

// Walks the fixed list of provider kinds, not the map. A kind without a hint therefore still gets
// an entry with the defaults, and a hint under a name outside the list is dropped.
ProviderKeysResponse providerKeysResponse(const std::map<std::string, users::KeyHint>& hints) {
  ProviderKeysResponse out;
  for (const secrets::CredentialKind& kind : secrets::ModelProviderCredentials) {
    auto found = hints.find(kind.String());
    out[kind.String()] = found == hints.end() ? ProviderKeyResponse{} : KeyResponse(found->second);
  }
  return out;
}

// Rekeys the hints by the text of their kind, so the other overload applies the same defaults.
ProviderKeysResponse providerKeysResponse(const std::map<secrets::CredentialKind, users::KeyHint>& hints) {
  std::map<std::string, users::KeyHint> named;
  for (const auto& [kind, hint] : hints) named[kind.String()] = hint;
  return providerKeysResponse(named);
}

// With the flag false the GitStatus is not looked at, and the defaults stand for an unknown state.
SyncStatusFields syncStatusFields(const std::pair<lab::GitStatus, bool>& status) {
  if (!status.second) return {};
  return {.SyncAttached = status.first.Attached,
          .SyncCommit = status.first.Commit,
          .SyncCommitAt = OptionalTimeText(status.first.CommitTime),
          .SyncDirty = status.first.Dirty};
}

// Holds the credential members at its own top level, unlike DomainLabResponse, which nests them.
// They are copied one by one, so a member added to LabCredentialsResponse reaches this answer only
// if it is copied here too.
LabSettingsResponse labSettingsResponse(const lab::Settings& settings, const lab::CredentialHints& hints,
                                        const std::pair<lab::GitStatus, bool>& status) {
  const LabCredentialsResponse credentials = CredentialsResponse(hints);
  LabSettingsResponse out;
  out.ID = settings.ID;
  out.Name = settings.Name;
  out.Domain = settings.Domain;
  out.RootDomain = settings.RootDomain;
  out.RepoURL = settings.Repo;
  out.Bucket = settings.Bucket;
  out.ProviderKeys = credentials.ProviderKeys;
  out.PreferredProvider = credentials.PreferredProvider;
  out.GitHubPATSet = credentials.GitHubPATSet;
  out.GitHubPATHint = credentials.GitHubPATHint;
  out.GitHubPATEnvironment = credentials.GitHubPATEnvironment;
  out.GCSSASet = credentials.GCSSASet;
  out.GCSSAHint = credentials.GCSSAHint;
  out.GCSSAEnvironment = credentials.GCSSAEnvironment;
  CopySync(out, syncStatusFields(status));
  out.AllowPublicAccess = settings.AllowPublicAccess;
  out.AllowDomainAIUse = settings.AllowDomainAIUse;
  out.AllowPublicAIUse = settings.AllowPublicAIUse;
  return out;
}

// CheckedAt goes through TimeText and not OptionalTimeText, so a zero time is not turned into an
// empty string here.
KeyVerificationResponse keyVerificationResponse(const lab::KeyVerification& checked) {
  return {.Outcome = checked.Outcome,
          .Hint = checked.Hint,
          .CheckedAt = TimeText(checked.CheckedAt),
          .Detail = checked.Detail};
}

// A git failure does not replace the answer: its text is put in GitError beside the checkout state
// and the outcome of the mirror step. The flag is passed as true because a sync result carries its
// own git state.
LabSyncResponse syncResultFields(const std::optional<Error>& git_error, const lab::SyncResult& result) {
  LabSyncResponse out;
  CopySync(out, syncStatusFields({result.Git, true}));
  if (git_error) out.GitError = git_error->message();
  // There is no default case, so a status added to the enum leaves Mirror empty until it gets a
  // line here.
  switch (result.Mirror) {
    case lab::MirrorStatus::kNotConfigured: out.Mirror = "not_configured"; break;
    case lab::MirrorStatus::kAlreadyRunning: out.Mirror = "running"; break;
    case lab::MirrorStatus::kStarted: out.Mirror = "started"; break;
  }
  out.MirrorMsg = result.MirrorMsg;
  // This time is a system_clock time point, hence SystemTimeText. A mirror with no recorded sync
  // gives an empty string.
  out.MirrorLastSync = SystemTimeText(result.MirrorLastSync);
  out.MirrorLastError = result.MirrorLastErr;
  return out;
}

GuestLinkResponse guestLinkResponseFor(const models::GuestLink& link) {
  return {.Key = link.Key, .ScenarioID = link.ScenarioID.String()};
}

UserSettingsResponse userSettingsResponse(const users::UserSettings& settings) {
  return {.ProviderKeys = providerKeysResponse(settings.ProviderKeys),
          .PreferredProvider = settings.PreferredProvider,
          .HomePage = settings.HomePage,
          .UpdatedAt = OptionalTimeText(settings.UpdatedAt)};
}

// Flattens each lab's settings, nests its credentials and sets its sync members at the top level.
// The order of labs and members is that of the view.
DomainViewResponse domainViewToResponse(const lab::DomainView& view) {
  DomainViewResponse out;
  out.Domain = view.Domain;
  for (const lab::DomainLabView& one : view.Labs) {
    DomainLabResponse lab;
    lab.ID = one.Settings.ID;
    lab.Name = one.Settings.Name;
    lab.Domain = one.Settings.Domain;
    lab.RootDomain = one.Settings.RootDomain;
    lab.RepoURL = one.Settings.Repo;
    lab.Bucket = one.Settings.Bucket;
    lab.AllowPublicAccess = one.Settings.AllowPublicAccess;
    lab.AllowDomainAIUse = one.Settings.AllowDomainAIUse;
    lab.AllowPublicAIUse = one.Settings.AllowPublicAIUse;
    lab.Credentials = CredentialsResponse(one.Credentials);
    // Each lab in the view carries its own sync status, so the flag is fixed to true.
    CopySync(lab, syncStatusFields({one.SyncStatus, true}));
    out.Labs.push_back(std::move(lab));
  }
  for (const users::DomainMember& member : view.Members) {
    out.Members.push_back({.Email = member.Email, .Tier = member.Tier});
  }
  return out;
}

// A view that is absent stays nullopt here and is not replaced by an empty object, so a reader can
// tell "no such view" from "a view with nothing in it".
UnifiedSettingsResponse unifiedSettingsResponse(const lab::UnifiedSettings& settings) {
  UnifiedSettingsResponse out;
  if (settings.Admin) {
    AdminViewResponse admin;
    for (const users::UserRecord& record : settings.Admin->Admins) {
      // The record is already JSON text. Wrapping it as RawJSON puts it in the answer as an
      // object, where a plain string would be quoted.
      admin.Admins.push_back(RawJSON{users::MarshalUserRecord(record)});
    }
    out.Admin = std::move(admin);
  }
  if (settings.Domain) out.Domain = domainViewToResponse(*settings.Domain);
  if (settings.User) out.User = userSettingsResponse(*settings.User);
  return out;
}

// Leaves DomainNotApproved and Settings at their defaults, for handleGetUser to fill in.
UserResponse userResponse(const models::Actor& actor) {
  const auth::Principal p = actor.Principal();
  UserResponse out;
  out.Authenticated = !p.Anonymous();
  out.UserID = p.UserID();
  out.OwnerID = p.OwnerID();
  out.Tier = p.Tier().String();
  out.Email = p.Email();
  // Splits at the first @. For an email with local part ada at example.org, the position is 3, the
  // workbench is ada and the domain is example.org. With no @ the whole text is the local part,
  // and with an empty local part the user ID names the workbench.
  const size_t at = p.Email().find('@');
  const std::string local = p.Email().substr(0, at);
  out.Workbench = local.empty() ? p.UserID() : local;
  if (at != std::string::npos) {
    const std::string domain = p.Email().substr(at + 1);
    // An empty rest, or one with a second @, gives no domain. Domain and RootDomain then both stay
    // empty, and handleGetUser skips its approval check.
    if (!domain.empty() && domain.find('@') == std::string::npos) {
      out.Domain = domain;
      out.RootDomain = auth::RootDomain(domain);
    }
  }
  // Only the level of each key is copied, never the key itself. Without vendors KeyLevels stays
  // empty.
  if (const auto& vendors = actor.Keys().Vendors) {
    for (const auto& [kind, key] : *vendors) out.KeyLevels[kind.String()] = key.Level.String();
  }
  return out;
}

}  // namespace ot::scenario
