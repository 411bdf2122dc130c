// Signing in and out, the anonymous visitor identity, who the caller is, and the caller's own
// settings.
#include <string>

#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/scenario/handlers.h"
#include "endpoints/api/scenario/route_body.h"
#include "endpoints/api/scenario/settings_responses.h"
#include "platform/auth/resolver.h"

namespace ot::scenario {

namespace {

// The fields are optional so that a member with no value reaches UpdateUserSettings as nullopt,
// which stays distinct from one sent as an empty string.
struct UserSettingsPatchBody {
  std::optional<std::string> AnthropicAPIKey, OpenAIAPIKey, GeminiAPIKey, PreferredProvider, HomePage;
};

// The fallback of the settings route: the authentication map, else 500.
void WriteSettingsError(http::ResponseWriter& w, const Error& err) {
  // WriteAuthError returns true once it has written the answer itself, so the 500 must not follow
  // it.
  if (apicore::WriteAuthError(w, err)) return;
  apicore::WriteError(w, 500, err.message());
}

}  // namespace

}  // namespace ot::scenario

// A template can be specialized only from a namespace that encloses it, so ot::scenario is closed
// here and reopened below. The record has to stand ahead of handleUpdateUserSettings, which
// decodes the body through it.
template <>
struct ot::jsonrecord::Record<ot::scenario::UserSettingsPatchBody> {
  using S = ot::scenario::UserSettingsPatchBody;
  static constexpr std::string_view kName = "scenario.userSettingsPatchBody";
  static constexpr auto kFields = std::tuple{
      Field("anthropic_api_key", &S::AnthropicAPIKey), Field("openai_api_key", &S::OpenAIAPIKey),
      Field("gemini_api_key", &S::GeminiAPIKey), Field("preferred_provider", &S::PreferredProvider),
      Field("home_page", &S::HomePage)};
};

namespace ot::scenario {

// Trades the credential on the request for a minted session and hands that to the core, which
// attaches it to the answer. Success has no body, only a 204.
void Handlers::handleStartSession(http::ResponseWriter& w, const http::Request& r) const {
  Result<std::string> minted = lab().MintSession(r.Ctx, core_.Credential(r));
  if (!minted.ok()) {
    const Error& err = minted.error();
    // Sessions or authentication being unavailable is answered 503, apart from the 401 for a token
    // that was refused, so a client can tell "try later" from "sign in again".
    if (Is(err, auth::ErrSessionsUnavailable) || Is(err, auth::ErrUnavailable)) {
      apicore::WriteError(w, 503, err.message());
    } else if (Is(err, auth::ErrInvalidToken)) {
      apicore::WriteError(w, 401, err.message());
    } else {
      apicore::WriteError(w, 500, err.message());
    }
    return;
  }
  // The core gets the writer before the status goes out, because a header added after WriteHeader
  // would come too late for the client.
  core_.StartSession(w, r, *minted);
  w.WriteHeader(204);
}

void Handlers::handleEndSession(http::ResponseWriter& w, const http::Request& r) const {
  const Status ended = lab().EndSession(r.Ctx, core_.SessionCredential(r));
  // The browser loses its session even when the revocation could not be recorded.
  core_.EndSession(w, r);
  // By now the browser's session is already ended, so the 502 reports only that the revocation
  // failed on the lab's side. The status was kept from the first call for this late check.
  if (!ended.ok()) {
    apicore::WriteError(w, 502, "the session could not be revoked: " + ended.error().message());
    return;
  }
  w.WriteHeader(204);
}

// A false result from the core is answered as a refused origin, and the message repeats the Origin
// header as the request sent it.
void Handlers::handleEnsureVisitor(http::ResponseWriter& w, const http::Request& r) const {
  if (!core_.EnsureVisitor(w, r)) {
    apicore::WriteError(w, 403, "origin not allowed: " + r.Headers.Get("Origin"));
    return;
  }
  w.WriteHeader(204);
}

// Answers who the caller is in two steps: userResponse fills in what the actor alone can tell,
// then the domain check and the stored settings are added for a signed-in caller. An anonymous
// caller still gets a 200, with authenticated false and no settings.
void Handlers::handleGetUser(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = actorFor(r, access::CallerOnly{});
  if (!actor.ok()) {
    apicore::WriteError(w, 500, actor.error().message());
    return;
  }
  UserResponse out = userResponse(*actor);
  if (out.Authenticated) {
    // The users service may be absent, and an email may yield no domain. Either way the check is
    // skipped and DomainNotApproved stays false.
    if (std::shared_ptr<users::Service> users = lab().UserService(); users && !out.Domain.empty()) {
      Result<bool> approved = users->IsDomainApproved(r.Ctx, out.Domain);
      // A failed check says nothing either way.
      out.DomainNotApproved = approved.ok() && !*approved;
    }
    // Unlike the domain check, a failed read of the settings fails the whole answer with a 500.
    Result<users::UserSettings> settings = lab().UserSettings(*actor);
    if (!settings.ok()) {
      apicore::WriteError(w, 500, settings.error().message());
      return;
    }
    out.Settings = userSettingsResponse(*settings);
  }
  apicore::WriteJSON(w, 200, out);
}

// Makes no test of its own for an anonymous caller: SettingsFor decides which of the views the
// actor gets, and those it leaves unset stay unset in the answer.
void Handlers::handleGetSettings(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = actorFor(r, access::CallerOnly{});
  if (!actor.ok()) {
    apicore::WriteError(w, 500, actor.error().message());
    return;
  }
  Result<lab::UnifiedSettings> views = lab().SettingsFor(r.Ctx, *actor);
  if (!views.ok()) {
    apicore::WriteError(w, 500, views.error().message());
    return;
  }
  apicore::WriteJSON(w, 200, unifiedSettingsResponse(*views));
}

// The body is decoded and its keys are checked before the caller is resolved, so a malformed body
// is refused without touching any settings. Both checks write their own answer when they return
// false, which is why the handler just returns.
void Handlers::handleUpdateUserSettings(http::ResponseWriter& w, const http::Request& r) const {
  UserSettingsPatchBody body;
  if (!decodeRouteBody(w, r, "invalid settings body: ", body)) return;
  if (!keysPlausible(w, {{"anthropic_api_key", &body.AnthropicAPIKey},
                          {"openai_api_key", &body.OpenAIAPIKey},
                          {"gemini_api_key", &body.GeminiAPIKey}})) {
    return;
  }
  Result<models::Actor> actor = actorFor(r, access::CallerOnly{});
  if (!actor.ok()) {
    writePreferenceError(w, actor.error(), WriteSettingsError);
    return;
  }
  // The optionals are passed on unchanged, and the answer is built from the settings that the
  // update returns, not from the request.
  Result<users::UserSettings> updated =
      lab().UpdateUserSettings(*actor, users::UserSettingsPatch{.AnthropicAPIKey = body.AnthropicAPIKey,
                                                                .OpenAIAPIKey = body.OpenAIAPIKey,
                                                                .GeminiAPIKey = body.GeminiAPIKey,
                                                                .PreferredProvider = body.PreferredProvider,
                                                                .HomePage = body.HomePage});
  if (!updated.ok()) {
    writePreferenceError(w, updated.error(), WriteSettingsError);
    return;
  }
  apicore::WriteJSON(w, 200, userSettingsResponse(*updated));
}

}  // namespace ot::scenario
