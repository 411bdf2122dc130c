// The desktop's local laboratory: one lab "local" in the user's data folder, run for one
// operator.
//
//   OT_ASSIGN_OR_RETURN(localstore::Opened opened,
//                       localstore::OpenLab(ctx, set, data_dir, examples, dataset, secrets::LoadOnNeed{keychain}));
//   OT_ASSIGN_OR_RETURN(auth::Principal op, localstore::Operator(ctx, *opened.Registry));
//   if (opened.Reinstall) background.Go([&] { return opened.Reinstall(ctx); });
//   ...
//   opened.Registry->Close();                                      // at shutdown
//
// OpenLab rewrites the roster (manifest.yaml) so that it names exactly the lab "local", reads
// or makes the operator token (admin-token), installs the shipped examples into the lab's
// published workbench the first time, builds the secret store and the registry with one live
// experiment at a time, and starts the registry. The token is handed to the registry's start
// directly and never put into the process environment, so no child program inherits it and no
// setenv runs while other threads read the environment.
//
// Files of the data folder owned here: manifest.yaml (0644, replaced at every start),
// admin-token (0600, 64 lowercase hex digits, written atomically), examples-fingerprint (0644,
// written only after a whole install). Everything read back from the data folder is outside
// input and goes through base/files (regular files only, size capped).
//
// Thread safety: OpenLab runs once during start-up. Operator, ReadProviderKeys,
// ChangeProviderKeys and Observe may be called from any number of tasks at once; the Reinstall
// runs in one background task beside them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "core/ostrel/ostrel.h"
#include "data/pg/stores/set.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/principal.h"
#include "platform/auth/secrets/memory_store.h"

namespace ot::localstore {

// The lab's slug and folder under the data folder.
inline constexpr std::string_view kLabSlug = "local";
inline constexpr std::string_view kTokenFile = "admin-token";
inline constexpr std::string_view kFingerprintFile = "examples-fingerprint";
// The largest token or fingerprint file read back.
inline constexpr uint64_t kMaxSmallFileBytes = 4096;

// The example scenarios shipped with the application.
struct Examples {
  std::string Fingerprint{};                                        // empty: none shipped
  std::function<Status(const std::string& destination)> Install{};  // absent: none shipped
};

// The background reinstall of changed examples.
using Reinstall = std::function<Status(const Context&)>;

struct Opened {
  std::shared_ptr<registry::Registry> Registry{};
  localstore::Reinstall Reinstall{};  // set only when the installed examples are stale
};

// Opens every scenario of the lab's published workbench as the operator, so the open of each
// readies its default experiment in the background. Failures are logged and skip the scenario.
void OpenPublished(const Context& ctx, registry::Registry& reg);

// Boots the local lab in `root` (the labs root). Once the registry has started, the published
// scenarios are opened (see OpenPublished), or after the Reinstall when the installed examples
// are stale; their experiments are readied in the registry's background. Errors: the roster's write failures unchanged,
// "reading the operator token: %w", "the operator token file %s is empty", "reading the local
// lab: %w", "installing the bundled examples: %w", "reading the installed examples'
// fingerprint: %w", "starting the laboratory: %w". The registry belongs to the caller.
Result<Opened> OpenLab(const Context& ctx, stores::Set set, const std::string& root, Examples examples,
                       ostrel::DatasetBackend dataset, secrets::Backend secret_backend);

// The principal of the token in the registry's admin-token, as the registry authenticates it:
// the administrator while the file is unchanged, the anonymous principal when it is empty.
Result<auth::Principal> Operator(const Context& ctx, registry::Registry& reg);

// The lab's provider keys as the interface shows them.
struct ProviderKey {
  std::string Hint{};        // the saved key masked; empty when none is saved
  bool Environment = false;  // the environment supplies a key
  bool operator==(const ProviderKey&) const = default;
};
struct ProviderKeys {
  std::map<std::string, ProviderKey> Keys{};  // always "anthropic", "openai" and "gemini"
  std::string Preferred{};
  bool Sandbox = false;  // set by the application
  bool operator==(const ProviderKeys&) const = default;
};
// {"keys":{"anthropic":{"hint":"…1234","environment":false},...},"preferred":"...","sandbox":true}
// with hint, preferred and sandbox left out when empty.
std::string ToJSON(const ProviderKeys& keys);

Result<ProviderKeys> ReadProviderKeys(const Context& ctx, registry::Registry& reg);
Status ChangeProviderKeys(const Context& ctx, registry::Registry& reg, const secrets::ProviderKeysChange& change);

// An experiment's run status.
struct State {
  std::string Status{};  // "completed", "running" or "failed"
  std::string Error{};
  int64_t Turn = 0;
  std::map<std::string, int64_t> Counts{};
  bool operator==(const State&) const = default;
};
// {"state":"completed","turn":3,"counts":{"Walker":10}} with error and counts left out when empty.
std::string ToJSON(const State& state);

State Observe(labexperiment::LabExperiment& experiment);

}  // namespace ot::localstore
