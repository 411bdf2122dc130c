#include "core/engine/runtime/send_steps.h"

#include <algorithm>

#include "core/engine/runtime/actions.h"
#include "core/engine/runtime/delivery.h"

// The loop has a file of its own so that its inlined code does not count against what the
// compiler inlines into the turn loop.

namespace ot::runtime {
namespace {

// Takes machine m's entry of the lane afresh; null for a machine the lane does not step.
[[gnu::noinline]] const SendLane::Machine* takeMachine(SendLane& lane, model::MachineIdx m) {
  SendLane::Machine& out = lane.machines[static_cast<size_t>(m)];
  out = SendLane::Machine{};
  const RowFetch* plan = lane.planOf(lane.planContext, m);
  if (plan == nullptr) return nullptr;
  // The plan is of the archetype, which the store holds and the lane writes through.
  auto* a = const_cast<store::Archetype*>(plan->arch);
  const store::columns& snap = *a->frames[static_cast<size_t>(model::Frame::kSnapshot)];
  out = {.arch = a,
         .rows = a->TotalCount,
         .plan = plan,
         .snapshotCells = snap.TotalCount > 0 ? &snap.systemAt(0) : nullptr,
         .snapshotRows = std::min(snap.TotalCount, a->TotalCount)};
  return &out;
}

// Drops the machines whose row count changed since they were taken, to be taken again.
void forgetMovedMachines(SendLane& lane) {
  for (SendLane::Machine& m : lane.machines) {
    if (m.arch != nullptr && m.arch->TotalCount != m.rows) m = SendLane::Machine{};
  }
}

// Machine m's entry of the lane, taken when not held; null for a machine the lane does not step.
// A machine held is fresh: the lane's own steps and deliveries append no rows, and it forgets
// the moved machines whenever anything else may have run.
[[gnu::always_inline]] inline const SendLane::Machine* machineOf(SendLane& lane, model::MachineIdx m) {
  if (static_cast<size_t>(m) >= SendLane::kMachines) return nullptr;
  const SendLane::Machine& known = lane.machines[static_cast<size_t>(m)];
  if (known.arch != nullptr) [[likely]]
    return &known;
  return takeMachine(lane, m);
}

// The cells of the entries ahead of position i: the step cells of the one stepsAhead on, and
// the rows the sends of the one targetsAhead on reach, whose reference cells have come by now.
[[gnu::always_inline]] inline void fetchAhead(SendLane& lane, std::span<const EntitySnap> list, int64_t i) {
  const auto n = static_cast<int64_t>(list.size());
  if (i + lane.stepsAhead < n) {
    const EntitySnap e = list[static_cast<size_t>(i + lane.stepsAhead)];
    if (const SendLane::Machine* m = machineOf(lane, e.Machine()); m != nullptr) m->plan->FetchStepCells(e.Row());
  }
  if (i + lane.targetsAhead < n) {
    const EntitySnap e = list[static_cast<size_t>(i + lane.targetsAhead)];
    const SendLane::Machine* m = machineOf(lane, e.Machine());
    if (m == nullptr || e.Row() >= m->snapshotRows) return;
    const RowFetch& plan = *m->plan;
    for (size_t s = 0; s < plan.refCount; ++s) {
      const model::EntityHandle target = *reinterpret_cast<const model::EntityHandle*>(plan.refs[s].At(e.Row()));
      if (target.MachineIdx < 0) continue;
      if (const SendLane::Machine* t = machineOf(lane, target.MachineIdx); t != nullptr)
        t->plan->FetchRecipientCells(target.Row);
    }
  }
}

}  // namespace

int64_t StepSenders(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i,
                    SendLane& lane, LastFacts& lastFacts) {
  const auto n = static_cast<int64_t>(list.size());
  const int64_t turn = part.turn;
  // The caller's steps since the last call may have appended rows.
  forgetMovedMachines(lane);
  for (; i < n; ++i) {
    const EntitySnap s = list[static_cast<size_t>(i)];
    const SendLane::Machine* m = machineOf(lane, s.Machine());
    const int64_t row = s.Row();
    if (m == nullptr || row >= m->snapshotRows) return i;
    const store::SystemCells& cells = m->snapshotCells[row];
    const model::State* state = cells.state;
    if (state == nullptr) return i;
    const StateStepFacts* facts = quiet::ListedFacts(part, s.Machine(), state, lastFacts);
    if (facts == nullptr || !facts->settled) return i;
    const model::EntityHandle h = s.Handle();
    const store::ArchetypeView view{m->arch, row};
    // The send, read before the step writes anything: the entries it does not fit are stepped
    // by the caller from the start.
    const model::Action* send = nullptr;
    model::EntityHandle target{};
    if (!facts->staysWithoutEvent) {
      send = facts->firstFires ? facts->firstSend : nullptr;
      if (send == nullptr || !QueuesStepSendAtOnce(*send) || !part.cascade->Empty()) return i;
      target = OwnReferenceTarget(run, h, view, *send);
      if (target.MachineIdx < 0) return i;
    }
    fetchAhead(lane, list, i);
    part.stepped = i + 1;
    ++part.steps;
    view.SetAgeAndTurn(quiet::SnapshotAge(cells, view), turn);
    if (send == nullptr) continue;
    // SendMessage's queuing within the turn, and the drain after the step, as one.
    const model::MessageID id = RecordWithinTurn(run, part, h, target, send->MessageIdx);
    if (id == 0) continue;
    const bool drained = DeliverChain(run, part, target, id, send->MessageIdx, h, 1, turn + send->Delay);
    if (drained) [[unlikely]]
      forgetMovedMachines(lane);
  }
  return n;
}

}  // namespace ot::runtime
