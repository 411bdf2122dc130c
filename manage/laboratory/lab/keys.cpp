#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"
#include "platform/auth/secrets/owner.h"

namespace ot::lab {

namespace {

// One place to look for keys: an owner and the level its keys are used at.
struct KeyCollection {
  models::KeyLevel level;
  std::string_view kind;  // secrets::OwnerLab or secrets::OwnerUser
  std::string id;
};

users::KeyHint HintOf(const secrets::Held& held) {
  return {.Set = held.Saved.Set(), .Hint = users::HintFor(held.Saved), .Environment = held.Environment.Set()};
}

// The client_email of a service-account document; empty when it is not a JSON object or has none.
std::string ClientEmail(std::string_view document) {
  nlohmann::json parsed = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return {};
  auto it = parsed.find("client_email");
  if (it == parsed.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

long Dots(const std::string& domain) { return std::count(domain.begin(), domain.end(), '.'); }

}  // namespace

models::ActorKeys Service::ProviderKeysFor(const models::Actor& a) const {
  auth::Principal principal = a.Principal();
  // Key resolution outlives no request but must not be cut short by one either.
  const Context own = Context::Background();
  auto listed = deps_.Labs->List(own);
  if (!listed) {
    logger().Warn("provider key: listing accessible labs", {{"uid", principal.UserID()}, {"error", listed.error()}});
    return {};
  }
  std::vector<models::Lab> labs = std::move(*listed);
  std::stable_sort(labs.begin(), labs.end(),
                   [](const models::Lab& x, const models::Lab& y) { return Dots(x.Domain) > Dots(y.Domain); });

  std::vector<KeyCollection> collections;
  std::string root = principal.Anonymous() ? std::string() : principal.RootDomain();
  if (!root.empty()) {
    for (const models::Lab& lab : labs) {
      if (!SameRootDomain(principal, lab)) continue;
      collections.push_back({lab.Domain == lab.RootDomain ? models::KeyLevelDomain : models::KeyLevelSubdomain,
                             secrets::OwnerLab, lab.ID.String()});
    }
  }
  if (std::optional<models::Lab> acting = a.Objects().Lab) {
    for (const models::Lab& lab : labs) {
      if (lab.ID == acting->ID && lab.AllowDomainAIUse) {
        collections.push_back({models::KeyLevelScenarioLab, secrets::OwnerLab, lab.ID.String()});
      }
    }
  }
  if (!principal.Anonymous()) collections.push_back({models::KeyLevelUser, secrets::OwnerUser, principal.UserID()});
  for (const models::Lab& lab : labs) {
    if (lab.AllowPublicAccess && lab.AllowPublicAIUse) {
      collections.push_back({models::KeyLevelLab, secrets::OwnerLab, lab.ID.String()});
    }
  }

  for (const KeyCollection& collection : collections) {
    auto keys = deps_.Secrets->GetProviderKeys(own, collection.kind, collection.id);
    if (!keys) {
      logger().Warn("provider key: reading keys; skipping the collection",
                    {{"owner", collection.id}, {"level", collection.level.String()}, {"error", keys.error()}});
      continue;
    }
    std::map<secrets::CredentialKind, models::ActorKey> vendors;
    for (const auto& [kind, held] : keys->Keys) {
      if (held.Key().Set()) vendors[kind] = {.Key = held.Key(), .Level = collection.level};
    }
    if (vendors.empty()) continue;  // a preferred provider alone is no key
    // Keys are never mixed across collections: the first that holds any wins whole.
    return {.Vendors = std::move(vendors), .Preferred = keys->Preferred};
  }
  return {};
}

Result<LabProviderKeys> Service::providerKeysView(const Context& ctx, const models::Lab& record) const {
  OT_ASSIGN_OR_RETURN(secrets::ProviderKeys keys,
                      deps_.Secrets->GetProviderKeys(ctx, secrets::OwnerLab, record.ID.String()));
  LabProviderKeys view{.Preferred = keys.Preferred};
  for (const auto& [kind, held] : keys.Keys) view.Keys[kind] = HintOf(held);
  return view;
}

Result<LabProviderKeys> Service::ProviderKeys(const models::Lab& record, const models::Actor& a) const {
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  return providerKeysView(Context::Background(), record);
}

Result<LabProviderKeys> Service::ChangeProviderKeys(const models::Lab& record, const models::Actor& a,
                                                    const secrets::ProviderKeysChange& change) const {
  OT_RETURN_IF_ERROR(RequireSignedIn(a));
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  const Context ctx = Context::Background();
  OT_ASSIGN_OR_RETURN(secrets::ProviderKeys keys,
                      deps_.Secrets->ChangeProviderKeys(ctx, secrets::OwnerLab, record.ID.String(), change));
  if (deps_.Changed) {
    try {
      deps_.Changed(ProviderKeysChanged{.Lab = record.ID});
    } catch (const std::exception& e) {
      logger().Warn("provider key: publishing the change", {{"lab", record.ID.String()}, {"error", e.what()}});
    }
  }
  LabProviderKeys view{.Preferred = keys.Preferred};
  for (const auto& [kind, held] : keys.Keys) view.Keys[kind] = HintOf(held);
  return view;
}

Result<lab::CredentialHints> Service::CredentialHints(const models::Lab& record, const models::Actor& a) const {
  OT_ASSIGN_OR_RETURN(LabProviderKeys keys, ProviderKeys(record, a));
  const Context ctx = Context::Background();
  lab::CredentialHints hints{.PreferredProvider = keys.Preferred};
  for (const secrets::CredentialKind& kind : secrets::ModelProviderCredentials) {
    auto it = keys.Keys.find(kind);
    hints.ProviderKeys[kind] = it == keys.Keys.end() ? users::KeyHint{} : it->second;
  }
  std::string id = record.ID.String();
  OT_ASSIGN_OR_RETURN(secrets::Held pat, deps_.Secrets->HeldKey(ctx, secrets::LabGitHubPAT(id)));
  hints.GitHubPAT = HintOf(pat);
  OT_ASSIGN_OR_RETURN(secrets::Held account, deps_.Secrets->HeldKey(ctx, secrets::LabGCSServiceAccount(id)));
  hints.GCSServiceAccount = {.Set = account.Saved.Set(),
                             .Hint = ClientEmail(account.Saved.Reveal()),
                             .Environment = account.Environment.Set()};
  return hints;
}

Result<users::KeyHint> Service::setCredential(const models::Lab& record, const models::Actor& a,
                                              const secrets::CredentialKind& kind, std::string_view value) const {
  OT_RETURN_IF_ERROR(RequireSignedIn(a));
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  const Context ctx = Context::Background();
  secrets::Owner owner = secrets::LabCredential(record.ID.String(), kind);
  // An empty value deletes the saved credential; an environment value stays.
  OT_RETURN_IF_ERROR(deps_.Secrets->Set(ctx, owner, secrets::APIKey(Trimmed(value))));
  OT_ASSIGN_OR_RETURN(secrets::Held held, deps_.Secrets->HeldKey(ctx, owner));
  users::KeyHint hint = HintOf(held);
  if (kind == secrets::CredentialGCSServiceAccount) hint.Hint = ClientEmail(held.Saved.Reveal());
  return hint;
}

Result<users::KeyHint> Service::SetGitHubPAT(const models::Lab& record, const models::Actor& a,
                                             std::string_view value) const {
  return setCredential(record, a, secrets::CredentialGitHubPAT, value);
}

Result<users::KeyHint> Service::SetGCSServiceAccount(const models::Lab& record, const models::Actor& a,
                                                     std::string_view value) const {
  return setCredential(record, a, secrets::CredentialGCSServiceAccount, value);
}

Result<secrets::APIKey> Service::GitHubPAT(const Context& ctx, const models::Lab& record) const {
  return deps_.Secrets->Get(ctx, secrets::LabGitHubPAT(record.ID.String()));
}

Result<secrets::APIKey> Service::GCSServiceAccount(const Context& ctx, const models::Lab& record) const {
  return deps_.Secrets->Get(ctx, secrets::LabGCSServiceAccount(record.ID.String()));
}

Result<KeyVerification> Service::VerifyProviderKey(const Context& ctx, const models::Lab& record,
                                                   const models::Actor& a, const secrets::CredentialKind& kind,
                                                   const ModelTable& table) const {
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  OT_ASSIGN_OR_RETURN(secrets::ProviderKeys keys,
                      deps_.Secrets->GetProviderKeys(Context::Background(), secrets::OwnerLab, record.ID.String()));
  OT_ASSIGN_OR_RETURN(Vendor vendor, ParseVendor(kind.String()));
  secrets::APIKey key;
  if (auto it = keys.Keys.find(kind); it != keys.Keys.end()) key = it->second.Key();
  using namespace std::chrono;
  KeyVerification verification{.Hint = users::HintFor(key),
                               .CheckedAt = time_point_cast<nanoseconds>(system_clock::now())};
  if (!key.Set()) {
    verification.Outcome = std::string(KeyNotSet);
    return verification;
  }
  std::string model;
  if (auto v = table.find(vendor.Name); v != table.end()) {
    if (auto m = v->second.find("fast"); m != v->second.end()) model = m->second;
  }
  Status checked = deps_.KeyValidator->Validate(ctx, vendor, key.Reveal(), model);
  if (checked.ok()) {
    verification.Outcome = std::string(KeyValid);
  } else {
    verification.Outcome = std::string(Is(checked.error(), ErrInvalidKey) ? KeyInvalid : KeyUnknown);
    verification.Detail = secrets::WithoutKey(checked.error().message(), key.Reveal());
  }
  return verification;
}

}  // namespace ot::lab
