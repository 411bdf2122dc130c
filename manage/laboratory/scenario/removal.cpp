/*
 * Deletes scenarios in steps tracked by the row's lifecycle state: the row is marked as deleting,
 * the content folder goes next, and the row goes last. Delete does this for one scenario under the
 * seeding lock and records a failure of the middle steps on the row. Recover goes through the rows
 * that ListUnsettled returns and finishes their removal, collecting failures instead of stopping.
 * Both use removeContent, which announces the removal before and after it happens.
 */
#include <map>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {
namespace {

// A failure and the failure of recording it on the row, if any.
Error withRecordFailure(Error failure, const Status& recorded) {
  if (recorded.ok()) return failure;
  return Error::Join({std::move(failure), recorded.error()});
}

}  // namespace

Status Service::removeContent(const Context& ctx, const std::string& folder, const ContentTarget& target) const {
  deps_.SyncContent(ctx, Removing{target});
  // On failure the Removed notice is not sent, so listeners have then seen only Removing.
  OT_RETURN_IF_ERROR(removeAll_(folder));
  deps_.SyncContent(ctx, Removed{target});
  return {};
}

Status Service::Delete(const Context& ctx, const Scenario& target) const {
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  // From here on `current` is used instead of `target`, whose row may be out of date.
  OT_ASSIGN_OR_RETURN(Scenario current, stableScenario(ctx, target));
  // Seeding holds the same lock from its re-read of the row to the end of creation, so no
  // experiment is being made inside the folder while it is removed.
  OT_ASSIGN_OR_RETURN(LockGuard seeding, LockGuard::Take(ctx, seeding_.For(current.Row.ID)));
  OT_ASSIGN_OR_RETURN(
      models::Scenario deleting,
      deps_.Scenarios->TransitionLifecycle(ctx, current.Row.ID, models::LifecycleReady, models::LifecycleDeleting));
  // Returns a failure in every case, so callers can return its result directly. The message is
  // stored before the error is moved into the joined result.
  auto record = [&](Error failure) -> Status {
    Status recorded =
        deps_.Scenarios->RecordLifecycleError(ctx, deleting.ID, models::LifecycleDeleting, failure.message());
    return Fail(withRecordFailure(std::move(failure), recorded));
  };
  // Listed after the state change: nothing can add an experiment to a "deleting" scenario.
  auto experiments = deps_.Experiments->ListByParentID(ctx, deleting.ID);
  if (!experiments) return record(experiments.error());
  // Evicted before the folder goes, while the experiments' files are still in place.
  for (const models::ResolvedExperiment& experiment : *experiments) deps_.Evict(experiment.ID);
  auto folder = layout_.ContentRoot(layout::ScenarioTarget{current.Lab, current.Workbench, deleting});
  if (!folder) return record(folder.error());
  if (Status removed = removeContent(ctx, *folder, ContentTarget{current.Lab, current.Workbench, deleting});
      !removed.ok()) {
    return record(printfmt::Errorf("deleting scenario content: %w", removed.error()));
  }
  // Comes after the content, because the row is what leads to the folder: if removing the content
  // fails, the row is still there to retry from.
  OT_RETURN_IF_ERROR(deps_.Scenarios->DeleteLifecycle(ctx, deleting.ID, models::LifecycleDeleting));
  // Sent only once the row is gone, so a failed deletion does not announce a removal.
  deps_.Changed(models::ScenarioChanged{current.Lab.ID, deleting.ID, models::ScenarioAspectRemoved});
  return {};
}

Status Service::Recover(const Context& ctx) const {
  OT_ASSIGN_OR_RETURN(std::vector<models::Scenario> rows, deps_.Scenarios->ListUnsettled(ctx));
  // With nothing to recover, the parents are not read at all.
  if (rows.empty()) return {};
  // recoveryParents: the unsettled workbenches and labs by id.
  OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> unsettled_workbenches, deps_.Workbenches->ListUnsettled(ctx));
  OT_ASSIGN_OR_RETURN(std::vector<models::Lab> unsettled_labs, deps_.Labs->ListUnsettled(ctx));
  // Unsettled parents are indexed by id up front; GetByID is asked only for ids not found in these
  // maps.
  std::map<std::string, models::Workbench> workbenches;
  for (auto& w : unsettled_workbenches) workbenches.emplace(w.ID.String(), std::move(w));
  std::map<std::string, models::Lab> labs;
  for (auto& l : unsettled_labs) labs.emplace(l.ID.String(), std::move(l));

  std::vector<Error> failures;
  for (const models::Scenario& row : rows) {
    // Stores the failure on the row under its present state and keeps it for the final result; the
    // loop then continues with the next row.
    auto recordFailure = [&](const Error& failure) {
      Status recorded = deps_.Scenarios->RecordLifecycleError(ctx, row.ID, row.LifecycleState, failure.message());
      failures.push_back(
          withRecordFailure(printfmt::Errorf("recover scenario %s: %w", row.ID.String(), failure), recorded));
    };
    // recoveryWorkbench
    models::Workbench workbench;
    if (auto it = workbenches.find(row.WorkbenchID.String()); it != workbenches.end()) {
      // Copied, not moved, because several scenarios may share one workbench.
      workbench = it->second;
    } else if (auto read = deps_.Workbenches->GetByID(ctx, row.WorkbenchID); read) {
      workbench = std::move(*read);
    } else {
      recordFailure(read.error());
      continue;
    }
    // recoveryLab
    models::Lab lab;
    if (auto it = labs.find(workbench.LabID.String()); it != labs.end()) {
      lab = it->second;
    } else if (auto read = deps_.Labs->GetByID(ctx, workbench.LabID); read) {
      lab = std::move(*read);
    } else {
      recordFailure(read.error());
      continue;
    }
    // A deployment that found a folder it did not make leaves it to its owner: only the row goes.
    if (!row.LifecycleError.starts_with(kForeignFolderPrefix)) {
      auto folder = layout_.ContentRoot(layout::ScenarioTarget{lab, workbench, row});
      if (!folder) {
        recordFailure(folder.error());
        continue;
      }
      if (Status removed = removeContent(ctx, *folder, ContentTarget{lab, workbench, row}); !removed.ok()) {
        recordFailure(removed.error());
        continue;
      }
    }
    if (Status deleted = deps_.Scenarios->DeleteLifecycle(ctx, row.ID, row.LifecycleState);
        !deleted.ok() && !Is(deleted.error(), models::ErrNotFound)) {
      failures.push_back(deleted.error());
    }
  }
  if (failures.empty()) return {};
  // Reached after all rows were tried, so the joined error may cover several scenarios while
  // others were recovered.
  return Fail(Error::Join(std::move(failures)));
}

}  // namespace ot::labscenario
