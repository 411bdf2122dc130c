#include "core/engine/runtime/turn_loop.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "base/random/bounded.h"
#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/delivery/delivery.h"
#include "core/engine/runtime/eval/validate_event.h"
#include "core/engine/runtime/logs/flush.h"
#include "core/engine/runtime/held_rows.h"
#include "core/engine/runtime/logs/log_entries.h"
#include "core/engine/runtime/delivery/send_steps.h"
#include "core/engine/runtime/logs/snapshots.h"
#include "core/engine/runtime/spawn_policies.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/runtime/step/step_quiet.h"
#include "core/engine/store/archetype.h"
#include "core/engine/telemetry/entity_entries.h"

// One partition's turns: open (clock, due delayed messages, spawn phase, activation, step set),
// step, close. The order of random draws on the partition's stream is part of a run's
// reproducibility: spawn-policy trials and the sampling of spawned entities, then the dwells of
// activated entities, then the worklist shuffle, then the steps and deliveries.

namespace ot::runtime {
namespace {

LogContext logAt(Experiment& run, PartitionRuntime& part) {
  return LogContext{.Store = *run.Store, .Config = *run.Config, .Logs = part.logs, .Turn = part.clock.turn};
}

bool async(const Experiment& run) { return run.Config->Regime.Update == model::UpdateMode::kAsync; }

// The store's archetypes by machine index (`ArchetypeEntityStore::Archetypes`), fetched once
// by a loop over the worklist.
using archetypeTable = std::span<const std::unique_ptr<store::Archetype>>;

// The entry's row in the live store, as the store's Access gives it: the empty view for a row
// the store does not hold. An entry's machine always has an archetype.
store::ArchetypeView entityView(archetypeTable archetypes, EntitySnap e) {
  assert(static_cast<size_t>(e.Machine()) < archetypes.size());
  store::Archetype* a = archetypes[static_cast<size_t>(e.Machine())].get();
  if (a == nullptr || e.Row() >= a->TotalCount) return {};
  return store::ArchetypeView{a, e.Row()};
}

// Moves the delayed messages due at the turn into the cascade and delivers them.
void drainCascadeIfDue(Experiment& run, PartitionRuntime& part) {
  if (part.queues.FutureQueue().DrainDue(part.clock.turn, part.queues.Cascade()) > 0) DrainCascade(run, part);
}

// Tick clock: drops worklist entries that became passive or whose segment retired, in place.
// When every step machine of the partition is flat (a flat archetype has no segments to retire)
// and the store has few machines, each entry's flags are found by its machine in a table, with
// no branch: on a shuffled worklist of several machines the machine changes at random from one
// entry to the next, and the mispredicted test held up the reads of the flags. Otherwise the
// archetype is looked up again only where the machine changes, and a flat archetype's flags are
// read straight from its column.
void compactWorklist(Experiment& run, PartitionRuntime& part) {
  const archetypeTable archetypes = run.Store->Archetypes();
  constexpr size_t kTabled = 16;  // the most machines whose flags the table holds
  const auto flat = [&](model::MachineIdx m) {
    const auto& a = archetypes[static_cast<size_t>(m)];
    return a != nullptr && !a->segmented;
  };
  if (archetypes.size() <= kTabled && std::ranges::all_of(part.stepMachines, flat)) {
    // Only the partition's step machines, whose rows are the worklist's entries: another
    // partition's archetypes grow on that partition's thread meanwhile, so not even the
    // address of their flags is read here.
    std::array<const store::Flag*, kTabled> passive{};
    for (const model::MachineIdx m : part.stepMachines) {
      passive[static_cast<size_t>(m)] = archetypes[static_cast<size_t>(m)]->Passive.data();
    }
    EntitySnap* const list = part.snaps.data();
    const size_t n = part.snaps.size();
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      const EntitySnap s = list[i];
      assert(static_cast<size_t>(s.Machine()) < archetypes.size());
      list[kept] = s;
      kept += passive[static_cast<size_t>(s.Machine())][s.Row()] == 0 ? 1 : 0;
    }
    part.snaps.resize(kept);
    return;
  }
  // Read once: each store into the list could otherwise be taken to change the flag or the
  // list's own storage, to be read again for the next entry.
  const bool flushing = run.flushing;
  const std::span<EntitySnap> list(part.snaps);
  model::MachineIdx machine = -1;
  const store::Archetype* a = nullptr;
  const store::Flag* flatPassive = nullptr;  // the flags of a flat archetype
  size_t kept = 0;
  for (const EntitySnap s : list) {
    if (s.Machine() != machine) {
      machine = s.Machine();
      assert(static_cast<size_t>(machine) < archetypes.size());
      a = archetypes[static_cast<size_t>(machine)].get();
      flatPassive = a->segmented ? nullptr : a->Passive.data();
    }
    const int64_t row = s.Row();
    assert(row < a->TotalCount);
    if (flatPassive != nullptr) {
      if (flatPassive[row] != 0) continue;
    } else {
      // A retired segment may already be dropped: its flags are not read.
      if (flushing && a->rowRetired(row)) continue;
      if (a->PassiveAt(row)) continue;
    }
    list[kept++] = s;
  }
  part.snaps.resize(kept);
}

// Tick clock: every active row of a step machine not enrolled yet joins the worklist, by step
// machine in partition order and by row.
void enrolNewlyActive(Experiment& run, PartitionRuntime& part) {
  // Room for every row that may join, taken at once: the first turn enrols the whole seeded
  // population, which would otherwise move the list at each doubling. The room still grows
  // geometrically, so that a slowly growing population does not move the list every turn.
  size_t joining = 0;
  for (size_t k = 0; k < part.stepMachines.size(); ++k) {
    const store::Archetype* a = run.Store->Archetype(part.stepMachines[k]);
    if (a != nullptr && a->ActiveCount > part.enrolled[k])
      joining += static_cast<size_t>(a->ActiveCount - part.enrolled[k]);
  }
  if (part.snaps.size() + joining > part.snaps.capacity()) {
    part.snaps.reserve(std::max(part.snaps.size() + joining, 2 * part.snaps.capacity()));
  }
  for (size_t k = 0; k < part.stepMachines.size(); ++k) {
    const model::MachineIdx m = part.stepMachines[k];
    store::Archetype* a = run.Store->Archetype(m);
    if (a == nullptr) continue;
    for (int64_t row = part.enrolled[k]; row < a->ActiveCount; ++row) {
      if (a->rowRetired(row) || a->PassiveAt(row)) continue;
      part.snaps.emplace_back(model::EntityHandle{m, row});
    }
    part.enrolled[k] = a->ActiveCount;
  }
}

void activatePending(Experiment& run, PartitionRuntime& part) {
  const std::vector<model::EntityHandle> collected = run.Store->ActivatePendingPartition(part.machines);
  log::Default().Debug("engine.runPartitionLoop: ActivatePendingPartition (pending → active)",
                       {{"turn", part.clock.turn}, {"promoted", static_cast<int64_t>(collected.size())}});
  const store::Frame live = run.live();
  for (const model::EntityHandle& h : collected) {
    const store::ArchetypeView view = run.Store->Access(h);
    const model::StateMachine& machine = view.GetMachine();
    const int64_t age = machine.AgeIdx >= 0 ? live.Int(view, machine.AgeIdx) : 0;
    view.SetEntryTurn(part.clock.turn - age);
    PlaceActivated(run, part, h, view);
    // Only a wake-gated run arms a dwell: the state is not looked up otherwise.
    if (!run.wakeGated || view.GetPassive()) continue;
    if (const model::State* state = live.State(h); state != nullptr) ArmDwell(run, part, view, *state);
  }
  StampCreateTimestamps(run, collected, part.clock.turn);
  if (part.logs.eventLog != nullptr) {
    for (const model::EntityHandle& h : collected) {
      const Status s =
          part.logs.eventLog->Log(telemetry::BuildEntityCreatedEntry(*run.Store, h, part.clock.turn, run.Config.get()));
      if (!s.ok()) {
        log::Default().Error(
            "failed to write entity_created log entry",
            {{"partition", part.id}, {"entity", run.Store->MachineName(h)}, {"error", s.error().message()}});
      }
    }
  }
  if (!run.eventClock) enrolNewlyActive(run, part);
}

// Writes each ring's source value into the ring slot the head points at, then advances the head;
// for every worklist entity of a machine with history, also one the wake gate skips afterwards.
void pushHistories(Experiment& run, PartitionRuntime& part) {
  const store::Frame live = run.live();
  const archetypeTable archetypes = run.Store->Archetypes();
  for (const EntitySnap e : part.snaps) {
    const store::ArchetypeView v = entityView(archetypes, e);
    const model::StateMachine& machine = v.GetMachine();
    if (machine.Histories.empty()) continue;
    const int64_t head = live.Int(v, machine.HistoryHeadIdx);
    for (const model::HistorySpec& ring : machine.Histories) {
      const model::FieldIdx into = ring.BaseIdx + static_cast<model::FieldIdx>(head % ring.K);
      switch (ring.ValueType) {
        case model::ValueTypeEnum::kInt:
          v.SetInt(into, live.Int(v, ring.SrcIdx));
          break;
        case model::ValueTypeEnum::kFloat:
          v.SetFloat(into, live.Float(v, ring.SrcIdx));
          break;
        case model::ValueTypeEnum::kDimension:
          v.SetDimension(into, live.Dimension(v, ring.SrcIdx));
          break;
        case model::ValueTypeEnum::kAbsent:
          store::fatal(
              printfmt::Sprintf("pushHistories: unhandled history ValueType %v (machine %q, src field %d); "
                             "expandHistories should have rejected it",
                             static_cast<int64_t>(ring.ValueType), machine.Name, ring.SrcIdx));
      }
    }
    v.SetInt(machine.HistoryHeadIdx, head + 1);
  }
}

// Shuffles the worklist from the back: each position from the last down to 1 is swapped with
// a uniform partner at or below it, drawn from `rng`.
[[gnu::noinline]] void shuffleWorklist(std::span<EntitySnap> list, random::Pcg& rng) {
  // Each swap partner lies anywhere in the list, so each was a cache miss waited for in turn.
  // The partners are drawn kAhead positions ahead, in the same order, and fetched when drawn:
  // a position is swapped kAhead draws later, with its partner kept in a ring slot of its own
  // until then, so every fetch has that many draws to arrive. The draws depend on the
  // positions only, not on the list, and nothing else draws in between, so they run on a copy
  // of the generator whose state the compiler keeps in registers (the caller's lives in
  // memory, stored and reloaded on every draw), written back at the end.
  constexpr int64_t kAhead = 32;  // a power of two: a position's slot is its low bits
  std::array<int64_t, kAhead> partners{};
  random::Pcg draws = rng;
  EntitySnap* const items = list.data();
  // The partner of position p, which lies in [0, p], fetched and kept in p's slot.
  const auto draw = [&](int64_t p) __attribute__((always_inline)) {
    auto bound = static_cast<uint64_t>(p + 1);
    // The bound is hidden from the loop optimiser, which otherwise counts it down as a
    // 128-bit number for the bounded draw's wide product: two more adds and a multiply each.
    asm("" : "+r"(bound));
    if (bound < 2) __builtin_unreachable();  // the positions are at least 1
    // Uint64n draws as Int64n does for a positive bound, without its second call.
    const auto j = static_cast<int64_t>(random::Uint64n(draws, bound));
    partners[static_cast<size_t>(p & (kAhead - 1))] = j;
    __builtin_prefetch(&items[j]);
  };
  const auto swapAt = [&](int64_t p) __attribute__((always_inline)) {
    std::swap(items[p], items[partners[static_cast<size_t>(p & (kAhead - 1))]]);
  };
  const int64_t top = static_cast<int64_t>(list.size()) - 1;
  // The first positions are drawn before any is swapped, the last are swapped after the last
  // draw; in between, each draw swaps the position kAhead above it.
  const int64_t firstSwapped = std::max<int64_t>(top - kAhead + 1, 1);  // the lowest position drawn first
  int64_t p = top;
  for (; p >= firstSwapped; --p) draw(p);
  for (; p >= 1; --p) {
    swapAt(p + kAhead);
    draw(p);
  }
  for (int64_t q = std::min(top, kAhead); q >= 1; --q) swapAt(q);
  rng = draws;
}

void assembleStepSet(Experiment& run, PartitionRuntime& part) {
  if (run.eventClock) {
    const std::vector<queue::WakeEntry>& due = part.queues.wake->PopDue(*run.Store, part.clock.turn, part.queues.due);
    part.snaps.clear();
    for (const queue::WakeEntry& e : due) part.snaps.emplace_back(e.Handle);
  }
  if (part.hasHistory) pushHistories(run, part);
  if (run.Config->Regime.Update == model::UpdateMode::kSync) {
    run.Store->SnapshotPartition(part.machines);
    if (run.grid != nullptr) run.grid->Snapshot(part.machines, part.layers);
  }
  if (run.Config->Regime.Order == model::OrderMode::kRandom) shuffleWorklist(part.snaps, part.births.sampler->Rand());
}

// Under asynchronous update, messages a step sent are delivered before the next entity steps.
void drainAsync(Experiment& run, PartitionRuntime& part) {
  if (async(run) && !part.queues.Cascade().Empty()) DrainCascade(run, part);
}

// The field cells fetched ahead for a step machine's rows: the step's conditions and updates
// read the entity's own fields, one cache line per column on a shuffled worklist, and a machine
// of a few columns (at most FieldPrefetch::kMaxColumns, int and float) is read whole. A machine
// of more columns gets none fetched rather than lines its steps may never read. The "ID" cell
// is left out (set at creation, a quiet step seldom reads it) unless the run is `logged`: then
// every step's decision row and event rows name the entity by it, read from the live frame.
// The age and turn cells are left out too, which sit in the system cells that
// PrefetchStepCells fetches: each fetch takes a miss slot that the cells the step does read
// may wait for. Worked out once per turn, not for every row.
FieldPrefetch fieldPrefetchOf(const store::Archetype& a, bool logged) {
  FieldPrefetch out;
  if (a.intSlots() + a.floatSlots() > FieldPrefetch::kMaxColumns) return out;
  for (size_t s = 0; s < a.intSlots(); ++s) {
    const auto slot = static_cast<model::SlotIdx>(s);
    const bool id = slot == a.idSlot;
    if ((id && !logged) || a.systemInt(slot) != nullptr) continue;
    if (!id) out.snapshotInts[out.snapshotIntCount++] = slot;
    out.liveInts[out.liveIntCount++] = slot;
  }
  out.floats = static_cast<uint8_t>(a.floatSlots());
  return out;
}

// The plans of the partition's step machines, in the run's table by machine index.
void planFieldPrefetch(Experiment& run, PartitionRuntime& part) {
  std::vector<FieldPrefetch>& fields = part.plans.machines->fields;
  const bool logged = part.logs.eventLog != nullptr || part.logs.decisionLog != nullptr;
  for (const model::MachineIdx m : part.stepMachines) {
    if (const store::Archetype* a = run.Store->Archetype(m); a != nullptr && static_cast<size_t>(m) < fields.size()) {
      fields[static_cast<size_t>(m)] = fieldPrefetchOf(*a, logged);
    }
  }
}

// Fetches the planned cells of the row in the snapshot frame and, when it is another set, the
// live one. The fetch and the function are always inlined: a call to a function that only
// prefetches counts as free of effects, and the compiler drops it.
[[gnu::always_inline]] inline void prefetchFieldCells(const store::ArchetypeView& v,
                                                      std::span<const FieldPrefetch> plans) {
  store::Archetype* a = v.arch;
  if (a == nullptr || a->rowRetired(v.row)) return;
  const FieldPrefetch& plan = plans[static_cast<size_t>(a->idx)];
  const auto fetch = [&](store::columns & set, const model::SlotIdx* ints, size_t intCount)
      __attribute__((always_inline)) {
    for (size_t k = 0; k < intCount; ++k) __builtin_prefetch(&set.columnIntAt(ints[k], v.row));
    for (size_t s = 0; s < plan.floats; ++s) __builtin_prefetch(&set.floatAt(static_cast<int64_t>(s), v.row));
  };
  store::columns& live = *a;
  store::columns& snap = *a->frames[static_cast<size_t>(model::Frame::kSnapshot)];
  // A row activated during a synchronous turn is not in that turn's snapshot.
  if (&snap != &live && v.row < snap.TotalCount) fetch(snap, plan.snapshotInts.data(), plan.snapshotIntCount);
  fetch(live, plan.liveInts.data(), plan.liveIntCount);
}

// What stepRemaining reads of the partition to fetch ahead, read once per call.
struct Fetching {
  archetypeTable archetypes;
  RowFetchPlans* rows;
  size_t planned;  // the machines with a plan: no more than the store has archetypes
  std::span<const int64_t> owners;  // the partition of each machine
  int64_t partition;                // the stepping one: it makes plans of its own machines only
  std::span<const FieldPrefetch> fields;
  std::span<const SendPrefetch> sends;
  bool readsPassive;
};

// The machine's plan, made again when its columns moved; null for a machine without an
// archetype or of the segmented layout, whose rows are fetched through their views.
[[gnu::always_inline]] inline const RowFetch* freshRowFetch(const Fetching& at, model::MachineIdx m) {
  // A machine index read from a reference cell is checked too: a negative one wraps past the
  // end.
  if (static_cast<size_t>(m) >= at.planned || at.owners[static_cast<size_t>(m)] != at.partition) return nullptr;
  store::Archetype* a = at.archetypes[static_cast<size_t>(m)].get();
  if (a == nullptr || a->segmented) return nullptr;
  // Only a step machine has a field plan: a machine that only receives gets none.
  static constexpr FieldPrefetch kNone{};
  const FieldPrefetch& fields = static_cast<size_t>(m) < at.fields.size() ? at.fields[static_cast<size_t>(m)] : kNone;
  return &at.rows->Fresh(m, *a, at.readsPassive, fields, at.sends[static_cast<size_t>(m)]);
}

// The plan that fetchStepCells used last and the machine it is of: the entries of a worklist
// are mostly of one machine, whose archetype and plan need not be looked up at every entry.
// The plan used before it is kept too: on a shuffled worklist of two machines (a sender and
// its recipients) the entries alternate between them.
struct LastFetch {
  model::MachineIdx machine = -1;
  const RowFetch* plan = nullptr;
  model::MachineIdx beforeMachine = -1;
  const RowFetch* beforePlan = nullptr;
};

// A plan whose columns have not moved is fresh: freshRowFetch would keep it.
[[gnu::always_inline]] inline bool freshPlan(const RowFetch* f) {
  return f != nullptr && f->held.TakenHold();
}

// The plan of machine m, one of `last`'s while it is fresh; `last` keeps the plan found
// otherwise, in place of a stale one of m or else of the one before.
[[gnu::always_inline]] inline const RowFetch* lastRowFetch(const Fetching& at, LastFetch& last, model::MachineIdx m) {
  if (m == last.machine && freshPlan(last.plan)) [[likely]]
    return last.plan;
  if (m == last.beforeMachine && freshPlan(last.beforePlan)) return last.beforePlan;
  const RowFetch* f = freshRowFetch(at, m);
  if (m == last.beforeMachine) {
    last.beforePlan = f;
  } else {
    if (m != last.machine) {
      last.beforeMachine = last.machine;
      last.beforePlan = last.plan;
    }
    last.machine = m;
    last.plan = f;
  }
  return f;
}

// The step cells of a row of the plan's machine, fetched ahead of its step.
[[gnu::always_inline]] inline void fetchPlannedRow(const RowFetch& f, int64_t row) { f.FetchStepCells(row); }

// The step cells and the reference cells of a worklist entry, fetched ahead of its step.
[[gnu::always_inline]] inline void fetchStepCells(const Fetching& at, LastFetch& last, EntitySnap e) {
  const RowFetch* f = lastRowFetch(at, last, e.Machine());
  if (f != nullptr) {
    fetchPlannedRow(*f, e.Row());
    return;
  }
  const store::ArchetypeView ahead = entityView(at.archetypes, e);
  ahead.PrefetchStepCells(at.readsPassive);
  prefetchFieldCells(ahead, at.fields);
  PrefetchSendSources(ahead, at.sends);
}

// The rows a worklist entry's sends reach, fetched once its reference cells have come.
// `last` holds the plans of the senders and recipients looked up last.
[[gnu::always_inline]] inline void fetchSendTargets(const Fetching& at, LastFetch& last,
                                                    store::ArchetypeEntityStore& st, EntitySnap e) {
  // An entry of a machine without reference slots sends to no one: nothing to look up.
  if (at.sends[static_cast<size_t>(e.Machine())].refs == 0) return;
  const RowFetch* f = lastRowFetch(at, last, e.Machine());
  if (f == nullptr) {
    PrefetchSendTargets(st, entityView(at.archetypes, e), at.sends);
    return;
  }
  const int64_t row = e.Row();
  if (row >= f->rows || row >= f->snapshotRows) return;
  for (size_t s = 0; s < f->refCount; ++s) {
    const model::EntityHandle target = *reinterpret_cast<const model::EntityHandle*>(f->refs[s].At(row));
    if (target.MachineIdx < 0) continue;
    const RowFetch* t = lastRowFetch(at, last, target.MachineIdx);
    if (t == nullptr) {
      if (store::Archetype* a = st.Archetype(target.MachineIdx); a != nullptr) {
        PrefetchRecipientRow(*a, target.Row, at.sends[static_cast<size_t>(target.MachineIdx)]);
      }
      continue;
    }
    t->FetchRecipientCells(target.Row);
  }
}

// The worklist is shuffled: the cells of the entry this far ahead are fetched while the
// entries before it step. A settled step takes a few tens of nanoseconds and a row's cells
// beyond the caches a few hundred to come, so the fetch runs this many steps ahead.
constexpr int64_t kPrefetchAhead = 16;

// The cells around its location that an entry's move reads are fetched this many entries
// ahead, once its location cell (fetched with its row's step cells) has come.
constexpr int64_t kNeighboursAhead = 8;

// The cells around a worklist entry's location that its move reads, fetched once its location
// cell has come.
[[gnu::always_inline]] inline void fetchNeighbourCells(std::span<const NeighbourFetch> plans, archetypeTable archetypes,
                                                       const store::Frame& live, EntitySnap e) {
  const auto m = static_cast<size_t>(e.Machine());
  if (m >= plans.size() || plans[m].reading == nullptr) return;
  const store::ArchetypeView v = entityView(archetypes, e);
  if (v.arch == nullptr || v.arch->rowRetired(v.row) || !live.Holds(v)) return;
  FetchNeighbourCells(plans[m], e.Machine(), spatial::LocationID(live.Int(v, plans[m].field)));
}

// The flat machine whose entries stepQuietLane steps, with what its steps read of the
// archetype looked up once: the snapshot's system cells, the fetch plan and, for a machine
// whose move reads the cells around its location, that plan and the live location cells.
// They hold while the archetype's columns have not moved (`held`), which the lane checks at
// every entry.
struct QuietLane {
  model::MachineIdx machine = -1;  // -1 until taken
  HeldRows held{};
  HeldColumn<const store::SystemCells> snapshotCells{};
  int64_t snapshotRows = 0;
  const RowFetch* plan = nullptr;
  const NeighbourFetch* neighbours = nullptr;  // null for a machine without one, or without rows
  HeldCells locations{};                       // the live cells of the field the move moves
};

// Whether the lane was taken for machine `m` and its archetype's columns still hold.
[[gnu::always_inline]] inline bool heldFor(const QuietLane& lane, model::MachineIdx m) {
  return lane.machine == m && lane.held.Holds();
}

// Takes the lane for machine `m`, whose neighbour cell plan, if any, is among `neighbours`;
// false, leaving it untaken, for a machine without an archetype or of the segmented layout.
[[gnu::noinline]] bool takeQuietLane(const Fetching& at, std::span<const NeighbourFetch> neighbours,
                                     model::MachineIdx m, QuietLane& lane) {
  lane = QuietLane{};
  const RowFetch* plan = freshRowFetch(at, m);
  if (plan == nullptr) return false;
  store::Archetype* a = at.archetypes[static_cast<size_t>(m)].get();
  const store::columns& snap = *a->frames[static_cast<size_t>(model::Frame::kSnapshot)];
  const HeldRows held(*a);
  lane = {
      .machine = m,
      .held = held,
      .snapshotCells = snap.TotalCount > 0 ? held.Column(&snap.systemAt(0)) : HeldColumn<const store::SystemCells>{},
      // A snapshot holds no more rows than the live set.
      .snapshotRows = std::min(snap.TotalCount, a->TotalCount),
      .plan = plan};
  const auto mi = static_cast<size_t>(m);
  if (mi < neighbours.size() && neighbours[mi].reading != nullptr && a->TotalCount > 0) {
    lane.neighbours = &neighbours[mi];
    lane.locations = IntColumn(held, *a, a->Machine->FieldMapping[static_cast<size_t>(neighbours[mi].field)].SliceIndex);
  }
  return true;
}

// freshRowFetch for the send lane, which keeps the plans it is handed machine by machine.
const RowFetch* sendLanePlan(const void* context, model::MachineIdx m) {
  return freshRowFetch(*static_cast<const Fetching*>(context), m);
}

// Steps the worklist entries from position i on as the turn loop's quiet step does, while
// each is a row of a flat machine in its snapshot in a state that steps settled or planned,
// and returns the position of the first entry it did not step. Only for a turn with the logs
// closed, without wake gating and without send targets to fetch nearer: the checks of those
// are left out, and so are the entry's archetype and snapshot lookups while its machine is the
// last one's. The cells around an entry's location that its move reads are fetched
// kNeighboursAhead entries ahead, from `neighbours`, the partition's plans (empty when it has
// none); the location of an entry of the lane's machine is read from the lane's location
// cells, one load from the row. The lane of the machine stepped before is kept in
// `before`: the entries of two machines in one shuffled worklist alternate, and switching back
// to a kept lane looks nothing up again. Which of the two a call leaves current does not matter.
[[gnu::noinline]] int64_t stepQuietLane(Experiment& run, PartitionRuntime& part, const Fetching& fetching,
                                        std::span<const EntitySnap> list, int64_t i, bool drains,
                                        std::span<const NeighbourFetch> neighbours, QuietLane& current,
                                        QuietLane& before, LastFetch& lastFetch, LastFacts& lastFacts) {
  const auto n = static_cast<int64_t>(list.size());
  const store::Frame live = run.live();
  QuietLane* lane = &current;
  QuietLane* other = &before;
  for (; i < n; ++i) {
    const EntitySnap s = list[static_cast<size_t>(i)];
    if (!heldFor(*lane, s.Machine())) {
      // The lane displaced becomes the one kept.
      if (!heldFor(*other, s.Machine()) && !takeQuietLane(fetching, neighbours, s.Machine(), *other)) return i;
      std::swap(lane, other);
    }
    const int64_t row = s.Row();
    if (row >= lane->snapshotRows) return i;
    const store::SystemCells& cells = lane->snapshotCells[row];
    const model::State* state = cells.state;
    if (state == nullptr) return i;
    const StateStepFacts* facts = quiet::ListedFacts(part, lane->machine, state, lastFacts);
    if (facts == nullptr || !(facts->settled || facts->planned)) return i;
    if (i + kPrefetchAhead < n) {
      const EntitySnap ahead = list[static_cast<size_t>(i + kPrefetchAhead)];
      if (ahead.Machine() == lane->machine) {
        fetchPlannedRow(*lane->plan, ahead.Row());
      } else {
        fetchStepCells(fetching, lastFetch, ahead);
      }
    }
    if (!neighbours.empty() && i + kNeighboursAhead < n) {
      const EntitySnap near = list[static_cast<size_t>(i + kNeighboursAhead)];
      if (near.Machine() == lane->machine && lane->neighbours != nullptr) {
        // The lane's machine is flat: a row below its count is a row of the live columns.
        if (near.Row() < lane->held.Rows()) {
          const auto location = *reinterpret_cast<const int64_t*>(lane->locations.At(near.Row()));
          FetchNeighbourCells(*lane->neighbours, lane->machine, spatial::LocationID(location));
        }
      } else {
        fetchNeighbourCells(neighbours, fetching.archetypes, live, near);
      }
    }
    part.clock.stepped = i + 1;
    ++part.steps;
    const store::ArchetypeView view{lane->held.Arch(), row};
    quiet::StepState<false, false>(run, part, s.Handle(), view, state, facts, quiet::SnapshotAge(cells, view), false,
                                   -1, nullptr);
    if (drains && !part.queues.Cascade().Empty()) DrainCascade(run, part);
  }
  return i;
}

// The neighbour cell plans of the partition's step machines, in the run's table by machine
// index; whether any of them fetches.
bool planNeighbourFetch(Experiment& run, PartitionRuntime& part) {
  std::vector<NeighbourFetch>& neighbours = part.plans.machines->neighbours;
  bool fetches = false;
  for (const model::MachineIdx m : part.stepMachines) {
    if (static_cast<size_t>(m) >= neighbours.size()) continue;
    neighbours[static_cast<size_t>(m)] = NeighbourFetchOf(run, m);
    fetches = fetches || neighbours[static_cast<size_t>(m)].reading != nullptr;
  }
  return fetches;
}

void stepRemaining(Experiment& run, PartitionRuntime& part) {
  const store::Frame snapshot = run.snapshot();
  // The rows its sends reach are fetched nearer, once its reference cells have come.
  constexpr int64_t kTargetsAhead = 4;
  const bool sends = AnyReferenceSlots(*run.Config, part.stepMachines);
  const archetypeTable archetypes = run.Store->Archetypes();
  // A step changes neither the worklist, nor the turn, nor the run's gating, logs and update
  // mode: they are read once here, not again after every step's calls.
  const std::span<const EntitySnap> list(part.snaps);
  const auto n = static_cast<int64_t>(list.size());
  const int64_t turn = part.clock.turn;
  const bool gated = run.wakeGated;
  const bool reported = part.logs.eventLog != nullptr;
  const bool decided = part.logs.decisionLog != nullptr;
  const bool drains = async(run);
  // Only a run that arms wakes reads the passive flag after a step.
  const bool readsPassive = gated || run.eventClock;
  MachinePlans& plans = *part.plans.machines;
  planFieldPrefetch(run, part);
  const bool fetchesNeighbours = planNeighbourFetch(run, part);
  const std::span<const NeighbourFetch> neighbours(plans.neighbours);
  const store::Frame live = run.live();
  // One test per step for both nearer fetches: most runs make neither.
  const bool fetchesNearer = sends || fetchesNeighbours;
  // The plans of the last call may hold another turn's snapshot: all are made again.
  plans.rows.Forget(part.machines);
  const Fetching fetching{.archetypes = archetypes,
                          .rows = &plans.rows,
                          .planned = std::min({plans.rows.size(), plans.partition.size(), archetypes.size()}),
                          .owners = plans.partition,
                          .partition = part.id,
                          .fields = plans.fields,
                          .sends = plans.sends,
                          .readsPassive = readsPassive};
  LastFetch lastFetch;
  LastFetch lastSends;
  LastFacts lastFacts;
  // The step of the entry at position i.
  const auto stepAt = [&](int64_t i) __attribute__((always_inline)) {
    if (i + kPrefetchAhead < n) fetchStepCells(fetching, lastFetch, list[static_cast<size_t>(i + kPrefetchAhead)]);
    if (fetchesNearer) {
      if (sends && i + kTargetsAhead < n)
        fetchSendTargets(fetching, lastSends, *run.Store, list[static_cast<size_t>(i + kTargetsAhead)]);
      if (fetchesNeighbours && i + kNeighboursAhead < n)
        fetchNeighbourCells(neighbours, archetypes, live, list[static_cast<size_t>(i + kNeighboursAhead)]);
    }
    part.clock.stepped = i + 1;
    const EntitySnap s = list[static_cast<size_t>(i)];
    const model::EntityHandle h = s.Handle();
    const store::ArchetypeView view = entityView(archetypes, s);
    if (gated && snapshot.NextWake(view) > turn) return;
    if (!reported) {
      // With the decision log closed too, the step is inline in this loop.
      if (decided) {
        StepUnreported(run, part, h, view);
      } else {
        StepQuietly(run, part, h, view, lastFacts);
      }
    } else {
      const model::StepResult result = Step(run, part, h, view, false, -1);
      LogStepResult(logAt(run, part), h, result);
    }
    if (drains && !part.queues.Cascade().Empty()) DrainCascade(run, part);
  };
  // Nothing a step calls moves the position on: the loops keep it, and store it for a request.
  // A turn whose entries send steps them in the send lane instead, which fetches their send
  // targets itself.
  const bool sendLane = !reported && !decided && !gated && !run.eventClock && drains && sends && !fetchesNeighbours;
  if (sendLane || (!reported && !decided && !gated && !sends)) {
    // The entries the lane refuses step one at a time, and the lane goes on after each. The
    // loop below is kept apart: a call in it would cost every other run's steps registers.
    QuietLane lane;
    QuietLane laneBefore;
    // The lane's steps are short, and the recipient rows of the loop's distance came too late:
    // they are fetched at least half-way to the step cells, which leaves the reference cells and
    // the rows they point at the same time to come.
    SendLane senders{.planOf = sendLanePlan,
                     .planContext = &fetching,
                     .stepsAhead = kPrefetchAhead,
                     .targetsAhead = std::max(kTargetsAhead, kPrefetchAhead / 2)};
    for (int64_t i = part.clock.stepped; i < n; ++i) {
      i = sendLane ? StepSenders(run, part, list, i, senders, lastFacts)
                   : stepQuietLane(run, part, fetching, list, i, drains,
                                   fetchesNeighbours ? neighbours : std::span<const NeighbourFetch>{}, lane, laneBefore,
                                   lastFetch, lastFacts);
      if (i == n) break;
      stepAt(i);
    }
    return;
  }
  for (int64_t i = part.clock.stepped; i < n; ++i) stepAt(i);
}

Status closeTurn(Experiment& run, PartitionRuntime& part) {
  DrainCascade(run, part);
  if (run.Config->Regime.Update == model::UpdateMode::kSync) {
    run.Store->CommitPartition(part.machines);
    if (run.grid != nullptr) run.grid->Commit(part.machines, part.layers);
  }
  if (run.rules != nullptr && part.id == run.rulesPartition) {
    run.rules->Step(part.clock.turn, *part.search, &part.births.sampler->Rand(), part.faults);
  }
  if (Status s = WriteDueSnapshots(run, part, part.clock.turn, part.clock.lastTurn); !s.ok()) {
    return Fail(printfmt::Errorf("partition %d: %w", part.id, s.error()));
  }
  if (run.flushing) {
    if (Status s = FlushPass(run, part); !s.ok()) {
      return Fail(printfmt::Errorf("partition %d turn %d: %w", part.id, part.clock.turn, s.error()));
    }
  }
  part.clock.turnOpen = false;
  int64_t entities = 0;
  for (model::MachineIdx m : part.machines)
    entities += run.Store->Count(run.Config->StateMachines[static_cast<size_t>(m)].Name);
  log::Default().Debug("partition turn complete",
                       {{"partition", part.id}, {"turn", part.clock.turn}, {"entities", entities}});
  return {};
}

Status openTurn(Experiment& run, PartitionRuntime& part) {
  part.clock.Advance(NextTurn(run, part));
  for (model::MachineIdx m : part.machines) {
    if (store::Archetype* a = run.Store->Archetype(m); a != nullptr) a->CurrentTurn = part.clock.turn;
  }
  log::Default().Debug("engine.runPartitionLoop", {{"turn", part.clock.turn}, {"partition", part.id}});
  drainCascadeIfDue(run, part);
  if (!run.eventClock) compactWorklist(run, part);
  if (!part.births.policies.empty()) OT_RETURN_IF_ERROR(RunSpawnPolicies(run, part));
  activatePending(run, part);
  if (part.clock.prevTurn == 0) {
    if (Status s = WriteDueSnapshots(run, part, 0, false); !s.ok()) {
      return Fail(printfmt::Errorf("partition %d: %w", part.id, s.error()));
    }
  }
  assembleStepSet(run, part);
  part.clock.stepped = 0;
  part.budget.delivered = 0;
  part.clock.turnOpen = true;
  return {};
}

// --- Step requests ----------------------------------------------------------------------

std::string machineName(const Experiment& run, model::MachineIdx m) {
  if (m < 0 || static_cast<size_t>(m) >= run.Config->StateMachines.size()) return "<unknown>";
  return run.Config->StateMachines[static_cast<size_t>(m)].Name;
}

// Only for wake-gated runs: the target's next wake (snapshot frame) lies after `turn`.
Status wakeDeferred(Experiment& run, model::EntityHandle target, const store::ArchetypeView& view, int64_t turn) {
  if (!run.wakeGated || view.arch == nullptr) return {};
  const int64_t wake = run.snapshot().NextWake(view);
  if (turn < wake) {
    return Fail(Error::Typed(eval::TargetWakeDeferredError{
        .MachineName = machineName(run, target.MachineIdx), .WakeTime = wake, .Turn = turn}));
  }
  return {};
}

// A passive machine, a retired or passive entity, or a row outside the store.
Status retired(Experiment& run, model::EntityHandle target) {
  const std::string name = machineName(run, target.MachineIdx);
  store::Archetype* a = run.Store->Archetype(target.MachineIdx);
  if (a != nullptr && a->Machine->Passive)
    return Fail(Error::Typed(eval::TargetNotSteppableError{.MachineName = name}));
  if (a != nullptr && target.Row >= 0 && target.Row < a->frames[0]->TotalCount) {
    if (a->rowRetired(target.Row) || a->PassiveAt(target.Row)) {
      return Fail(Error::Typed(eval::TargetPassivatedError{.MachineName = name}));
    }
    return {};
  }
  return Fail(Error::From(eval::ErrTargetNotFound));
}

int64_t eventIndexOnState(const model::State* state, std::string_view name) {
  if (state == nullptr) return -1;
  for (size_t i = 0; i < state->Events.size(); ++i) {
    if (state->Events[i].Name == name) return static_cast<int64_t>(i);
  }
  return -1;
}

// The requested event's index on the target's state (snapshot frame); -1 for no event, or for
// an event that event validation finds nothing to refuse about.
Result<int64_t> requestedEvent(Experiment& run, PartitionRuntime& part, model::EntityHandle target,
                               std::string_view name) {
  if (name.empty()) return int64_t{-1};
  const int64_t idx = eventIndexOnState(run.snapshot().State(target), name);
  if (idx >= 0) return idx;
  Result<const model::Event*> valid = eval::ValidateEvent(*run.Store, part.space, target, name);
  if (!valid.ok()) return Fail(valid.error());
  return int64_t{-1};
}

Status classifyUnsteppable(Experiment& run, PartitionRuntime& part, model::EntityHandle target) {
  OT_RETURN_IF_ERROR(retired(run, target));
  OT_RETURN_IF_ERROR(wakeDeferred(run, target, run.Store->Access(target), part.clock.turn));
  for (int64_t i = 0; i < part.clock.stepped && static_cast<size_t>(i) < part.snaps.size(); ++i) {
    if (part.snaps[static_cast<size_t>(i)].Handle() == target) {
      return Fail(Error::Typed(eval::TargetAlreadyActedError{.MachineName = machineName(run, target.MachineIdx)}));
    }
  }
  return Fail(Error::From(eval::ErrTargetNotFound));
}

// The target's worklist position in the open turn, with the requested event's index stored.
Result<size_t> resolveTarget(Experiment& run, PartitionRuntime& part, PartialRequest& request) {
  size_t pos = part.snaps.size();
  for (size_t i = static_cast<size_t>(part.clock.stepped); i < part.snaps.size(); ++i) {
    if (part.snaps[i].Handle() == request.target) {
      pos = i;
      break;
    }
  }
  if (pos == part.snaps.size()) return Fail(classifyUnsteppable(run, part, request.target).error());
  OT_ASSIGN_OR_RETURN(const int64_t event, requestedEvent(run, part, request.target, request.eventName));
  OT_RETURN_IF_ERROR(
      wakeDeferred(run, request.target, entityView(run.Store->Archetypes(), part.snaps[pos]), part.clock.turn));
  request.event = event;
  return pos;
}

void stepConsumeTarget(Experiment& run, PartitionRuntime& part, PartialRequest& request) {
  Result<size_t> pos = resolveTarget(run, part, request);
  if (!pos.ok()) {
    request.targetErr = Fail(pos.error());
    return;
  }
  std::swap(part.snaps[static_cast<size_t>(part.clock.stepped)], part.snaps[*pos]);
  const EntitySnap s = part.snaps[static_cast<size_t>(part.clock.stepped)];
  model::StepResult result = Step(run, part, s.Handle(), entityView(run.Store->Archetypes(), s), true, request.event);
  LogStepResult(logAt(run, part), s.Handle(), result);
  drainAsync(run, part);
  ++part.clock.stepped;
  request.result = std::move(result);
}

}  // namespace

