// Messages within a run: queued by send actions, delayed in the time wheel or delivered within
// the turn through the partition's cascade to one handler of each recipient, with the depth
// limit and the cycle guard.
//
//   EnqueueMessage(run, part, sender, recipient, nameIdx, std::move(payload), depth, delay);
//   DrainCascade(run, part);   // after a step (asynchronous update) and at a turn's close
//
// Runs on the partition's own task.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/action.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/message.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/queue/cascade.h"
#include "core/engine/runtime/queue/envelope.h"

namespace ot::runtime {

// Creates the message (id = the partition's next sequence number | partition << 40), logs it
// as sent and queues it for this turn (delay 0) or a later one. Called once per recipient.
void EnqueueMessage(Experiment& run, PartitionRuntime& part, model::EntityHandle sender, model::EntityHandle recipient,
                    model::MessageIdx nameIdx, std::vector<model::PayloadValue>&& payload, int64_t depth,
                    int64_t delay);
// The message id of a partition's sequence number: seq | partition << 40.
inline model::MessageID MessageIDOf(int64_t partition, int64_t seq) {
  return static_cast<model::MessageID>(static_cast<uint64_t>(seq) | (static_cast<uint64_t>(partition) << 40));
}

// Whether the recipient's segment has retired: it will never step again, so nothing is queued
// or counted for it. Always inlined: every send asks, and as a call it cost more than the test.
[[gnu::always_inline]] inline bool RecipientRetired(const Experiment& run, model::EntityHandle recipient) {
  // The archetype's own test: the recipient's view is not needed for it.
  const store::Archetype* a = run.Store->Archetype(recipient.MachineIdx);
  return a != nullptr && a->rowRetired(recipient.Row);
}

// RecordWithinTurn of a message whose recipient the caller knows has not retired (a row of
// the flat layout never retires): its id, taken and kept in the retained list as a record.
[[gnu::always_inline]] inline model::MessageID RecordToLiveRecipient(PartitionRuntime& part, model::EntityHandle sender,
                                                                     model::MessageIdx nameIdx) {
  const model::MessageID id = MessageIDOf(part.id, ++part.queues.msgSeq);
  part.queues.retained.Record(id, nameIdx, sender);
  return id;
}

// The id of a message without a payload sent within this turn, taken and kept in the retained
// list as a record; 0, taking and keeping nothing, when the recipient has retired (no message
// has id 0: sequence numbers start at 1).
[[gnu::always_inline]] inline model::MessageID RecordWithinTurn(Experiment& run, PartitionRuntime& part,
                                                                model::EntityHandle sender,
                                                                model::EntityHandle recipient,
                                                                model::MessageIdx nameIdx) {
  if (RecipientRetired(run, recipient)) return 0;
  return RecordToLiveRecipient(part, sender, nameIdx);
}

// Queues a message without a payload for delivery within this turn (delay 0 or less) and logs
// nothing: the message lives in the partition's in-flight arena until the drain that delivers
// it ends, and the retained list keeps only its record. Returns the message, or null when the
// recipient has retired. Always inlined: every send within the turn comes here, and a call
// costs as much as a fifth of the queuing.
[[gnu::always_inline]] inline const model::Message* QueueWithinTurn(Experiment& run, PartitionRuntime& part,
                                                                    model::EntityHandle sender,
                                                                    model::EntityHandle recipient,
                                                                    model::MessageIdx nameIdx, int64_t depth,
                                                                    int64_t delay) {
  const model::MessageID id = RecordWithinTurn(run, part, sender, recipient, nameIdx);
  if (id == 0) return nullptr;
  const model::Message& message = part.queues.inFlight.Append(id, nameIdx, sender);
  // The arena outlives the cascade's entry, which points at the message without owning it.
  part.queues.Cascade().Push(queue::CascadeEntry{
      .Recipient = recipient, .Depth = depth + 1, .When = part.clock.turn + delay, .Msg = &message});
  return &message;
}

// EnqueueMessage of a message without a payload, which has none to build or move. Always
// inlined: it takes a send within the turn with no event log on, the engine's most common
// message, straight to QueueWithinTurn, without the empty payload and the call of the general
// path.
[[gnu::always_inline]] inline void EnqueueMessage(Experiment& run, PartitionRuntime& part, model::EntityHandle sender,
                                                  model::EntityHandle recipient, model::MessageIdx nameIdx,
                                                  int64_t depth, int64_t delay) {
  if (delay > 0 || part.logs.eventLog != nullptr) {
    EnqueueMessage(run, part, sender, recipient, nameIdx, std::vector<model::PayloadValue>{}, depth, delay);
    return;
  }
  QueueWithinTurn(run, part, sender, recipient, nameIdx, depth, delay);
}

// The payload of a send action evaluated for the sender, one value per key of the message's
// schema in `cfg`; outcome ok means built, any other outcome means no payload (the caller logs
// the drop with the outcome's name). Faults of payload expressions are counted under the
// sender's machine, surface "payload" and the expression.
std::pair<std::vector<model::PayloadValue>, calc::Outcome> BuildMessagePayload(
    const model::Config& cfg, const eval::Context& ctx, const store::ArchetypeView& sender,
    const model::StateMachine& machine, const model::Action& send, eval::Faults& faults);

// Delivers until the partition's cascade is empty.
void DrainCascade(Experiment& run, PartitionRuntime& part);

// Delivers a message without a payload sent within the turn, with the cascade empty and no log
// open, as DrainCascade would deliver it had it been queued: the message (`id`, `nameIdx`,
// `sender`) is recorded already (RecordWithinTurn) and is not queued, and `depth` and `when`
// are those its envelope would carry.
// While a delivery's planned handler only writes the recipient's own fields and replies at
// most once (DeliveryPlan::repliesAlone), that reply would be all the cascade held: it is
// delivered next the same way, without the ring, the arena and the cycle guard, which counts
// nothing for an envelope alone in the cascade. The first message that needs more (any other
// handler, the depth limit, a recipient without a plan) is queued, and DrainCascade delivers
// it and all that follow: then, and only then, returns true.
// `delivered`: the messages of the same chain delivered before this one, which a drain counts
// as processed.
bool DeliverChain(Experiment& run, PartitionRuntime& part, model::EntityHandle recipient, model::MessageID id,
                  model::MessageIdx nameIdx, model::EntityHandle sender, int64_t depth, int64_t when,
                  int64_t delivered = 0);

// The deepest a message within the turn may lie: the config's cascade depth, or 10 without one.
inline int64_t CascadeLimit(const model::Config& cfg) {
  if (cfg.MessageCascadeDepth > model::kMaxMessageCascadeDepth) return model::kMaxMessageCascadeDepth;
  return cfg.MessageCascadeDepth > 0 ? cfg.MessageCascadeDepth : 10;
}

// Delivers one message to its recipient.
void DeliverEnvelope(Experiment& run, PartitionRuntime& part, const queue::Envelope& envelope);

// Whether any of the machines has reference slots: a turn loop over machines without any asks
// for nothing per entry.
bool AnyReferenceSlots(const model::Config& cfg, std::span<const model::MachineIdx> machines);

// Fills the run's send plans, one entry per machine of `cfg`; before any partition runs.
void PlanSendPrefetch(const model::Config& cfg, MachinePlans& plans);

// Ask the processor, without waiting, for the cells that an entity's sends and the replies to
// them touch, for an entity some places ahead in a shuffled worklist: those cells lie anywhere
// in the store, so each was a cache miss waited for in turn. PrefetchSendSources, further
// ahead: the entity's reference cells, which a send reads for its target. PrefetchSendTargets,
// nearer, once those have come: the state and field cells of each entity the references point
// at (a handler reads the state and writes fields); the entity's own field cells, which a
// reply's handler writes, come with its step cells further ahead. Only reference cells are
// read. `plans` is the run's send plans, planned for every machine. Rows of retired segments are
// skipped: their storage may be gone. All of it is always inlined: a call to a function that
// only prefetches counts as free of effects, and the compiler would drop it; and the fetches
// of a row cost less than a call's register saves.

// A recipient's row: its state in the snapshot frame (delivery picks the handler group by it)
// and the field cells its machine's plan lists.
[[gnu::always_inline]] inline void PrefetchRecipientRow(store::Archetype& a, int64_t row, const SendPrefetch& plan) {
  if (row < 0 || row >= a.TotalCount || a.rowRetired(row)) return;
  store::columns& snap = *a.frames[static_cast<size_t>(model::Frame::kSnapshot)];
  if (row < snap.TotalCount) __builtin_prefetch(&snap.stateAt(row));
  for (size_t k = 0; k < plan.fieldCount; ++k) {
    const model::FieldSlot slot = plan.fields[k];
    switch (slot.ValueType) {
      case model::ValueTypeEnum::kInt:
        __builtin_prefetch(&a.columnIntAt(slot.SliceIndex, row));
        break;
      case model::ValueTypeEnum::kFloat:
        __builtin_prefetch(&a.floatAt(slot.SliceIndex, row));
        break;
      case model::ValueTypeEnum::kDimension:
        __builtin_prefetch(&a.dimensionAt(slot.SliceIndex, row));
        break;
      case model::ValueTypeEnum::kAbsent:
        break;
    }
  }
}

// The snapshot frame of the row when a send of it reads any reference cell there, else null.
[[gnu::always_inline]] inline store::columns* SendSourceFrame(const store::ArchetypeView& v,
                                                              std::span<const SendPrefetch> plans) {
  if (v.arch == nullptr || plans[static_cast<size_t>(v.arch->idx)].refs == 0) return nullptr;
  store::columns* snap = v.arch->frames[static_cast<size_t>(model::Frame::kSnapshot)];
  if (v.row >= snap->TotalCount || v.arch->rowRetired(v.row)) return nullptr;
  return snap;
}

[[gnu::always_inline]] inline void PrefetchSendSources(const store::ArchetypeView& v,
                                                       std::span<const SendPrefetch> plans) {
  store::columns* snap = SendSourceFrame(v, plans);
  if (snap == nullptr) return;
  const int64_t refs = plans[static_cast<size_t>(v.arch->idx)].refs;
  for (int64_t s = 0; s < refs; ++s) __builtin_prefetch(&snap->refAt(s, v.row));
}

[[gnu::always_inline]] inline void PrefetchSendTargets(store::ArchetypeEntityStore& st, const store::ArchetypeView& v,
                                                       std::span<const SendPrefetch> plans) {
  store::columns* snap = SendSourceFrame(v, plans);
  if (snap == nullptr) return;
  const int64_t refs = plans[static_cast<size_t>(v.arch->idx)].refs;
  for (int64_t s = 0; s < refs; ++s) {
    const model::EntityHandle target = snap->refAt(s, v.row);
    if (target.MachineIdx < 0) continue;
    if (store::Archetype* a = st.Archetype(target.MachineIdx); a != nullptr) {
      PrefetchRecipientRow(*a, target.Row, plans[static_cast<size_t>(target.MachineIdx)]);
    }
  }
}

}  // namespace ot::runtime
