// The administration route group: presets reset, development cleanup, the administrators and
// their tiers, users, labs, API tokens, runtime health, deploy status and critical errors, each refused below the admin tier.
//
//   admin::Handlers group(core, logger);
//   OT_RETURN_IF_ERROR(group.RegisterRoutes(mux));      // patterns relative to /api
//
// Every handler checks the request's own inputs first (so those answers do not depend on who
// asks), then builds the caller's actor and calls the registry, whose operations refuse a
// principal below the admin tier. Unexpected failures are logged with the route's message and
// answered 500 "internal error", never with their text. The group is read-only after it is
// built and serves any number of request tasks; it must outlive the handlers it registered.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/http/mux.h"
#include "base/http/request.h"
#include "base/http/writer.h"
#include "base/log/log.h"
#include "data/models/actor.h"
#include "endpoints/api/apicore/core.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/users/service.h"
#include "platform/server/labs.h"
#include "platform/server/ops.h"

namespace ot::admin {

// Development scenarios deployed this long ago or earlier are cleaned up.
inline constexpr std::chrono::hours kDevScenarioMaxAge{168};

class Handlers {
 public:
  // The core must stand over the real registry (core.Lab() not null) and outlive the group.
  // `logger` null means the process logger. `ops` null means the installation's, read from the
  // environment here; its creation starts the uptime.
  explicit Handlers(const apicore::Core& core, log::Logger* logger = nullptr,
                    std::shared_ptr<const server::Ops> ops = nullptr);

  Status RegisterRoutes(http::Mux& mux) const;

  void handleResetPresets(http::ResponseWriter& w, const http::Request& r) const;
  void handleCleanupDev(http::ResponseWriter& w, const http::Request& r) const;
  void handleGetAdminSettings(http::ResponseWriter& w, const http::Request& r) const;
  void handleUpdateAdminSettings(http::ResponseWriter& w, const http::Request& r) const;
  void handleCreateToken(http::ResponseWriter& w, const http::Request& r) const;
  void handleListTokens(http::ResponseWriter& w, const http::Request& r) const;
  void handleRevokeToken(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminRuntime(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminDeploy(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminErrors(http::ResponseWriter& w, const http::Request& r) const;
  // Users and tiers.
  void handleSetUserTier(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminListUsers(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminGetUser(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminCreateUser(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminUpdateUser(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminDeleteUser(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminPasswordReset(http::ResponseWriter& w, const http::Request& r) const;
  // Labs.
  void handleAdminListLabs(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminGetLab(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminDeleteLab(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminDiskDiag(http::ResponseWriter& w, const http::Request& r) const;
  void handleAdminCleanBisyncCache(http::ResponseWriter& w, const http::Request& r) const;

 private:
  registry::Registry& lab() const { return *lab_; }
  Result<models::Actor> callerActor(const http::Request& r) const;
  // The actor for the lab of the `labID` path value.
  Result<models::Actor> labActor(const http::Request& r) const;
  // The registry's users service; null after answering 500 when there is none.
  std::shared_ptr<users::Service> userService(http::ResponseWriter& w, std::string_view message) const;
  // 401 or 403 for a refusal by tier; otherwise logs `message` with the error under "err"
  // (after the given key) and answers 500 "internal error", as JSON or, for the token
  // routes, as plain text.
  void fail(http::ResponseWriter& w, const Error& err, std::string_view message, bool plain = false,
            std::string_view key = "", std::string_view value = "") const;

  std::shared_ptr<registry::Registry> lab_;
  server::Labs labs_;
  log::Logger* logger_;
  std::shared_ptr<const server::Ops> ops_;
};

// The plain-text answer of the token routes: `text/plain; charset=utf-8`, nosniff, the message
// and a line feed.
void WritePlain(http::ResponseWriter& w, int status, std::string_view message);

}  // namespace ot::admin
