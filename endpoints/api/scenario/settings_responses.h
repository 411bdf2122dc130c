// The JSON forms of the lab-management and caller routes: a lab's settings with its credential
// hints and checkout state, a key check, a sync, a guest link, the caller, its own settings and
// the settings page.
//
//   apicore::WriteJSON(w, 200, scenario::labSettingsResponse(settings, hints, lab.GitStatusFor(actor)));
//
// Plain values, never a credential: keys and tokens appear only as their hints. Pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/jsonrecord/record.h"
#include "data/models/actor.h"
#include "data/models/records.h"
#include "endpoints/api/scenario/responses.h"
#include "manage/laboratory/lab/views.h"
#include "platform/auth/users/users.h"

namespace ot::scenario {

// What may be shown of one provider's key. The defaults are also what providerKeysResponse gives a
// provider without a hint.
struct ProviderKeyResponse {
  bool Set = false;
  std::string Hint;
  bool Environment = false;
};
// One member per model provider, all three always present.
using ProviderKeysResponse = std::map<std::string, ProviderKeyResponse>;

// The four members that say how a lab's folder stands against its git remote; each answer
// that carries them holds them at its top level.
struct SyncStatusFields {
  // False also when the lab reported no state at all, so by itself it does not prove that the
  // folder is detached.
  bool SyncAttached = false;
  std::string SyncCommit;
  std::string SyncCommitAt;  // empty when the time is unknown
  bool SyncDirty = false;
};

// Inherits the sync members, so that CopySync can fill them through the base while the JSON still
// shows them beside the lab's own.
struct LabSettingsResponse : SyncStatusFields {
  // ID and Name are always written. The other four are left out when empty, so a lab without a
  // repository has no repo_url member.
  std::string ID, Name, Domain, RootDomain, RepoURL, Bucket;
  ProviderKeysResponse ProviderKeys;
  std::string PreferredProvider;
  // The flag is kept apart from the hint because an empty hint is left out of the JSON. A client
  // should read the flag to learn whether a token is set.
  bool GitHubPATSet = false;
  std::string GitHubPATHint;
  bool GitHubPATEnvironment = false;
  bool GCSSASet = false;
  std::string GCSSAHint;
  bool GCSSAEnvironment = false;
  // Copied straight from the lab's settings, and written even when false.
  bool AllowPublicAccess = false, AllowDomainAIUse = false, AllowPublicAIUse = false;
};

// The result of checking one key. Hint and Detail may be empty and are then left out, while
// Outcome and CheckedAt are always written.
struct KeyVerificationResponse {
  std::string Outcome, Hint, CheckedAt, Detail;
};

// Reports the two halves of a sync in one answer: the checkout state with GitError, and the
// mirror's progress. Either half may carry an error while the other went well.
struct LabSyncResponse : SyncStatusFields {
  std::string GitError;
  std::string Mirror;  // "not_configured", "running" or "started"
  // MirrorLastSync is empty when no earlier sync is recorded. MirrorLastError comes from the
  // mirror and is separate from GitError.
  std::string MirrorMsg, MirrorLastSync, MirrorLastError;
};

// ScenarioID is the text form of the link's scenario ID.
struct GuestLinkResponse {
  std::string Key, ScenarioID;
};

// Used alone by the user settings route, and nested both in UserResponse and in the settings page,
// so a change here shows in all three answers. UpdatedAt is empty while the settings have a zero
// time.
struct UserSettingsResponse {
  ProviderKeysResponse ProviderKeys;
  std::string PreferredProvider, HomePage, UpdatedAt;
};

// Filled in two stages: userResponse sets what the actor's principal and keys tell, then
// handleGetUser adds the domain check and the settings.
struct UserResponse {
  bool Authenticated = false;
  // Workbench is the part of the email before the @, or the user ID when that part is empty.
  // Domain and RootDomain are set together or not at all.
  std::string UserID, OwnerID, Tier, Workbench, Email, Domain, RootDomain;
  // True only when the check was made and answered no. False also covers a failed check, a missing
  // users service and a caller without a domain.
  bool DomainNotApproved = false;
  // Maps the name of each key's kind to the text of its level.
  std::map<std::string, std::string> KeyLevels;
  // Stays unset for an anonymous caller.
  std::optional<UserSettingsResponse> Settings;
};

// The credential hints of one lab as an object of their own. LabSettingsResponse repeats these
// members at its top level, so the two lists and the copying in labSettingsResponse have to change
// together.
struct LabCredentialsResponse {
  ProviderKeysResponse ProviderKeys;
  std::string PreferredProvider;
  bool GitHubPATSet = false;
  std::string GitHubPATHint;
  bool GitHubPATEnvironment = false;
  bool GCSSASet = false;
  std::string GCSSAHint;
  bool GCSSAEnvironment = false;
};

// One lab on the domain page. It differs from LabSettingsResponse in nesting its credentials under
// one member, while the sync members stay at the top level.
struct DomainLabResponse : SyncStatusFields {
  std::string ID, Name, Domain, RootDomain, RepoURL, Bucket;
  bool AllowPublicAccess = false, AllowDomainAIUse = false, AllowPublicAIUse = false;
  LabCredentialsResponse Credentials;
};

// Tier is carried over as the users service gives it, as text.
struct DomainMemberResponse {
  std::string Email, Tier;
};

// Both lists are written even when empty, so a client can iterate over them without first testing
// for the members.
struct DomainViewResponse {
  std::string Domain;
  std::vector<DomainLabResponse> Labs;
  std::vector<DomainMemberResponse> Members;
};

// The records are embedded as they were marshalled, so their members are set by the users code and
// not by a record here.
struct AdminViewResponse {
  std::vector<RawJSON> Admins;  // the user records in their own JSON form
};

// Up to three views in one answer. Each is present only if the lab supplied it for the actor, and
// an absent one is left out of the JSON.
struct UnifiedSettingsResponse {
  std::optional<AdminViewResponse> Admin;
  std::optional<DomainViewResponse> Domain;
  std::optional<UserSettingsResponse> User;
};

// A time as the lab routes write it; empty for the zero time, so the member is left out.
std::string OptionalTimeText(const models::Time& t);

// The three model providers' hints; a provider without an entry shows as not set.
ProviderKeysResponse providerKeysResponse(const std::map<std::string, users::KeyHint>& hints);
// The same for hints keyed by kind; the map's key type picks the overload.
ProviderKeysResponse providerKeysResponse(const std::map<secrets::CredentialKind, users::KeyHint>& hints);

// The checkout state when the lab reported one (the pair's flag), else all false or empty.
SyncStatusFields syncStatusFields(const std::pair<lab::GitStatus, bool>& status);

// The pair's flag says whether its GitStatus means anything. When it is false, the sync members
// take their defaults.
LabSettingsResponse labSettingsResponse(const lab::Settings& settings, const lab::CredentialHints& hints,
                                        const std::pair<lab::GitStatus, bool>& status);
// The time of the check is written even if it is zero.
KeyVerificationResponse keyVerificationResponse(const lab::KeyVerification& checked);
// The answer of a sync: its git error (none when the step succeeded) and its result.
LabSyncResponse syncResultFields(const std::optional<Error>& git_error, const lab::SyncResult& result);
// Carries the link's key and its scenario's ID as text.
GuestLinkResponse guestLinkResponseFor(const models::GuestLink& link);
// All the known providers appear in the result, whether or not the settings hold a hint for them.
UserSettingsResponse userSettingsResponse(const users::UserSettings& settings);
// Labs and members keep the order they have in the view.
DomainViewResponse domainViewToResponse(const lab::DomainView& view);
// Converts only the views that are set.
UnifiedSettingsResponse unifiedSettingsResponse(const lab::UnifiedSettings& settings);

// Who the actor's principal is, without the parts that need the users service.
UserResponse userResponse(const models::Actor& actor);

}  // namespace ot::scenario

