/*
 * Passes the lab service's calls on to the workbench service, turning its provision types into the
 * workbench's own and making moves through a live workbench.
 */
#include "manage/laboratory/workbench/lab_adapter.h"

namespace ot::workbench {

Result<models::ResolvedWorkbench> LabWorkbenches::ProvisionWorkbench(const Context& ctx,
                                                                     const lab::ProvisionSource& source) {
  if (const auto* requested = std::get_if<lab::RequestedProvision>(&source)) {
    return service_->ProvisionWorkbench(ctx, RequestedProvision{requested->LabID, requested->Params});
  }
  // The source holds one of two kinds; std::get would throw for any further kind added without a
  // branch here.
  const auto& required = std::get<lab::LabProvision>(source);
  return service_->ProvisionWorkbench(ctx, LabProvision{required.Lab, required.Params});
}

Result<models::Workbench> LabWorkbenches::MoveWorkbench(const Context& ctx, const models::ResolvedWorkbench& workbench,
                                                        const models::Slug& slug) {
  // The live object carries the caller's permissions, which MoveContent checks.
  Workbench live = service_->NewWorkbench(workbench.Lab, workbench.Workbench, workbench.Permissions);
  OT_RETURN_IF_ERROR(live.MoveContent(ctx, slug));
  return live.Record();
}

}  // namespace ot::workbench
