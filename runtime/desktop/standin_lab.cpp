/*
 * Lets the application open and close a lab with no laboratory behind it. StandInLabBoot hands out
 * a StandInLab, which holds one registry object for its whole life. Requests for an actor, live
 * objects, a resolved target or the active experiment end in the same LabUnavailable fault, while
 * authentication, listener registration and Close succeed.
 */
#include "runtime/desktop/standin_lab.h"

#include <memory>

#include "platform/auth/principal.h"
#include "runtime/local/application/fault.h"

namespace ot::desktop {

namespace {

class StandInRegistry final : public apicore::Laboratory {
 public:
  Result<models::Actor> CreateActor(const Context&, const models::Caller&, const access::Target&) override {
    return Fail(LabUnavailable());
  }
  Result<registry::LabObjects> NewLabObjects(const Context&, const models::Actor&) override {
    return Fail(LabUnavailable());
  }
  registry::Authentication AuthenticateCaller(const Context&, const auth::Credential&,
                                              const std::optional<auth::Visitor>&) override {
    // Neither the credential nor the visitor is looked at, so a wrong credential gets the same
    // answer as none.
    return registry::Authentication{.Principal = auth::AnonymousPrincipal()};
  }
  // Nothing changes and nothing opens, so the listeners are never called.
  void OnChange(apicore::ChangeListener) override {}
  void OnOpenProgress(apicore::OpenProgressListener) override {}
  // No laboratory stands behind it.
  std::shared_ptr<registry::Registry> Registry() const override { return nullptr; }
};

class StandInLab final : public application::Lab {
 public:
  std::shared_ptr<apicore::Laboratory> Registry() override { return registry_; }
  Result<application::Resolved> Resolve(const Context&, const auth::Principal&, const application::Target&) override {
    return Fail(LabUnavailable());
  }
  // Fails rather than returning an empty optional, which would be a successful answer.
  Result<std::optional<application::Address>> ActiveExperiment(const Context&) override {
    return Fail(LabUnavailable());
  }
  Status Close() override { return {}; }

 private:
  // Shared ownership lets a caller keep the pointer from Registry() after the lab is destroyed.
  std::shared_ptr<StandInRegistry> registry_ = std::make_shared<StandInRegistry>();
};

}  // namespace

ot::Error LabUnavailable() {
  return application::NewFault(application::kUnavailable, "the laboratory is not available");
}

Result<application::OpenedLab> StandInLabBoot::OpenLab(const Context&, const application::Records&) {
  return application::OpenedLab{.Lab = std::make_unique<StandInLab>()};
}

Result<auth::Principal> StandInLabBoot::Operator(const Context&, application::Lab&) { return auth::Principal{}; }

}  // namespace ot::desktop
