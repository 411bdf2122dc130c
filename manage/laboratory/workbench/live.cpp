// The live workbench: reads, deployment, validation and the workbench's move.
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "features/quickstart/quickstart.h"
#include "manage/laboratory/workbench/workbench.h"

namespace ot::workbench {

Workbench::Workbench(std::shared_ptr<const Service> service, models::Lab lab, models::Workbench workbench,
                     models::Permissions permissions)
    : service_(std::move(service)), lab_(std::move(lab)), workbench_(std::move(workbench)), permissions_(permissions) {}

// A folder that cannot be resolved gives an empty string, so callers must test for it before
// joining paths onto the result.
std::string Workbench::ContentRoot() const {
  Result<std::string> folder = service_->Layout().ContentRoot(layout::WorkbenchTarget{lab_, workbench_});
  return folder ? *folder : std::string();
}

Result<labscenario::Scenario> Workbench::ScenarioByID(const Context& ctx, const models::ScenarioID& id) const {
  // Without read permission the answer is the same as for an unknown scenario, so the caller does
  // not learn whether the ID exists.
  if (!permissions_.Read) return Fail(Error::From(models::ErrNotFound));
  OT_ASSIGN_OR_RETURN(models::Scenario row, service_->Deps().Scenarios->GetByID(ctx, id));
  // The store looks up by ID alone, so a scenario of another workbench has to be turned away here.
  if (row.WorkbenchID != workbench_.ID) return Fail(Error::From(models::ErrNotFound));
  return service_->Deps().ScenarioLifecycle->NewScenario(lab_, workbench_, row, permissions_);
}

Result<std::vector<labscenario::Scenario>> Workbench::Scenarios(const Context& ctx) const {
  if (!permissions_.Read) return Fail(Error::From(models::ErrNotFound));
  OT_ASSIGN_OR_RETURN(std::vector<models::Scenario> rows,
                      service_->Deps().Scenarios->ListByParentID(ctx, workbench_.ID));
  std::vector<labscenario::Scenario> live;
  live.reserve(rows.size());
  for (const models::Scenario& row : rows) {
    // Every scenario gets this workbench's permissions, so a reader's list holds scenarios that
    // refuse changes.
    live.push_back(service_->Deps().ScenarioLifecycle->NewScenario(lab_, workbench_, row, permissions_));
  }
  return live;
}

Result<labscenario::Scenario> Workbench::DeployScenario(const Context& ctx,
                                                        const labscenario::DeploySource& source) const {
  if (!permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  return service_->Deps().ScenarioLifecycle->Deploy(ctx, labscenario::Workbench{lab_, workbench_}, source);
}

Result<models::QuickstartPackage> Workbench::AssembleQuickstart(const models::QuickstartPlan& plan) const {
  if (!permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  Result<models::QuickstartPackage> package = quickstart::AssembleConfig(plan);
  if (!package) return Fail(printfmt::Errorf("assembling a quickstart package: %w", package.error()));
  return package;
}

// The mover works from the workbench's ID, not from the record held here, so the record is read
// again afterwards. If the move is refused, the old record stays as it was.
Status Workbench::MoveContent(const Context& ctx, const models::Slug& slug) {
  if (!permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  OT_RETURN_IF_ERROR(
      service_->Deps().ContentMoves->Move(ctx, contentmove::Workbench{service_->Deps().Root, workbench_.ID, slug}));
  OT_ASSIGN_OR_RETURN(workbench_, service_->Deps().Workbenches->GetByID(ctx, workbench_.ID));
  return {};
}

// Checks the actor's own resolved objects, not the permissions this object was made with. A
// mismatch is answered as not found before any content is validated.
Result<content::Validated> Workbench::ValidateScenario(const models::Actor& actor,
                                                       const content::Source& source) const {
  const models::ActorObjects objects = actor.Objects();
  if (!actor.Built() || !objects.Workbench || objects.Workbench->Workbench.ID != workbench_.ID ||
      !objects.Workbench->Permissions.Read) {
    return Fail(Error::From(models::ErrNotFound));
  }
  content::Source checked = source;
  // An editing buffer names a scenario by ID. That must be the actor's scenario and lie on this
  // workbench; checking the ID alone would accept a scenario from elsewhere.
  if (const auto* buffer = std::get_if<content::EditingBufferConfig>(&source)) {
    if (!objects.Scenario || objects.Scenario->Scenario.ID.String() != buffer->ID ||
        objects.Scenario->Scenario.WorkbenchID != workbench_.ID) {
      return Fail(Error::From(models::ErrNotFound));
    }
    OT_ASSIGN_OR_RETURN(std::string folder, service_->Layout().ContentRoot(
                                                layout::ScenarioTarget{lab_, workbench_, objects.Scenario->Scenario}));
    // The buffer's text is paired with the scenario's own folder, so files it refers to are looked
    // for there. Other kinds of source are validated as given.
    checked = content::BufferSource{.Data = buffer->Data, .Dir = folder};
  }
  Result<content::Validated> validated = content::Validate(checked);
  if (!validated) {
    // The content package's refusal is rebuilt as the scenario package's type, keeping issues and
    // partial config, because EditorValidation recognises only that type. Any other failure passes
    // through unchanged.
    if (const auto* refused = As<content::ValidationError>(validated.error())) {
      return Fail(labscenario::MakeValidationError(refused->Issues, refused->Partial));
    }
  }
  return validated;
}

}  // namespace ot::workbench
