// User and tier administration: list, read, create, update and delete users, set a user's tier and make
// password-reset links, through the users service.
#include <optional>
#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"
#include "base/printfmt/printfmt.h"
#include "endpoints/api/admin/body.h"
#include "endpoints/api/admin/handlers.h"
#include "endpoints/api/apicore/respond.h"
#include "manage/admin/admin.h"
#include "platform/auth/tier.h"
#include "platform/auth/users/service.h"

namespace ot::admin {

namespace {

// Body of handleSetUserTier. Tier starts out empty and goes to SetUserTier as decoded.
struct UserTierBody {
  std::string Tier;
};
// Body of handleAdminCreateUser. The handler itself insists only on Email; Password and Tier go to
// CreateUser as decoded.
struct CreateUserBody {
  std::string Email, Password, Tier;
};
// The optionals tell a member that was left out from one set to an empty string, which
// handleAdminUpdateUser needs to decide what to keep.
struct UpdateUserBody {
  std::optional<std::string> Tier, HomeLab, HomePage;
};

}  // namespace

}  // namespace ot::admin

// Record belongs to ot::jsonrecord, so its specialisations cannot stand inside ot::admin, which is
// closed above and reopened below. They have to come before the first DecodeBody call that uses
// these types.
template <>
struct ot::jsonrecord::Record<ot::admin::UserTierBody> {
  using S = ot::admin::UserTierBody;
  static constexpr std::string_view kName = "admin.userTierBody";
  static constexpr auto kFields = std::tuple{Field("tier", &S::Tier)};
};
template <>
struct ot::jsonrecord::Record<ot::admin::CreateUserBody> {
  using S = ot::admin::CreateUserBody;
  static constexpr std::string_view kName = "admin.createUserBody";
  static constexpr auto kFields =
      std::tuple{Field("email", &S::Email), Field("password", &S::Password), Field("tier", &S::Tier)};
};
template <>
struct ot::jsonrecord::Record<ot::admin::UpdateUserBody> {
  using S = ot::admin::UpdateUserBody;
  static constexpr std::string_view kName = "admin.updateUserBody";
  // The quoted names are the JSON members, so renaming a C++ member leaves the request format as
  // it is.
  static constexpr auto kFields =
      std::tuple{Field("tier", &S::Tier), Field("home_lab", &S::HomeLab), Field("home_page", &S::HomePage)};
};

namespace ot::admin {

namespace {

// One of the five tier names exactly.
bool KnownTierName(std::string_view name) { return auth::ParseTier(name).String() == name; }

}  // namespace

// Answers the request itself when there is no service, using the caller's message. A handler that
// gets null must therefore return without writing anything more.
std::shared_ptr<users::Service> Handlers::userService(http::ResponseWriter& w, std::string_view message) const {
  std::shared_ptr<users::Service> service = lab().UserService();
  if (!service) fail(w, Error::New("no users service configured"), message);
  return service;
}

void Handlers::handleSetUserTier(http::ResponseWriter& w, const http::Request& r) const {
  const std::string uid = r.PathValue("uid");
  if (uid.empty()) return apicore::WriteError(w, 400, "uid is required");
  UserTierBody body;
  // Decoding comes before the actor is built, so a malformed body is answered 400 whoever the
  // caller is.
  if (!DecodeBody(r, body)) return apicore::WriteError(w, 400, kInvalidBody);
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "set user tier", false, "uid", uid);
  // Goes through lab() and not the users service, so this handler needs no userService check.
  if (Status set = lab().SetUserTier(r.Ctx, *actor, uid, body.Tier); !set.ok()) {
    return fail(w, set.error(), "set user tier", false, "uid", uid);
  }
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"status", "ok"}});
}

void Handlers::handleAdminListUsers(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin list users");
  std::shared_ptr<users::Service> service = userService(w, "admin list users");
  if (!service) return;
  Result<std::vector<users::UserView>> views = service->ListUsers(r.Ctx, actor->Principal());
  if (!views.ok()) return fail(w, views.error(), "admin list users");
  // MarshalUserView already gives JSON text for each user, so the joined array is sent with
  // WriteEncoded; WriteJSON is for values still to be encoded.
  std::vector<std::string> items;
  for (const users::UserView& view : *views) items.push_back(users::MarshalUserView(view));
  apicore::WriteEncoded(w, 200, JSONArray(items));
}

void Handlers::handleAdminGetUser(http::ResponseWriter& w, const http::Request& r) const {
  const std::string uid = r.PathValue("uid");
  if (uid.empty()) return apicore::WriteError(w, 400, "uid is required");
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin get user", false, "uid", uid);
  std::shared_ptr<users::Service> service = userService(w, "admin get user");
  if (!service) return;
  Result<users::UserView> view = service->GetUser(r.Ctx, actor->Principal(), uid);
  if (!view.ok()) {
    // An auth error gets the answer WriteAuthError chooses. Any other failure of GetUser is
    // answered 404 with its own text.
    if (!apicore::WriteAuthError(w, view.error())) apicore::WriteError(w, 404, view.error().message());
    return;
  }
  apicore::WriteEncoded(w, 200, users::MarshalUserView(*view));
}

void Handlers::handleAdminCreateUser(http::ResponseWriter& w, const http::Request& r) const {
  CreateUserBody body;
  if (!DecodeBody(r, body)) return apicore::WriteError(w, 400, kInvalidBody);
  if (body.Email.empty()) return apicore::WriteError(w, 400, "email is required");
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin create user", false, "email", body.Email);
  std::shared_ptr<users::Service> service = userService(w, "admin create user");
  if (!service) return;
  Result<std::string> uid = service->CreateUser(r.Ctx, actor->Principal(), body.Email, body.Password, body.Tier);
  if (!uid.ok()) {
    // A duplicate is recognised by its error kind, not by its text, and answered 409. The
    // remaining errors are left to fail.
    if (Is(uid.error(), users::ErrDuplicate)) return apicore::WriteError(w, 409, uid.error().message());
    return fail(w, uid.error(), "admin create user", false, "email", body.Email);
  }
  // The new uid is returned because the other user routes address a user by uid, not by email.
  apicore::WriteJSON(w, 201, canonjson::Value::Object{{"status", "created"}, {"uid", *uid}});
}

