// The local laboratory the sidecar opens: the desktop's lab "local" in the data folder, booted
// by localstore::OpenLab over the application database, with the system keychain as the
// durable secret store (reached on first need, so the program starts without a Secret
// Service).
//
//   desktop::LocalLabBoot boot(settings.KeychainService);
//   application::Application app(&lines, boot);
//   app.Open(ctx, records);
//
// The registry is offered to the REST core through apicore::AdaptRegistry. Thread-safe after
// OpenLab.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "runtime/local/application/lab.h"

namespace ot::desktop {

class LocalLabBoot final : public application::LabBoot {
 public:
  explicit LocalLabBoot(std::string keychain_service) : keychain_service_(std::move(keychain_service)) {}
  Result<application::OpenedLab> OpenLab(const Context& ctx, const application::Records& records) override;
  Result<auth::Principal> Operator(const Context& ctx, application::Lab& lab) override;

 private:
  std::string keychain_service_;
};

}  // namespace ot::desktop
