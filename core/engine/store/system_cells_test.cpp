// The age and turn fields' cells, which live in the rows' system cells: every int reader by
// slot or field sees what the step wrote, across row swaps, snapshots and segments.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/store/store.h"
#include "core/engine/store/test_world.h"

namespace ot::store {
namespace {

using model::Frame::kLive;
using model::Frame::kSnapshot;
using testing::AddField;

// One machine with the system fields in the compiler's order, an int and a float field.
struct Walkers {
  model::StateMachine machine{.Name = "Walker"};
  model::State idle{.Name = "Idle", .Index = 0};
  model::FieldIdx id = AddField(machine, {.Name = "ID", .IsSystem = true});
  model::FieldIdx turn = AddField(machine, {.Name = "TurnNumber", .InitInt = 4, .IsSystem = true});
  model::FieldIdx age = AddField(machine, {.Name = "Age", .InitInt = 9, .IsSystem = true});
  model::FieldIdx steps = AddField(machine, {.Name = "steps", .InitInt = 2});
  model::FieldIdx weight = AddField(machine, {.Name = "weight", .ValueType = model::ValueTypeEnum::kFloat});
  std::unique_ptr<ArchetypeEntityStore> st;

  explicit Walkers(std::string_view layout) {
    machine.TurnIdx = turn;
    machine.AgeIdx = age;
    st = NewArchetypeEntityStore(std::string(layout), {&machine}, {{"Walker", 0}}, nullptr);
  }
  Archetype& arch() { return *st->Archetype(0); }
  model::SlotIdx slot(model::FieldIdx f) const { return machine.FieldMapping[static_cast<size_t>(f)].SliceIndex; }
};

// A reader of one int field's cell of a row in the live frame.
struct IntReader {
  std::string name;
  std::function<int64_t(Walkers&, model::FieldIdx, int64_t row)> read;
};

const IntReader kReaders[] = {
    {"intAt", [](Walkers& w, model::FieldIdx f, int64_t row) { return w.arch().intAt(w.slot(f), row); }},
    {"FrameInt",
     [](Walkers& w, model::FieldIdx f, int64_t row) {
       return w.st->Frame(kLive).Int({&w.arch(), row}, f);
     }},
    {"RowCellsInt",
     [](Walkers& w, model::FieldIdx f, int64_t row) {
       return w.st->Frame(kLive).Row({&w.arch(), row}).Int(f);
     }},
    {"Register",
     [](Walkers& w, model::FieldIdx f, int64_t row) {
       return static_cast<int64_t>(w.st->Frame(kLive).Row({&w.arch(), row}).Register(f));
     }},
    {"RangeInts",
     [](Walkers& w, model::FieldIdx f, int64_t row) { return w.arch().RangeInts(w.slot(f), row, row + 1).span()[0]; }},
    {"GatherInts",
     [](Walkers& w, model::FieldIdx f, int64_t row) {
       const std::array<int64_t, 1> rows{row};
       return w.arch().GatherInts(w.slot(f), rows)[0];
     }},
};

class AgeAndTurnCells : public ::testing::TestWithParam<const char*> {
 protected:
  // Rows 0, 1 and the last (segmented: the first of segment 1) with the step's cells written;
  // row 2 without.
  void SetUp() override {
    const int64_t n = w.arch().Segmented() ? segSize + 1 : 4;
    for (int64_t r = 0; r < n; ++r) w.arch().appendRow(&w.idle);
    w.arch().ActiveCount = n;
    rows = {0, 1, n - 1};
    for (const int64_t r : rows) write(r, 100 + r);
  }
  // The step's age and turn, and the steps field, all from one number.
  void write(int64_t row, int64_t k) {
    const ArchetypeView v{&w.arch(), row};
    v.SetAgeAndTurn(k, k + 1);
    v.SetInt(w.steps, k + 2);
  }
  // What every reader sees of the row's age, turn and steps cells.
  void expectRow(int64_t row, int64_t k) {
    for (const IntReader& r : kReaders) {
      SCOPED_TRACE(r.name + " row " + std::to_string(row));
      EXPECT_EQ(r.read(w, w.age, row), k);
      EXPECT_EQ(r.read(w, w.turn, row), k + 1);
      EXPECT_EQ(r.read(w, w.steps, row), k + 2);
    }
  }

  Walkers w{GetParam()};
  std::array<int64_t, 3> rows{};
};

TEST_P(AgeAndTurnCells, EveryReaderSeesTheStepsCells) {
  for (const int64_t r : rows) expectRow(r, 100 + r);
  EXPECT_EQ(w.st->Frame(kLive).Value({&w.arch(), rows[2]}, w.turn).I, 100 + rows[2] + 1);
  // A row no step reached keeps the fields' initial cells.
  EXPECT_EQ(w.arch().intAt(w.slot(w.age), 2), 9);
  EXPECT_EQ(w.arch().intAt(w.slot(w.turn), 2), 4);
}

TEST_P(AgeAndTurnCells, OneRegisterFillMixesColumnsAndSystemCells) {
  const std::vector<model::ExprField> fields{
      {.Field = w.turn}, {.Field = w.weight}, {.Field = w.steps}, {.Field = w.age}, {.Field = w.turn}};
  for (const int64_t r : rows) {
    SCOPED_TRACE(r);
    w.arch().floatAt(0, r) = 0.25;
    std::array<uint64_t, 5> regs{};
    w.st->Frame(kLive).Row({&w.arch(), r}).Registers(fields, regs.data());
    const auto k = static_cast<uint64_t>(100 + r);
    EXPECT_EQ(regs, (std::array<uint64_t, 5>{k + 1, std::bit_cast<uint64_t>(0.25), k + 2, k, k + 1}));
  }
}

TEST_P(AgeAndTurnCells, SwappedRowsExchangeTheirCellsOnce) {
  w.arch().swapRows(rows[0], rows[2]);
  expectRow(rows[0], 100 + rows[2]);
  expectRow(rows[2], 100 + rows[0]);
}

TEST_P(AgeAndTurnCells, SnapshotKeepsTheCellsItCopied) {
  const std::array<model::MachineIdx, 1> partition{0};
  w.st->SnapshotPartition(partition);
  for (const int64_t r : rows) write(r, 200 + r);
  const Frame snap = w.st->Frame(kSnapshot);
  const std::vector<model::ExprField> fields{{.Field = w.age}, {.Field = w.turn}};
  for (const int64_t r : rows) {
    SCOPED_TRACE(r);
    const ArchetypeView v{&w.arch(), r};
    EXPECT_EQ(snap.Int(v, w.age), 100 + r);
    EXPECT_EQ(snap.Int(v, w.turn), 101 + r);
    std::array<uint64_t, 2> regs{};
    snap.Row(v).Registers(fields, regs.data());
    EXPECT_EQ(regs, (std::array<uint64_t, 2>{static_cast<uint64_t>(100 + r), static_cast<uint64_t>(101 + r)}));
    expectRow(r, 200 + r);
  }
  w.st->CommitPartition(partition);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AgeAndTurnCells, ::testing::ValuesIn(testing::kLayouts), testing::LayoutName);

}  // namespace
}  // namespace ot::store
