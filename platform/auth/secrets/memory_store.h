// The in-memory side of the secret store: each owner's secrets are loaded from the durable
// store on first use, every change is written through, and keys from the process environment
// are held in memory only.
//
//   OT_ASSIGN_OR_RETURN(auto store, secrets::NewMemoryStore(secrets::LoadOnNeed{keychain}));
//   store->SetEnvironment({"lab", lab_id, secrets::CredentialAnthropic}, env_key);
//   OT_ASSIGN_OR_RETURN(secrets::APIKey key, store->Get(ctx, owner));   // saved over environment
//   OT_ASSIGN_OR_RETURN(auto view, store->ChangeProviderKeys(ctx, "user", uid, change));
//
// A saved key wins over an environment key wherever one key is asked for; listings report both.
// A durable write failure leaves memory unchanged; a durable read failure while loading leaves
// the owner unloaded, so the next call reads again.
//
// Thread safety: every member may be called from any thread. The writers of one owner (Set,
// Delete, ChangeProviderKeys) are serialised by that owner's writing lock, taken before its
// state lock; readers take only the state lock. Different owners never block each other beyond
// the brief lookup of the owner.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "platform/auth/secrets/owner.h"

namespace ot::secrets {

// "the preferred provider must be a model provider with a stored key"
inline constexpr Sentinel ErrInvalidPreference{"the preferred provider must be a model provider with a stored key"};

// One credential as held.
struct Held {
  APIKey Saved;        // from the durable store
  APIKey Environment;  // from the process environment
  // Saved when set, otherwise Environment.
  const APIKey& Key() const { return Saved.Set() ? Saved : Environment; }
  friend bool operator==(const Held&, const Held&) = default;
};

// An owner's provider keys: only providers with a saved or an environment key, and the
// preferred provider (empty, or one of Keys).
struct ProviderKeys {
  std::map<CredentialKind, Held> Keys;
  CredentialKind Preferred;
};

// A requested change: an empty key removes the saved key; an absent preference leaves it, an
// empty one clears it.
struct ProviderKeysChange {
  std::map<CredentialKind, APIKey> Keys;
  std::optional<CredentialKind> Preferred;
};

// No durable storage: reads find nothing, writes are accepted and forgotten.
struct NoBackend {};
// Load each owner's secrets from the store on first use.
struct LoadOnNeed {
  std::shared_ptr<Store> store;
};
// The empty alternative is "no backend", which NewMemoryStore refuses.
using Backend = std::variant<std::monostate, NoBackend, LoadOnNeed>;

class MemoryStore {
 public:
  Result<APIKey> Get(const Context& ctx, const Owner& owner);
  Result<Held> HeldKey(const Context& ctx, const Owner& owner);
  // An empty key deletes the saved key. The key is stored exactly as given.
  Status Set(const Context& ctx, const Owner& owner, const APIKey& key);
  Status Delete(const Context& ctx, const Owner& owner);
  // Records a key taken from the environment, in memory only.
  Status SetEnvironment(const Owner& owner, const APIKey& key);
  Result<ProviderKeys> GetProviderKeys(const Context& ctx, std::string_view kind, std::string_view id);
  // Applies the change (keys trimmed) and writes it through; the view after the change.
  Result<ProviderKeys> ChangeProviderKeys(const Context& ctx, std::string_view kind, std::string_view id,
                                          const ProviderKeysChange& change);

 private:
  friend Result<std::shared_ptr<MemoryStore>> NewMemoryStore(Backend backend);
  struct HeldSecrets {
    std::mutex writing;  // serialises the owner's writers; taken before mu
    std::mutex mu;       // guards the rest
    bool loaded = false;
    std::map<CredentialKind, APIKey> saved;
    std::map<CredentialKind, APIKey> environment;
  };
  explicit MemoryStore(std::shared_ptr<Store> durable) : durable_(std::move(durable)) {}
  HeldSecrets& Find(const Owner& owner);
  // Under the owner's mu.
  Status Load(const Context& ctx, const Owner& owner, HeldSecrets& held);
  Status Write(const Context& ctx, const Owner& owner, const APIKey& key);
  static ProviderKeys ProviderKeysOf(const HeldSecrets& held);

  std::shared_ptr<Store> durable_;
  std::mutex mu_;  // guards owners_ only
  std::map<std::pair<std::string, std::string>, std::unique_ptr<HeldSecrets>> owners_;
};

// "secrets: LoadOnNeed has no Store" for a LoadOnNeed without a store; "secrets: no backend"
// for the empty backend.
Result<std::shared_ptr<MemoryStore>> NewMemoryStore(Backend backend);

}  // namespace ot::secrets
