/*
 * Routes administration requests and answers the smaller ones: settings, tokens, runtime, deploy
 * and critical errors. A request comes in through the table in RegisterRoutes, the handler turns
 * its caller into an actor, and that actor goes with each call to the registry or the operations
 * object, so permission is decided there and not here. Errors come back as values and end in fail,
 * which sorts refusals from real failures. The token routes differ from the rest: their own
 * refusals are plain text while their successes are JSON. Body and answer types get their JSON
 * keys from the Record specializations, which must precede the handlers using them.
 */
#include "endpoints/api/admin/handlers.h"


#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"
#include "base/printfmt/printfmt.h"
#include "base/text/number.h"
#include "base/timetext/time.h"
#include "data/models/errors.h"
#include "endpoints/api/admin/body.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "platform/auth/tokens.h"
#include "platform/auth/users/users.h"

namespace ot::admin {

namespace {

constexpr std::string_view kTokenNotice = "This token will not be shown again. Store it securely.";

// Both strings start empty, so a key left out of the JSON and a key given as "" look the same to
// the handler: `{}` decodes and is then refused with "uid is required".
struct TierBody {
  std::string UID, Tier;
};
// Only an empty UserID is refused by the handler; Tier and Label may be left out and then go to
// the registry as empty strings.
struct CreateTokenBody {
  std::string UserID, Tier, Label;
};
struct CreatedToken {
  std::string Message, Token;
};
struct RuntimeAnswer {
  int64_t ExperimentsLive = 0, ExperimentsMax = 0, UptimeS = 0;
};

}  // namespace

}  // namespace ot::admin

// Stands outside ot::admin because a template can only be specialized in a scope that encloses it,
// and above the handlers because DecodeBody and WriteJSON need it when they are instantiated. The
// strings are the wire keys: renaming a member is harmless to clients, renaming a key is not.
template <>
struct ot::jsonrecord::Record<ot::admin::TierBody> {
  using S = ot::admin::TierBody;
  static constexpr std::string_view kName = "admin.updateAdminSettingsBody";
  static constexpr auto kFields = std::tuple{Field("uid", &S::UID), Field("tier", &S::Tier)};
};
template <>
struct ot::jsonrecord::Record<ot::admin::CreateTokenBody> {
  using S = ot::admin::CreateTokenBody;
  static constexpr std::string_view kName = "admin.createTokenBody";
  static constexpr auto kFields =
      std::tuple{Field("user_id", &S::UserID), Field("tier", &S::Tier), Field("label", &S::Label)};
};
template <>
struct ot::jsonrecord::Record<ot::admin::CreatedToken> {
  using S = ot::admin::CreatedToken;
  static constexpr std::string_view kName = "admin.createdToken";
  static constexpr auto kFields = std::tuple{Field("message", &S::Message), Field("token", &S::Token)};
};
template <>
struct ot::jsonrecord::Record<ot::admin::RuntimeAnswer> {
  using S = ot::admin::RuntimeAnswer;
  static constexpr std::string_view kName = "admin.runtimeHealth";
  static constexpr auto kFields = std::tuple{Field("experiments_live", &S::ExperimentsLive),
                                             Field("experiments_max", &S::ExperimentsMax),
                                             Field("uptime_s", &S::UptimeS)};
};

namespace ot::admin {

namespace {

}  // namespace

// Headers are set before WriteHeader, which sends the status and fixes them. The result of the
// write is dropped on purpose: once the status is out, no other answer can be given.
void WritePlain(http::ResponseWriter& w, int status, std::string_view message) {
  w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.Headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(message) + "\n");
}

// Members are initialized in the order the class declares them, which this list relies on: labs_
// takes its root from lab_, and the default operations object logs through *logger_, so logger_
// has to be settled before ops_. Moving the declarations in the class would break this.
Handlers::Handlers(const apicore::Core& core, log::Logger* logger, std::shared_ptr<const server::Ops> ops)
    : lab_(core.Lab()),
      labs_(lab_->Root(), lab_),
      logger_(logger != nullptr ? logger : &log::Default()),
      ops_(ops != nullptr ? std::move(ops) : server::OpsFromEnvironment(Context::Background(), "", *logger_)) {}

