// Environment snapshots: at the turns a run's snapshot settings ask for, every cell of the world
// with each layer's value and each tracked machine's occupants, stamped with the turn and
// handed to the run outputs' sink as the run's environment snapshot table.
#pragma once

#include <cstdint>

#include "core/engine/model/config.h"
#include "core/engine/reference/environment.h"
#include "core/engine/telemetry/run_outputs.h"

namespace ot::reference {

// Whether the snapshot of `turn` is taken: the run's last turn, an interval of 1 or less, or a
// turn the interval divides (turn 0 among them).
bool SnapshotDue(const model::Snapshots& settings, int64_t turn, bool lastTurn);

// Sends the world's cells as they stand, stamped with `turn`, to the sink.
void WriteEnvironmentSnapshot(const model::Config& cfg, const World& world, telemetry::RunSink& sink, int64_t turn);

}  // namespace ot::reference
