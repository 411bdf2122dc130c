// A run saved at a closed turn and restored continues exactly as the saved run would have: the
// same entities, log rows and layer values as a run that never stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/engine/model/spatial/cells.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/run_checkpoint.h"
#include "core/engine/runtime/test_run.h"
#include "core/engine/seed/seed.h"
#include "core/engine/telemetry/memory_sink.h"

namespace ot::runtime {
namespace {

using ot::testing::IsOk;

// Cows graze a grid, trample its grass and call their herd; calves are born; the grass grows
// back by a rule. Messages are delayed, dwells drawn, so every queue and stream matters.
constexpr const char* kPasture = R"(type: ostrel_scenario
name: Pasture
environment:
  type: grid2d
  size: [6, 6]
  layers:
    grass: {type: float}
  rules:
    - {layer: grass, add: 0.1}
state_machines:
  Cow:
    init_state: Grazing
    spawn: {seed: 8}
    reference: [{name: friend, entity: Cow}]
    fields:
      counters: [{name: moos}]
      measures: [{name: weight, init: 300}]
      locations: [{name: pos, tracked: true}]
    messages_accepted:
      - message: moo
        handlers: [{name: answer, actions: [{type: update, field: moos, operator: add, value: 1}]}]
    states:
      Grazing:
        events:
          - name: walk
            actions:
              - {type: move, direction: dir_north}
              - {type: update, field: env.grass, at: pos, value: 0}
          - name: call
            actions: [{type: emit_message, target: friend, message: moo, delay: 2}]
          - name: calve
            actions: [{type: new_entity, entity: Cow}]
          - name: eat
            actions: [{type: update, field: weight, operator: add, value: 1.5}]
        probabilities: [[0.3, 0.3, 0.05, 0.3, 0.05]]
        dwell: {dist: uniform, min: 1, max: 3}
)";

// Pairs an experiment with the sink that collects its log rows. `run` must be set before Outputs
// is called, and Outputs before Run, or the rows of those turns do not reach `sink`.
struct Sunk {
  std::unique_ptr<Experiment> run;
  std::shared_ptr<telemetry::MemorySink> sink = std::make_shared<telemetry::MemorySink>();

  // Installs a new sink each time, so rows gathered earlier are dropped from this struct's view.
  void Outputs(int32_t runID) {
    sink = std::make_shared<telemetry::MemorySink>();
    run->ConfigureRunOutputs({.Sink = sink, .RunID = runID, .Event = true, .Decision = true});
  }
  // The rows from `fromTurn` on; the sequence numbers are left out: a resumed run continues
  // them from the dataset, which is the facade's.
  std::vector<std::string> EventRows(int64_t fromTurn) const {
    std::vector<std::string> out;
    for (const std::string& row :
         testing::ShowColumns(sink->Batches(telemetry::EventLog{}),
                              {"turn", "partition", "instance_id", "action_type", "event_name", "message_name",
                               "from_state", "to_state", "fields", "target_instance_id"})) {
      // The number is parsed from just after the row's first '=', so "turn" has to stay the first
      // column requested above. std::stoll stops at the first character after the digits: text
      // starting "turn=11" gives 11.
      if (std::stoll(row.substr(row.find('=') + 1)) >= fromTurn) out.push_back(row);
    }
    return out;
  }
};

// Each call builds a separate experiment from the same fixed seed and the same placement, so two
// results start out alike and can be compared after different paths.
Sunk seeded(const std::shared_ptr<const model::Config>& cfg) {
  Sunk s{.run = NewExperiment(cfg, Options{.Seed = FixedSeed{.Value = 2026}})};
  EXPECT_THAT(seed::SeedAll(s.run->SeedCreator(), model::SeedCount(0), 8, 0), IsOk());
  // Every cow stands on the grid and has a friend, so moves, layer writes and delayed messages
  // all happen.
  const model::StateMachine& cow = cfg->StateMachines[0];
  // ResolveField gives the field's position in the machine's mapping; SliceIndex then gives the
  // slot within the integer columns, which is what intAt expects.
  const int64_t pos = cow.FieldMapping[static_cast<size_t>(model::ResolveField(cow, "pos"))].SliceIndex;
  store::Archetype& a = *s.run->Store->Archetype(0);
  for (int64_t r = 0; r < a.TotalCount; ++r) {
    // Rows are laid out six to a line of the 6 by 6 grid: row 5 gets (5, 0), row 6 gets (0, 1) and
    // row 7 gets (1, 1).
    a.intAt(pos, r) = spatial::LocationID::FromGrid(r % 6, (r / 6) % 6).Value();
    // Friends form a ring. With eight cows, row 0 points to row 1 and row 7 wraps round to row 0,
    // so no cow is its own friend.
    a.refAt(0, r) = {0, (r + 1) % a.TotalCount};
  }
  return s;
}

// Compares bytes rather than fields, so a value that is lost on reading, or a list that comes back
// in another order, shows up as a difference in the second set of files.
TEST(CheckpointRoundTrip, ASeededPastureRestoresAndWritesTheSameFilesAgain) {
  const auto cfg = testing::CompileScenario(kPasture);
  Sunk s = seeded(cfg);
  ::ot::testing::ScratchDir scratch;
  const std::string first = (scratch.path() / "first").string();
  const std::string second = (scratch.path() / "second").string();
  ASSERT_THAT(WriteCheckpoint(s.run.get(), first), IsOk());
  Result<std::unique_ptr<Experiment>> back = ReadCheckpoint(first, cfg);
  ASSERT_THAT(back, IsOk());
  ASSERT_THAT(WriteCheckpoint(back->get(), second), IsOk());
  for (const auto& e : std::filesystem::directory_iterator(first)) {
    std::ifstream a(e.path(), std::ios::binary);
    std::ifstream b(std::filesystem::path(second) / e.path().filename(), std::ios::binary);
    // A file that was not written the second time reads as empty text here and so differs from any
    // non-empty original.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}))
        << e.path().filename();
  }
}

// Damages one file at a time and reads the intact checkpoint in between, so that each refusal can
// be put down to a single change.
TEST(CheckpointRoundTrip, EnvironmentFilesThatDoNotFitAreRefused) {
  const auto cfg = testing::CompileScenario(kPasture);
  Sunk s = seeded(cfg);
  ::ot::testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  ASSERT_THAT(WriteCheckpoint(s.run.get(), dir), IsOk());
  ASSERT_TRUE(std::filesystem::exists(dir + "/environment.bin"));  // the rule's layer
  ASSERT_THAT(ReadCheckpoint(dir, cfg), IsOk());
  // One extra byte after otherwise valid data is enough: the reader has to consume environment.bin
  // exactly to its end.
  std::ofstream(dir + "/environment.bin", std::ios::app | std::ios::binary) << 'x';
  Result<std::unique_ptr<Experiment>> trailing = ReadCheckpoint(dir, cfg);
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().message(), "checkpoint: restoring environment: trailing environment data");
  // A file written over another grid size.
  std::filesystem::resize_file(dir + "/environment.bin", std::filesystem::file_size(dir + "/environment.bin") - 1);
  // Cutting the added byte off again must make the checkpoint readable, which shows that the next
  // failure comes from the edited dimensions alone.
  ASSERT_THAT(ReadCheckpoint(dir, cfg), IsOk());
  std::ifstream in(dir + "/scheduling.json");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  // The nine characters replaced are the quoted key, colon, space and digit, so this depends on
  // the encoder's spacing. If the text were not found, replace would throw std::out_of_range and
  // the test would fail instead of passing on an unedited file.
  text.replace(text.find("\"cols\": 6"), 9, "\"cols\": 7");
  std::ofstream(dir + "/scheduling.json", std::ios::trunc) << text;
  Result<std::unique_ptr<Experiment>> other = ReadCheckpoint(dir, cfg);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "checkpoint: restoring environment: missing or mismatched environment dimensions");
}

