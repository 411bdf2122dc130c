#include "platform/auth/secrets/memory_store.h"

#include "base/printfmt/printfmt.h"

namespace ot::secrets {
namespace {

// Reads find nothing and writes are forgotten.
class NothingStore final : public Store {
 public:
  Status Delete(const Context&, const Owner&) override { return {}; }
  Result<APIKey> Get(const Context&, const Owner&) override { return APIKey(); }
  Status Set(const Context&, const Owner&, const APIKey&) override { return {}; }
};

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

bool IsModelProvider(const CredentialKind& kind) {
  for (const CredentialKind& provider : ModelProviderCredentials) {
    if (kind == provider) return true;
  }
  return false;
}

// The kinds an owner of the kind may hold, in reading order.
std::vector<CredentialKind> CredentialsOf(std::string_view owner_kind) {
  std::vector<CredentialKind> kinds(ModelProviderCredentials.begin(), ModelProviderCredentials.end());
  kinds.push_back(CredentialPreferredProvider);
  if (owner_kind == OwnerLab) {
    kinds.push_back(CredentialGitHubPAT);
    kinds.push_back(CredentialGCSServiceAccount);
  }
  return kinds;
}

Owner PreferenceOwner(std::string_view kind, std::string_view id) {
  return Owner{std::string(kind), std::string(id), CredentialPreferredProvider};
}

}  // namespace

Result<std::shared_ptr<MemoryStore>> NewMemoryStore(Backend backend) {
  if (std::holds_alternative<NoBackend>(backend)) {
    return std::shared_ptr<MemoryStore>(new MemoryStore(std::make_shared<NothingStore>()));
  }
  if (const LoadOnNeed* load = std::get_if<LoadOnNeed>(&backend)) {
    if (!load->store) return Fail("secrets: LoadOnNeed has no Store");
    return std::shared_ptr<MemoryStore>(new MemoryStore(load->store));
  }
  return Fail("secrets: no backend");
}

MemoryStore::HeldSecrets& MemoryStore::Find(const Owner& owner) {
  std::lock_guard lock(mu_);
  std::unique_ptr<HeldSecrets>& held = owners_[{owner.Kind, owner.ID}];
  if (!held) held = std::make_unique<HeldSecrets>();
  return *held;
}

Status MemoryStore::Load(const Context& ctx, const Owner& owner, HeldSecrets& held) {
  if (held.loaded) return {};
  std::map<CredentialKind, APIKey> saved;
  for (const CredentialKind& kind : CredentialsOf(owner.Kind)) {
    OT_ASSIGN_OR_RETURN(APIKey key, durable_->Get(ctx, Owner{owner.Kind, owner.ID, kind}));
    if (key.Set()) saved.emplace(kind, std::move(key));
  }
  held.saved = std::move(saved);
  held.loaded = true;
  return {};
}

Status MemoryStore::Write(const Context& ctx, const Owner& owner, const APIKey& key) {
  if (key.Set()) return durable_->Set(ctx, owner, key);
  return durable_->Delete(ctx, owner);
}

Result<APIKey> MemoryStore::Get(const Context& ctx, const Owner& owner) {
  OT_ASSIGN_OR_RETURN(Held held, HeldKey(ctx, owner));
  return held.Key();
}

Result<Held> MemoryStore::HeldKey(const Context& ctx, const Owner& owner) {
  OT_RETURN_IF_ERROR(owner.Validate());
  HeldSecrets& held = Find(owner);
  std::lock_guard lock(held.mu);
  OT_RETURN_IF_ERROR(Load(ctx, owner, held));
  Held out;
  if (auto it = held.saved.find(owner.Credential); it != held.saved.end()) out.Saved = it->second;
  if (auto it = held.environment.find(owner.Credential); it != held.environment.end()) out.Environment = it->second;
  return out;
}

Status MemoryStore::Set(const Context& ctx, const Owner& owner, const APIKey& key) {
  OT_RETURN_IF_ERROR(owner.Validate());
  HeldSecrets& held = Find(owner);
  std::lock_guard writing(held.writing);
  {
    // Loaded first, so that a later first load cannot overwrite what is written now.
    std::lock_guard lock(held.mu);
    OT_RETURN_IF_ERROR(Load(ctx, owner, held));
  }
  OT_RETURN_IF_ERROR(Write(ctx, owner, key));
  std::lock_guard lock(held.mu);
  if (key.Set()) {
    held.saved[owner.Credential] = key;
  } else {
    held.saved.erase(owner.Credential);
  }
  return {};
}

Status MemoryStore::Delete(const Context& ctx, const Owner& owner) { return Set(ctx, owner, APIKey()); }

Status MemoryStore::SetEnvironment(const Owner& owner, const APIKey& key) {
  OT_RETURN_IF_ERROR(owner.Validate());
  HeldSecrets& held = Find(owner);
  std::lock_guard lock(held.mu);
  held.environment[owner.Credential] = key;
  return {};
}

ProviderKeys MemoryStore::ProviderKeysOf(const HeldSecrets& held) {
  ProviderKeys view;
  for (const CredentialKind& kind : ModelProviderCredentials) {
    Held h;
    if (auto it = held.saved.find(kind); it != held.saved.end()) h.Saved = it->second;
    if (auto it = held.environment.find(kind); it != held.environment.end()) h.Environment = it->second;
    if (h.Saved.Set() || h.Environment.Set()) view.Keys.emplace(kind, std::move(h));
  }
  if (auto it = held.saved.find(CredentialPreferredProvider); it != held.saved.end()) {
    CredentialKind preferred{std::string(TrimSpace(it->second.Reveal()))};
    if (view.Keys.contains(preferred)) view.Preferred = std::move(preferred);
  }
  return view;
}

Result<ProviderKeys> MemoryStore::GetProviderKeys(const Context& ctx, std::string_view kind, std::string_view id) {
  const Owner owner = PreferenceOwner(kind, id);
  OT_RETURN_IF_ERROR(owner.Validate());
  HeldSecrets& held = Find(owner);
  std::lock_guard lock(held.mu);
  OT_RETURN_IF_ERROR(Load(ctx, owner, held));
  return ProviderKeysOf(held);
}

Result<ProviderKeys> MemoryStore::ChangeProviderKeys(const Context& ctx, std::string_view kind, std::string_view id,
                                                     const ProviderKeysChange& change) {
  const Owner preference_owner = PreferenceOwner(kind, id);
  OT_RETURN_IF_ERROR(preference_owner.Validate());
  HeldSecrets& held = Find(preference_owner);
  std::lock_guard writing(held.writing);
  ProviderKeys current;
  std::string stored_preference;
  {
    std::lock_guard lock(held.mu);
    OT_RETURN_IF_ERROR(Load(ctx, preference_owner, held));
    current = ProviderKeysOf(held);
    if (auto it = held.saved.find(CredentialPreferredProvider); it != held.saved.end()) {
      stored_preference = it->second.Reveal();
    }
  }

  // The change applied to the current view; nothing is written when it fails.
  ProviderKeys next;
  next.Keys = current.Keys;
  std::map<CredentialKind, APIKey> writes;
  for (const auto& [provider, key] : change.Keys) {
    if (!IsModelProvider(provider))
      return Fail(printfmt::Errorf("secrets: %q is not a model provider", provider.String()));
    APIKey trimmed(std::string(TrimSpace(key.Reveal())));
    writes[provider] = trimmed;
    Held h;
    if (auto it = current.Keys.find(provider); it != current.Keys.end()) h.Environment = it->second.Environment;
    h.Saved = std::move(trimmed);
    if (h.Saved.Set() || h.Environment.Set()) {
      next.Keys[provider] = std::move(h);
    } else {
      next.Keys.erase(provider);
    }
  }
  CredentialKind preferred = current.Preferred;
  if (change.Preferred) {
    preferred = CredentialKind(std::string(TrimSpace(change.Preferred->String())));
    if (!preferred.empty() && !next.Keys.contains(preferred)) return Fail(Error::From(ErrInvalidPreference));
  }
  if (!next.Keys.contains(preferred)) preferred = CredentialKind();
  next.Preferred = preferred;

  for (const CredentialKind& provider : ModelProviderCredentials) {
    auto it = writes.find(provider);
    if (it == writes.end()) continue;
    const Owner owner{preference_owner.Kind, preference_owner.ID, provider};
    OT_RETURN_IF_ERROR(Write(ctx, owner, it->second));
    std::lock_guard lock(held.mu);
    if (it->second.Set()) {
      held.saved[provider] = it->second;
    } else {
      held.saved.erase(provider);
    }
  }
  if (next.Preferred.String() != stored_preference) {
    const APIKey value(next.Preferred.String());
    OT_RETURN_IF_ERROR(Write(ctx, preference_owner, value));
    std::lock_guard lock(held.mu);
    if (value.Set()) {
      held.saved[CredentialPreferredProvider] = value;
    } else {
      held.saved.erase(CredentialPreferredProvider);
    }
  }
  return next;
}

}  // namespace ot::secrets
