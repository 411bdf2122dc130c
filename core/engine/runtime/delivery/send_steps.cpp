#include "core/engine/runtime/delivery/send_steps.h"

#include <algorithm>
#include <bit>

#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/delivery/delivery.h"
#include "core/engine/runtime/delivery/delivery_plan.h"
#include "core/engine/runtime/actions/updates.h"

// The send lane: runs of worklist entries whose states stay or fire a lone send, stepped with
// their sends delivered in place (send_steps.h).

namespace ot::runtime {
namespace {

// Takes machine m's entry of the lane afresh; null for a machine the lane does not step.
[[gnu::noinline]] SendLane::Machine* takeMachine(SendLane& lane, model::MachineIdx m) {
  SendLane::Machine& out = lane.machines[static_cast<size_t>(m)];
  out = SendLane::Machine{};
  lane.held[static_cast<size_t>(m)] = nullptr;
  const RowFetch* plan = lane.planOf(lane.planContext, m);
  if (plan == nullptr) return nullptr;
  store::Archetype* a = plan->held.Arch();
  const store::columns& snap = *a->frames[static_cast<size_t>(model::Frame::kSnapshot)];
  // The plan's step cells as the lane fetches them itself: the snapshot's system cells, at
  // most one reference column and at most one live column of 8-byte cells, all for every row.
  const size_t live = plan->stepCount - plan->snapshotCount;
  const bool ownCells = plan->snapshotRows == plan->rows && plan->snapshotCount == 1 + plan->refCount &&
                        plan->refCount <= 1 &&
                        (live == 0 || (live == 1 && plan->stepCells[plan->snapshotCount].Stride() == 8));
  // And the recipient cells: the snapshot's system cells and at most one column of 8-byte cells.
  const bool ownRecipientCells =
      plan->snapshotRows == plan->rows && plan->snapshotRows > 0 &&
      (plan->recipientCount == 0 || (plan->recipientCount == 1 && plan->recipientCells[0].Stride() == 8));
  out = {.arch = a,
         .index = m,
         .held = HeldRows(*a),
         .plan = plan,
         .fetchesOwnCells = ownCells,
         .refCells = ownCells && plan->refCount == 1 ? plan->refs[0].First<model::EntityHandle>()
                                                     : nullptr,
         .liveCell = ownCells && live == 1 ? plan->stepCells[plan->snapshotCount].First<int64_t>()
                                           : nullptr,
         .fetchesOwnRecipientCells = ownRecipientCells,
         .recipientCell = ownRecipientCells && plan->recipientCount == 1
                              ? plan->recipientCells[0].First<int64_t>()
                              : nullptr,
         .snapshotCells =
             snap.TotalCount > 0 ? HeldRows(*a).Column(&snap.systemAt(0)) : HeldColumn<const store::SystemCells>{},
         .snapshotRows = std::min(snap.TotalCount, a->TotalCount),
         .liveCells = a->TotalCount > 0 ? HeldRows(*a).Column(&a->systemAt(0)) : HeldColumn<store::SystemCells>{},
         .plans = lane.deliveryPlans->Of(m)};
  out.firingCell = out.liveCell;  // no state taken yet: not one known to stay
  lane.held[static_cast<size_t>(m)] = &out;
  lane.takenEnd = std::max(lane.takenEnd, static_cast<size_t>(m) + 1);
  return &out;
}

// Drops the machines whose row count changed since they were taken, to be taken again.
void forgetMovedMachines(SendLane& lane) {
  for (size_t k = 0; k < lane.takenEnd; ++k) {
    SendLane::Machine& m = lane.machines[k];
    if (m.arch != nullptr && !m.held.Holds()) {
      m = SendLane::Machine{};
      lane.held[k] = nullptr;
    }
  }
}

// Machine m's entry of the lane, taken when not held; null for a machine the lane does not step.
// A machine held is fresh: the lane's own steps and deliveries append no rows, and it forgets
// the moved machines whenever anything else may have run.
[[gnu::always_inline]] inline SendLane::Machine* machineOf(SendLane& lane, model::MachineIdx m) {
  if (static_cast<size_t>(m) >= SendLane::kMachines) return nullptr;
  if (SendLane::Machine* known = lane.held[static_cast<size_t>(m)]; known != nullptr) [[likely]]
    return known;
  return takeMachine(lane, m);
}

// Machine m's entry of the lane while it is held, else null.
[[gnu::always_inline]] inline const SendLane::Machine* heldMachine(const SendLane& lane, model::MachineIdx m) {
  if (static_cast<size_t>(m) >= SendLane::kMachines) return nullptr;
  return lane.held[static_cast<size_t>(m)];
}

// Takes the reference column machine m's rows read the send's target in, as OwnReferenceTarget
// reads it, as m's send's targets; whether it has one: none for a send that SendMessage would
// not queue at once (QueuesStepSendAtOnce) or whose slot the machine lacks.
[[gnu::noinline]] bool takeSend(SendLane::Machine& m, const model::Action& send) {
  m.send = &send;
  m.targets = {};
  const auto frame = static_cast<size_t>(send.Reads.Own);
  const int64_t slot = send.TargetRefIdx;
  if (!QueuesStepSendAtOnce(send) || frame >= m.arch->frames.size() || slot < 0 ||
      static_cast<size_t>(slot) >= m.arch->Machine->ReferenceSlots.size()) {
    return false;
  }
  // A flat machine's column, which holds every row below the lane's snapshot rows.
  m.targets =
      m.held.Column<const model::EntityHandle>(m.arch->frames[frame]->RefColumns[static_cast<size_t>(slot)].data());
  m.sendKey = MessageBlocks::KeyOf(send.MessageIdx, m.index);
  return true;
}

// Whether machine m has a target column for the send, taken when it is not m's send.
[[gnu::always_inline]] inline bool sendTargets(SendLane::Machine& m, const model::Action& send) {
  if (&send == m.send) [[likely]]
    return static_cast<bool>(m.targets);
  return takeSend(m, send);
}

// Takes the state of machine m's rows a step meets, with what such a step does from the
// state's facts (`machine` is m's index).
[[gnu::noinline]] void takeState(PartitionRuntime& part, SendLane::Machine& m, model::MachineIdx machine,
                                 const model::State* state, LastFacts& lastFacts) {
  using Step = SendLane::Machine::Step;
  m.state = state;
  m.step = Step::kRefuse;
  m.firingCell = m.liveCell;
  if (state == nullptr) return;
  const StateStepFacts* facts = quiet::ListedFacts(part, machine, state, lastFacts);
  if (facts == nullptr || !facts->settled) return;
  if (facts->staysWithoutEvent) {
    m.step = Step::kStay;
    m.firingCell = nullptr;
    return;
  }
  const model::Action* send = facts->firstFires ? facts->firstSend : nullptr;
  if (send != nullptr && sendTargets(m, *send)) m.step = Step::kSend;
}

// The step cells of a row of machine m, as its plan's FetchStepCells fetches them; the live
// column's cell only for a row that may fire, as a row that stays reads none of its fields
// (judged by the state m's last row was in, as the rows mostly share it).
[[gnu::always_inline]] inline void fetchStepCells(const SendLane::Machine& m, int64_t row) {
  if (!m.fetchesOwnCells) {
    m.plan->FetchStepCells(row);
  } else if (row < m.snapshotRows) {
    __builtin_prefetch(&m.snapshotCells[row]);
    if (m.refCells != nullptr) __builtin_prefetch(&m.refCells[row]);
    if (m.firingCell != nullptr) __builtin_prefetch(&m.firingCell[row]);
  }
}

// Whether a row, which may be negative, is below `rows`: one unsigned comparison.
[[gnu::always_inline]] inline bool inRows(int64_t row, int64_t rows) {
  return static_cast<uint64_t>(row) < static_cast<uint64_t>(rows);
}

// The cells a delivery to a row of machine m reads and writes, as its plan's
// FetchRecipientCells fetches them.
[[gnu::always_inline]] inline void fetchRecipientCells(const SendLane::Machine& m, int64_t row) {
  if (!m.fetchesOwnRecipientCells) {
    m.plan->FetchRecipientCells(row);
  } else if (inRows(row, m.snapshotRows)) {
    __builtin_prefetch(&m.snapshotCells[row]);
    if (m.recipientCell != nullptr) __builtin_prefetch(&m.recipientCell[row]);
  }
}

// The cells of the entries ahead of position i: the step cells of the one stepsAhead on, and
// the row that the send of the one targetsAhead on reaches, whose reference cell has come by
// now. That send is the one of the last state of its machine's rows that fires one (the rows
// mostly share a state), so a machine whose rows have met no such state reads no reference
// cell. Only machines the lane holds already are fetched: taking one is left to its first step,
// as a call here would cost the whole loop registers.
[[gnu::always_inline]] inline void fetchAhead(const SendLane& lane, std::span<const EntitySnap> list, int64_t i) {
  const auto n = static_cast<int64_t>(list.size());
  if (i + lane.stepsAhead < n) {
    const EntitySnap e = list[static_cast<size_t>(i + lane.stepsAhead)];
    if (const SendLane::Machine* m = heldMachine(lane, e.Machine()); m != nullptr) fetchStepCells(*m, e.Row());
  }
  if (i + lane.targetsAhead < n) {
    const EntitySnap e = list[static_cast<size_t>(i + lane.targetsAhead)];
    const SendLane::Machine* m = heldMachine(lane, e.Machine());
    if (m == nullptr || !m->targets || e.Row() >= m->snapshotRows) return;
    const model::EntityHandle target = m->targets[e.Row()];
    // heldMachine refuses a negative machine index (an unset target) as it does a large one.
    if (const SendLane::Machine* t = heldMachine(lane, target.MachineIdx); t != nullptr)
      fetchRecipientCells(*t, target.Row);
  }
}

// Resolves machine m's handler of a message to rows in `state` from its plan: the int cells of
// its adds, as intAt finds them (the lane holds flat machines only, whose cells need no segment
// lookup), and its reply. A plan that does anything else, or adds more than kAdds times, is not
// delivered in the lane.
[[gnu::noinline]] const SendLane::Machine::Handler& resolveHandler(SendLane::Machine& m, const DeliveryPlan* plan,
                                                                   const model::State* state,
                                                                   model::MessageIdx message) {
  using Handler = SendLane::Machine::Handler;
  Handler& h = m.handler;
  h = Handler{.state = state, .message = message};
  if (plan == nullptr || !plan->addsAndReplies) return h;
  for (const HandlerStep* step = plan->steps; step != plan->steps + plan->stepCount; ++step) {
    if (step->kind == HandlerStepKind::kReply) {
      h.reply = step->action;
      h.replyKey = MessageBlocks::KeyOf(h.reply->MessageIdx, m.index);
      continue;
    }
    if (h.addCount == Handler::kAdds) return h;
    Handler::Add& add = h.adds[h.addCount++];
    add = {.operand = step->operand, .action = step->action};
    if (int64_t store::SystemCells::*system = m.arch->systemInt(step->slice); system != nullptr) {
      add.cells = reinterpret_cast<char*>(&(m.liveCells[0].*system));
      add.rowShift = std::countr_zero(sizeof(store::SystemCells));
    } else {
      add.cells = reinterpret_cast<char*>(m.arch->IntColumns[static_cast<size_t>(step->slice)].data());
      add.rowShift = std::countr_zero(sizeof(int64_t));
    }
  }
  h.inLane = true;
  return h;
}

// Machine m's handler of a message to a row in `state`, resolved when it is not the last one.
[[gnu::always_inline]] inline const SendLane::Machine::Handler& handlerOf(const SendLane& lane, SendLane::Machine& m,
                                                                          const model::State* state,
                                                                          model::MessageIdx message) {
  if (state == m.handler.state && message == m.handler.message) [[likely]]
    return m.handler;
  return resolveHandler(m, m.plans.Find(state->Index, message, lane.messages), state, message);
}

// RecordToLiveRecipient of a message from a row of the machine whose `key` is the message's.
[[gnu::always_inline]] inline model::MessageID recordInLane(PartitionRuntime& part, MessageBlocks::NarrowKey key,
                                                            model::EntityHandle sender, model::MessageIdx nameIdx) {
  const model::MessageID id = MessageIDOf(part.id, ++part.queues.msgSeq);
  part.queues.retained.Record(key, id, nameIdx, sender);
  return id;
}

// One add of an in-lane handler to the row `who`.
[[gnu::always_inline]] inline void addOne(PartitionRuntime& part, const SendLane::Machine::Handler::Add& add,
                                          model::EntityHandle who) {
  auto& cell = *reinterpret_cast<int64_t*>(add.cells + (static_cast<size_t>(who.Row) << add.rowShift));
  int64_t sum = 0;
  if (__builtin_add_overflow(cell, add.operand, &sum)) {
    RefuseOwnWrite(part, who, *add.action);
  } else {
    cell = sum;
  }
}

// The adds of an in-lane handler to the row `who`, in the plan's order. A handler of one add,
// the most common, skips the loop.
[[gnu::always_inline]] inline void addInLane(PartitionRuntime& part, const SendLane::Machine::Handler& handler,
                                             model::EntityHandle who) {
  // The count read once: a cell written may be any int64_t to the compiler.
  const uint32_t count = handler.addCount;
  if (count == 1) [[likely]] {
    addOne(part, handler.adds[0], who);
    return;
  }
  for (uint32_t k = 0; k < count; ++k) addOne(part, handler.adds[k], who);
}

// A message `id` (fired by `via`, at `depth`, `delivered` delivered before it in the chain)
// to `who`, a row of the lane's machine `at` in `atState`, from `other`, a row of `otherAt` in
// `otherState`, delivered in place as DeliverChain would while the handlers are in the lane:
// their snapshot state and row bounds are at hand, their rows never retire, and a plan that
// only adds int literals and replies runs in place. A reply goes back to its message's
// sender, whose row and state are known already: the messages go between the two rows, and an
// in-lane handler changes no state. The first message it cannot deliver so goes to
// DeliverChain, with what it delivered before; returns what that returned.
[[gnu::noinline]] bool bounceInLane(Experiment& run, PartitionRuntime& part, const SendLane& lane,
                                    SendLane::Machine* at, const model::State* atState, model::EntityHandle who,
                                    SendLane::Machine* otherAt, const model::State* otherState,
                                    model::EntityHandle other, model::MessageID id, const model::Action* via,
                                    int64_t depth, int64_t delivered) {
  model::MessageIdx nameIdx = via->MessageIdx;
  for (;;) {
    if (depth > lane.cascadeLimit) break;
    const SendLane::Machine::Handler& handler = handlerOf(lane, *at, atState, nameIdx);
    if (!handler.inLane) break;
    // The reply's record touches no cell, so it follows the adds.
    addInLane(part, handler, who);
    if (handler.reply == nullptr) return false;
    via = handler.reply;
    nameIdx = via->MessageIdx;
    id = recordInLane(part, handler.replyKey, who, nameIdx);
    ++depth;
    ++delivered;
    std::swap(at, otherAt);
    std::swap(atState, otherState);
    std::swap(who, other);
  }
  return DeliverChain(run, part, who, id, nameIdx, other, depth, part.clock.turn + via->Delay, delivered);
}

// The send of sendInLane recorded alone and delivered from depth 1: to a row without a state
// the lane knows (`toState` null) through DeliverChain, else as far as the lane can. Out of line,
// so that the loop keeps its registers.
[[gnu::noinline]] bool sendAlone(Experiment& run, PartitionRuntime& part, const SendLane& lane, SendLane::Machine& to,
                                 const model::State* toState, model::EntityHandle recipient, SendLane::Machine& from,
                                 const model::State* fromState, model::EntityHandle sender, const model::Action* via) {
  const model::MessageIdx nameIdx = via->MessageIdx;
  const model::MessageID id = recordInLane(part, from.sendKey, sender, nameIdx);
  if (toState == nullptr) return DeliverChain(run, part, recipient, id, nameIdx, sender, 1, part.clock.turn + via->Delay);
  return bounceInLane(run, part, lane, &to, toState, recipient, &from, fromState, sender, id, via, 1, 0);
}

// SendMessage's queuing within the turn of a step's send, fired by `via` from a row of the
// lane's machine `from` in `fromState`, to `recipient`, a row of the lane's machine `to`, and
// its delivery (DeliverChain at depth 1). A handler in the lane that replies has both messages
// recorded at once, as a pair of consecutive ids, before the reply goes back. Returns what
// DeliverChain returned, false when the lane delivered all.
bool sendInLane(Experiment& run, PartitionRuntime& part, const SendLane& lane, SendLane::Machine& to,
                SendLane::Machine& from, const model::State* fromState, model::EntityHandle recipient,
                const model::Action* via, model::EntityHandle sender) {
  const model::MessageIdx nameIdx = via->MessageIdx;
  const model::State* toState = nullptr;
  if (inRows(recipient.Row, to.snapshotRows)) toState = to.snapshotCells[recipient.Row].state;
  if (toState == nullptr || lane.cascadeLimit < 2) [[unlikely]]
    return sendAlone(run, part, lane, to, toState, recipient, from, fromState, sender, via);
  const SendLane::Machine::Handler& handler = handlerOf(lane, to, toState, nameIdx);
  if (!handler.inLane || handler.reply == nullptr) [[unlikely]]
    return sendAlone(run, part, lane, to, toState, recipient, from, fromState, sender, via);
  const model::Action* reply = handler.reply;
  const model::MessageID id = MessageIDOf(part.id, part.queues.msgSeq + 1);
  part.queues.msgSeq += 2;
  part.queues.retained.RecordPair(id, {.key = from.sendKey, .nameIdx = nameIdx, .sender = sender},
                           {.key = handler.replyKey, .nameIdx = reply->MessageIdx, .sender = recipient});
  addInLane(part, handler, recipient);
  // The reply, at depth 2, which the limit allows: most handlers of a reply answer nothing.
  const SendLane::Machine::Handler& back = handlerOf(lane, from, fromState, reply->MessageIdx);
  if (back.inLane && back.reply == nullptr) [[likely]] {
    addInLane(part, back, sender);
    return false;
  }
  return bounceInLane(run, part, lane, &from, fromState, sender, &to, toState, recipient,
                      MessageIDOf(part.id, part.queues.msgSeq), reply, 2, 1);
}

// A step's send to a row of a machine the lane does not hold: queued within the turn as
// SendMessage queues it and delivered by DeliverChain; false when the recipient has retired.
[[gnu::noinline]] bool sendOutOfLane(Experiment& run, PartitionRuntime& part, model::EntityHandle recipient,
                                     const model::Action* via, model::EntityHandle sender) {
  const model::MessageID id = RecordWithinTurn(run, part, sender, recipient, via->MessageIdx);
  if (id == 0) return false;
  return DeliverChain(run, part, recipient, id, via->MessageIdx, sender, 1, part.clock.turn + via->Delay);
}

}  // namespace

int64_t StepSenders(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i,
                    SendLane& lane, LastFacts& lastFacts) {
  const auto n = static_cast<int64_t>(list.size());
  const int64_t turn = part.clock.turn;
  // The caller's steps since the last call may have appended rows.
  forgetMovedMachines(lane);
  lane.cascadeLimit = CascadeLimit(*run.Config);
  lane.deliveryPlans = &part.plans.deliveries.For(*run.Config, part.machines);
  lane.messages = lane.deliveryPlans->Messages();
  using Step = SendLane::Machine::Step;
  // The lane's deliveries leave the cascade as they find it, and a drain empties it: it need
  // only be asked again after one.
  bool cascadeEmpty = part.queues.Cascade().Empty();
  for (; i < n; ++i) {
    const EntitySnap s = list[static_cast<size_t>(i)];
    SendLane::Machine* m = machineOf(lane, s.Machine());
    const int64_t row = s.Row();
    if (m == nullptr || row >= m->snapshotRows) return i;
    const store::SystemCells& cells = m->snapshotCells[row];
    const model::State* state = cells.state;
    if (state != m->state) [[unlikely]]
      takeState(part, *m, s.Machine(), state, lastFacts);
    // The step counted, and the view's SetAgeAndTurn through the live cells the lane holds.
    const auto step = [&] __attribute__((always_inline)) {
      fetchAhead(lane, list, i);
      part.clock.stepped = i + 1;
      ++part.steps;
      store::SystemCells& live = m->liveCells[row];
      live.age = quiet::SnapshotAge(cells, store::ArchetypeView{m->arch, row});
      live.turn = turn;
    };
    if (m->step == Step::kStay) {
      step();
      continue;
    }
    if (m->step == Step::kRefuse || !cascadeEmpty) return i;
    // The send's target, read before the step writes anything: the entries it does not fit are
    // stepped by the caller from the start.
    const model::EntityHandle target = m->targets[row];
    if (target.MachineIdx < 0) return i;
    step();
    // SendMessage's queuing within the turn, and the drain after the step, as one; a row of a
    // machine the lane holds never retires.
    const model::EntityHandle h = s.Handle();
    const model::Action* send = m->send;
    SendLane::Machine* to = machineOf(lane, target.MachineIdx);
    const bool drained = to != nullptr ? sendInLane(run, part, lane, *to, *m, state, target, send, h)
                                       : sendOutOfLane(run, part, target, send, h);
    if (drained) [[unlikely]] {
      forgetMovedMachines(lane);
      cascadeEmpty = part.queues.Cascade().Empty();
    }
  }
  return n;
}

}  // namespace ot::runtime
