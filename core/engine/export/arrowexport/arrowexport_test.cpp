/*
 * Checks record readers end to end: a reader is opened over machine rows or an environment source,
 * drained into batches, and its schema text, row counts and cell values are compared. Machine
 * tests share a fixture that builds a small store and a matching config; environment tests use a
 * hand-made source or a grid world. Cells are rendered as strings with a marker for null, so nulls
 * and values fit in one expected list. Creation failures are read from the factory's own result,
 * as the opening helper throws on them.
 */
#include "core/engine/export/arrowexport/arrowexport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/runtime/space/export_sources.h"
#include "core/engine/runtime/space/test_worlds.h"
#include "core/engine/runtime/space/world.h"
#include "core/engine/store/layout.h"
#include "core/engine/store/test_world.h"

namespace ot::arrowexport {
namespace {

using ::ot::testing::IsOk;
using store::testing::TestWorld;
using ::testing::HasSubstr;

// Person rows with every kind of column filled in, and the config the export reads.
struct Fixture {
  // Members are destroyed in reverse order, so the store goes before the world it was made from.
  TestWorld w;
  std::unique_ptr<store::ArchetypeEntityStore> st;
  model::Config config;

  explicit Fixture(std::string_view layout = "flat") {
    // The order fixes the state indices: Idle is 0 and Gone is 1, which the value test relies on
    // when it writes raw indices. This and the timestamp flag are set before the store is made.
    w.person.States = {w.idle, w.gone};
    w.person.Fields[static_cast<size_t>(w.pScore)].IsTimestamp = true;
    st = w.MakeStore(layout);
    config.Taxonomy = w.taxonomy;
    config.Catalogs = w.catalogs;
    // One turn lasts an hour, counted from the start of 2024. With this set, the score field is
    // exported as a timestamp instead of an integer.
    config.Timing = model::ParseTimingConfig("1h", "2024-01-01T00:00:00Z").value();
  }
  store::Archetype& Person() { return *st->Archetype(0); }