// Stops at the first pattern the mux refuses and returns that error; the patterns before it have
// been handed over by then, so a caller should treat a failure as fatal for the mux.
Status Handlers::RegisterRoutes(http::Mux& mux) const {
  using Method = void (Handlers::*)(http::ResponseWriter&, const http::Request&) const;
  const std::pair<std::string_view, Method> routes[] = {
      {"POST /admin/reset-presets", &Handlers::handleResetPresets},
      {"POST /admin/cleanup-dev", &Handlers::handleCleanupDev},
      {"GET /admin/settings", &Handlers::handleGetAdminSettings},
      {"PUT /admin/settings", &Handlers::handleUpdateAdminSettings},
      {"POST /admin/tokens", &Handlers::handleCreateToken},
      {"GET /admin/tokens", &Handlers::handleListTokens},
      {"DELETE /admin/tokens/{tokenID}", &Handlers::handleRevokeToken},
      {"PUT /admin/users/{uid}/tier", &Handlers::handleSetUserTier},
      {"GET /admin/users", &Handlers::handleAdminListUsers},
      {"GET /admin/users/{uid}", &Handlers::handleAdminGetUser},
      {"POST /admin/users", &Handlers::handleAdminCreateUser},
      {"PUT /admin/users/{uid}", &Handlers::handleAdminUpdateUser},
      {"DELETE /admin/users/{uid}", &Handlers::handleAdminDeleteUser},
      {"POST /admin/users/{uid}/password-reset", &Handlers::handleAdminPasswordReset},
      {"GET /admin/labs", &Handlers::handleAdminListLabs},
      {"GET /admin/labs/{labID}", &Handlers::handleAdminGetLab},
      {"DELETE /admin/labs/{labID}", &Handlers::handleAdminDeleteLab},
      {"GET /admin/disk", &Handlers::handleAdminDiskDiag},
      {"DELETE /admin/disk/{labID}/bisync-cache", &Handlers::handleAdminCleanBisyncCache},
      {"GET /admin/runtime", &Handlers::handleAdminRuntime},
      {"GET /admin/deploy", &Handlers::handleAdminDeploy},
      {"GET /admin/errors", &Handlers::handleAdminErrors},
  };
  for (const auto& [pattern, method] : routes) {
    // The member pointer is captured by value because the table is local and gone after the
    // return. The group itself is captured as a bare pointer, so moving or destroying it would
    // leave the mux calling into nothing.
    OT_RETURN_IF_ERROR(mux.Handle(
        pattern, [this, method](http::ResponseWriter& w, const http::Request& r) { (this->*method)(w, r); }));
  }
  return {};
}

// Takes the caller found in the request's context, so the request must have come through the
// core's middleware. It names no lab, which makes it fit for routes without a labID; success says
// nothing yet about the caller's tier.
Result<models::Actor> Handlers::callerActor(const http::Request& r) const {
  return lab().CreateActor(r.Ctx, apicore::callerFromContext(r.Ctx).caller, access::CallerOnly{});
}

void Handlers::fail(http::ResponseWriter& w, const Error& err, std::string_view message, bool plain,
                    std::string_view key, std::string_view value) const {
  // Comes first so that a refusal by tier is neither logged as an error nor turned into a 500. It
  // also ignores `plain`: GET /admin/tokens?user=u-ada without a token gets the JSON
  // "authentication required", although that route's 400 is plain text.
  if (apicore::WriteAuthError(w, err)) return;
  if (key.empty()) {
    logger_->Error(message, {{"err", err}});
  } else {
    // The key goes before the error, giving lines such as "update admin settings uid=u-ada
    // err=...".
    logger_->Error(message, {{std::string(key), std::string(value)}, {"err", err}});
  }
  if (plain) {
    WritePlain(w, 500, "internal error");
  } else {
    apicore::WriteError(w, 500, "internal error");
  }
}

void Handlers::handleResetPresets(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "reset published experiments");
  if (Status reset = lab().ResetPublishedExperiments(r.Ctx, *actor); !reset.ok()) {
    return fail(w, reset.error(), "reset published experiments");
  }
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"status", "ok"}});
}

void Handlers::handleCleanupDev(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "cleanup dev workbench");
  // The limit is an age of 168 hours, seven days, and the count of removed scenarios comes back
  // for the answer.
  Result<int> deleted = lab().CleanupDevWorkbench(r.Ctx, *actor, kDevScenarioMaxAge);
  if (!deleted.ok()) return fail(w, deleted.error(), "cleanup dev workbench");
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"deleted", static_cast<int64_t>(*deleted)}, {"status", "ok"}});
}

void Handlers::handleGetAdminSettings(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "get admin settings");
  Result<std::vector<users::UserRecord>> admins = lab().AdminUsers(r.Ctx, *actor);
  if (!admins.ok()) return fail(w, admins.error(), "get admin settings");
  std::vector<std::string> records;
  for (const users::UserRecord& record : *admins) records.push_back(users::MarshalUserRecord(record));
  // The records are already JSON text, so the object is joined by hand; passing them through an
  // encoder as strings would quote them a second time. Without administrators the answer is
  // {"admins":[]}, not null.
  apicore::WriteEncoded(w, 200, "{\"admins\":" + JSONArray(records) + "}");
}

void Handlers::handleUpdateAdminSettings(http::ResponseWriter& w, const http::Request& r) const {
  TierBody body;
  if (!DecodeBody(r, body)) return apicore::WriteError(w, 400, kInvalidBody);
  // Uid is checked before tier, so a body lacking both reports only the uid.
  if (body.UID.empty()) return apicore::WriteError(w, 400, "uid is required");
  if (body.Tier.empty()) return apicore::WriteError(w, 400, "tier is required");
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "update admin settings", false, "uid", body.UID);
  if (Status set = lab().SetUserTier(r.Ctx, *actor, body.UID, body.Tier); !set.ok()) {
    return fail(w, set.error(), "update admin settings", false, "uid", body.UID);
  }
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"status", "ok"}});
}

