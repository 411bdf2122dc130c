// The registry's side of the users service (wiring and settings) and the administrator's
// maintenance of published and development scenarios.
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/principal.h"

namespace ot::registry {

// Recorded only: the users service reads it when SetUserStore builds the service.
void Registry::SetIdentityProvider(std::shared_ptr<users::IdentityProvider> identities) {
  identities_ = std::move(identities);
}

// The actor is passed on as it came, and whatever the lab service answers, value or error, goes
// back unchanged. The same holds for the other one-line forwarders here.
Result<lab::UnifiedSettings> Registry::SettingsFor(const Context& ctx, const models::Actor& a) const {
  return lab_service_->SettingsFor(ctx, a);
}

// No caller check: every actor, the anonymous one ("dev") included, reads its own settings.
Result<users::UserSettings> Registry::UserSettings(const models::Actor& a) const {
  return lab_service_->UserSettings(a);
}

Result<users::UserSettings> Registry::UpdateUserSettings(const models::Actor& a,
                                                         const users::UserSettingsPatch& patch) const {
  return lab_service_->UpdateUserSettings(a, patch);
}

// Unlike DeleteUser, this and SetUserTier check no tier in the registry: the actor goes along with
// the call and the lab service's answer is returned as it is.
Result<std::vector<users::UserRecord>> Registry::AdminUsers(const Context& ctx, const models::Actor& a) const {
  return lab_service_->AdminUsers(ctx, a);
}

Status Registry::SetUserTier(const Context& ctx, const models::Actor& a, std::string_view user_id,
                             std::string_view tier) const {
  return lab_service_->SetUserTier(ctx, a, user_id, tier);
}

// Works in three stages: collect what belongs to the user's personal workbenches, delete the user
// through the users service, then clear memory and disk. An error in the first two stages returns
// at once, with no experiment discarded and no folder removed by this method. Only folder removal
// carries on past a failure.
Status Registry::DeleteUser(const Context& ctx, const models::Actor& a, std::string_view user_id) {
  // The tier comes before the service check, so a caller below administrator gets the tier error
  // even when no users service is set.
  OT_RETURN_IF_ERROR(auth::RequireTier(a.Principal(), auth::TierAdmin));
  if (!user_service_) return Error::New("no users service configured");
  // Read before the rows go: the experiments to drop from memory and the folders to remove.
  OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> personal,
                      stores_.Workbenches->ListPersonalByOwner(ctx, user_id));
  std::vector<models::ExperimentID> experiments;
  std::vector<std::string> folders;
  for (const models::Workbench& row : personal) {
    OT_ASSIGN_OR_RETURN(std::vector<models::ExperimentID> ids, stores_.Experiments->ListIDsByWorkbenchID(ctx, row.ID));
    experiments.insert(experiments.end(), ids.begin(), ids.end());
    OT_ASSIGN_OR_RETURN(models::Lab lab, stores_.Labs->GetByID(ctx, row.LabID));
    // The path is worked out from the lab and the workbench row, so it has to be kept now; after
    // the deletion only these strings say where the content was.
    OT_ASSIGN_OR_RETURN(std::string folder, workbenches_->Layout().ContentRoot(layout::WorkbenchTarget{lab, row}));
    folders.push_back(std::move(folder));
  }
  // Nothing in memory or on disk is touched until this succeeds. With the order turned round, a
  // failed deletion would leave a user whose workbench folders were already gone.
  OT_RETURN_IF_ERROR(user_service_->DeleteUser(ctx, a.Principal(), user_id));
  for (const models::ExperimentID& id : experiments) discardExperiment(id);
  std::vector<Error> failures;
  // One folder that can't be removed doesn't hold back the rest. The user is already deleted here,
  // so each error names the user and the folder that stayed behind.
  for (const std::string& folder : folders) {
    if (Status removed = workbench::RemoveTree(folder); !removed.ok()) {
      failures.push_back(printfmt::Errorf("removing %s's workbench folder %s: %w", user_id, folder, removed.error()));
    }
  }
  if (failures.empty()) return {};
  return Error::Join(std::move(failures));
}

