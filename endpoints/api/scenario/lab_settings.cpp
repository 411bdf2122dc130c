// Creating a lab, reading and changing its settings and credentials, and checking one of its
// provider keys.
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "base/printfmt/printfmt.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/scenario/handlers.h"
#include "endpoints/api/scenario/repo_url.h"
#include "endpoints/api/scenario/route_body.h"
#include "endpoints/api/scenario/settings_responses.h"
#include "manage/laboratory/lab/lab.h"
#include "platform/auth/secrets/memory_store.h"

namespace ot::scenario {

namespace {

// Provisioning and sync talk to the store, git and the bucket: bounded per request.
constexpr std::chrono::seconds kLabRouteDeadline{55};

// Plain members have no absent state, so the create handler cannot tell a field that was left out
// from one that is empty or false. The patch body below uses optionals because that difference
// matters there.
struct CreateLabBody {
  std::string Domain, Name, RepoURL, Bucket;
  bool AllowPublicAccess = false;
};

// An empty optional means the patch does not mention that setting, and the handler leaves it
// alone. A present but empty string still counts as a value: it is validated, passed on or stored
// like any other text.
struct LabSettingsPatchBody {
  std::optional<std::string> Name, RepoURL, Bucket;
  std::optional<bool> AllowPublicAccess;
  std::optional<std::string> AnthropicAPIKey, OpenAIAPIKey, GeminiAPIKey;
  std::optional<std::string> GCSServiceAccount, GitHubPAT, PreferredProvider;
  std::optional<bool> AllowDomainAIUse, AllowPublicAIUse;
};

}  // namespace

}  // namespace ot::scenario

// A specialization must be declared in a namespace that encloses the primary template, and before
// the first use that would instantiate it. That is why ot::scenario is closed here and reopened
// below, ahead of the handlers that decode these bodies.
template <>
struct ot::jsonrecord::Record<ot::scenario::CreateLabBody> {
  using S = ot::scenario::CreateLabBody;
  static constexpr std::string_view kName = "scenario.createLabBody";
  static constexpr auto kFields =
      std::tuple{Field("domain", &S::Domain), Field("name", &S::Name), Field("repo_url", &S::RepoURL),
                 Field("bucket", &S::Bucket), Field("allow_public_access", &S::AllowPublicAccess)};
};

template <>
struct ot::jsonrecord::Record<ot::scenario::LabSettingsPatchBody> {
  using S = ot::scenario::LabSettingsPatchBody;
  static constexpr std::string_view kName = "scenario.labSettingsPatchBody";
  // A new patch setting needs a member in the struct, a row here to give it its JSON name, and a
  // line in handleUpdateLabSettings to apply it.
  static constexpr auto kFields = std::tuple{Field("name", &S::Name),
                                             Field("repo_url", &S::RepoURL),
                                             Field("bucket", &S::Bucket),
                                             Field("allow_public_access", &S::AllowPublicAccess),
                                             Field("anthropic_api_key", &S::AnthropicAPIKey),
                                             Field("openai_api_key", &S::OpenAIAPIKey),
                                             Field("gemini_api_key", &S::GeminiAPIKey),
                                             Field("gcs_service_account", &S::GCSServiceAccount),
                                             Field("github_pat", &S::GitHubPAT),
                                             Field("preferred_provider", &S::PreferredProvider),
                                             Field("allow_domain_ai_use", &S::AllowDomainAIUse),
                                             Field("allow_public_ai_use", &S::AllowPublicAIUse)};
};

