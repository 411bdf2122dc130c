/*
 * Puts a shared registry behind the Laboratory interface. AdaptRegistry wraps the pointer in a
 * RegistryLaboratory, which passes actor, lab object, authentication and change listener calls on
 * and returns the results as they come.
 */
#include <cassert>
#include <utility>

#include "endpoints/api/apicore/registry.h"

namespace ot::apicore {
namespace {

class RegistryLaboratory final : public Laboratory {
 public:
  explicit RegistryLaboratory(std::shared_ptr<registry::Registry> reg) : reg_(std::move(reg)) {}

  Result<models::Actor> CreateActor(const Context& ctx, const models::Caller& caller,
                                    const access::Target& target) override {
    return reg_->CreateActor(ctx, caller, target);
  }
  Result<registry::LabObjects> NewLabObjects(const Context& ctx, const models::Actor& actor) override {
    return reg_->NewLabObjects(ctx, actor);
  }
  registry::Authentication AuthenticateCaller(const Context& ctx, const auth::Credential& credential,
                                              const std::optional<auth::Visitor>& visitor) override {
    return reg_->AuthenticateCaller(ctx, credential, visitor);
  }
  void OnChange(ChangeListener listener) override { reg_->OnChange(std::move(listener)); }
  void OnOpenProgress(OpenProgressListener listener) override {
    // The registry does not report opening progress yet; the forwarding is this one call:
    // reg_->OnOpenProgress(std::move(listener));
    (void)listener;
  }
  std::shared_ptr<registry::Registry> Registry() const override { return reg_; }

 private:
  // Shared ownership: the registry lives at least as long as this adapter, and a pointer taken
  // from Registry() keeps it alive even after the adapter is gone.
  std::shared_ptr<registry::Registry> reg_;
};

}  // namespace

std::shared_ptr<Laboratory> AdaptRegistry(std::shared_ptr<registry::Registry> reg) {
  // The assert is gone in builds with NDEBUG, and the methods use the pointer without testing it,
  // so the caller must guarantee that it is not null.
  assert(reg != nullptr && "AdaptRegistry needs a registry");
  return std::make_shared<RegistryLaboratory>(std::move(reg));
}

}  // namespace ot::apicore
