#include "core/engine/runtime/stay_pair_steps.h"

#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/runtime/delivery.h"
#include "core/engine/runtime/eval/select.h"

// Between the events that fire nothing else runs, so the partition's generator is drawn
// through a copy the compiler keeps in registers, and the step counts and the last facts are
// kept in locals: they are written back before an event's actions, which may draw or read
// them, and at the end. Nothing the loop reads is written through the cells it writes, but the
// compiler cannot know it: what it reads of the lane and the facts is held in locals too. A
// stay sends nothing and appends no row, so only an event leaves messages to drain or moves
// the archetype's columns. The loop has a file of its own so that its inlined code does not
// count against what the compiler inlines into the turn loop.

namespace ot::runtime {

int64_t StepStayPairs(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i, bool drains,
                      const StayPairLane& lane, LastFacts& lastFacts) {
  const auto n = static_cast<int64_t>(list.size());
  const EntitySnap* entries = list.data();
  random::Pcg& shared = part.sampler->Rand();
  random::Pcg rng = shared;
  int64_t first = i;  // the first entry not counted in the partition's steps
  const int64_t turn = part.turn;
  const int64_t current = lane.arch->CurrentTurn;  // what SnapshotAge reads
  const model::MachineIdx machine = lane.machine;
  const store::SystemCells* cells = lane.snapshotCells;
  const int64_t snapshotRows = lane.snapshotRows;
  // The live set holds every row of the snapshot, the one at i among them.
  store::SystemCells* live = &lane.arch->systemAt(0);
  const CellColumn* fetchCells = lane.fetchCells.data();
  const size_t fetchCount = lane.fetchCells.size();
  const int64_t ahead = lane.fetchAhead;
  LastFacts last = lastFacts;
  // The stay pair of the state's single row, null for a state of several rows.
  const auto singlePair = [](const StateStepFacts& f) { return f.singleRow ? &f.stayPairs[0][1] : nullptr; };
  const eval::StayPair* single = singlePair(*last.facts);
  const auto writeBack = [&](int64_t stepped) {
    shared = rng;
    part.steps += stepped + 1 - first;
    part.stepped = stepped + 1;
    lastFacts = last;
  };
  for (;; ++i) {
    const EntitySnap s = entries[i];
    const int64_t row = s.Row();
    if (i + ahead < n) {
      const EntitySnap next = entries[i + ahead];
      if (next.Machine() != machine) {
        lane.fetchOther(lane.fetchContext, next);
      } else if (next.Row() < snapshotRows) {
        for (size_t k = 0; k < fetchCount; ++k) __builtin_prefetch(fetchCells[k].At(next.Row()));
      }
    }
    const int64_t entryTurn = cells[row].entryTurn;
    const int64_t age = current > entryTurn ? current - entryTurn : 0;
    const eval::StayPair& pair =
        single != nullptr ? *single : last.facts->stayPairs[quiet::RowForAge(*last.state, *last.facts, age)][1];
    const int chosen = eval::SelectStayPair(pair, random::Float64(rng)).EventIdx;
    live[row].age = age;
    live[row].turn = turn;
    if (chosen >= 0) [[unlikely]] {
      writeBack(i);
      quiet::FireSettled(run, part, s.Handle(), store::ArchetypeView{lane.arch, row}, *last.facts,
                         static_cast<size_t>(chosen));
      if (drains && !part.cascade->Empty()) DrainCascade(run, part);
      // The lane holds while the archetype's rows do; the generator and counts go on from
      // what the event left.
      if (lane.arch->TotalCount != lane.rows) return i;
      rng = shared;
      first = i + 1;
    }
    // The next entry's checks, as the lane makes them.
    if (i + 1 == n) break;
    const EntitySnap next = entries[i + 1];
    if (next.Machine() != machine || next.Row() >= snapshotRows) break;
    const model::State* state = cells[next.Row()].state;
    if (state == nullptr) break;
    if (state != last.state) {
      const StateStepFacts* f = quiet::ListedFacts(part, machine, state, last);
      if (f == nullptr || !ChoosesStayPair(*f)) break;
      single = singlePair(*f);
    }
  }
  writeBack(i);
  return i;
}

}  // namespace ot::runtime
