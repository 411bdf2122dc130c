/*
 * Passes user administration calls to the shared users service, turning the actor into a principal
 * where the call takes one; UpdateUser alone adds logic, checking the tier before it touches the
 * store.
 */
#include "manage/admin/admin.h"

#include <chrono>

#include "base/printfmt/printfmt.h"

namespace ot::admin {

Result<std::vector<users::UserView>> Admin::ListUsers(const Context& ctx, const models::Actor& a) const {
  return svc_->ListUsers(ctx, a.Principal());
}

Result<users::UserView> Admin::GetUser(const Context& ctx, const models::Actor& a, std::string_view uid) const {
  return svc_->GetUser(ctx, a.Principal(), uid);
}

Result<std::string> Admin::CreateUser(const Context& ctx, const models::Actor& a, std::string_view email,
                                      std::string_view password, std::string_view tier) const {
  return svc_->CreateUser(ctx, a.Principal(), email, password, tier);
}

Status Admin::DeleteUser(const Context& ctx, const models::Actor& a, std::string_view uid) const {
  return svc_->DeleteUser(ctx, a.Principal(), uid);
}

Result<bool> Admin::IsDomainApproved(const Context& ctx, std::string_view domain) const {
  return svc_->IsDomainApproved(ctx, domain);
}

Result<std::pair<std::string, std::string>> Admin::PasswordResetLink(const Context& ctx, const models::Actor& a,
                                                                     std::string_view uid) const {
  return svc_->PasswordResetLink(ctx, a.Principal(), uid);
}

Status Admin::UpdateUser(const Context& ctx, const models::Actor& a, std::string_view uid,
                         users::UserRecord record) const {
  const auth::Principal actor = a.Principal();
  // StoreGet and StorePut receive no principal, so the tier has to be checked here, ahead of both.
  OT_RETURN_IF_ERROR(auth::RequireTier(actor, auth::TierAdmin));
  if (uid.empty()) return Error::New("uid is required");
  // A store error returns at once; an empty optional means no record and leads to the identity
  // lookup.
  OT_ASSIGN_OR_RETURN(std::optional<users::UserRecord> stored, svc_->StoreGet(ctx, uid));
  if (!stored) {
    auto view = svc_->GetUser(ctx, actor, uid);
    if (!view) return printfmt::Errorf("%w: %s", Error::From(users::ErrUserNotFound), uid);
    // With a stored record this is skipped, so empty fields in the new record overwrite the stored
    // ones.
    if (record.Email.empty()) record.Email = view->Email;
    if (record.RootDomain.empty()) record.RootDomain = view->RootDomain;
  }
  // Replaces whatever UpdatedAt the caller set; the explicit cast is needed when the clock ticks
  // finer than the field.
  record.UpdatedAt = std::chrono::time_point_cast<auth::Time::duration>(std::chrono::system_clock::now());
  return svc_->StorePut(ctx, uid, record);
}

}  // namespace ot::admin