  // n active Person rows with ids 1..n.
  void AddPeople(int64_t n) {
    // The ID comes from the row number, so row r holds ID r + 1. Tests use this to tell from an
    // exported ID which row it came from.
    const int64_t first = TestWorld::Add(*st, 0, &w.idle, n);
    for (int64_t r = first; r < first + n; ++r) Person().intAt(0, r) = r + 1;
  }
};

// The reader, or a test failure (thrown, which gtest reports) with the creation error.
std::unique_ptr<RecordReader> Open(TableSource source, ReaderOptions options) {
  auto reader = Reader(std::move(source), std::move(options));
  if (!reader.ok()) throw std::runtime_error("Reader failed: " + reader.error().message());
  return std::move(*reader);
}

// Keeps the batches while the reader moves on, which works because a batch is immutable once
// handed out. Next is also false after an error, so a test that cares about the difference asks
// Err itself.
std::vector<arrow::RecordBatchPtr> Drain(RecordReader& reader) {
  std::vector<arrow::RecordBatchPtr> out;
  while (reader.Next()) out.push_back(reader.RecordBatch());
  return out;
}

std::vector<int64_t> RowCounts(const std::vector<arrow::RecordBatchPtr>& batches) {
  std::vector<int64_t> out;
  for (const auto& b : batches) out.push_back(b->num_rows());
  return out;
}

// Reads dictionary and plain string columns alike, so a test compares texts without knowing how
// the column is encoded. A null becomes "<null>" and keeps its place in the list.
std::vector<std::string> Texts(const arrow::ArrayPtr& column) {
  std::vector<std::string> out;
  if (arrow::DictionaryArray::Accepts(*column->type)) {
    arrow::DictionaryArray a(column);
    for (int64_t i = 0; i < a.length(); ++i) out.push_back(a.IsNull(i) ? "<null>" : std::string(a.Value(i)));
  } else {
    arrow::StringArray a(column);
    for (int64_t i = 0; i < a.length(); ++i) out.push_back(a.IsNull(i) ? "<null>" : std::string(a.Value(i)));
  }
  return out;
}

std::vector<std::string> Ints(const arrow::ArrayPtr& column) {
  arrow::Int64Array a(column);
  std::vector<std::string> out;
  for (int64_t i = 0; i < a.length(); ++i) out.push_back(a.IsNull(i) ? "<null>" : std::to_string(a.Value(i)));
  return out;
}

// Looks the column up by name, so value tests don't depend on column positions, which shift with
// the turn column and the system fields.
arrow::ArrayPtr Column(const arrow::RecordBatch& b, std::string_view name) {
  const int i = b.schema()->FieldIndex(name);
  EXPECT_GE(i, 0) << name;
  return b.column(static_cast<size_t>(i));
}

TEST(MachineTable, LayoutWithAndWithoutSystemFields) {
  Fixture f;
  const char* kWithout =
      "turn: int64 not null\n"
      "instance_id: string not null\n"
      "ID: int64 not null\n"
      "cash: double not null\n"
      "colour: dictionary<values=string, indices=int32, ordered=0>\n"
      "region: dictionary<values=string, indices=int32, ordered=0>\n"
      "spot: string\n"
      "item: dictionary<values=string, indices=int32, ordered=0>\n"
      "score: timestamp[us, tz=UTC]\n"
      "home_id: int64\n"
      "friend_id: int64\n"
      "current_state: dictionary<values=string, indices=int32, ordered=0>\n";
  // No name is given for the turn column, so it gets the default "turn". Age is a system field and
  // is missing from this layout.
  auto reader = Open(MachineRows{.Arch = &f.Person()}, {.Config = &f.config, .Turn = 4});
  EXPECT_EQ(reader->Schema()->ToString(), kWithout);

  // Without a turn the table starts at instance_id, which puts ID at position 1 and the system
  // field Age at 2.
  auto withSystem = Open(MachineRows{.Arch = &f.Person()}, {.Config = &f.config, .IncludeSystem = true});
  EXPECT_EQ(withSystem->Schema()->field(1).name(), "ID");
  EXPECT_EQ(withSystem->Schema()->field(2).ToString(), "Age: int64 not null");
  EXPECT_EQ(withSystem->Schema()->FieldIndex("turn"), -1);

  // Without timing a timestamp field is a plain integer.
  f.config.Timing.reset();
  auto untimed = Open(MachineRows{.Arch = &f.Person()}, {.Config = &f.config});
  EXPECT_EQ(untimed->Schema()->field(untimed->Schema()->FieldIndex("score")).ToString(), "score: int64 not null");
}

// Three people whose cells are picked so that a column shows a good value beside the kinds of bad
// one that must become null: an index too high, a negative one, an unplaced location, a reference
// past the target's rows.
TEST(MachineTable, Values) {
  Fixture f;
  f.AddPeople(3);
  TestWorld::Add(*f.st, 1, nullptr, 2);  // two houses
  store::Archetype& house = *f.st->Archetype(1);
  house.intAt(0, 0) = 70;
  house.intAt(0, 1) = 71;
  store::Archetype& p = f.Person();
  // Slots are counted per kind of storage: colour is slot 0 of the dimensions, while slot 0 of the
  // integers is the ID. The other four are integer slots.
  const int64_t colourSlot = 0, regionSlot = 2, spotSlot = 3, itemSlot = 4, scoreSlot = 5;
  // The registry is replaced before the reader is opened, and the first row takes whatever index
  // Intern gives for "red".
  p.dimReg = std::make_shared<model::DimensionRegistry>();
  p.dimensionAt(colourSlot, 0) = p.dimReg->Intern("red");
  p.dimensionAt(colourSlot, 1) = 99;  // outside the registry
  // The three region indices cover one inside the taxonomy, one just past its end and one below
  // zero.
  p.intAt(regionSlot, 0) = 1;
  p.intAt(regionSlot, 1) = 2;  // past the taxonomy's values
  p.intAt(regionSlot, 2) = -1;
  p.intAt(spotSlot, 0) = spatial::LocationID::FromGrid(1, 2).Value();
  p.intAt(spotSlot, 1) = spatial::LocationID::Unplaced().Value();
  p.intAt(itemSlot, 0) = 0;
  // Turns 0, -1 and 2: the start time itself, a negative turn that must become null, and two hours
  // after the start.
  p.intAt(scoreSlot, 0) = 0;
  p.intAt(scoreSlot, 1) = -1;
  p.intAt(scoreSlot, 2) = 2;
  // The first person's home is house row 1, whose ID is 71, and the friend is person row 2, whose
  // ID is 3. The export must show these IDs, not the row numbers.
  p.refAt(0, 0) = {.MachineIdx = 1, .Row = 1};
  p.refAt(0, 1) = {.MachineIdx = 1, .Row = 5};  // beyond the houses
  p.refAt(1, 0) = {.MachineIdx = 0, .Row = 2};
  // The first row keeps the Idle state it was added with; index 1 is Gone, and -1 names no state.
  p.stateIdxAt(1) = 1;
  p.stateIdxAt(2) = -1;

  auto reader = Open(MachineRows{.Arch = &p}, {.Config = &f.config, .Turn = 9});
  const auto batches = Drain(*reader);
  ASSERT_EQ(batches.size(), 1u);
  const arrow::RecordBatch& b = *batches[0];
  using V = std::vector<std::string>;
  EXPECT_EQ(Ints(Column(b, "turn")), (V{"9", "9", "9"}));
  EXPECT_EQ(Texts(Column(b, "instance_id")), (V{"Person-00000001", "Person-00000002", "Person-00000003"}));
  EXPECT_EQ(Ints(Column(b, "ID")), (V{"1", "2", "3"}));
  // Rows 2 and 3 keep the initial dimension index 2, which the registry does not hold.
  EXPECT_EQ(Texts(Column(b, "colour")), (V{"red", "<null>", "<null>"}));
  EXPECT_EQ(Texts(Column(b, "region")), (V{"south", "<null>", "<null>"}));
  // The third row was never given a location and still reads 0:0, so its initial value counts as
  // placed. Null is for the unplaced ID alone.
  EXPECT_EQ(Texts(Column(b, "spot")), (V{"1:2", "<null>", "0:0"}));
  EXPECT_EQ(Texts(Column(b, "item")), (V{"A-1", "A-1", "A-1"}));
  EXPECT_EQ(Texts(Column(b, "current_state")), (V{"Idle", "Gone", "<null>"}));
  // Row 5 lies beyond the two houses and the third person's reference was never set; both become
  // null instead of failing the batch.
  EXPECT_EQ(Ints(Column(b, "home_id")), (V{"71", "<null>", "<null>"}));
  EXPECT_EQ(Ints(Column(b, "friend_id")), (V{"3", "<null>", "<null>"}));
  arrow::TimestampArray score(Column(b, "score"));
  EXPECT_EQ(score.Value(0), 1704067200LL * 1000000);  // 2024-01-01T00:00:00Z
  EXPECT_TRUE(score.IsNull(1));
  // Two one-hour turns after the start: 1704067200 + 7200 = 1704074400 seconds, written in
  // microseconds.
  EXPECT_EQ(score.Value(2), (1704067200LL + 2 * 3600) * 1000000);
  for (const auto& column : b.columns()) EXPECT_THAT(arrow::Validate(*column), IsOk());
}

TEST(MachineTable, Chunking) {
  Fixture f;
  f.AddPeople(5);
  auto reader = Open(MachineRows{.Arch = &f.Person()}, {.Config = &f.config, .Chunk = 2});
  const auto batches = Drain(*reader);
  // Five rows in chunks of two: the last batch is short, not padded, and holds row 4, whose ID is
  // 5.
  EXPECT_EQ(RowCounts(batches), (std::vector<int64_t>{2, 2, 1}));
  EXPECT_EQ(Texts(Column(*batches[2], "instance_id")), (std::vector<std::string>{"Person-00000005"}));
  // Asking again after the end must give false once more, and running out of rows must not count
  // as an error.
  EXPECT_FALSE(reader->Next());
  EXPECT_THAT(reader->Err(), IsOk());

  // Selected rows come out in the order given, chunked the same way.
  auto picked = Open(MachineRows{.Arch = &f.Person(), .Rows = Selected{{4, 0, 2}}}, {.Config = &f.config, .Chunk = 2});
  const auto pickedBatches = Drain(*picked);
  EXPECT_EQ(RowCounts(pickedBatches), (std::vector<int64_t>{2, 1}));
  // Rows 4 and 0 fill the first batch as IDs 5 and 1; row 2 is left for the second.
  EXPECT_EQ(Ints(Column(*pickedBatches[0], "ID")), (std::vector<std::string>{"5", "1"}));
}

TEST(MachineTable, EmptyTablesYieldOneEmptyBatch) {
  Fixture f;
  f.AddPeople(4);
  TestWorld::Add(*f.st, 0, &f.w.idle, 2, /*pending=*/true);  // pending rows are not active
  // Range{3, 3} is valid since 3 is within the four active rows. An empty Selected means no rows
  // and must not fall back to the whole table.
  for (const RowSelection& rows : std::vector<RowSelection>{Range{3, 3}, Selected{}}) {
    auto reader = Open(MachineRows{.Arch = &f.Person(), .Rows = rows}, {.Config = &f.config});
    EXPECT_EQ(RowCounts(Drain(*reader)), (std::vector<int64_t>{0}));
  }
  // No house was added, so here the default selection of all active rows is itself empty.
  auto houses = Open(MachineRows{.Arch = f.st->Archetype(1)}, {.Config = &f.config});
  const auto batches = Drain(*houses);
  ASSERT_EQ(RowCounts(batches), (std::vector<int64_t>{0}));
  EXPECT_EQ(batches[0]->schema()->num_fields(), 5u);  // instance_id, ID, value, owner_id, current_state
}

TEST(MachineTable, CreationErrors) {
  Fixture f;
  f.AddPeople(4);
  struct Case {
    const char* name;
    MachineRows rows;
    const model::Config* config;
    std::string message;
  };
  // Messages are compared in full, so their wording and the half-open form of the range are fixed
  // by these cases.
  const std::vector<Case> cases = {
      {"no archetype", MachineRows{}, &f.config, "arrowexport: nil archetype"},
      {"no config", MachineRows{.Arch = &f.Person()}, nullptr, "arrowexport: nil config"},
      {"reversed range", MachineRows{.Arch = &f.Person(), .Rows = Range{2, 1}}, &f.config,
       "arrowexport: invalid range [2,1) for archetype with 4 active rows"},
      {"range past the active rows", MachineRows{.Arch = &f.Person(), .Rows = Range{0, 5}}, &f.config,
       "arrowexport: invalid range [0,5) for archetype with 4 active rows"},
      {"no ID field", MachineRows{.Arch = f.st->Archetype(2)}, &f.config,
       "arrowexport: machine \"Rock\" has no ID field"},
  };
  for (const Case& c : cases) {
    // Calls the factory directly, because the helper would turn the expected error into an
    // exception.
    auto reader = Reader(c.rows, {.Config = c.config});
    ASSERT_FALSE(reader.ok()) << c.name;
    EXPECT_EQ(reader.error().message(), c.message) << c.name;
  }
}

TEST(MachineTable, LeadNameClash) {
  struct Case {
    const char* field;
    std::optional<int64_t> turn;
    std::string turnColumn;
    std::string message;  // empty: no clash
  };
  // The first three cases differ from the leading name in letter case and must still clash. The
  // last two are fine because the table has no leading column called "turn".
  const std::vector<Case> cases = {
      {"Instance_ID", std::nullopt, "",
       "column \"Instance_ID\" takes the name of the table's leading instance_id column"},
      {"TURN", 3, "", "column \"TURN\" takes the name of the table's leading turn column"},
      {"Retired_Turn", 3, "retired_turn", "column \"Retired_Turn\" takes the name of the table's leading retired_turn"},
      {"turn", std::nullopt, "", ""},   // no turn column asked for
      {"turn", 3, "retired_turn", ""},  // the turn column has another name
  };
  for (const Case& c : cases) {
    // A new fixture per case, since adding a field changes the machine and would leak into the
    // next case.
    Fixture f;
    store::testing::AddField(f.w.person, {.Name = c.field});
    // The fixture made its store before the field was added, so the store is made again. Person()
    // then reads from the new one.
    f.st = f.w.MakeStore("flat");
    auto reader =
        Reader(MachineRows{.Arch = &f.Person()}, {.Config = &f.config, .Turn = c.turn, .TurnColumn = c.turnColumn});
    if (c.message.empty()) {
      EXPECT_TRUE(reader.ok()) << c.field;
      continue;
    }
    ASSERT_FALSE(reader.ok()) << c.field;
    EXPECT_THAT(reader.error().message(), HasSubstr(c.message));
    EXPECT_THAT(reader.error().message(), HasSubstr("; rename it to export this table"));
  }
}

TEST(MachineTable, RetiredSegments) {
  Fixture f("segmented");
  // Two full segments and three rows of a third. With S for segSize, segment 1 is rows S to 2S -
  // 1, holding IDs S + 1 to 2S.
  const int64_t rows = 2 * store::segSize + 3;
  f.AddPeople(rows);
  // One full house segment plus a single row in the next, so the first can be retired while the
  // second stays open.
  TestWorld::Add(*f.st, 1, nullptr, store::segSize + 1);
  store::Archetype& p = f.Person();
  store::Archetype& house = *f.st->Archetype(1);
  house.intAt(0, store::segSize) = 500;
  p.refAt(0, 0) = {.MachineIdx = 1, .Row = 3};               // into the house segment retired below
  p.refAt(0, 1) = {.MachineIdx = 1, .Row = store::segSize};  // into the open one
  // The table of a segment about to retire: its range, written before the segment is frozen.
  auto retired = Open(MachineRows{.Arch = &p, .Rows = Range{store::segSize, 2 * store::segSize}},
                      {.Config = &f.config, .Turn = 40, .TurnColumn = "retired_turn"});
  EXPECT_EQ(retired->Schema()->field(0).ToString(), "retired_turn: int64 not null");
  const auto batches = Drain(*retired);
  // No chunk size is given, so getting a single batch relies on segSize being no larger than the
  // default chunk.
  EXPECT_EQ(RowCounts(batches), (std::vector<int64_t>{store::segSize}));
  EXPECT_EQ(Ints(Column(*batches[0], "retired_turn"))[0], "40");
  // The first row of the range is row segSize, and IDs run one ahead of rows.
  EXPECT_EQ(Texts(Column(*batches[0], "instance_id"))[0], model::FormatID("Person", store::segSize + 1));

  // Retired after the range above has been drained, since rows must not change while a reader is
  // on them.
  p.RetireSegment(1);
  house.RetireSegment(0);

  auto reader = Open(MachineRows{.Arch = &p}, {.Config = &f.config});
  std::vector<std::string> ids;
  std::vector<std::string> homes;
  // Collects over all batches, so the checks below don't depend on where the table is cut.
  for (const auto& b : Drain(*reader)) {
    for (const auto& id : Ints(Column(*b, "ID"))) ids.push_back(id);
    for (const auto& h : Ints(Column(*b, "home_id"))) homes.push_back(h);
  }
  // Of 2S + 3 rows the retired segment takes away S, which leaves S + 3.
  ASSERT_EQ(static_cast<int64_t>(ids.size()), store::segSize + 3);
  EXPECT_EQ(ids[store::segSize - 1], std::to_string(store::segSize));
  EXPECT_EQ(ids[store::segSize], std::to_string(2 * store::segSize + 1));  // segment 1 is skipped
  // The first person's home is house row 3, now in a retired segment, so the reference reads as
  // null. The second person's home is in the open segment and still gives its ID.
  EXPECT_EQ(homes[0], "<null>");
  EXPECT_EQ(homes[1], "500");
}

// A hand-made environment source: int, float and text columns of `rows` rows.
class FakeCells : public CellSource {
 public:
  FakeCells(int64_t rows, std::vector<spatial::CellColumn> columns) : rows_(rows), columns_(std::move(columns)) {}
  int64_t CellCount() const override { return rows_; }
  const std::vector<spatial::CellColumn>& Columns() const override { return columns_; }
  // Encodes row and column in the value, row + 100 * column, so a read from the wrong place shows
  // up. Row 4 of column 2 gives 204.
  void ReadInts(size_t column, int64_t first, std::span<int64_t> dst) const override {
    for (size_t i = 0; i < dst.size(); ++i)
      dst[i] = first + static_cast<int64_t>(i) + 100 * static_cast<int64_t>(column);
  }
  // Half the absolute row number. Counting from first and not from zero shows whether a later
  // batch passes the right offset.
  void ReadFloats(size_t, int64_t first, std::span<double> dst) const override {
    for (size_t i = 0; i < dst.size(); ++i) dst[i] = 0.5 * static_cast<double>(first + static_cast<int64_t>(i));
  }
  void ReadStrings(size_t, int64_t first, std::span<std::string> dst) const override {
    for (size_t i = 0; i < dst.size(); ++i) dst[i] = "n" + std::to_string(first + static_cast<int64_t>(i));
  }

