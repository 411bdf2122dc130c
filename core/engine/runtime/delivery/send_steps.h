// The quiet steps of a run of worklist entries whose states stay without an event or fire a
// lone send, in a turn with the logs closed that arms no wakes and delivers a step's messages
// before the next entry steps: the steps of a model whose entities talk to each other, stepped
// in a loop of their own that looks each machine's archetype up once and delivers each send at
// once (DeliverChain).
//
//   SendLane lane{.planOf = PlanOf, .planContext = &plans, .stepsAhead = 16, .targetsAhead = 4};
//   for (int64_t i = 0; i < n; ++i) {
//     i = StepSenders(run, part, list, i, lane, lastFacts);
//     if (i < n) StepOne(i);   // an entry the lane refuses
//   }
//
// Runs on the task of the partition that owns the entities.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine/model/index.h"
#include "core/engine/runtime/delivery/delivery_plan.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/held_rows.h"
#include "core/engine/runtime/delivery/message_blocks.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/step/step_quiet.h"
#include "core/engine/store/archetype.h"

namespace ot::runtime {

// What the lane reads of the turn loop, and what it keeps of each machine from entry to entry.
struct SendLane {
  // The fetch plan of a machine's rows, fresh for its row count; null for a machine without an
  // archetype or of the segmented layout, whose entries the lane refuses.
  const RowFetch* (*planOf)(const void* context, model::MachineIdx m) = nullptr;
  const void* planContext = nullptr;
  // How far ahead in the list an entry's step cells are fetched, and the rows its send reaches.
  int64_t stepsAhead = 0;
  int64_t targetsAhead = 0;
  // CascadeLimit of the run, and the partition's delivery plans with their number of messages,
  // read once per call.
  int64_t cascadeLimit = 0;
  const DeliveryPlans* deliveryPlans = nullptr;
  size_t messages = 0;

  // A machine as its steps read it, taken when first met and again once its columns moved (an
  // append or a reservation of rows, which only steps and drains outside the lane make). Only
  // the first few machine indexes are kept: the lane refuses the entries of any other. Not aligned to cache lines: an
  // aligned lane makes the turn loop that holds it realign its frame, which its other steps pay.
  struct Machine {
    store::Archetype* arch = nullptr;  // null until taken
    model::MachineIdx index = -1;
    HeldRows held{};  // the archetype's columns as taken
    const RowFetch* plan = nullptr;
    // Whether the plan's step cells are only the snapshot's system cells, at most one
    // reference column (`refCells`, null without) and at most one live column of 8-byte cells
    // (`liveCell`, null without), which the lane then fetches itself, without the plan's loop.
    bool fetchesOwnCells = false;
    const model::EntityHandle* refCells = nullptr;
    const int64_t* liveCell = nullptr;
    // liveCell while the rows' state fires an event, else null: a row that stays reads none
    // of its fields.
    const int64_t* firingCell = nullptr;
    // The same for the plan's recipient cells: the snapshot's system cells and at most one
    // column of 8-byte cells (`recipientCell`, null without).
    bool fetchesOwnRecipientCells = false;
    const int64_t* recipientCell = nullptr;
    HeldColumn<const store::SystemCells> snapshotCells{};
    int64_t snapshotRows = 0;                    // at most the held rows
    HeldColumn<store::SystemCells> liveCells{};  // the archetype's own, for the rows' writes
    // The send of the last state whose rows fire one, and the first cell of the reference
    // column it reads its target in (null for a send the lane does not take): found once, not
    // at every step.
    const model::Action* send = nullptr;
    HeldColumn<const model::EntityHandle> targets{};
    MessageBlocks::NarrowKey sendKey{};  // of the send's message from the machine's rows
    DeliveryPlans::Table plans{};        // the partition's delivery plans of the machine
    // The state its last stepped row was in, with what a step of a row in it does, found from
    // the state's facts: a shuffled list mixes the machines' rows, while each machine's rows
    // mostly share one state. A null state is refused.
    enum class Step : uint8_t {
      kRefuse,  // not a step of the lane: the caller steps it
      kStay,    // stays without an event
      kSend,    // fires `send`, its target read in `targets`
    };
    const model::State* state = nullptr;
    Step step = Step::kRefuse;
    // The handler of the (state, message) last delivered to its rows in the lane, its int cells
    // resolved once: each delivery then adds without looking the plan or its slots up. Cleared
    // with the rest when the machine is taken again, as its columns move only with its rows.
    struct Handler {
      const model::State* state = nullptr;  // null: none resolved yet
      model::MessageIdx message = 0;
      // Whether the plan only adds int literals, at most kAdds of them, and replies at most once.
      bool inLane = false;
      // A row's cell is at `cells` plus the row shifted by `rowShift`: the field's column, or
      // its system cell in the rows' system cells, one addressing for both.
      struct Add {
        char* cells = nullptr;
        int rowShift = 0;
        int64_t operand = 0;
        const model::Action* action = nullptr;
      };
      static constexpr size_t kAdds = 4;
      std::array<Add, kAdds> adds{};
      uint32_t addCount = 0;
      const model::Action* reply = nullptr;  // null: no reply
      MessageBlocks::NarrowKey replyKey{};   // of the reply from the machine's rows
    };
    Handler handler{};
  };
  static constexpr size_t kMachines = 8;
  std::array<Machine, kMachines> machines{};
  // The machines taken, by index (null: not taken), so that a lookup is one load. They point
  // into `machines`: a lane is used where it was made, never copied.
  std::array<Machine*, kMachines> held{};
  size_t takenEnd = 0;  // past the highest machine index ever taken: the others are not looked at
};

// Steps the worklist entries from position i on as the turn loop's quiet step does, while each
// is a row of a flat machine in its snapshot whose state is settled and either stays without
// an event or fires a first event whose only action is a send that SendMessage queues at once
// (QueuesStepSendAtOnce) to a target that is set, with nothing queued before it; returns the
// position of the first entry it did not step. Only for a turn with the logs closed, under
// asynchronous update, neither gated on wakes nor run by an event clock: such a step arms
// nothing, and its message is delivered before the next entry steps. `lastFacts` keeps the
// facts looked up in the table, as for ListedFacts (a state a machine's last row was in is
// not looked up again); the partition's step count and position are kept up.
int64_t StepSenders(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i,
                    SendLane& lane, LastFacts& lastFacts);

}  // namespace ot::runtime
