// The workflow engine's durable store over the application database: sessions in
// `workflow_sessions`, their append-only logs in `workflow_events`.
//
//   std::shared_ptr<models::WorkflowStore> workflows = stores::NewWorkflowStore(db);
//   OT_ASSIGN_OR_RETURN(auto id, workflows->Create(ctx, {scope, owner, "free", "quickstart", 3}));
//   bool mine = *workflows->AcquireLease(ctx, id, "runner-1", 30s);
//   OT_RETURN_IF_ERROR(workflows->Advance(ctx, id, models::WorkflowProgress{"plan", events, std::nullopt}));
//
// Each step is one transaction: it reads the session's `seq`, appends the step's events as
// seq+1, seq+2, ..., and updates the row guarded by the `seq` it read. Two steps racing on one
// session cannot both commit when the first appended events: the second collides on the log's
// primary key ("workflows.Advance event seq %d: %w", which also matches ErrStatusConflict) or
// finds `seq` moved (ErrStatusConflict). The log stays gapless and the row's totals equal the
// sums over its "model" events. A failed step leaves the row and the log as they were. Steps are
// not fenced by the lease (the guard holds no owner), and a step without events leaves `seq`
// alone, so it never stops a concurrent step.
//
// Lease decisions and expiries use the database clock; a completion's finish time is the
// writing process's clock. Outside input (graph names, asks, payloads, results, transcript
// content) is always a bound parameter; raw JSON that does not parse, or that JSONB cannot hold
// (\u0000, unpaired surrogates), and texts holding a NUL byte are refused with the operation's
// error before any statement. Every call runs under the store deadline; the store holds only
// the shared database and is safe from any number of threads at once.
#pragma once

#include <memory>

#include "data/models/workflow.h"
#include "data/pg/backend/database.h"

namespace ot::stores {

std::shared_ptr<models::WorkflowStore> NewWorkflowStore(std::shared_ptr<backend::Database> db);

}  // namespace ot::stores
