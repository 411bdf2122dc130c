// The checks of a restored run against the scheduling state it was read with. A checkpoint is
// outside input, so every handle it holds must point into the restored store and every queue
// must be one the turn loop could have left; a checkpoint that fails any check is refused whole.
#include <set>
#include <tuple>
#include <unordered_set>

#include "base/printfmt/printfmt.h"
#include "core/engine/runtime/checkpoint/run_checkpoint.h"

namespace ot::runtime {
namespace {

std::string handleText(const model::EntityHandle& h) {
  return printfmt::Sprintf("{MachineIdx:%d Row:%d}", h.MachineIdx, h.Row);
}

// Accepts a handle to any row the store holds, active or not, so the limit is TotalCount. `source`
// names the place the handle was found, for the error text.
Status inside(const store::ArchetypeEntityStore& st, const model::EntityHandle& h, const std::string& source) {
  const store::Archetype* a = st.Archetype(h.MachineIdx);
  if (a == nullptr) {
    // RowCount -1 marks an unknown machine; the error's text is chosen by that sign.
    return Fail(Error::Typed(
        RestoredHandleRangeError{.Source = source, .Handle = h, .MachineCount = st.ArchetypeCount(), .RowCount = -1},
        "*runtime.RestoredHandleRangeError"));
  }
  if (h.Row < 0 || h.Row >= a->TotalCount) {
    return Fail(Error::Typed(
        RestoredHandleRangeError{
            .Source = source, .Handle = h, .MachineCount = st.ArchetypeCount(), .RowCount = a->TotalCount},
        "*runtime.RestoredHandleRangeError"));
  }
  return {};
}

// The position found here is also the index into the saved Enrolled list, which runs parallel to
// stepMachines. -1 means that the partition does not step the machine.
int64_t stepMachinePosition(const PartitionRuntime& p, model::MachineIdx m) {
  for (size_t k = 0; k < p.stepMachines.size(); ++k) {
    if (p.stepMachines[k] == m) return static_cast<int64_t>(k);
  }
  return -1;
}

// A row that takes part in stepping: in no frozen segment and not passive.
bool steps(const store::Archetype& a, int64_t row) { return !a.rowRetired(row) && !a.PassiveAt(row); }

// Checks the queue in two directions: each entry must fit the partition and the heap order, and
// each stepping row with a wake must have its entry. Extra entries pass, even when their turn
// differs from the row's present wake.
Status validateWakeOrder(const PartitionRuntime& p, const store::ArchetypeEntityStore& st,
                         const PartitionState& saved) {
  if (!saved.Enrolled.empty() || !saved.Worklist.empty()) {
    return Fail(printfmt::Sprintf("event partition %d carries a tick worklist", p.id));
  }
  std::set<std::pair<std::pair<int64_t, int64_t>, int64_t>> remembered;
  for (size_t j = 0; j < saved.WakeQueue.size(); ++j) {
    const queue::WakeEntry& e = saved.WakeQueue[j];
    const store::Archetype* a = st.Archetype(e.Handle.MachineIdx);
    // The queue is saved in heap order, where the parent of entry j is (j - 1) / 2: entry 4 may
    // not be due before entry 1. Entry 0 has no parent. The null test comes first because
    // ActiveCount is read through the pointer.
    const bool valid = a != nullptr && stepMachinePosition(p, e.Handle.MachineIdx) >= 0 && e.Handle.Row >= 0 &&
                       e.Handle.Row < a->ActiveCount && e.When > 0 &&
                       (j == 0 || e.When >= saved.WakeQueue[(j - 1) / 2].When);
    if (!valid) {
      return Fail(printfmt::Sprintf("invalid wake entry %d in partition %d", static_cast<int64_t>(j), p.id));
    }
    // The turn is part of the key, so an entry for the right row at another turn does not count as
    // that row's wake.
    remembered.insert({{e.Handle.MachineIdx, e.Handle.Row}, e.When});
  }
  for (model::MachineIdx m : p.stepMachines) {
    const store::Archetype* a = st.Archetype(m);
    if (a == nullptr) continue;
    for (int64_t row = 0; row < a->ActiveCount; ++row) {
      if (!steps(*a, row)) continue;
      const int64_t wake = a->nextWakeAt(row);
      if (wake == model::kNeverWake) continue;
      // The saved turn is closed, so a wake at or before it could no longer be served: at turn 10
      // the earliest valid wake is 11.
      if (wake <= p.clock.turn || !remembered.contains({{m, row}, wake})) {
        return Fail(printfmt::Sprintf("missing future wake for %s in partition %d", handleText({m, row}), p.id));
      }
    }
  }
  return {};
}

// A watermark divides a machine's active rows. With watermark 6 of 8, the stepping rows among 0 to
// 5 must be listed once, and rows 6 and 7 must not be listed yet. A listed row that does not step
// is accepted.
Status validateTickOrder(const PartitionRuntime& p, const store::ArchetypeEntityStore& st,
                         const PartitionState& saved) {
  // The size test has to come first, since both loops below index Enrolled by the position in
  // stepMachines.
  if (!saved.WakeQueue.empty() || saved.Enrolled.size() != p.stepMachines.size()) {
    return Fail(printfmt::Sprintf("invalid tick ordering in partition %d", p.id));
  }
  std::set<std::pair<int64_t, int64_t>> listed;
  for (const model::EntityHandle& h : saved.Worklist) {
    const int64_t k = stepMachinePosition(p, h.MachineIdx);
    // The order of the terms matters: k is known to be valid before it indexes Enrolled, and the
    // insert comes last, failing when the handle was already listed.
    const bool valid = k >= 0 && h.Row >= 0 && h.Row < saved.Enrolled[static_cast<size_t>(k)] &&
                       listed.insert({h.MachineIdx, h.Row}).second;
    if (!valid) {
      return Fail(printfmt::Sprintf("invalid or duplicate worklist handle %s in partition %d", handleText(h), p.id));
    }
  }
  for (size_t k = 0; k < p.stepMachines.size(); ++k) {
    const model::MachineIdx m = p.stepMachines[k];
    const store::Archetype* a = st.Archetype(m);
    const int64_t watermark = saved.Enrolled[k];
    // Together with the test above this puts every listed row below ActiveCount, because its row
    // is below a watermark that may not exceed that count.
    if (a == nullptr || watermark < 0 || watermark > a->ActiveCount) {
      return Fail(printfmt::Sprintf("enrolment watermark %d outside partition %d active rows", watermark, p.id));
    }
    for (int64_t row = 0; row < watermark; ++row) {
      if (steps(*a, row) && !listed.contains({m, row})) {
        return Fail(printfmt::Sprintf("active handle %s missing from partition %d worklist", handleText({m, row}), p.id));
      }
    }
  }
  return {};
}

// A queued message must name a message of the scenario and carry no more values than its schema
// has keys: delivery indexes the schema with both.
Status validateMessage(const model::Config& cfg, const model::Message& msg, int64_t partition, size_t j) {
  if (msg.NameIdx < 0 || msg.NameIdx >= static_cast<int64_t>(cfg.MessageSchemas.size())) {
    return Fail(printfmt::Sprintf("partition %d future-queue envelope %d names message %d, the scenario has %d messages",
                               partition, static_cast<int64_t>(j), msg.NameIdx,
                               static_cast<int64_t>(cfg.MessageSchemas.size())));
  }
  // The index was checked just above, so this lookup stays in range. A payload shorter than the
  // key list is accepted.
  const size_t keys = cfg.MessageSchemas[static_cast<size_t>(msg.NameIdx)].Keys.size();
  if (msg.Payload.size() > keys) {
    return Fail(
        printfmt::Sprintf("partition %d future-queue envelope %d carries %d payload values, message %q has %d keys",
                       partition, static_cast<int64_t>(j), static_cast<int64_t>(msg.Payload.size()),
                       cfg.MessageNames[static_cast<size_t>(msg.NameIdx)], static_cast<int64_t>(keys)));
  }
  return {};
}

// Turns a restored run may stand at: far past any run's length, and far enough below the int64
// limit that the turn arithmetic of the loop (next turns, wake turns, delays) cannot overflow.
constexpr int64_t kMaxRestoredTurn = int64_t{1} << 53;
// A message id holds its partition's sequence number in its low 40 bits.
constexpr int64_t kMaxMessageSeq = (int64_t{1} << 40) - 1;

// The counters a partition continues from, and the run's turn, which is every partition's.
Status validateCounters(const SchedulingState& state) {
  if (state.Turn < 0 || state.Turn > kMaxRestoredTurn) {
    return Fail(printfmt::Sprintf("scheduling.json member \"turn\" is %d, outside 0 to %d", state.Turn, kMaxRestoredTurn));
  }
  for (size_t i = 0; i < state.Partitions.size(); ++i) {
    const PartitionState& p = state.Partitions[i];
    // Equality with the run's turn also extends the range check above to the partition's turn.
    if (p.Turn != state.Turn) {
      return Fail(printfmt::Sprintf("scheduling.json partition %d member \"turn\" is %d, the run's turn is %d",
                                 static_cast<int64_t>(i), p.Turn, state.Turn));
    }
    if (p.MessageSeq < 0 || p.MessageSeq > kMaxMessageSeq) {
      return Fail(printfmt::Sprintf("scheduling.json partition %d member \"message_seq\" is %d, outside 0 to %d",
                                 static_cast<int64_t>(i), p.MessageSeq, kMaxMessageSeq));
    }
    if (p.Loops < 0) {
      return Fail(printfmt::Sprintf("scheduling.json partition %d member \"loops\" is %d, below 0",
                                 static_cast<int64_t>(i), p.Loops));
    }
  }
  return {};
}

// A delayed message is due after the turn the run stands at, was sent at a cascade depth, has
// an id, and is queued once for its recipient.
Status validateDelayed(const PartitionRuntime& p, std::span<const queue::Envelope> items) {
  std::set<std::tuple<int64_t, int64_t, int64_t, model::MessageID>> queued;
  for (size_t j = 0; j < items.size(); ++j) {
    const queue::Envelope& e = items[j];
    const auto where = [&] {
      return printfmt::Sprintf("scheduling.json partition %d future-queue envelope %d", p.id, static_cast<int64_t>(j));
    };
    // At turn 10 a message due at 11 passes and one due at 10 is refused, as that turn is over.
    if (e.When <= p.clock.turn || e.When > kMaxRestoredTurn) {
      return Fail(printfmt::Sprintf("%s is due at turn %d, not after the run's turn %d", where(), e.When, p.clock.turn));
    }
    if (e.Depth < 0) return Fail(printfmt::Sprintf("%s has depth %d, below 0", where(), e.Depth));
    // An envelope may come without a message; the id and repeat checks then have nothing to read.
    if (!e.Msg) continue;
    if (e.Msg->ID < 0) return Fail(printfmt::Sprintf("%s has message id %d, below 0", where(), e.Msg->ID));
    // The key joins recipient, due turn and id, so one message may wait for several recipients.
    // The insert fails only when all parts are equal.
    if (!queued.insert({e.Recipient.MachineIdx, e.Recipient.Row, e.When, e.Msg->ID}).second) {
      return Fail(printfmt::Sprintf("%s repeats message %d to the same recipient", where(), e.Msg->ID));
    }
  }
  return {};
}

// Visits the references first, then the collections, in rows up to TotalCount, and stops at the
// first failed check. `check` receives the handle and a callable that words its location. Rows in
// frozen segments are skipped.
template <class Check>
Status forEachStoredHandle(const store::Archetype& a, Check&& check) {
  for (size_t slot = 0; slot < a.refSlots(); ++slot) {
    for (int64_t row = 0; row < a.TotalCount; ++row) {
      if (a.rowRetired(row)) continue;
      const model::EntityHandle h = a.refAt(static_cast<int64_t>(slot), row);
      if (h.MachineIdx < 0) continue;  // unset
      OT_RETURN_IF_ERROR(check(h, [&] {
        return printfmt::Sprintf("machine %q row %d reference slot %d", a.Machine->Name, row, static_cast<int64_t>(slot));
      }));
    }
  }
  for (size_t slot = 0; slot < a.collSlots(); ++slot) {
    for (int64_t row = 0; row < a.TotalCount; ++row) {
      if (a.rowRetired(row)) continue;
      const auto& children = a.collAt(static_cast<int64_t>(slot), row);
      // Children get no exemption for an unset handle: a negative machine index in a collection
      // goes to the check like any other.
      for (size_t k = 0; k < children.size(); ++k) {
        OT_RETURN_IF_ERROR(check(children[k], [&] {
          return printfmt::Sprintf("machine %q row %d collection slot %d child %d", a.Machine->Name, row,
                                static_cast<int64_t>(slot), static_cast<int64_t>(k));
        }));
      }
    }
  }
  return {};
}

}  // namespace

// Needs a run whose clocks and future queues are already restored, since it reads those from
// `run`, while wake queues, worklists and watermarks come from `state`. The first failure ends the
// validation.
Status ValidateRestoredCheckpoint(const Experiment& run, const SchedulingState& state) {
  const store::ArchetypeEntityStore& st = *run.Store;
  // Counters come first because the later checks compare wakes and due turns with the clock that
  // was set from them.
  OT_RETURN_IF_ERROR(validateCounters(state));
  for (size_t i = 0; i < run.partitions.size() && i < state.Partitions.size(); ++i) {
    const PartitionRuntime& p = *run.partitions[i];
    OT_RETURN_IF_ERROR(run.eventClock ? validateWakeOrder(p, st, state.Partitions[i])
                                      : validateTickOrder(p, st, state.Partitions[i]));
  }
  for (size_t i = 0; i < run.partitions.size() && i < state.Partitions.size(); ++i) {
    if (state.Partitions[i].ID != run.partitions[i]->id) {
      return Fail(Error::Typed(
          PartitionIdentityMismatchError{
              .Index = static_cast<int64_t>(i), .Want = run.partitions[i]->id, .Got = state.Partitions[i].ID},
          "*runtime.PartitionIdentityMismatchError"));
    }
  }
  for (const auto& p : run.partitions) {
    const auto items = p->queues.FutureQueue().Items();
    OT_RETURN_IF_ERROR(validateDelayed(*p, items));
    for (size_t j = 0; j < items.size(); ++j) {
      const queue::Envelope& e = items[j];
      OT_RETURN_IF_ERROR(
          inside(st, e.Recipient,
                 printfmt::Sprintf("partition %d future-queue envelope %d recipient", p->id, static_cast<int64_t>(j))));
      // The sender is held to the same rule as the recipient, so a message from a row the store
      // lacks is refused.
      if (e.Msg) {
        OT_RETURN_IF_ERROR(
            inside(st, e.Msg->Sender,
                   printfmt::Sprintf("partition %d future-queue envelope %d sender", p->id, static_cast<int64_t>(j))));
        OT_RETURN_IF_ERROR(validateMessage(*run.Config, *e.Msg, p->id, j));
      }
    }
  }
  for (int64_t m = 0; m < st.ArchetypeCount(); ++m) {
    const store::Archetype* a = st.Archetype(m);
    if (a == nullptr) continue;
    OT_RETURN_IF_ERROR(
        forEachStoredHandle(*a, [&](const model::EntityHandle& h, auto source) { return inside(st, h, source()); }));
  }
  return {};
}

}  // namespace ot::runtime
