// The five ways a segment ends, each committing the session's last transition of the segment,
// and the sixth that commits nothing because another process may own the session now.
#pragma once

#include <string>

#include "agentics/workflows/node/records.h"
#include "agentics/workflows/outcome.h"
#include "agentics/workflows/session.h"
#include "base/context/context.h"

namespace ot::workflows {

Outcome Complete(const Context& ctx, Session& s, models::RawJSON state);
Outcome Suspend(const Context& ctx, Session& s, const node::Ask& ask, const std::string& at, models::RawJSON state);
Outcome SuspendControl(const Context& ctx, Session& s, const std::string& at, models::RawJSON state);
// Records and commits on a detached context bounded by the commit bound.
Outcome Cancel(const Context& ctx, Session& s, const std::string& at, models::RawJSON state);
// Records the cause's text (keys masked) as an "error" event and completes the session as
// failed, on a detached context; a failed commit is logged and the cause still returned.
Outcome FailRun(const Context& ctx, Session& s, Error cause);
// The lease was lost: "failed" with the cause, nothing recorded or committed.
Outcome LeaseLost(Session& s);
// A commit failed: "failed" with the store's error; the session stays as last committed.
Outcome CommitFailed(Session& s, Error err);

// Whether the segment's model calls spent the token budget (input and output tokens); model
// steps ask before each attempt and fail the run with BudgetSpent's error.
bool OverBudget(const Session& s);
Error BudgetSpent(const Session& s);

// Why a run must stop between steps or after a failed step, when it must: the lease lost,
// a cancel, or the segment's time limit (an outcome), else none.
std::optional<Outcome> Interrupted(const Context& ctx, Session& s, const Context& run, const std::string& at,
                                   const models::RawJSON& state);

}  // namespace ot::workflows