 private:
  int64_t rows_;
  std::vector<spatial::CellColumn> columns_;
};

TEST(EnvironmentTable, LayoutChunksAndTurnColumn) {
  // A column marked neither Text nor Float is an integer column, as "tag" is here.
  auto source = std::make_shared<FakeCells>(
      5,
      std::vector<spatial::CellColumn>{{.Name = "node", .Text = true}, {.Name = "x", .Float = true}, {.Name = "tag"}});
  // The turn column is "turn" whatever the machine tables call theirs.
  auto reader = Open(EnvironmentEdges{source}, {.Chunk = 2, .Turn = 7, .TurnColumn = "other"});
  EXPECT_EQ(reader->Schema()->ToString(),
            "turn: int64 not null\nnode: string not null\nx: double not null\ntag: int64 not null\n");
  const auto batches = Drain(*reader);
  EXPECT_EQ(RowCounts(batches), (std::vector<int64_t>{2, 2, 1}));
  // The turn column shifts the source's columns by one, so source column 0 is batch column 1. The
  // second batch begins at row 2.
  EXPECT_EQ(Texts(batches[1]->column(1)), (std::vector<std::string>{"n2", "n3"}));
  EXPECT_EQ(arrow::Float64Array(batches[2]->column(2)).Value(0), 2.0);
  // The last batch holds row 4 alone, and "tag" is column 2 of the source: 4 + 100 * 2 = 204.
  EXPECT_EQ(Ints(batches[2]->column(3)), (std::vector<std::string>{"204"}));
  EXPECT_EQ(Ints(batches[0]->column(0)), (std::vector<std::string>{"7", "7"}));

  // A source of no rows still yields one batch, so a consumer gets the schema.
  auto empty = Open(EnvironmentCells{std::make_shared<FakeCells>(0, source->Columns())}, {});
  EXPECT_EQ(RowCounts(Drain(*empty)), (std::vector<int64_t>{0}));
}

TEST(EnvironmentTable, CreationErrors) {
  EXPECT_EQ(Reader(EnvironmentCells{}, {}).error().message(), "arrowexport: nil environment");
  // Names that differ in letter case alone count as the same, and the message quotes both as
  // written.
  auto same = std::make_shared<FakeCells>(1, std::vector<spatial::CellColumn>{{.Name = "Food"}, {.Name = "food"}});
  EXPECT_EQ(Reader(EnvironmentCells{same}, {}).error().message(),
            "arrowexport: environment columns \"Food\" and \"food\" have the same name");
  auto turn = std::make_shared<FakeCells>(1, std::vector<spatial::CellColumn>{{.Name = "Turn"}});
  // A source column called "Turn" is accepted as long as no turn is asked for; the next check sets
  // one and gets the clash.
  EXPECT_TRUE(Reader(EnvironmentCells{turn}, {}).ok());
  EXPECT_THAT(Reader(EnvironmentCells{turn}, {.Turn = 1}).error().message(),
              HasSubstr("column \"Turn\" takes the name of the table's leading turn column"));
}

TEST(EnvironmentTable, WorldCells) {
  const std::vector<model::StateMachine> machines = space::testing::Machines({true});
  auto world = space::World::New(space::testing::OpenGrid(2, 3), machines, nullptr, model::UpdateMode::kAsync);
  // Turn 0 is a set value, not a missing one, so the leading column must still appear.
  auto reader = Open(EnvironmentCells{SourceOf(world->Cells(machines))}, {.Turn = 0});
  EXPECT_EQ(reader->Schema()->ToString(),
            "turn: int64 not null\nrow: int64 not null\ncol: int64 not null\nwall: int64 not null\n"
            "food: double not null\noccupants_m0: int64 not null\n");
  const auto batches = Drain(*reader);
  ASSERT_EQ(RowCounts(batches), (std::vector<int64_t>{6}));
  // Six cells of a grid of 2 rows and 3 columns, listed row by row with col changing fastest.
  EXPECT_EQ(Ints(batches[0]->column(1)), (std::vector<std::string>{"0", "0", "0", "1", "1", "1"}));
  EXPECT_EQ(Ints(batches[0]->column(2)), (std::vector<std::string>{"0", "1", "2", "0", "1", "2"}));
}

}  // namespace
}  // namespace ot::arrowexport
