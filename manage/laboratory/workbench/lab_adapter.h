// The workbench service as the lab service uses it (lab::WorkbenchLifecycle).
//
//   auto benches = *workbench::Service::New(deps);
//   lab_deps.WorkbenchLifecycle = std::make_shared<workbench::LabWorkbenches>(benches);
//
// Thread-safe as the service is; keeps the service alive.
#pragma once

#include <memory>

#include "manage/laboratory/lab/collaborators.h"
#include "manage/laboratory/workbench/workbench.h"

namespace ot::workbench {

class LabWorkbenches final : public lab::WorkbenchLifecycle {
 public:
  explicit LabWorkbenches(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  Result<models::ResolvedWorkbench> ProvisionWorkbench(const Context& ctx, const lab::ProvisionSource& source) override;
  // Through a live workbench with the resolved permissions: refused without write permission.
  Result<models::Workbench> MoveWorkbench(const Context& ctx, const models::ResolvedWorkbench& workbench,
                                          const models::Slug& slug) override;

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace ot::workbench
