// The partition turn loop and the checks of step requests: the run driver's internal
// operations (run.cpp drives them; tests call them to look at one phase).
//
//   OT_RETURN_IF_ERROR(RunPartitionLoop(run, part, 10, nullptr, ctx));   // ten turns of one partition
//   int64_t next = NextTurn(run, part);                             // the turn the loop opens next
//
// Each runs on the task that owns the partition for the while: the caller's, or the worker
// that took the partition while Run dispatches several.
#pragma once

#include <cstdint>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

// Runs `turns` turns of the partition: opens each turn (clock, due delayed messages, spawn
// policies, activation, step set), steps its entities, delivers the turn's messages and closes
// it. A turn left open by a step request is finished before a new one opens. With `request`
// (and exactly one turn) the loop opens the turn when needed, steps the requested target and
// returns with the turn still open; the request record gets the step's result or its refusal.
//
// Before it opens a turn the loop stops, with ok, once `ctx` has ended or the run is stopping
// (Experiment::stopping, which it sets itself when ctx has ended or when it fails); the turns it
// closed are in part.clock.turnsDone. A turn whose births the population bound refused closes, and
// the loop then fails with that refusal (part.births.growthErr). `endsCall` says whether the
// last of these turns is the run call's last (the turn whose snapshot is always written); a
// driver that steps a call's turns in several loops passes false for all but the final one.
Status RunPartitionLoop(Experiment& run, PartitionRuntime& part, int64_t turns, PartialRequest* request,
                        const Context& ctx, bool endsCall = true);

// The turn the partition opens next: turn + 1 under the tick clock; under the event clock the
// earliest of the next delayed message and the next live wake, but at least turn + 1 (turn + 1
// at once when the cascade holds messages or a step machine has pending rows). Under the event
// clock it discards wake entries that are stale or not after the current turn.
int64_t NextTurn(Experiment& run, PartitionRuntime& part);

// The partition whose machine list holds the machine first; nullptr for none.
PartitionRuntime* PartitionOf(Experiment& run, model::MachineIdx machine);

// Whether the request can be served now, before any turn runs: the refusal of eval, or ok with
// the requested event's index stored in the request record.
Status CheckRequest(Experiment& run, PartialRequest& request);

}  // namespace ot::runtime
