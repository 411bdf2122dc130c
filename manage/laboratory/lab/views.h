// The records the lab service takes and returns: settings and their patch, the settings page,
// credential hints and key checks, the roster, provisioning, and the sync stand-in's result.
// Plain values: a copy is a deep copy.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/models/records.h"
#include "manage/labsync/git.h"
#include "manage/laboratory/lab/collaborators.h"
#include "platform/auth/secrets/secrets.h"
#include "platform/auth/users/users.h"

namespace ot::lab {

// ---- settings ----

// The parts of a lab row its members see.
struct Settings {
  std::string ID{};    // 36-character text
  std::string Name{};  // the slug when the row has no name
  std::string Domain{};
  std::string RootDomain{};
  bool AllowPublicAccess = false;
  bool AllowPublicAIUse = false;
  bool AllowDomainAIUse = false;
  std::string Repo{};
  std::string Bucket{};
  bool operator==(const Settings&) const = default;
};

// An absent member leaves its column as it is.
struct SettingsPatch {
  std::optional<std::string> Name{};
  std::optional<std::string> Repo{};
  std::optional<std::string> Bucket{};
  std::optional<bool> AllowPublicAccess{};
  std::optional<bool> AllowDomainAIUse{};
  std::optional<bool> AllowPublicAIUse{};
};

// The state of a lab folder's git checkout; the empty status when it cannot be inspected.
struct GitStatus {
  bool Attached = false;
  std::string Commit{};
  models::Time CommitTime{};
  std::string RemoteURL{};
  bool Dirty = false;
  bool operator==(const GitStatus&) const = default;
};

// Shown instead of a lab's credentials: whether each is saved, a masked view, and whether the
// environment supplies one. Never the values.
struct CredentialHints {
  std::map<secrets::CredentialKind, users::KeyHint> ProviderKeys{};  // one entry per model provider
  secrets::CredentialKind PreferredProvider{};
  users::KeyHint GitHubPAT{};
  users::KeyHint GCSServiceAccount{};  // Hint: the account's client_email
};

struct DomainLabView {
  lab::Settings Settings{};
  CredentialHints Credentials{};
  GitStatus SyncStatus{};
};
struct AdminView {
  std::vector<users::UserRecord> Admins{};
};
struct DomainView {
  std::string Domain{};  // the caller's root domain
  std::vector<DomainLabView> Labs{};
  std::vector<users::DomainMember> Members{};
};
using UserView = users::UserSettings;

// The settings page: each section present only when it applies to the caller.
struct UnifiedSettings {
  std::optional<AdminView> Admin{};
  std::optional<DomainView> Domain{};
  std::optional<UserView> User{};
};

// ---- provider keys ----

// A lab's own provider keys as members see them: only kinds with a saved or an environment
// value, and the preferred provider when that kind has a key.
struct LabProviderKeys {
  std::map<secrets::CredentialKind, users::KeyHint> Keys{};
  secrets::CredentialKind Preferred{};
};

inline constexpr std::string_view KeyValid = "valid";
inline constexpr std::string_view KeyInvalid = "invalid";
inline constexpr std::string_view KeyUnknown = "unknown";
inline constexpr std::string_view KeyNotSet = "not_set";

struct KeyVerification {
  std::string Outcome{};  // one of the four above
  std::string Hint{};     // the masked key
  models::Time CheckedAt{};
  std::string Detail{};  // the validator's error, with the key taken out
};

// ---- roster ----

// One lab of manifest.yaml; absent keys are empty or false.
struct RosterLab {
  std::string Folder{};
  std::string Domain{};
  std::string RootDomain{};
  bool AllowPublicAccess = false;
  bool AllowPublicAIUse = false;
  bool AllowDomainAIUse = false;
  std::string Repo{};
  std::string Bucket{};
  std::string PATEnv{};
  std::string GCSServiceAccountEnv{};
  std::string AnthropicKeyEnv{};
  std::string OpenAIKeyEnv{};
  std::string GeminiKeyEnv{};
  bool Default = false;
};
struct Roster {
  std::vector<RosterLab> Labs{};
};

// ---- provisioning ----

// What a user asks for when provisioning a lab.
struct CreateSpec {
  std::string Domain{};
  std::string Name{};
  std::string Repo{};
  std::string Bucket{};
  bool AllowPublicAccess = false;
};
struct ProvisionedLab {
  models::Lab Lab{};
  std::vector<models::Workbench> Workbenches{};  // dev, published, then the caller's personal one
  lab::Settings Settings{};
};

// ---- sync ----

// What a sync does when the lab folder and its remote cannot be joined (none for boot syncs).
using GitReset = labsync::Reset;

struct SyncResult {
  GitStatus Git{};
  MirrorStatus Mirror{};
  std::string MirrorMsg{};
  std::chrono::system_clock::time_point MirrorLastSync{};
  std::string MirrorLastErr{};
};

// Published when a lab's provider keys change.
struct ProviderKeysChanged {
  models::LabID Lab{};
};
using Change = std::variant<ProviderKeysChanged>;

}  // namespace ot::lab