// The records stand in the header, after ot::scenario is closed, because a specialization must be
// declared before anything uses it and from a namespace that encloses the template. Whoever
// includes the structs thus gets their JSON form as well.
template <>
struct ot::jsonrecord::Record<ot::scenario::ProviderKeyResponse> {
  using S = ot::scenario::ProviderKeyResponse;
  static constexpr std::string_view kName = "scenario.providerKeyResponse";
  // Only the hint may be left out. Both flags are always written, so a provider that is not set
  // still shows as an object with two members.
  static constexpr auto kFields = std::tuple{Field("set", &S::Set), Field("hint", &S::Hint, kOmitEmpty),
                                             Field("environment", &S::Environment)};
};

// Lists the inherited sync members beside the lab's own. The type of &S::SyncAttached is a pointer
// to a member of SyncStatusFields, not of S, so Field has to accept members of a base. A new
// struct member stays out of the JSON until it gets a line here.
template <>
struct ot::jsonrecord::Record<ot::scenario::LabSettingsResponse> {
  using S = ot::scenario::LabSettingsResponse;
  static constexpr std::string_view kName = "scenario.LabSettingsResponse";
  static constexpr auto kFields = std::tuple{
      Field("id", &S::ID),
      Field("name", &S::Name),
      Field("domain", &S::Domain, kOmitEmpty),
      Field("root_domain", &S::RootDomain, kOmitEmpty),
      Field("repo_url", &S::RepoURL, kOmitEmpty),
      Field("bucket", &S::Bucket, kOmitEmpty),
      Field("provider_keys", &S::ProviderKeys),
      Field("preferred_provider", &S::PreferredProvider, kOmitEmpty),
      Field("github_pat_set", &S::GitHubPATSet),
      Field("github_pat_hint", &S::GitHubPATHint, kOmitEmpty),
      Field("github_pat_environment", &S::GitHubPATEnvironment),
      Field("gcs_sa_set", &S::GCSSASet),
      Field("gcs_sa_hint", &S::GCSSAHint, kOmitEmpty),
      Field("gcs_sa_environment", &S::GCSSAEnvironment),
      Field("sync_attached", &S::SyncAttached),
      Field("sync_commit", &S::SyncCommit, kOmitEmpty),
      Field("sync_commit_at", &S::SyncCommitAt, kOmitEmpty),
      Field("sync_dirty", &S::SyncDirty),
      Field("allow_public_access", &S::AllowPublicAccess),
      Field("allow_domain_ai_use", &S::AllowDomainAIUse),
      Field("allow_public_ai_use", &S::AllowPublicAIUse)};
};