int64_t NextTurn(Experiment& run, PartitionRuntime& part) {
  const int64_t following = part.clock.turn + 1;
  if (!run.eventClock) return following;
  if (!part.queues.Cascade().Empty()) return following;
  for (model::MachineIdx m : part.stepMachines) {
    const store::Archetype* a = run.Store->Archetype(m);
    if (a != nullptr && a->ActiveCount < a->TotalCount) return following;
  }
  int64_t next = part.queues.FutureQueue().PeekWhen();
  const int64_t wake = part.queues.wake != nullptr ? part.queues.wake->NextDue(*run.Store, part.clock.turn) : -1;
  if (wake >= 0 && (next < 0 || wake < next)) next = wake;
  return next > following ? next : following;
}

Status RunPartitionLoop(Experiment& run, PartitionRuntime& part, int64_t turns, PartialRequest* request,
                        const Context& ctx, bool endsCall) {
  part.clock.turnsDone = 0;
  if (request != nullptr && turns != 1)
    return Fail(printfmt::Sprintf("partial turn requires numTurns == 1, got %d", turns));
  for (int64_t t = 1; t <= turns; ++t) {
    if (!part.clock.turnOpen) {
      // The turn boundary: the run stops here when asked to, before anything of the turn runs.
      if (run.stopping.load(std::memory_order_relaxed)) return {};
      if (ctx.Done()) [[unlikely]] {
        run.stopping.store(true, std::memory_order_relaxed);
        return {};
      }
      if (Status s = openTurn(run, part); !s.ok()) {
        run.stopping.store(true, std::memory_order_relaxed);
        return s;
      }
    }
    if (request != nullptr) {
      stepConsumeTarget(run, part, *request);
      return {};
    }
    stepRemaining(run, part);
    part.clock.lastTurn = endsCall && t == turns;
    Status closed = closeTurn(run, part);
    if (closed.ok()) ++part.clock.turnsDone;
    if (closed.ok() && !part.births.growthErr.ok()) [[unlikely]]
      closed = std::exchange(part.births.growthErr, Status{});
    if (!closed.ok()) {
      run.stopping.store(true, std::memory_order_relaxed);
      return closed;
    }
  }
  return {};
}

