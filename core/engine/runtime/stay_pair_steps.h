// The quiet steps of a run of worklist entries whose states choose between staying and their
// first event by the weights of a stay pair, in a turn with the logs closed that arms no wakes:
// the commonest step of the turn loop's quiet lane, stepped in a loop of its own that keeps the
// partition's generator in registers between the events that fire.
//
//   if (ChoosesStayPair(*facts)) i = StepStayPairs(run, part, list, i, drains, lane, lastFacts);
//
// Runs on the task of the partition that owns the entities.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/model/index.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/lane_rows.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/run_setup.h"
#include "core/engine/runtime/step_quiet.h"
#include "core/engine/store/archetype.h"

namespace ot::runtime {

// A settled state that chooses between staying and its first event by the weights of its
// row's stay pair: the step StepSettled makes with one draw and no condition.
inline bool ChoosesStayPair(const StateStepFacts& f) {
  return f.settled && !f.staysWithoutEvent && !f.firstFires && !f.planned;
}

// Steps the worklist entry at position i, a row of the lane's machine in its snapshot whose
// state (`lastFacts`' state) chooses from stay pairs, and the entries after it while each is
// such a row in such a state, as StepSettled does in a run that neither gates on wakes nor
// runs an event clock; returns the position of the last entry stepped. `lastFacts` keeps the
// facts found as for ListedFacts, and the partition's step counts and position are kept up.
// An event's messages are drained when `drains`; after an event that changed the archetype's
// row count, the loop returns for the lane to be taken again.
int64_t StepStayPairs(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i, bool drains,
                      const LaneRows& lane, LastFacts& lastFacts);

}  // namespace ot::runtime
