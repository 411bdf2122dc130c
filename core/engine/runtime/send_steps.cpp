#include "core/engine/runtime/send_steps.h"

#include <algorithm>

#include "core/engine/runtime/actions.h"
#include "core/engine/runtime/delivery.h"
#include "core/engine/runtime/delivery_plan.h"
#include "core/engine/runtime/updates.h"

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

// The id of a message without a payload sent within the turn, recorded as RecordWithinTurn
// records it; a recipient of a machine the lane holds is of the flat layout, which never retires.
[[gnu::always_inline]] inline model::MessageID recordSend(Experiment& run, PartitionRuntime& part, SendLane& lane,
                                                          model::EntityHandle sender, model::EntityHandle recipient,
                                                          model::MessageIdx nameIdx) {
  if (machineOf(lane, recipient.MachineIdx) == nullptr) return RecordWithinTurn(run, part, sender, recipient, nameIdx);
  return RecordToLiveRecipient(part, sender, nameIdx);
}

// DeliverChain of a step's send (depth 1), with the recipients of the machines the lane holds
// read through it: their snapshot state and row bounds are at hand, their rows never retire,
// and a plan that only adds int literals and replies runs in place. The first message it cannot
// deliver so goes to DeliverChain, with what it delivered before; returns what that returned.
bool deliverInLane(Experiment& run, PartitionRuntime& part, SendLane& lane, model::EntityHandle recipient,
                   model::MessageID id, model::MessageIdx nameIdx, model::EntityHandle sender, int64_t when) {
  int64_t depth = 1;
  int64_t delivered = 0;
  for (;; ++depth, ++delivered) {
    const SendLane::Machine* m = machineOf(lane, recipient.MachineIdx);
    const int64_t row = recipient.Row;
    if (depth > lane.cascadeLimit || m == nullptr || row < 0 || row >= m->snapshotRows) break;
    const model::State* state = m->snapshotCells[row].state;
    if (state == nullptr) break;
    const DeliveryPlan* plan = part.deliveryPlans.Find(recipient.MachineIdx, state->Index, nameIdx);
    if (plan == nullptr || !plan->addsAndReplies) break;
    // The handler's actions in order; its reply goes to the sender, which the lane's messages
    // always have.
    model::MessageID replyID = 0;
    model::MessageIdx replyName = 0;
    const HandlerStep* const end = plan->steps + plan->stepCount;
    for (const HandlerStep* step = plan->steps; step != end; ++step) {
      if (step->kind == HandlerStepKind::kReply) {
        replyName = step->action->MessageIdx;
        replyID = recordSend(run, part, lane, recipient, sender, replyName);
        when = part.turn + step->action->Delay;
        continue;
      }
      int64_t& cell = m->arch->intAt(step->slice, row);
      int64_t sum = 0;
      if (__builtin_add_overflow(cell, step->operand, &sum)) {
        RefuseOwnWrite(part, recipient, *step->action);
      } else {
        cell = sum;
      }
    }
    if (replyID == 0) return false;  // no reply, or one to a retired recipient
    id = replyID;
    nameIdx = replyName;
    std::swap(sender, recipient);
  }
  return DeliverChain(run, part, recipient, id, nameIdx, sender, depth, when, delivered);
}

}  // namespace

int64_t StepSenders(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i,
                    SendLane& lane, LastFacts& lastFacts) {
  const auto n = static_cast<int64_t>(list.size());
  const int64_t turn = part.turn;
  // The caller's steps since the last call may have appended rows.
  forgetMovedMachines(lane);
  if (!part.deliveryPlans.MadeFor(*run.Config)) part.deliveryPlans.Make(*run.Config, part.machines);
  lane.cascadeLimit = CascadeLimit(*run.Config);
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
    const model::MessageID id = recordSend(run, part, lane, h, target, send->MessageIdx);
    if (id == 0) continue;
    const bool drained = deliverInLane(run, part, lane, target, id, send->MessageIdx, h, turn + send->Delay);
    if (drained) [[unlikely]]
      forgetMovedMachines(lane);
  }
  return n;
}

}  // namespace ot::runtime
