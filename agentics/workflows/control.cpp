#include "agentics/workflows/engine.h"
#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"

namespace ot::workflows {
namespace {

Outcome Refused(Error err) {
  Outcome out;
  out.Err = std::move(err);
  return out;
}

Outcome Standing(const models::WorkflowSession& s) {
  Outcome out;
  out.Status = s.Status;
  out.Session = s.ID;
  out.Node = s.Node;
  return out;
}

Error CannotControl(const models::WorkflowSession& s) {
  return printfmt::Errorf("workflows: session %s is %s: %w", s.ID.String(), s.Status.String(),
                          Error::From(ErrCannotControl));
}

}  // namespace

Outcome Engine::Control(const Context& ctx, const ControlRequest& request) {
  if (!request.Actor.Built()) return Refused(Error::New("workflows: Control needs the caller's Actor"));
  if (std::holds_alternative<RequestResume>(request.Action)) {
    return Run(ctx, RunRequest{.Trigger = ContinueRun{.Session = request.Session},
                               .Actor = request.Actor,
                               .Keys = request.Keys,
                               .StreamEvents = request.StreamEvents});
  }
  const models::WorkflowAccess access = models::ByOwner{PrincipalOf(request.Actor)};
  Result<models::WorkflowSession> stored = core_->store->Session(ctx, access, request.Session);
  if (!stored.ok()) return Refused(stored.error());
  const models::WorkflowSession& s = *stored;
  if (std::holds_alternative<RequestPause>(request.Action)) {
    if (s.Status == models::WorkflowPaused) return Standing(s);
    if (s.Status != models::WorkflowRunning) return Refused(CannotControl(s));
    Status stored_request =
        core_->store->Advance(ctx, s.ID, models::WorkflowRequestControl{models::WorkflowControlPause});
    if (!stored_request.ok()) return Refused(stored_request.error());
    return Standing(s);
  }
  if (std::holds_alternative<RequestCancel>(request.Action)) {
    if (s.Status == models::WorkflowPaused) return CancelPaused(ctx, s, access);
    if (s.Status != models::WorkflowRunning) return Refused(CannotControl(s));
    Status stored_request =
        core_->store->Advance(ctx, s.ID, models::WorkflowRequestControl{models::WorkflowControlCancel});
    if (!stored_request.ok()) {
      // The run may have paused itself meanwhile: then the paused session is cancelled.
      if (Is(stored_request.error(), models::ErrStatusConflict)) {
        Result<models::WorkflowSession> again = core_->store->Session(ctx, access, s.ID);
        if (again.ok() && again->Status == models::WorkflowPaused) return CancelPaused(ctx, *again, access);
      }
      return Refused(stored_request.error());
    }
    {
      std::lock_guard lock(core_->control_mu);
      if (auto found = core_->active.find(s.ID); found != core_->active.end()) {
        found->second->cancelled.store(true);
        found->second->cancel(std::nullopt);
      }
    }
    return Standing(s);
  }
  return Refused(Error::New("workflows: nil or unknown control action <nil>"));
}

Outcome Engine::CancelPaused(const Context& ctx, const models::WorkflowSession& stored,
                             const models::WorkflowAccess& access) {
  Result<bool> taken = core_->store->AcquireLease(ctx, stored.ID, core_->owner, core_->limits.LeaseTTL);
  if (!taken.ok()) return Refused(taken.error());
  if (!*taken) {
    return Refused(printfmt::Errorf("workflows: session %s: %w", stored.ID.String(), Error::From(ErrSessionBusy)));
  }
  const Context detached = Context::WithoutCancel(ctx);
  auto release = [&] {
    if (Status released = core_->store->ReleaseLease(detached, stored.ID, core_->owner); !released.ok()) {
      core_->log->Error("releasing cancelled session lease", {{"session", stored.ID.String()}, {"err", released.error()}});
    }
  };
  // A resume may have run and ended between the first reading and the lease.
  Result<models::WorkflowSession> fresh = core_->store->Session(ctx, access, stored.ID);
  if (!fresh.ok()) {
    release();
    return Refused(fresh.error());
  }
  if (fresh->Status != models::WorkflowPaused) {
    release();
    return Refused(CannotControl(*fresh));
  }
  models::WorkflowDurableEvent e;
  e.SessionID = fresh->ID;
  e.Branch = std::string(kTrunk);
  e.Kind = models::WorkflowEventControl;
  e.Node = fresh->Node;
  e.Status = "cancelled";
  e.Result = ActionPayload("cancelled");
  Status done =
      core_->store->Advance(ctx, fresh->ID, models::WorkflowComplete{models::WorkflowCancelled, "", {e}, std::nullopt});
  release();
  if (!done.ok()) return Refused(done.error());
  models::WorkflowStreamEvent live;
  live.Kind = models::WorkflowStreamEventKind("control");
  live.Seq = fresh->Seq + 1;
  live.Session = fresh->ID.String();
  live.Node = fresh->Node;
  live.Payload = ActionPayload("cancelled");
  core_->bus->Publish(fresh->ID, live);
  Outcome out = Standing(*fresh);
  out.Status = models::WorkflowCancelled;
  return out;
}

}  // namespace ot::workflows
