// An exported entity table and environment table, written to Arrow IPC files, read back by the
// npm package apache-arrow and by DuckDB: both must print the rows of the committed golden CSV.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/golden.h"
#include "core/engine/export/arrowexport/arrowexport.h"
#include "core/engine/runtime/space/export_sources.h"
#include "core/engine/runtime/space/test_worlds.h"
#include "core/engine/runtime/space/world.h"
#include "core/engine/store/test_world.h"
#include "core/engine/telemetry/arrow_interop_testing.h"

namespace ot::arrowexport {
namespace {

using store::testing::TestWorld;

constexpr int kRows = 10;

// Takes each batch out before the following Next() resets the reader's current one.
std::vector<arrow::RecordBatchPtr> Batches(TableSource source, ReaderOptions options) {
  auto reader = Reader(std::move(source), std::move(options));
  EXPECT_TRUE(reader.ok()) << reader.error().message();
  std::vector<arrow::RecordBatchPtr> out;
  while ((*reader)->Next()) out.push_back((*reader)->RecordBatch());
  return out;
}

// Both readers are held to one golden file, so they must agree with each other as well as with the
// committed rows. The name selects the Arrow file and the golden alike.
void ExpectBothRead(const std::string& name, const std::vector<arrow::RecordBatchPtr>& batches) {
  SCOPED_TRACE(name);
  const std::string path = telemetry::testing::WriteArrowFile(name + ".arrow", batches);
  const std::string golden = std::string(OT_TESTDATA_DIR) + "/" + name + ".golden.csv";
  ot::testing::ExpectGolden(golden, telemetry::testing::ReadWithDuckDB(path, kRows));
  ot::testing::ExpectGolden(golden,
                            telemetry::testing::ReadWithApacheArrow(OT_NODE, OT_DEPS_DIR, OT_READ_SCRIPT, path, kRows));
}

TEST(ExportInterop, ApacheArrowAndDuckDBReadTheSameRows) {
  TestWorld w;
  w.person.States = {w.idle, w.gone};
  // The flag alone is not enough: BuildPlan makes a timestamp column only if the config has Timing
  // too, which is set below.
  w.person.Fields[static_cast<size_t>(w.pScore)].IsTimestamp = true;
  auto st = w.MakeStore("flat");
  model::Config config;
  config.Taxonomy = w.taxonomy;
  config.Catalogs = w.catalogs;
  config.Timing = model::ParseTimingConfig("1h", "2024-01-01T00:00:00Z").value();

  // This row of machine 1 is the target of the reference set on person row 0 further down, so it
  // has to exist before the export.
  TestWorld::Add(*st, 1, nullptr, 1);
  st->Archetype(1)->intAt(0, 0) = 42;
  store::Archetype& p = *st->Archetype(0);
  TestWorld::Add(*st, 0, &w.idle, 3);
  p.dimReg = std::make_shared<model::DimensionRegistry>();
  for (int64_t r = 0; r < 3; ++r) {
    p.intAt(0, r) = r + 1;
    p.floatAt(0, r) = 1.5 * static_cast<double>(r);
    // Three rows share two texts, so the dictionary column has to repeat an index.
    p.dimensionAt(0, r) = p.dimReg->Intern(r == 1 ? "blue" : "red");
    p.intAt(2, r) = r;  // region: north, south, null
    p.intAt(3, r) = r == 2 ? spatial::LocationID::Unplaced().Value() : spatial::LocationID::FromGrid(0, 1).Value();
    p.intAt(5, r) = r - 1;  // score: null, start time, one hour later
  }
  p.refAt(0, 0) = {.MachineIdx = 1, .Row = 0};
  p.refAt(1, 2) = {.MachineIdx = 0, .Row = 0};
  // Only the last row changes state, which puts both state names in the current_state column.
  p.stateIdxAt(2) = 1;
  // A chunk of 2 splits the three rows into batches of 2 and 1, so the file also covers a
  // dictionary shared between batches.
  ExpectBothRead("person", Batches(MachineRows{.Arch = &p}, {.Config = &config, .Chunk = 2, .Turn = 5}));

  const std::vector<model::StateMachine> machines = space::testing::Machines({true});
  auto world = space::World::New(space::testing::OpenGrid(2, 2), machines, nullptr, model::UpdateMode::kAsync);
  // No Config is passed, as only the machine reader asks for one.
  ExpectBothRead("environment", Batches(EnvironmentCells{SourceOf(world->Cells(machines))}, {.Turn = 5}));
}

}  // namespace
}  // namespace ot::arrowexport