namespace ot::scenario {

namespace {

// The first present key over the limit, answered 422; false when it answered.
bool KeysPlausible(http::ResponseWriter& w, const LabSettingsPatchBody& body) {
  // Each JSON name is paired with a pointer to its optional, so no key text is copied and an
  // absent key can still be told from an empty one.
  return keysPlausible(w, {{"anthropic_api_key", &body.AnthropicAPIKey},
                           {"openai_api_key", &body.OpenAIAPIKey},
                           {"gemini_api_key", &body.GeminiAPIKey},
                           {"github_pat", &body.GitHubPAT}});
}

// 422 with the text of a repository or bucket that cannot be stored; false when it answered.
bool ContentPlausible(http::ResponseWriter& w, const std::optional<std::string>& repo,
                      const std::optional<std::string>& bucket) {
  // The repository goes first, so when both values are bad only its message is sent.
  // handleCreateLab passes plain strings, which turn into filled optionals: on create both values
  // are validated even when empty, while a patch skips the ones it leaves out.
  if (repo) {
    if (Status s = validateRepoURL(*repo); !s.ok()) {
      apicore::WriteError(w, 422, s.error().message());
      return false;
    }
  }
  if (bucket) {
    if (Status s = validateBucket(*bucket); !s.ok()) {
      apicore::WriteError(w, 422, s.error().message());
      return false;
    }
  }
  return true;
}

}  // namespace

// Create, read and update all end here. The caller supplies the settings, but the hints are read
// at this moment, so after an update they are fetched once the new credentials have been stored.
// If they cannot be read, a lab error replaces the given status; nothing the caller has already
// done is undone.
void Handlers::writeLabSettings(http::ResponseWriter& w, int status, const lab::Lab& live, const models::Actor& actor,
                                const lab::Settings& settings) const {
  Result<lab::CredentialHints> hints = live.CredentialHints(actor);
  if (!hints.ok()) {
    apicore::WriteLabError(w, hints.error());
    return;
  }
  apicore::WriteJSON(w, status, labSettingsResponse(settings, *hints, live.GitStatusFor(actor)));
}

void Handlers::handleCreateLab(http::ResponseWriter& w, const http::Request& r) const {
  CreateLabBody body;
  // A false result ends the handler without another write, because the helper has already
  // answered. The same holds for each check of this shape.
  if (!decodeRouteBody(w, r, "invalid create-lab body: ", body)) return;
  if (!ContentPlausible(w, body.RepoURL, body.Bucket)) return;
  // One deadline covers both making the actor and provisioning. From here on every path must call
  // cancel, and does so before it writes the response.
  auto [ctx, cancel] = Context::WithTimeout(r.Ctx, kLabRouteDeadline);
  // There is no lab to name yet, so the actor is built from the caller alone.
  Result<models::Actor> actor = lab().CreateActor(ctx, apicore::callerFromContext(r.Ctx).caller, access::CallerOnly{});
  if (!actor.ok()) {
    cancel(std::nullopt);
    apicore::WriteLabError(w, actor.error());
    return;
  }
  auto made = lab().ProvisionLab(ctx, *actor,
                                 lab::CreateSpec{.Domain = body.Domain,
                                                 .Name = body.Name,
                                                 .Repo = body.RepoURL,
                                                 .Bucket = body.Bucket,
                                                 .AllowPublicAccess = body.AllowPublicAccess});
  // Called before the result is looked at, so success and failure share it; writing the response
  // needs only the lab, the actor and the settings, not ctx.
  cancel(std::nullopt);
  if (!made.ok()) {
    apicore::WriteLabError(w, made.error());
    return;
  }
  writeLabSettings(w, 201, made->first, *actor, made->second);
}

void Handlers::handleGetLabSettings(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<LabRequest> got = labObjects(w, r);
  if (!got) return;
  // The settings are read for this actor first; if that fails, the credential hints are never
  // looked up.
  Result<lab::Settings> settings = got->Lab->Settings(got->Actor);
  if (!settings.ok()) {
    apicore::WriteLabError(w, settings.error());
    return;
  }
  writeLabSettings(w, 200, *got->Lab, got->Actor, *settings);
}

void Handlers::handleUpdateLabSettings(http::ResponseWriter& w, const http::Request& r) const {
  LabSettingsPatchBody body;
  if (!decodeRouteBody(w, r, "invalid lab settings body: ", body)) return;
  if (!ContentPlausible(w, body.RepoURL, body.Bucket)) return;
  if (!KeysPlausible(w, body)) return;
  // The lab is resolved only after the body has passed its checks, so an implausible patch gets
  // its 422 whichever lab the path names.
  std::optional<LabRequest> got = labObjects(w, r);
  if (!got) return;
  lab::Lab& live = *got->Lab;
  const models::Actor& actor = got->Actor;

  // The lab's token is sent to its remote's host: a remote moved to another host loses the
  // token stored for the old one unless the same patch gives a new one.
  const std::string old_host = RepoHost(live.Record().Repo);
  // The old host has to be read before this call, which may change the repository. Settings go
  // first, then provider keys, service account and token. Each failure answers at once and skips
  // the later steps, but this handler does not roll back the earlier ones.
  Result<lab::Settings> settings = live.UpdateSettings(r.Ctx, actor,
                                                       lab::SettingsPatch{.Name = body.Name,
                                                                          .Repo = body.RepoURL,
                                                                          .Bucket = body.Bucket,
                                                                          .AllowPublicAccess = body.AllowPublicAccess,
                                                                          .AllowDomainAIUse = body.AllowDomainAIUse,
                                                                          .AllowPublicAIUse = body.AllowPublicAIUse});
  if (!settings.ok()) {
    apicore::WriteLabError(w, settings.error());
    return;
  }
  std::optional<std::string> token = body.GitHubPAT;
  // An absent token means no change, and an empty one replaces what is stored. With the old remote
  // on host A, a patch that moves it to host B without github_pat yields an empty token; a move
  // within host A leaves it absent. A token in the patch is used as given, and nothing is cleared
  // when the old host is empty.
  if (!token && body.RepoURL && !old_host.empty() && RepoHost(*body.RepoURL) != old_host) token = std::string();

  secrets::ProviderKeysChange change;
  const std::pair<secrets::CredentialKind, const std::optional<std::string>*> keys[] = {
      {secrets::CredentialAnthropic, &body.AnthropicAPIKey},
      {secrets::CredentialOpenAI, &body.OpenAIAPIKey},
      {secrets::CredentialGemini, &body.GeminiAPIKey}};
  for (const auto& [kind, value] : keys) {
    // The pointer leads to an optional: one star tests whether the patch has the key, two reach
    // its text. An empty key that is present is therefore still part of the change.
    if (*value) change.Keys[kind] = secrets::APIKey(**value);
  }
  if (body.PreferredProvider) change.Preferred = secrets::CredentialKind(*body.PreferredProvider);
  // Keys and preference go in a single call, so one patch can set a key and prefer its provider. A
  // patch with neither, such as a new name only, makes no call.
  if (!change.Keys.empty() || change.Preferred) {
    if (auto changed = live.ChangeProviderKeys(actor, change); !changed.ok()) {
      writePreferenceError(w, changed.error(), apicore::WriteLabError);
      return;
    }
  }
  if (body.GCSServiceAccount) {
    if (auto set = live.SetGCSServiceAccount(actor, *body.GCSServiceAccount); !set.ok()) {
      apicore::WriteLabError(w, set.error());
      return;
    }
  }
  if (token) {
    if (auto set = live.SetGitHubPAT(actor, *token); !set.ok()) {
      apicore::WriteLabError(w, set.error());
      return;
    }
  }
  // These settings are the ones UpdateSettings returned, before the credential steps ran; the
  // credential part of the answer is read afresh.
  writeLabSettings(w, 200, live, actor, *settings);
}

void Handlers::handleVerifyLabProviderKey(http::ResponseWriter& w, const http::Request& r) const {
  const std::string vendor = r.PathValue("vendor");
  std::optional<secrets::CredentialKind> kind;
  // The path text is only compared, exactly and with regard to case, with the known kinds. An
  // unknown vendor thus gets its 404 before any lab is resolved.
  for (const secrets::CredentialKind& known : secrets::ModelProviderCredentials) {
    if (known.String() == vendor) kind = known;
  }
  if (!kind) {
    apicore::WriteError(w, 404, "unknown model provider " + printfmt::Quote(vendor));
    return;
  }
  std::optional<LabRequest> got = labObjects(w, r);
  if (!got) return;
  // The workflow runner's model table is not part of this server; the validator reads the
  // vendor's default model when the table names none.
  const lab::ModelTable table;
  // Only a returned error becomes a lab error. A finished verification goes out with 200 whatever
  // it found, so the client must read the body.
  Result<lab::KeyVerification> checked = got->Lab->VerifyProviderKey(r.Ctx, got->Actor, *kind, table);
  if (!checked.ok()) {
    apicore::WriteLabError(w, checked.error());
    return;
  }
  apicore::WriteJSON(w, 200, keyVerificationResponse(*checked));
}

}  // namespace ot::scenario