void Handlers::handleCreateToken(http::ResponseWriter& w, const http::Request& r) const {
  CreateTokenBody body;
  if (!DecodeBody(r, body)) return WritePlain(w, 400, kInvalidBody);
  if (body.UserID.empty()) return WritePlain(w, 400, "user_id is required");
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "create token", true);
  Result<std::string> token = lab().CreateToken(r.Ctx, *actor, body.UserID, body.Tier, body.Label);
  if (!token.ok()) {
    // Caught before fail, which would log it and answer 500. The id echoed here is the one the
    // caller sent.
    if (Is(token.error(), models::ErrNotFound)) return WritePlain(w, 404, "unknown user: " + body.UserID);
    return fail(w, token.error(), "create token", true);
  }
  // The token's text is shown in this answer only.
  w.Headers().Set("Cache-Control", "no-store");
  apicore::WriteJSON(w, 201, CreatedToken{.Message = std::string(kTokenNotice), .Token = *token});
}

void Handlers::handleListTokens(http::ResponseWriter& w, const http::Request& r) const {
  const std::string user = r.Query("user");
  // A missing parameter and an empty one are refused alike, so this route cannot list the tokens
  // of all users at once.
  if (user.empty()) return WritePlain(w, 400, "user query parameter is required");
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "list tokens", true);
  Result<std::vector<auth::TokenMeta>> tokens = lab().ListTokens(r.Ctx, *actor, user);
  if (!tokens.ok()) return fail(w, tokens.error(), "list tokens", true);
  std::vector<std::string> entries;
  for (const auth::TokenMeta& meta : *tokens) entries.push_back(auth::MarshalTokenMeta(meta));
  apicore::WriteEncoded(w, 200, JSONArray(entries));
}

void Handlers::handleRevokeToken(http::ResponseWriter& w, const http::Request& r) const {
  const std::string id = r.PathValue("tokenID");
  if (id.empty()) return WritePlain(w, 400, "token id is required");
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "revoke token", true);
  if (Status revoked = lab().RevokeToken(r.Ctx, *actor, id); !revoked.ok()) {
    // Only an id the store does not know gives 404; revoking a token a second time is a success
    // and ends in the 204 below.
    if (Is(revoked.error(), auth::ErrTokenNotFound)) return WritePlain(w, 404, "token not found");
    return fail(w, revoked.error(), "revoke token", true);
  }
  w.WriteHeader(204);
}

void Handlers::handleAdminRuntime(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) {
    logger_->Error("admin runtime health", {{"err", actor.error()}});
    return apicore::WriteError(w, 500, "internal error");
  }
  Result<registry::RuntimeHealth> health = lab().RuntimeHealth(*actor);
  if (!health.ok()) return fail(w, health.error(), "admin runtime health");
  // The cast drops the fraction: an uptime of 59.9 seconds is reported as 59, and 0 is normal
  // during the first second.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(ops_->Uptime());
  apicore::WriteJSON(w, 200,
                     RuntimeAnswer{.ExperimentsLive = health->ExperimentsLive,
                                   .ExperimentsMax = health->ExperimentsMax,
                                   .UptimeS = uptime.count()});
}

void Handlers::handleAdminDeploy(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin deploy status");
  Result<server::DeployStatus> status = ops_->Deploy(r.Ctx, *actor);
  if (!status.ok()) return fail(w, status.error(), "admin deploy status");
  apicore::WriteJSON(w, 200, *status);
}

void Handlers::handleAdminErrors(http::ResponseWriter& w, const http::Request& r) const {
  // Zero stands for "not given". An absent or empty parameter leaves it in place, so the
  // operations object cannot tell limit=0 from no limit parameter.
  std::chrono::nanoseconds window{0};
  if (const std::string text = r.Query("window"); !text.empty()) {
    Result<std::chrono::nanoseconds> parsed = timetext::ParseDuration(text);
    if (!parsed.ok()) return apicore::WriteError(w, 400, "invalid window: " + parsed.error().message());
    window = *parsed;
  }
  int64_t limit = 0;
  if (const std::string text = r.Query("limit"); !text.empty()) {
    std::expected<int64_t, std::errc> parsed = text::ParseInt64(text);
    if (!parsed.has_value()) {
      // Tells the two ways a number can fail apart: "x" is invalid syntax, while
      // 99999999999999999999 is well formed but beyond int64. The %q quotes the caller's text in
      // the message.
      const char* why = parsed.error() == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
      return apicore::WriteError(w, 400, printfmt::Sprintf("invalid limit: parsing %q: %s", text, why));
    }
    limit = *parsed;
  }
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin critical errors");
  // Both values go on as parsed, with no range check here: limit=-3 reaches this call as -3.
  Result<server::CriticalErrors> view = ops_->Errors(r.Ctx, window, limit, *actor);
  if (!view.ok()) return fail(w, view.error(), "admin critical errors");
  apicore::WriteJSON(w, 200, *view);
}

}  // namespace ot::admin