// checked_at has no kOmitEmpty, which matches keyVerificationResponse writing the time through
// TimeText.
template <>
struct ot::jsonrecord::Record<ot::scenario::KeyVerificationResponse> {
  using S = ot::scenario::KeyVerificationResponse;
  static constexpr std::string_view kName = "scenario.keyVerificationResponse";
  static constexpr auto kFields = std::tuple{Field("outcome", &S::Outcome), Field("hint", &S::Hint, kOmitEmpty),
                                             Field("checked_at", &S::CheckedAt), Field("detail", &S::Detail, kOmitEmpty)};
};

// mirror is always written, since each status of the enum has a text. Its message, last sync and
// last error appear only when there is something to say.
template <>
struct ot::jsonrecord::Record<ot::scenario::LabSyncResponse> {
  using S = ot::scenario::LabSyncResponse;
  static constexpr std::string_view kName = "scenario.labSyncResponse";
  static constexpr auto kFields = std::tuple{Field("sync_attached", &S::SyncAttached),
                                             Field("sync_commit", &S::SyncCommit, kOmitEmpty),
                                             Field("sync_commit_at", &S::SyncCommitAt, kOmitEmpty),
                                             Field("sync_dirty", &S::SyncDirty),
                                             Field("git_error", &S::GitError, kOmitEmpty),
                                             Field("mirror", &S::Mirror),
                                             Field("mirror_msg", &S::MirrorMsg, kOmitEmpty),
                                             Field("mirror_last_sync", &S::MirrorLastSync, kOmitEmpty),
                                             Field("mirror_last_error", &S::MirrorLastError, kOmitEmpty)};
};

// Neither member may be left out, so a reader can count on both.
template <>
struct ot::jsonrecord::Record<ot::scenario::GuestLinkResponse> {
  using S = ot::scenario::GuestLinkResponse;
  static constexpr std::string_view kName = "scenario.guestLinkResponse";
  static constexpr auto kFields = std::tuple{Field("key", &S::Key), Field("scenario_id", &S::ScenarioID)};
};

// provider_keys is always present. The other members vanish when empty, so an absent home_page
// means that none is stored.
template <>
struct ot::jsonrecord::Record<ot::scenario::UserSettingsResponse> {
  using S = ot::scenario::UserSettingsResponse;
  static constexpr std::string_view kName = "scenario.userSettingsResponse";
  static constexpr auto kFields =
      std::tuple{Field("provider_keys", &S::ProviderKeys), Field("preferred_provider", &S::PreferredProvider, kOmitEmpty),
                 Field("home_page", &S::HomePage, kOmitEmpty), Field("updated_at", &S::UpdatedAt, kOmitEmpty)};
};

// The identity members up to workbench are always written, for an anonymous caller too.
// domain_not_approved is the one flag here marked kOmitEmpty: a reader should take its absence as
// false. settings is absent when the optional is unset.
template <>
struct ot::jsonrecord::Record<ot::scenario::UserResponse> {
  using S = ot::scenario::UserResponse;
  static constexpr std::string_view kName = "scenario.UserResponse";
  static constexpr auto kFields = std::tuple{Field("authenticated", &S::Authenticated),
                                             Field("user_id", &S::UserID),
                                             Field("owner_id", &S::OwnerID),
                                             Field("tier", &S::Tier),
                                             Field("workbench", &S::Workbench),
                                             Field("email", &S::Email, kOmitEmpty),
                                             Field("domain", &S::Domain, kOmitEmpty),
                                             Field("root_domain", &S::RootDomain, kOmitEmpty),
                                             Field("domain_not_approved", &S::DomainNotApproved, kOmitEmpty),
                                             Field("key_levels", &S::KeyLevels, kOmitEmpty),
                                             Field("settings", &S::Settings, kOmitEmpty)};
};

