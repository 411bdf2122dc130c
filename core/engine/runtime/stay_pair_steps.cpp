#include "core/engine/runtime/stay_pair_steps.h"

#include <algorithm>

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
namespace {

// How far ahead in the list the loop fetches an entry's cells.
constexpr int64_t kStayPairsAhead = 32;

}  // namespace

int64_t StepStayPairs(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i, bool drains,
                      const LaneRows& lane, LastFacts& lastFacts) {
  // The entries are walked by pointer, `at` the one stepping: with its position, the list's
  // start and its length, one more value would be held through every step.
  const EntitySnap* const start = list.data();
  const EntitySnap* const end = start + list.size();
  const EntitySnap* at = start + i;
  random::Pcg& shared = part.sampler->Rand();
  random::Pcg rng = shared;
  const EntitySnap* uncounted = at;  // the first entry not counted in the partition's steps
  const int64_t turn = part.turn;
  const int64_t current = lane.arch->CurrentTurn;  // what SnapshotAge reads
  const model::MachineIdx machine = lane.machine;
  const store::SystemCells* cells = lane.snapshotCells;
  const int64_t snapshotRows = lane.snapshotRows;
  // The live set holds every row of the snapshot, the one at i among them.
  store::SystemCells* live = &lane.arch->systemAt(0);
  // The snapshot's system cells come first among the cells fetched ahead, fetched straight
  // from `cells`.
  const std::span<const CellColumn> moreCells = lane.fetchCells.subspan(1);
  // A stay is a few nanoseconds of work, while a row's cells can take several hundred to come
  // from memory on a busy machine: the loop fetches further ahead than the lane, which fetched
  // the entries up to its own distance, and those in between are fetched on the way in.
  const int64_t ahead = std::max(lane.fetchAhead, kStayPairsAhead);
  // The entries before this one have an entry `ahead` after them to fetch.
  const EntitySnap* const fetchEnd = end - std::min(ahead, end - start);
  LastFacts last = lastFacts;
  // The stay pair of the state's single row, null for a state of several rows.
  const auto singlePair = [](const StateStepFacts& f) { return f.singleRow ? &f.stayPairs[0][1] : nullptr; };
  const eval::StayPair* single = singlePair(*last.facts);
  // While the state's event passivates, the passive flags of the rows ahead are fetched with
  // their cells: the flag an event writes lies anywhere in its column, which the stream of
  // rows' cells pushes out of the caches. Null otherwise.
  const auto passiveOf = [&](const StateStepFacts& f) {
    return f.firstPassivates ? lane.arch->Passive.data() : nullptr;
  };
  const store::Flag* passive = passiveOf(*last.facts);
  const auto fetchAhead = [&](EntitySnap next) __attribute__((always_inline)) {
    FetchRowAhead(lane, next, machine, cells, snapshotRows, moreCells, passive);
  };
  const EntitySnap* const fetchedFirst = at + std::min(ahead, end - at);  // the entry the first step fetches
  for (const EntitySnap* e = at + std::min(lane.fetchAhead, end - at); e < fetchedFirst; ++e) fetchAhead(*e);
  const auto writeBack = [&] {
    shared = rng;
    part.steps += at + 1 - uncounted;
    part.stepped = at + 1 - start;
    lastFacts = last;
  };
  for (;; ++at) {
    const EntitySnap s = *at;
    const int64_t row = s.Row();
    if (at < fetchEnd) fetchAhead(at[ahead]);
    const int64_t entryTurn = cells[row].entryTurn;
    const int64_t age = current > entryTurn ? current - entryTurn : 0;
    const eval::StayPair& pair =
        single != nullptr ? *single : last.facts->stayPairs[quiet::RowForAge(*last.state, *last.facts, age)][1];
    const int chosen = eval::SelectStayPair(pair, random::Float64(rng)).EventIdx;
    live[row].age = age;
    live[row].turn = turn;
    if (chosen >= 0) [[unlikely]] {
      writeBack();
      quiet::FireSettled(run, part, store::ArchetypeView{lane.arch, row}, *last.facts, static_cast<size_t>(chosen));
      if (drains && !part.cascade->Empty()) DrainCascade(run, part);
      // The lane holds while the archetype's rows do; the generator and counts go on from
      // what the event left.
      if (lane.arch->TotalCount != lane.rows) return at - start;
      rng = shared;
      uncounted = at + 1;
    }
    // The next entry's checks, as the lane makes them.
    if (at + 1 == end) break;
    const EntitySnap next = at[1];
    if (next.Machine() != machine || next.Row() >= snapshotRows) break;
    const model::State* state = cells[next.Row()].state;
    if (state == nullptr) break;
    if (state != last.state) {
      const StateStepFacts* f = quiet::ListedFacts(part, machine, state, last);
      if (f == nullptr || !ChoosesStayPair(*f)) break;
      single = singlePair(*f);
      passive = passiveOf(*f);
    }
  }
  writeBack();
  return at - start;
}

}  // namespace ot::runtime