// Two steps: the access layer resolves the ID for this principal, then the scenario is opened at
// its content stage. An error from either is returned to the caller, which in the maintenance
// loops below records or logs it and goes on to the next ID.
Result<labscenario::Scenario> Registry::resolveScenarioByID(const Context& ctx, const models::ScenarioID& id,
                                                            const auth::Principal& principal) {
  OT_ASSIGN_OR_RETURN(models::ResolvedScenario resolved,
                      access_->ResolveScenario(ctx, access::ScenarioByID{.ScenarioID = id, .Caller = principal}));
  return openAtContentStage(ctx, resolved);
}

// Goes through the published scenarios one by one and gathers errors instead of stopping. With
// five experiments of which two refuse the refresh, three are refreshed and the result is one
// error joining the two. Only a failed tier check or listing ends the call early.
Status Registry::ResetPublishedExperiments(const Context& ctx, const models::Actor& a) {
  OT_RETURN_IF_ERROR(auth::RequireTier(a.Principal(), auth::TierAdmin));
  OT_ASSIGN_OR_RETURN(std::vector<models::ScenarioID> published, lab_service_->PublishedScenarios(ctx, a));
  std::vector<Error> failures;
  for (const models::ScenarioID& id : published) {
    // Only the success of this matters: the opened scenario isn't used further down, but one that
    // can't be resolved is recorded and its experiment left alone.
    Result<labscenario::Scenario> live = resolveScenarioByID(ctx, id, a.Principal());
    if (!live) {
      failures.push_back(printfmt::Errorf("resolving scenario %s: %w", id.String(), live.error()));
      continue;
    }
    Result<LabExperimentPtr> exp = scenarioExperiment(ctx, id);
    if (!exp) {
      failures.push_back(printfmt::Errorf("resolving the experiment of scenario %s: %w", id.String(), exp.error()));
      continue;
    }
    // A successful result may still hold a null pointer, meaning the scenario has no experiment.
    // That is no failure, and skipping it here keeps the dereferences below valid.
    if (!*exp) continue;
    // The refresh runs under an actor made from the administrator's own principal and this
    // scenario, so a new one is needed on each pass.
    Result<models::Actor> actor =
        CreateActor(ctx, models::ByToken{a.Principal()}, access::ScenarioByID{.ScenarioID = id});
    if (!actor) {
      failures.push_back(printfmt::Errorf("resolving scenario %s: %w", id.String(), actor.error()));
      continue;
    }
    if (Result<LabExperimentPtr> refreshed = RefreshExperiment(ctx, *actor, *exp); !refreshed) {
      failures.push_back(
          printfmt::Errorf("refreshing experiment %s: %w", (*exp)->Record().ID.String(), refreshed.error()));
    }
  }
  if (failures.empty()) return {};
  return Fail(Error::Join(std::move(failures)));
}

// Returns how many scenarios were really deleted, not how many had expired. Failures on single
// scenarios are logged and skipped, so the call can succeed with a lower count: two expired and
// one failed deletion give 1.
Result<int> Registry::CleanupDevWorkbench(const Context& ctx, const models::Actor& a,
                                          std::chrono::nanoseconds max_age) {
  OT_RETURN_IF_ERROR(auth::RequireTier(a.Principal(), auth::TierAdmin));
  // The clock is read once, so the whole listing is judged against the same moment.
  models::Time now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  OT_ASSIGN_OR_RETURN(std::vector<models::ScenarioID> expired, lab_service_->ExpiredDevScenarios(ctx, a, now, max_age));
  int deleted = 0;
  for (const models::ScenarioID& id : expired) {
    Result<labscenario::Scenario> live = resolveScenarioByID(ctx, id, a.Principal());
    if (!live) {
      logger().Warn("cleanup: resolving dev scenario row", {{"scenario_id", id.String()}, {"error", live.error()}});
      continue;
    }
    if (Status removed = scenarios_->Delete(ctx, *live); !removed.ok()) {
      logger().Warn("cleanup: deleting dev scenario row", {{"scenario_id", id.String()}, {"error", removed.error()}});
      continue;
    }
    // Reached only after a successful deletion, since both failure branches continue before it.
    ++deleted;
  }
  return deleted;
}

}  // namespace ot::registry
