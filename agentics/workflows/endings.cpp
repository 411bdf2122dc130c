/*
 * Turns the end of a segment into the Outcome its caller gets. An ending that commits first
 * records its event, if it has one, then hands the pending events to the store together with the
 * status change, so both land in one transition. The Outcome comes from Base, and a commit that
 * fails in Commit replaces it with a failed one. Interrupted chooses among these endings for a run
 * that has to stop early.
 */
#include "agentics/workflows/endings.h"

#include "agentics/workflows/errors.h"
#include "agentics/workflows/events.h"
#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"

namespace ot::workflows {
namespace {

Outcome Base(Session& s, const models::WorkflowStatus& status, std::string node, models::RawJSON state) {
  return Outcome{.Status = status,
                 .Session = s.id,
                 .Ask = std::nullopt,
                 .Node = std::move(node),
                 .State = std::move(state),
                 .Usage = s.usage,
                 .Err = std::nullopt};
}

models::WorkflowDurableEvent Event(const models::WorkflowDurableEventKind& kind, std::string node,
                                   std::string status, models::RawJSON result) {
  models::WorkflowDurableEvent e;
  e.Kind = kind;
  e.Node = std::move(node);
  e.Status = std::move(status);
  e.Result = std::move(result);
  return e;
}

// Commits `t` with the pending events; a failure gives the failed outcome.
std::optional<Outcome> Commit(const Context& ctx, Session& s, models::WorkflowTransition t) {
  if (Status done = s.Advance(ctx, std::move(t)); !done.ok()) {
    // When the lease was lost around the commit, that is reported as the cause and the store's
    // error is dropped.
    if (s.active->lease_lost.load()) return LeaseLost(s);
    return CommitFailed(s, done.error());
  }
  return std::nullopt;
}

}  // namespace

Outcome CommitFailed(Session& s, Error err) {
  Outcome out = Base(s, models::WorkflowFailed, "", {});
  out.Err = std::move(err);
  return out;
}

Outcome LeaseLost(Session& s) {
  // Uncommitted events are dropped, so no later TakePending can hand them to a commit on a session
  // another process may own.
  s.pending.clear();
  Outcome out = Base(s, models::WorkflowFailed, s.node, {});
  out.Err = printfmt::Errorf("workflows: session %s: %w", s.id.String(), Error::From(ErrLeaseLost));
  return out;
}

Outcome Complete(const Context& ctx, Session& s, models::RawJSON state) {
  // No event of its own is recorded here; only those already pending go with the transition. The
  // empty text is the slot FailRun fills with the cause.
  if (auto failed = Commit(ctx, s, models::WorkflowComplete{models::WorkflowDone, "", s.TakePending(), std::nullopt})) {
    return *failed;
  }
  return Base(s, models::WorkflowDone, s.node, std::move(state));
}

Outcome Suspend(const Context& ctx, Session& s, const node::Ask& ask, const std::string& at, models::RawJSON state) {
  s.Record(Event(models::WorkflowEventPause, at, "paused", MustJSON(ask)), "pause", MustJSON(ask));
  models::WorkflowAsk stored{ask.ID, ask.Reason, ask.Payload};
  if (auto failed = Commit(ctx, s, models::WorkflowSuspend{stored, at, s.TakePending(), std::nullopt})) return *failed;
  // Set only after the commit, so the session in memory never shows an ask that was not stored.
  s.ask = stored;
  Outcome out = Base(s, models::WorkflowPaused, at, std::move(state));
  out.Ask = ask;
  return out;
}

Outcome SuspendControl(const Context& ctx, Session& s, const std::string& at, models::RawJSON state) {
  s.Record(Event(models::WorkflowEventControl, at, "paused", ActionPayload("paused")), "control",
           ActionPayload("paused"));
  // The empty ask marks a pause by request: Answers refuses a decision for it, while
  // ContinueSegment accepts nothing else.
  if (auto failed = Commit(ctx, s, models::WorkflowSuspend{{}, at, s.TakePending(), std::nullopt})) return *failed;
  return Base(s, models::WorkflowPaused, at, std::move(state));
}

Outcome Cancel(const Context& ctx, Session& s, const std::string& at, models::RawJSON state) {
  s.Record(Event(models::WorkflowEventControl, at, "cancelled", ActionPayload("cancelled")), "control",
           ActionPayload("cancelled"));
  // The caller's context may already have ended when a cancel is taken, and the commit must still
  // go through.
  const Context detached = Context::WithoutCancel(ctx);
  if (auto failed = Commit(detached, s,
                           models::WorkflowComplete{models::WorkflowCancelled, "", s.TakePending(), std::nullopt})) {
    return *failed;
  }
  return Base(s, models::WorkflowCancelled, at, std::move(state));
}

Outcome FailRun(const Context& ctx, Session& s, Error cause) {
  // Checked first, because everything below writes to the session.
  if (s.active->lease_lost.load()) return LeaseLost(s);
  const std::string text = s.Redact(cause.message());
  s.Record(Event(models::WorkflowEventError, s.node, "error", ErrorPayload(text)), "error", ErrorPayload(text));
  const Context detached = Context::WithoutCancel(ctx);
  // Calls Advance directly and not through Commit, which would return the store's error in place
  // of the cause.
  Status done = s.Advance(detached, models::WorkflowComplete{models::WorkflowFailed, text, s.TakePending(), std::nullopt});
  if (!done.ok()) {
    s.core->log->Error("recording the run's failure",
                       {{"session", s.id.String()}, {"cause", text}, {"err", s.Redact(done.error().message())}});
  }
  Outcome out = Base(s, models::WorkflowFailed, s.node, {});
  out.Err = std::move(cause);
  return out;
}

bool OverBudget(const Session& s) {
  // A budget of zero or less means no limit. Reaching the budget counts as spent: with 1000
  // tokens, 999 may go on and 1000 may not.
  return s.core->limits.SegmentTokenBudget > 0 && s.billed.Total() >= s.core->limits.SegmentTokenBudget;
}

Error BudgetSpent(const Session& s) {
  return printfmt::Errorf("workflows: session %s spent its token budget of %d tokens", s.id.String(),
                          s.core->limits.SegmentTokenBudget);
}

std::optional<Outcome> Interrupted(const Context& ctx, Session& s, const Context& run, const std::string& at,
                                   const models::RawJSON& state) {
  // The order matters: without the lease nothing may be committed, so that comes before Cancel,
  // and a cancel wins over the time limit so that it does not end as a failure.
  if (s.active->lease_lost.load()) return LeaseLost(s);
  if (s.active->cancelled.load()) return Cancel(ctx, s, at, state);
  // A live context, or one that ended for another reason than a deadline, gives no outcome here.
  // Neither does a deadline earlier than the segment's: if the caller allows 5 seconds and the
  // segment 60, the run stopping at 5 is not reported as exceeding the segment's limit.
  if (run.Err().ok() || !Is(run.Err().error(), ErrDeadlineExceeded)) return std::nullopt;
  if (Context::Clock::now() < s.active->deadline) return std::nullopt;  // the caller's own deadline
  return FailRun(ctx, s,
                 printfmt::Errorf("workflows: session %s exceeded its time limit of %s", s.id.String(),
                                  timetext::FormatDuration(s.core->limits.SegmentTimeout)));
}

}  // namespace ot::workflows