PartitionRuntime* PartitionOf(Experiment& run, model::MachineIdx machine) {
  for (const auto& p : run.partitions) {
    for (model::MachineIdx m : p->machines) {
      if (m == machine) return p.get();
    }
  }
  return nullptr;
}

Status CheckRequest(Experiment& run, PartialRequest& request) {
  PartitionRuntime* part = PartitionOf(run, request.target.MachineIdx);
  if (part == nullptr) {
    return Fail(
        Error::Typed(eval::TargetUnpartitionedError{.MachineName = machineName(run, request.target.MachineIdx)}));
  }
  if (part->clock.turnOpen) {
    Result<size_t> pos = resolveTarget(run, *part, request);
    if (!pos.ok()) return Fail(pos.error());
    return {};
  }
  OT_RETURN_IF_ERROR(retired(run, request.target));
  OT_ASSIGN_OR_RETURN(const int64_t event, requestedEvent(run, *part, request.target, request.eventName));
  request.event = event;
  const store::ArchetypeView view = run.Store->Access(request.target);
  // A pending entity is activated when the turn opens.
  if (view.arch == nullptr || request.target.Row >= view.arch->ActiveCount) return {};
  return wakeDeferred(run, request.target, view, NextTurn(run, *part));
}

}  // namespace ot::runtime
