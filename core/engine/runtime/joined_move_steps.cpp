#include "core/engine/runtime/joined_move_steps.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <variant>

#include "core/engine/runtime/choice_step.h"
#include "core/engine/runtime/env_actions.h"
#include "core/engine/runtime/neighbour_fetch.h"

// What every step of the loop would look up again, the plan's actions, the location column and
// the worlds, is looked up once, and the step counts are kept in locals, written back before a
// step that leaves its move or write to the general one and at the end. A move and a layer write
// send nothing, so no step here leaves messages to drain, and none appends rows: the columns hold
// until a general move or write, after which the loop returns. The loop has a file of its own so
// that its inlined code does not count against what the compiler inlines into the turn loop.

namespace ot::runtime {
namespace {

// The cells `choice` reads around a cell off every edge of the grid, a fixed step from it each,
// with the layer's float cells looked up once. The storage holds through the loop: a plain
// write changes a cell in place, and the snapshot's copy is taken when the turn opens.
struct InnerReads {
  const double* cells = nullptr;  // null: every location reads through ChosenDirection
  int64_t rows = 0;
  int64_t cols = 0;
  std::array<int64_t, calc::kMostCellReads> steps{};

  // The layer's cell at `at` when it is off every edge of the grid, else null. As unsigned
  // numbers one comparison per axis finds either edge; an unplaced location's row is the
  // least int32, past the top edge.
  [[gnu::always_inline]] const double* Around(spatial::LocationID at) const {
    const auto row = static_cast<int32_t>(at.Value() >> 32);
    const auto col = static_cast<int32_t>(at.Value());
    if (cells == nullptr || static_cast<uint64_t>(int64_t{row} - 1) >= static_cast<uint64_t>(rows - 2) ||
        static_cast<uint64_t>(int64_t{col} - 1) >= static_cast<uint64_t>(cols - 2)) {
      return nullptr;
    }
    return cells + (int64_t{row} * cols + col);
  }
};

// The reads of `choice` in `reading` at fixed steps, found as the world finds the neighbours of
// its cell at row 1 and column 1; none on a grid of fewer than three rows or columns, for a
// layer not held as floats or where some direction has no neighbour.
InnerReads innerReadsOf(const space::World& reading, const calc::CellChoice& choice) {
  if (!reading.Grid() || reading.Rows() < 3 || reading.Cols() < 3) return {};
  if (choice.Layer < 0 || choice.Layer >= reading.LayerCount()) return {};
  const auto* floats = std::get_if<std::shared_ptr<spatial::FloatCells>>(&reading.Layer(choice.Layer).Cells);
  if (floats == nullptr) return {};
  InnerReads out{.cells = (*floats)->Values.data(), .rows = reading.Rows(), .cols = reading.Cols()};
  const spatial::LocationID inner = spatial::LocationID::FromGrid(1, 1);
  for (int k = 0; k < choice.Count; ++k) {
    spatial::LocationID next{};
    if (!reading.NeighbourInto(inner, choice.Direction(k), next)) return {};
    out.steps[static_cast<size_t>(k)] = *reading.Index(next) - *reading.Index(inner);
  }
  return out;
}

// The direction `choice` picks around `from`, as ChosenDirection picks it; 0 where it does.
[[gnu::always_inline]] inline int64_t directionAt(const InnerReads& inner, const space::World& reading,
                                                  const calc::CellChoice& choice, spatial::LocationID from) {
  const double* at = inner.Around(from);
  if (at == nullptr) return from.Placed() ? ChosenDirection(reading, choice, from) : 0;
  double cells[calc::kMostCellReads];
  if (choice.Count == 4) {
    // The four neighbours of a von Neumann neighbourhood, the commonest choice, read with the
    // count fixed.
    for (size_t k = 0; k < 4; ++k) cells[k] = at[inner.steps[k]];
  } else {
    for (int k = 0; k < choice.Count; ++k) cells[k] = at[inner.steps[static_cast<size_t>(k)]];
  }
  return PickedDirection(choice, cells);
}

}  // namespace

int64_t StepJoinedMoves(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i,
                        const LaneRows& lane, int64_t neighboursAhead, LastFacts& lastFacts) {
  const model::MachineIdx machine = lane.machine;
  const auto m = static_cast<size_t>(machine);
  if (run.wakeGated || run.eventClock || part.logs.eventLog != nullptr || m >= part.neighbourFetch.size()) return i;
  const NeighbourFetch& plan = part.neighbourFetch[m];
  space::World* world = run.grid.get();
  if (plan.joined == nullptr || world == nullptr || part.space.World != world) return i;
  const model::Action& move = plan.joined->Actions[0];
  const model::Action& write = plan.joined->Actions[1];
  const model::LayerWrite& cell = *write.LayerWrite;
  // The move reads its location live, where it writes it; the layer is the world's.
  if (move.Reads.Own != model::Frame::kLive || cell.Layer < 0 || cell.Layer >= world->LayerCount()) return i;
  const model::FieldSlot slot = lane.arch->Machine->FieldMapping[static_cast<size_t>(move.Move->Field)];
  if (slot.ValueType != model::ValueTypeEnum::kInt || lane.arch->systemInt(slot.SliceIndex) != nullptr) return i;
  // The state of the entry at i, whose facts the loop steps by while the entries' state is it.
  const store::SystemCells* const cells = lane.snapshotCells;
  const EntitySnap first = list[static_cast<size_t>(i)];
  if (first.Machine() != machine || first.Row() >= lane.snapshotRows) return i;
  const model::State* state = cells[first.Row()].state;
  if (state == nullptr) return i;
  const StateStepFacts* facts = quiet::ListedFacts(part, machine, state, lastFacts);
  // The facts by which StepSettled fires the first event through FireFirstMoveAndWrite.
  if (facts == nullptr || !(facts->settled || facts->planned) || facts->staysWithoutEvent || !facts->firstFires ||
      facts->firstSend != nullptr || !facts->firstMovesAndWrites || plan.joined != &state->Events.front()) {
    return i;
  }

  const calc::CellChoice& choice = *plan.choice;
  const space::World& reading = world->Frame(move.Reads.Other);
  const InnerReads inner = innerReadsOf(reading, choice);
  const model::PayloadValue& value = std::get<model::Literal>(write.Value).V;
  const model::UpdateOp op = write.Operator;
  const int64_t layer = cell.Layer;
  const int64_t cols = world->Cols();
  int64_t* const locations = &lane.arch->intAt(slot.SliceIndex, 0);
  store::SystemCells* const live = &lane.arch->systemAt(0);
  const int64_t turn = part.turn;
  const int64_t current = lane.arch->CurrentTurn;  // what SnapshotAge reads
  const int64_t snapshotRows = lane.snapshotRows;
  const int64_t rows = lane.rows;

  const EntitySnap* const start = list.data();
  const EntitySnap* const end = start + list.size();
  const EntitySnap* at = start + i;
  const EntitySnap* uncounted = at;  // the first entry not counted in the partition's steps
  // The entries before these have an entry `ahead` (`near`) after them to fetch.
  const int64_t ahead = lane.fetchAhead;
  const int64_t near = neighboursAhead;
  const EntitySnap* const fetchEnd = end - std::min(ahead, end - start);
  const EntitySnap* const nearEnd = end - std::min(near, end - start);
  const std::span<const CellColumn> moreCells = lane.fetchCells.subspan(1);
  // The entries up to `to` counted and stepped.
  const auto writeBack = [&](const EntitySnap* to) {
    part.steps += to - uncounted;
    part.stepped = to - start;
    uncounted = to;
  };
  for (; at != end; ++at) {
    const EntitySnap s = *at;
    const int64_t row = s.Row();
    if (s.Machine() != machine || row >= snapshotRows || cells[row].state != state) break;
    if (at < fetchEnd) FetchRowAhead(lane, at[ahead], machine, cells, snapshotRows, moreCells);
    if (at < nearEnd) {
      // The location cell of that entry was fetched with its row.
      const EntitySnap next = at[near];
      if (next.Machine() == machine && next.Row() < rows) {
        const spatial::LocationID there(locations[next.Row()]);
        if (const double* around = inner.Around(there); around != nullptr) {
          if (choice.Count == 4) {
            // The count fixed, as directionAt reads them: no loop over the steps.
            for (size_t k = 0; k < 4; ++k) __builtin_prefetch(around + inner.steps[k]);
          } else {
            for (int k = 0; k < choice.Count; ++k) __builtin_prefetch(around + inner.steps[static_cast<size_t>(k)]);
          }
          plan.live->PrefetchOccupants(machine, there);
        } else {
          FetchNeighbourCells(plan, machine, there);
        }
      }
    }
    const int64_t entryTurn = cells[row].entryTurn;
    live[row].age = current > entryTurn ? current - entryTurn : 0;
    live[row].turn = turn;
    const spatial::LocationID from(locations[row]);
    spatial::LocationID to{};
    const int64_t direction = directionAt(inner, reading, choice, from);
    if (direction == 0 || !world->StepOccupant(machine, from, direction, reading, to)) [[unlikely]] {
      writeBack(at + 1);
      MoveAndWriteQuietly(run, part, s.Handle(), store::ArchetypeView{lane.arch, row}, plan);
      ++at;
      break;
    }
    locations[row] = to.Value();
    // The write's cell is where the move arrived: its own field, read live, now holds `to`.
    // `to` is a cell of the grid, where StepOccupant stepped: its index at once.
    const int64_t written = (to.Value() >> 32) * cols + static_cast<int32_t>(to.Value());
    if (!world->WriteCell(layer, written, op, value)) [[unlikely]] {
      writeBack(at + 1);
      WriteLayerQuietly(run, part, s.Handle(), store::ArchetypeView{lane.arch, row}, write, nullptr);
      ++at;
      break;
    }
  }
  writeBack(at);
  return at - start;
}

}  // namespace ot::runtime
