// User administration of a hosted deployment: the facade the administration routes manage users
// through. Every operation but UpdateUser forwards to the users service unchanged, with its
// caller checks, results and messages.
//
//   admin::Admin admin(registry->UserService());
//   OT_RETURN_IF_ERROR(admin.UpdateUser(ctx, actor, "u-42", record));   // administrators only
//
// Holds no state of its own; safe to share between request tasks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "data/models/actor.h"
#include "platform/auth/users/service.h"

namespace ot::admin {

class Admin {
 public:
  explicit Admin(std::shared_ptr<users::Service> service) : svc_(std::move(service)) {}

  Result<std::vector<users::UserView>> ListUsers(const Context& ctx, const models::Actor& a) const;
  Result<users::UserView> GetUser(const Context& ctx, const models::Actor& a, std::string_view uid) const;
  Result<std::string> CreateUser(const Context& ctx, const models::Actor& a, std::string_view email,
                                 std::string_view password, std::string_view tier) const;
  Status DeleteUser(const Context& ctx, const models::Actor& a, std::string_view uid) const;
  Result<bool> IsDomainApproved(const Context& ctx, std::string_view domain) const;
  Result<std::pair<std::string, std::string>> PasswordResetLink(const Context& ctx, const models::Actor& a,
                                                                std::string_view uid) const;
  // Writes the record on an administrator's behalf: it replaces a stored record whole; a user
  // with an identity but no record gets one, its empty e-mail and root domain taken from the
  // identity's view. "uid is required" for an empty id; ErrUserNotFound ("user not found: <uid>")
  // for a user with neither, and nothing is written. The store refuses an unknown home lab.
  Status UpdateUser(const Context& ctx, const models::Actor& a, std::string_view uid, users::UserRecord record) const;

 private:
  std::shared_ptr<users::Service> svc_;
};

}  // namespace ot::admin
