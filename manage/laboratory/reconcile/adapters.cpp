// The real services behind reconciliation's lifecycle interfaces.
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/reconcile/reconcile.h"
#include "manage/laboratory/scenario/scenario.h"
#include "manage/laboratory/workbench/workbench.h"

namespace ot::reconcile {
namespace {

// Passes Recover on and returns its status unchanged. The shared pointer keeps the service alive
// for as long as the adapter, and the factory below refuses null, so the call needs no check of
// its own.
class ScenarioService final : public ScenarioLifecycle {
 public:
  explicit ScenarioService(std::shared_ptr<labscenario::Service> s) : s_(std::move(s)) {}
  Status Recover(const Context& ctx) override { return s_->Recover(ctx); }

 private:
  std::shared_ptr<labscenario::Service> s_;
};

class WorkbenchService final : public WorkbenchLifecycle {
 public:
  explicit WorkbenchService(std::shared_ptr<workbench::Service> s) : s_(std::move(s)) {}
  Status RecoverWorkbenches(const Context& ctx) override { return s_->RecoverWorkbenches(ctx); }

 private:
  std::shared_ptr<workbench::Service> s_;
};

// Carries two calls: the recovery used at boot, and ImportName, whose returned record the
// reconciliation of a lab then works with.
class LabService final : public LabLifecycle {
 public:
  explicit LabService(std::shared_ptr<lab::Service> s) : s_(std::move(s)) {}
  Status RecoverLabs(const Context& ctx) override { return s_->RecoverLabs(ctx); }
  Result<models::Lab> ImportName(const Context& ctx, const models::Lab& record) override {
    return s_->ImportName(ctx, record);
  }

 private:
  std::shared_ptr<lab::Service> s_;
};

}  // namespace

// A null service gives a null adapter, not a wrapper around nothing. The check in New can then
// reject it at construction; a wrapper would pass that check and crash on its first call.
std::shared_ptr<ScenarioLifecycle> FromScenarioService(std::shared_ptr<labscenario::Service> service) {
  if (!service) return nullptr;
  return std::make_shared<ScenarioService>(std::move(service));
}
// Keeps null as null for the same reason, so New sees a missing workbench service.
std::shared_ptr<WorkbenchLifecycle> FromWorkbenchService(std::shared_ptr<workbench::Service> service) {
  if (!service) return nullptr;
  return std::make_shared<WorkbenchService>(std::move(service));
}
// Null stays null here too, which New reports as a missing lab lifecycle.
std::shared_ptr<LabLifecycle> FromLabService(std::shared_ptr<lab::Service> service) {
  if (!service) return nullptr;
  return std::make_shared<LabService>(std::move(service));
}

}  // namespace ot::reconcile