// Uses the same member names as the flat form in LabSettingsResponse, so a client can read the
// credentials of either answer alike, one level deeper here.
template <>
struct ot::jsonrecord::Record<ot::scenario::LabCredentialsResponse> {
  using S = ot::scenario::LabCredentialsResponse;
  static constexpr std::string_view kName = "scenario.labCredentialsResponse";
  static constexpr auto kFields = std::tuple{Field("provider_keys", &S::ProviderKeys),
                                             Field("preferred_provider", &S::PreferredProvider, kOmitEmpty),
                                             Field("github_pat_set", &S::GitHubPATSet),
                                             Field("github_pat_hint", &S::GitHubPATHint, kOmitEmpty),
                                             Field("github_pat_environment", &S::GitHubPATEnvironment),
                                             Field("gcs_sa_set", &S::GCSSASet),
                                             Field("gcs_sa_hint", &S::GCSSAHint, kOmitEmpty),
                                             Field("gcs_sa_environment", &S::GCSSAEnvironment)};
};

// The same settings and sync names as LabSettingsResponse, with the credentials gathered under one
// member instead of spread out.
template <>
struct ot::jsonrecord::Record<ot::scenario::DomainLabResponse> {
  using S = ot::scenario::DomainLabResponse;
  static constexpr std::string_view kName = "scenario.domainLabResponse";
  static constexpr auto kFields = std::tuple{Field("id", &S::ID),
                                             Field("name", &S::Name),
                                             Field("domain", &S::Domain, kOmitEmpty),
                                             Field("root_domain", &S::RootDomain, kOmitEmpty),
                                             Field("repo_url", &S::RepoURL, kOmitEmpty),
                                             Field("bucket", &S::Bucket, kOmitEmpty),
                                             Field("allow_public_access", &S::AllowPublicAccess),
                                             Field("allow_domain_ai_use", &S::AllowDomainAIUse),
                                             Field("allow_public_ai_use", &S::AllowPublicAIUse),
                                             Field("credentials", &S::Credentials),
                                             Field("sync_attached", &S::SyncAttached),
                                             Field("sync_commit", &S::SyncCommit, kOmitEmpty),
                                             Field("sync_commit_at", &S::SyncCommitAt, kOmitEmpty),
                                             Field("sync_dirty", &S::SyncDirty)};
};

// Both members are always written, even when a value is empty.
template <>
struct ot::jsonrecord::Record<ot::scenario::DomainMemberResponse> {
  using S = ot::scenario::DomainMemberResponse;
  static constexpr std::string_view kName = "scenario.domainMemberResponse";
  static constexpr auto kFields = std::tuple{Field("email", &S::Email), Field("tier", &S::Tier)};
};

// Nothing is left out here, so a domain without labs still shows an empty labs member.
template <>
struct ot::jsonrecord::Record<ot::scenario::DomainViewResponse> {
  using S = ot::scenario::DomainViewResponse;
  static constexpr std::string_view kName = "scenario.domainViewResponse";
  static constexpr auto kFields =
      std::tuple{Field("domain", &S::Domain), Field("labs", &S::Labs), Field("members", &S::Members)};
};

// The wrapping object leaves room for further members beside the list.
template <>
struct ot::jsonrecord::Record<ot::scenario::AdminViewResponse> {
  using S = ot::scenario::AdminViewResponse;
  static constexpr std::string_view kName = "scenario.adminViewResponse";
  static constexpr auto kFields = std::tuple{Field("admins", &S::Admins)};
};

// kOmitEmpty on all three is what makes a missing view a missing member. With none supplied the
// answer is an empty object.
template <>
struct ot::jsonrecord::Record<ot::scenario::UnifiedSettingsResponse> {
  using S = ot::scenario::UnifiedSettingsResponse;
  static constexpr std::string_view kName = "scenario.unifiedSettingsResponse";
  static constexpr auto kFields = std::tuple{Field("admin", &S::Admin, kOmitEmpty), Field("domain", &S::Domain, kOmitEmpty),
                                             Field("user", &S::User, kOmitEmpty)};
};
