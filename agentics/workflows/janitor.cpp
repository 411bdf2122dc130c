/*
 * Wakes at a fixed interval to fail running sessions whose lease has expired, then has the store
 * delete old sessions in batches. Run drives Sweep, and Sweep calls Reclaim before it applies the
 * retention limit. Errors and exceptions from a sweep are logged, so the loop goes on until its
 * context is done.
 */
#include "agentics/workflows/janitor.h"

#include <thread>

#include "agentics/workflows/guard.h"
#include "base/printfmt/printfmt.h"

namespace ot::workflows {

Janitor::Janitor(Engine& engine, JanitorOptions options) : engine_(engine), options_(std::move(options)) {
  // A period of zero or less would leave Run no pause between sweeps, so it becomes 60 seconds.
  if (options_.Every <= std::chrono::nanoseconds::zero()) options_.Every = std::chrono::seconds(60);
  if (options_.Batch <= 0) options_.Batch = 100;
  if (!options_.Now) options_.Now = [] { return std::chrono::system_clock::now(); };
}

void Janitor::Run(const Context& ctx) {
  log::Logger& log = *engine_.core()->log;
  auto next = std::chrono::steady_clock::now() + options_.Every;
  while (!ctx.Done()) {
    if (std::chrono::steady_clock::now() < next) {
      // Sleeps at most 20 ms at a time so that a cancelled context is noticed soon, even with a
      // long period.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          next - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
      continue;
    }
    // Counts from the previous deadline, not from now, so the pace does not drift. After an
    // overlong sweep the missed rounds follow without a pause.
    next += options_.Every;
    try {
      const models::Time before = options_.Now() - kRetention;
      if (Status swept = Sweep(ctx, before); !swept.ok()) log.Error("workflow janitor sweep", {{"err", swept.error()}});
    } catch (...) {
      log.Error("workflow janitor sweep", {{"err", ThrownError()}});
    }
  }
}

Status Janitor::Sweep(const Context& ctx, models::Time before) {
  // If the expired leases cannot be listed, the retention sweep is skipped for this round. Trouble
  // with a single session is logged inside Reclaim and does not stop it.
  OT_RETURN_IF_ERROR(Reclaim(ctx));
  Core& core = *engine_.core();
  Result<models::WorkflowSwept> swept = core.store->Sweep(ctx, before, options_.Batch);
  if (!swept.ok()) return printfmt::Errorf("workflows: retention sweep: %w", swept.error());
  if (swept->Sessions > 0) {
    core.log->Info("workflow retention sweep", {{"sessions", swept->Sessions},
                                               {"events", swept->DurableEvents},
                                               {"before", models::WorkflowTime{before}.MarshalJSON().value_or("")}});
  }
  return {};
}

Status Janitor::Reclaim(const Context& ctx) {
  Core& core = *engine_.core();
  Result<std::vector<models::WorkflowSessionID>> expired = core.store->ExpiredLeases(ctx, options_.Batch);
  if (!expired.ok()) return printfmt::Errorf("workflows: listing expired leases: %w", expired.error());
  for (const models::WorkflowSessionID& id : *expired) {
    const std::string session = id.String();
    // The lease first: a holder that renewed late keeps its session.
    Result<bool> taken = core.store->AcquireLease(ctx, id, core.owner, core.limits.LeaseTTL);
    if (!taken.ok()) {
      core.log->Warn("reclaiming an abandoned session", {{"session", session}, {"err", taken.error()}});
      continue;
    }
    if (!*taken) continue;
    Status done;
    Result<std::string> owner = core.store->SessionOwner(ctx, id);
    Result<models::WorkflowSession> stored =
        owner.ok() ? core.store->Session(ctx, models::ByOwner{*owner}, id) : Result<models::WorkflowSession>(Fail(owner.error()));
    if (!stored.ok()) {
      done = stored.error();
    } else if (stored->Status == models::WorkflowRunning) {
      // Only a session still marked as running is failed; one that had already ended just gets its
      // lease released.
      models::WorkflowDurableEvent e;
      e.SessionID = id;
      e.Branch = std::string(kTrunk);
      e.Kind = models::WorkflowEventError;
      e.Status = "abandoned";
      e.Result = ErrorPayload("lease expired; reclaimed by the janitor");
      done = core.store->Advance(
          ctx, id, models::WorkflowComplete{models::WorkflowFailed, std::string(kLeaseExpiredError), {e}, std::nullopt});
    }
    // Runs without the caller's cancellation, so a shutdown in mid-reclaim does not keep the lease
    // held until it expires.
    if (Status released = core.store->ReleaseLease(Context::WithoutCancel(ctx), id, core.owner); !released.ok()) {
      core.log->Warn("releasing a reclaimed session's lease", {{"session", session}, {"err", released.error()}});
    }
    if (!done.ok()) {
      core.log->Warn("reclaiming an abandoned session", {{"session", session}, {"err", done.error()}});
      continue;
    }
    // The status was read before Advance, so running here means that this pass ended the session.
    if (stored.ok() && stored->Status == models::WorkflowRunning) {
      core.log->Info("reclaimed an abandoned workflow session", {{"session", session}});
    }
  }
  return {};
}

}  // namespace ot::workflows