// Lays the body over the user's present values and writes the whole record, then applies a changed
// tier through the registry as a second step. Members missing from the body keep their present
// values.
void Handlers::handleAdminUpdateUser(http::ResponseWriter& w, const http::Request& r) const {
  const std::string uid = r.PathValue("uid");
  if (uid.empty()) return apicore::WriteError(w, 400, "uid is required");
  UpdateUserBody body;
  if (!DecodeBody(r, body)) return apicore::WriteError(w, 400, kInvalidBody);
  // A stored tier that is no tier would disagree with the sign-in claims.
  if (body.Tier && !KnownTierName(*body.Tier)) {
    // Reached when parsing the name and printing it back gives a different text, so a spelling
    // that ParseTier takes but String() writes otherwise is refused too.
    return apicore::WriteError(w, 400, "unknown tier " + printfmt::Quote(*body.Tier));
  }
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin update user", false, "uid", uid);
  std::shared_ptr<users::Service> service = userService(w, "admin update user");
  if (!service) return;
  // Read before any write, so a uid that GetUser refuses changes nothing.
  Result<users::UserView> view = service->GetUser(r.Ctx, actor->Principal(), uid);
  if (!view.ok()) {
    if (!apicore::WriteAuthError(w, view.error())) apicore::WriteError(w, 404, view.error().message());
    return;
  }
  // A second read, because the home lab is taken from the stored record and not from the view. The
  // result has two layers: a failed read is an error, while a good read with an empty optional
  // lets HomeLab start out empty.
  Result<std::optional<users::UserRecord>> stored = service->StoreGet(r.Ctx, uid);
  if (!stored.ok()) return fail(w, stored.error(), "admin update user", false, "uid", uid);
  // UpdateUser is handed a full record, not a set of changes. A field not filled in here would
  // reach it with its default value, so a new field of UserRecord needs a line here as well.
  users::UserRecord record{.UID = uid,
                           .Email = view->Email,
                           .RootDomain = view->RootDomain,
                           .Tier = view->Tier,
                           .HomeLab = *stored ? (*stored)->HomeLab : std::string(),
                           .HomePage = view->HomePage,
                           .UpdatedAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now())};
  // Presence decides, not content: a body with "home_lab": "" sets the home lab to empty, while a
  // body without that member keeps the stored one.
  if (body.HomeLab) record.HomeLab = *body.HomeLab;
  if (body.HomePage) record.HomePage = *body.HomePage;
  // Compared with the view, so sending the present tier again gives false and SetUserTier is
  // skipped. Without the comparison, a form that sends back all its fields would end the user's
  // sessions on each save.
  const bool tier_changed = body.Tier && *body.Tier != view->Tier;
  if (body.Tier) record.Tier = *body.Tier;
  // The facade's store refuses an unknown or malformed home lab before anything is written.
  if (Status put = Admin(service).UpdateUser(r.Ctx, *actor, uid, record); !put.ok()) {
    // Returning here skips the tier step, so a refused record leaves the sign-in claims as they
    // were.
    return fail(w, put.error(), "admin update user", false, "uid", uid);
  }
  // A tier change also changes the sign-in claims and ends the user's sessions.
  if (tier_changed) {
    // Reading *body.Tier is sound here because tier_changed is true only when the optional holds a
    // value.
    if (Status set = lab().SetUserTier(r.Ctx, *actor, uid, *body.Tier); !set.ok()) {
      return fail(w, set.error(), "admin update user", false, "uid", uid);
    }
  }
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"status", "ok"}});
}

// Through the registry, which removes the user's personal workbench with the record.
void Handlers::handleAdminDeleteUser(http::ResponseWriter& w, const http::Request& r) const {
  const std::string uid = r.PathValue("uid");
  if (uid.empty()) return apicore::WriteError(w, 400, "uid is required");
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin delete user", false, "uid", uid);
  if (Status deleted = lab().DeleteUser(r.Ctx, *actor, uid); !deleted.ok()) {
    return fail(w, deleted.error(), "admin delete user", false, "uid", uid);
  }
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"status", "ok"}});
}

void Handlers::handleAdminPasswordReset(http::ResponseWriter& w, const http::Request& r) const {
  const std::string uid = r.PathValue("uid");
  if (uid.empty()) return apicore::WriteError(w, 400, "uid is required");
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin password reset", false, "uid", uid);
  std::shared_ptr<users::Service> service = userService(w, "admin password reset");
  if (!service) return;
  auto link = service->PasswordResetLink(r.Ctx, actor->Principal(), uid);
  if (!link.ok()) {
    // The order settles the status: auth errors first, then 503 for an unavailable identity
    // service and 404 for an unknown user. Whatever is left is answered 409.
    const Error& err = link.error();
    if (apicore::WriteAuthError(w, err)) return;
    if (Is(err, users::ErrIdentityUnavailable)) return apicore::WriteError(w, 503, err.message());
    if (Is(err, users::ErrUserNotFound)) return apicore::WriteError(w, 404, err.message());
    return apicore::WriteError(w, 409, err.message());
  }
  // The pair holds the email first and the link second. The link goes back in the answer; this
  // handler mails nothing.
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"email", link->first}, {"reset_link", link->second}});
}

}  // namespace ot::admin