// Runs 15 turns in one go and again as 10 plus 5 with a checkpoint between. Pending messages,
// drawn dwells and random streams all cross the break, so losing one of them tends to surface as a
// differing row or field.
TEST(CheckpointRoundTrip, SavedAtTurnTenAndRestoredRunsLikeAStraightRun) {
  const auto cfg = testing::CompileScenario(kPasture);
  Sunk straight = seeded(cfg);
  straight.Outputs(1);
  ASSERT_THAT(straight.run->Run(15, std::nullopt), IsOk());

  Sunk split = seeded(cfg);
  split.Outputs(1);
  ASSERT_THAT(split.run->Run(10, std::nullopt), IsOk());
  ::ot::testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  ASSERT_THAT(WriteCheckpoint(split.run.get(), dir), IsOk());
  Result<std::unique_ptr<Experiment>> restored = ReadCheckpoint(dir, cfg);
  ASSERT_THAT(restored, IsOk());
  // The restored experiment gets its own Sunk, whose sink sees only turns after the restore.
  Sunk resumed{.run = std::move(*restored)};
  resumed.Outputs(1);
  ASSERT_THAT(resumed.run->Run(5, std::nullopt), IsOk());

  EXPECT_EQ(resumed.run->Turn, straight.run->Turn);
  // The straight run's sink also holds turns 1 to 10, hence the filter from turn 11 on both sides.
  // Rows are compared in order, not just as a set.
  EXPECT_EQ(resumed.EventRows(11), straight.EventRows(11));
  for (size_t m = 0; m < cfg->StateMachines.size(); ++m) {
    const store::Archetype& want = *straight.run->Store->Archetype(static_cast<model::MachineIdx>(m));
    const store::Archetype& got = *resumed.run->Store->Archetype(static_cast<model::MachineIdx>(m));
    // An assertion rather than an expectation, because the loop below indexes both archetypes by
    // the straight run's row count.
    ASSERT_EQ(got.TotalCount, want.TotalCount);
    EXPECT_EQ(got.ActiveCount, want.ActiveCount);
    for (int64_t r = 0; r < want.TotalCount; ++r) {
      for (size_t s = 0; s < want.intSlots(); ++s) EXPECT_EQ(got.intAt(s, r), want.intAt(s, r)) << r;
      // Floats are compared without tolerance: the resumed run must apply the same operations in
      // the same order, not merely come close.
      for (size_t s = 0; s < want.floatSlots(); ++s) EXPECT_EQ(got.floatAt(s, r), want.floatAt(s, r)) << r;
      EXPECT_EQ(got.stateIdxAt(r), want.stateIdxAt(r)) << r;
      EXPECT_EQ(got.nextWakeAt(r), want.nextWakeAt(r)) << r;
    }
  }
  // Both grids are dereferenced below, so a missing one has to end the test here.
  ASSERT_NE(straight.run->grid, nullptr);
  ASSERT_NE(resumed.run->grid, nullptr);
  const int64_t grass = 0;
  const spatial::Cells& want = straight.run->grid->Layer(grass).Cells;
  const spatial::Cells& got = resumed.run->grid->Layer(grass).Cells;
  // 36 covers the 6 by 6 grid. Grass is changed both by the growth rule and by walking cows, so
  // this checks the restored layer and the moves made after it.
  for (int64_t c = 0; c < 36; ++c) EXPECT_EQ(spatial::Read(got, c), spatial::Read(want, c)) << c;
}

}  // namespace
}  // namespace ot::runtime
