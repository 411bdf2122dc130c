// Deleting and reseeding a lab experiment for an actor, as the run procedures and the published
// reset need them, until residency and acquisition grow their own forms of these two calls.
#include "base/gofmt/gofmt.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/principal.h"

namespace ot::registry {

namespace {

Status RequireWrite(const models::Actor& a, const LabExperimentPtr& exp) {
  models::ResolvedExperiment record = exp->Record();
  auto scenario = a.Built() ? a.Objects().Scenario : std::nullopt;
  if (!scenario || scenario->Scenario.ID != record.ScenarioID || !scenario->Permissions.Read) {
    return Fail(gofmt::Errorf("experiment %s: %w", record.ID.String(), Error::From(models::ErrNotFound)));
  }
  if (!scenario->Permissions.Write) {
    return Fail(gofmt::Errorf("experiment %s: %w", record.ID.String(), Error::From(models::ErrReadOnly)));
  }
  return {};
}

}  // namespace

Status Registry::DeleteExperiment(const Context& ctx, const models::Actor& a, const LabExperimentPtr& exp) {
  OT_RETURN_IF_ERROR(RequireWrite(a, exp));
  return deleteExperiment(ctx, exp);
}

Result<LabExperimentPtr> Registry::RefreshExperiment(const Context& ctx, const models::Actor& a,
                                                     const LabExperimentPtr& exp) {
  OT_RETURN_IF_ERROR(RequireWrite(a, exp));
  {
    std::lock_guard lock(experiment_mu_);
    if (closing_) return Fail(Error::From(ErrShuttingDown));
  }
  if (exp->Status() == models::ExperimentRunning) {
    return Fail(gofmt::Errorf("experiment %s is running: %w", exp->Record().ID.String(),
                              Error::From(ostrel::ErrRunInProgress)));
  }
  OT_RETURN_IF_ERROR(exp->Reset(ctx, a));
  OT_ASSIGN_OR_RETURN(std::shared_ptr<const model::Config> config, exp->ReadConfig());
  if (config->DefaultTurns > 0) {
    // The run belongs to the experiment, not to the request that asked for it.
    Status started =
        exp->Run(Context::WithoutCancel(ctx), a, config->DefaultTurns, std::nullopt, a.Principal().Tier().MaxTurns());
    if (!started.ok()) {
      if (Is(started.error(), ostrel::ErrRunInProgress)) {
        return Fail(gofmt::Errorf("experiment %s is running: %w", exp->Record().ID.String(), started.error()));
      }
      return Fail(started.error());
    }
  }
  return exp;
}

}  // namespace ot::registry
