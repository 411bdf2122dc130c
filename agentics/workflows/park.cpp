// Parking at start-up: every session still "running" that no run of this process holds was
// left by an earlier process; it is cancelled, failed or paused where its log resumes.
#include "agentics/workflows/engine.h"
#include "base/printfmt/printfmt.h"

namespace ot::workflows {
namespace {

// ParkInterrupted uses this both as the query limit and as the test for a last page, so the two
// must stay the same value.
inline constexpr int64_t kParkPage = 100;

models::WorkflowDurableEvent ParkEvent(const models::WorkflowSession& s, models::WorkflowDurableEventKind kind,
                                       std::string node, std::string status, models::RawJSON result) {
  models::WorkflowDurableEvent e;
  e.SessionID = s.ID;
  e.Branch = std::string(kTrunk);
  e.Kind = std::move(kind);
  e.Node = std::move(node);
  e.Status = std::move(status);
  e.Result = std::move(result);
  return e;
}

}  // namespace

// The version check comes before the log is read for a resume point: events recorded by one
// version of a graph are not replayed against another. A session created at v3 under a build with
// v4 fails here with ErrGraphChanged.
Result<node::NodeID> Engine::ResumesAt(const std::vector<models::WorkflowDurableEvent>& events,
                                       const models::WorkflowSession& s) const {
  OT_ASSIGN_OR_RETURN(Runner * runner, RunnerFor(s.Graph));
  if (runner->Version() != s.GraphVersion) {
    return Fail(printfmt::Errorf("session was created by %s v%d, this build has v%d: %w", s.Graph, s.GraphVersion,
                                 runner->Version(), Error::From(ErrGraphChanged)));
  }
  return runner->ResumesAt(events);
}

// Only decides; nothing is stored until ParkOne hands the result to Advance. An error return means
// the log could not be read, and the session then stays running.
Result<models::WorkflowTransition> Engine::InterruptedTransition(const Context& ctx,
                                                                 const models::WorkflowAccess& access,
                                                                 const models::WorkflowSession& s) const {
  // Tested before the log is read, so a session with a pending cancel ends as cancelled even when
  // its graph has changed and it could not resume.
  if (s.Control == models::WorkflowControlCancel) {
    return models::WorkflowTransition(models::WorkflowComplete{
        models::WorkflowCancelled,
        "",
        {ParkEvent(s, models::WorkflowEventControl, s.Node, "cancelled", ActionPayload("cancelled"))},
        std::nullopt});
  }
  Result<std::vector<models::WorkflowDurableEvent>> events = core_->store->DurableEvents(ctx, access, s.ID, 0);
  if (!events.ok()) {
    return Fail(printfmt::Errorf("workflows: reading interrupted session %s: %w", s.ID.String(), events.error()));
  }
  Result<node::NodeID> at = ResumesAt(*events, s);
  // Any failure to find a resume point is final: it becomes a failed session carrying the cause,
  // not an error to the caller.
  if (!at.ok()) {
    const std::string cause = "the process running this session stopped, and it cannot continue: " + at.error().message();
    return models::WorkflowTransition(models::WorkflowComplete{
        models::WorkflowFailed,
        cause,
        {ParkEvent(s, models::WorkflowEventError, s.Node, "abandoned", ErrorPayload(cause))},
        std::nullopt});
  }
  models::RawJSON paused = MustJSON(std::map<std::string, std::string>{{"action", "paused"}, {"reason", "interrupted"}});
  // The node stored is the one the log resumes at, which may differ from s.Node.
  return models::WorkflowTransition(models::WorkflowSuspend{
      {}, *at, {ParkEvent(s, models::WorkflowEventControl, *at, "paused", paused)}, std::nullopt});
}

Status Engine::ParkOne(const Context& ctx, const models::WorkflowAccess& access, const models::WorkflowSession& listed) {
  // A run of this process is not interrupted, however late parking comes.
  if (core_->ActiveOf(listed.ID)) return {};
  const std::string id = listed.ID.String();
  // The earlier process's lease is given up under the owner name recorded with it, since the
  // acquire below could otherwise find the session still held.
  if (!listed.LeaseOwner.empty()) {
    if (Status released = core_->store->ReleaseLease(ctx, listed.ID, listed.LeaseOwner); !released.ok()) {
      return printfmt::Errorf("workflows: releasing interrupted session %s: %w", id, released.error());
    }
  }
  Result<bool> taken = core_->store->AcquireLease(ctx, listed.ID, core_->owner, core_->limits.LeaseTTL);
  if (!taken.ok()) return printfmt::Errorf("workflows: leasing interrupted session %s: %w", id, taken.error());
  if (!*taken) return printfmt::Errorf("workflows: interrupted session %s: %w", id, Error::From(ErrSessionBusy));
  // Once the lease is taken, each return path must call this first. It ignores cancellation of ctx
  // so that a stopped start-up still gives the lease back, and a failure is only logged because
  // the session's result is already settled.
  auto release = [&] {
    if (Status released = core_->store->ReleaseLease(Context::WithoutCancel(ctx), listed.ID, core_->owner);
        !released.ok()) {
      core_->log->Error("releasing a parked session's lease", {{"session", id}, {"err", released.error()}});
    }
  };
  // The listed copy predates the lease, so status and control are read again under it. A session
  // that is no longer running needs no parking and counts as success.
  Result<models::WorkflowSession> fresh = core_->store->Session(ctx, access, listed.ID);
  if (!fresh.ok() || fresh->Status != models::WorkflowRunning) {
    release();
    return fresh.ok() ? Status() : Status(fresh.error());
  }
  Result<models::WorkflowTransition> transition = InterruptedTransition(ctx, access, *fresh);
  if (!transition.ok()) {
    release();
    return transition.error();
  }
  Status done = core_->store->Advance(ctx, listed.ID, *transition);
  // Released before the result is examined, so a failed Advance does not keep the lease.
  release();
  if (!done.ok()) return printfmt::Errorf("workflows: parking interrupted session %s: %w", id, done.error());
  core_->log->Info("parked an interrupted workflow session", {{"session", id}, {"graph", fresh->Graph}});
  return {};
}

// One session's failure does not stop the rest; errors are gathered and joined at the end. A
// failed listing does end the scan, as there is no further page to go on from.
Status Engine::ParkInterrupted(const Context& ctx, const models::WorkflowAccess& access) {
  std::vector<Error> errors;
  models::WorkflowQuery query{.Graph = "", .Status = {models::WorkflowRunning}, .ScenarioID = {}, .Limit = kParkPage,
                              .BeforeID = {}};
  while (true) {
    Result<std::vector<models::WorkflowSession>> page = core_->store->Sessions(ctx, access, query);
    if (!page.ok()) {
      errors.push_back(printfmt::Errorf("workflows: listing interrupted sessions: %w", page.error()));
      break;
    }
    for (const models::WorkflowSession& s : *page) {
      if (Status parked = ParkOne(ctx, access, s); !parked.ok()) errors.push_back(parked.error());
    }
    if (static_cast<int64_t>(page->size()) < kParkPage) break;
    // Paging goes by ID because parked sessions drop out of the running filter, which would shift
    // an offset. With exactly 100 sessions a second query returns an empty page, and the size test
    // above leaves the loop before back() is reached.
    query.BeforeID = page->back().ID;
  }
  if (errors.empty()) return {};
  return Error::Join(std::move(errors));
}

}  // namespace ot::workflows
