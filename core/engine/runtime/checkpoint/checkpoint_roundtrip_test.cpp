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
#include "core/engine/runtime/checkpoint/run_checkpoint.h"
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

// Pairs a run with the memory sink for its logs. Nothing reaches the sink until Outputs connects
// the two.
struct Sunk {
  std::unique_ptr<Experiment> run;
  std::shared_ptr<telemetry::MemorySink> sink = std::make_shared<telemetry::MemorySink>();

  // Swaps in an empty sink and hands it to the run, so call it before Run. EventRows and
  // DecisionRows read whatever `sink` points to at that time.
  void Outputs(int32_t runID) {
    sink = std::make_shared<telemetry::MemorySink>();
    run->ConfigureRunOutputs({.Sink = sink, .RunID = runID, .Event = true, .Decision = true});
  }
  // The rows from `fromTurn` on; the sequence numbers are left out: a resumed run continues
  // them from the dataset, which is the facade's.
  std::vector<std::string> EventRows(int64_t fromTurn) const {
    std::vector<std::string> out;
    // `turn` is asked for first because the filter parses the number after the row's first '='. A
    // row starting with turn=12 yields 12, as stoll stops at the first character that is no digit.
    for (const std::string& row :
         testing::ShowColumns(sink->Batches(telemetry::EventLog{}),
                              {"turn", "partition", "instance_id", "action_type", "event_name", "message_name",
                               "from_state", "to_state", "fields", "target_instance_id"})) {
      if (std::stoll(row.substr(row.find('=') + 1)) >= fromTurn) out.push_back(row);
    }
    return out;
  }
};

// Two calls over one config start out equal, because the seed is fixed. Positions and friends are
// then written straight into the store, past the scenario's own actions.
Sunk seeded(const std::shared_ptr<const model::Config>& cfg) {
  Sunk s{.run = NewExperiment(cfg, Options{.Seed = FixedSeed{.Value = 2026}})};
  EXPECT_THAT(seed::SeedAll(s.run->SeedCreator(), model::SeedCount(0), 8, 0), IsOk());
  // Every cow stands on the grid and has a friend, so moves, layer writes and delayed messages
  // all happen.
  const model::StateMachine& cow = cfg->StateMachines[0];
  // ResolveField gives the field's index in the machine; FieldMapping turns it into the slot
  // number that intAt expects.
  const int64_t pos = cow.FieldMapping[static_cast<size_t>(model::ResolveField(cow, "pos"))].SliceIndex;
  store::Archetype& a = *s.run->Store->Archetype(0);
  for (int64_t r = 0; r < a.TotalCount; ++r) {
    // Rows 0 to 5 get (0,0) to (5,0), row 6 gets (0,1) and row 7 gets (1,1). The second modulo
    // would wrap row 36 back to (0,0).
    a.intAt(pos, r) = spatial::LocationID::FromGrid(r % 6, (r / 6) % 6).Value();
    // Friends form a ring in machine 0: with 8 rows, row 0 points to row 1 and row 7 back to row
    // 0. The modulo keeps the last handle inside the store, as restore validation demands.
    a.refAt(0, r) = {0, (r + 1) % a.TotalCount};
  }
  return s;
}

// Saves the seeded run before any turn, restores it and saves the result again. Saved state that
// the reader loses or changes shows up as a difference between the two folders.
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
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}))
        << e.path().filename();
  }
}

// Damages one saved folder in steps. The edits leave the manifest's digests out of date, yet the
// errors expected are about content, because ReadCheckpoint compares the digests of these files
// last.
TEST(CheckpointRoundTrip, EnvironmentFilesThatDoNotFitAreRefused) {
  const auto cfg = testing::CompileScenario(kPasture);
  Sunk s = seeded(cfg);
  ::ot::testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  ASSERT_THAT(WriteCheckpoint(s.run.get(), dir), IsOk());
  ASSERT_TRUE(std::filesystem::exists(dir + "/environment.bin"));  // the rule's layer
  ASSERT_THAT(ReadCheckpoint(dir, cfg), IsOk());
  // A sparse file of 12 GiB: refused by the size the layers allow before a byte is read.
  const auto written = std::filesystem::file_size(dir + "/environment.bin");
  std::filesystem::copy_file(dir + "/environment.bin", dir + "/environment.kept");
  // The general cap of 16 GiB would let this size pass, so the refusal must come from the saved
  // layers: one layer of 36 cells allows 9 + 12 * 36 = 441 bytes.
  std::filesystem::resize_file(dir + "/environment.bin", uint64_t{12} << 30);
  Result<std::unique_ptr<Experiment>> huge = ReadCheckpoint(dir, cfg);
  ASSERT_FALSE(huge.ok());
  EXPECT_THAT(huge.error().message(), ::testing::StartsWith("checkpoint: restoring environment: "));
  EXPECT_THAT(huge.error().message(), ::testing::HasSubstr("larger than"));
  std::filesystem::rename(dir + "/environment.kept", dir + "/environment.bin");
  ASSERT_EQ(std::filesystem::file_size(dir + "/environment.bin"), written);
  // One extra byte stays within the bound, so the file is read and its layer decodes. The byte is
  // then left over in the source, which is what the reader reports.
  std::ofstream(dir + "/environment.bin", std::ios::app | std::ios::binary) << 'x';
  Result<std::unique_ptr<Experiment>> trailing = ReadCheckpoint(dir, cfg);
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().message(), "checkpoint: restoring environment: trailing environment data");
  // A file written over another grid size.
  std::filesystem::resize_file(dir + "/environment.bin", std::filesystem::file_size(dir + "/environment.bin") - 1);
  ASSERT_THAT(ReadCheckpoint(dir, cfg), IsOk());
  std::ifstream in(dir + "/scheduling.json");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  // The replaced text is nine characters long. The whole file is in memory by now, so reopening it
  // with trunc loses nothing.
  text.replace(text.find("\"cols\": 6"), 9, "\"cols\": 7");
  std::ofstream(dir + "/scheduling.json", std::ios::trunc) << text;
  Result<std::unique_ptr<Experiment>> other = ReadCheckpoint(dir, cfg);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "checkpoint: restoring environment: missing or mismatched environment dimensions");
}

// The pasture under other run kinds. Without the grid the cows neither walk nor trample, so a
// flushing (segmented) run may take it; hens are a second, independent machine, so the plan gives
// them their own partition.
std::string PastureVariant(bool grid, const std::string& scheduling, bool hens) {
  std::string yaml = kPasture;
  if (!grid) {
    // Erases from `from` up to, but not including, `to`. The search for `to` starts at `from`, so
    // an earlier occurrence cannot spoil the length.
    auto cut = [&](std::string_view from, std::string_view to) {
      const size_t a = yaml.find(from);
      const size_t b = yaml.find(to, a);
      yaml.erase(a, b - a);
    };
    cut("environment:", "state_machines:");
    cut("      locations:", "    messages_accepted:");
    cut("          - name: walk", "          - name: call");
    // A probability row has one entry more than the state has events. With walk gone, three events
    // need four entries, and these again add up to 1: 0.3 + 0.35 + 0.05 + 0.3.
    const size_t row = yaml.find("[[0.3, 0.3, 0.05, 0.3, 0.05]]");
    yaml.replace(row, std::string_view("[[0.3, 0.3, 0.05, 0.3, 0.05]]").size(), "[[0.3, 0.35, 0.05, 0.3]]");
  }
  if (!scheduling.empty()) yaml.insert(yaml.find("state_machines:"), "scheduling: " + scheduling + "\n");
  if (hens) {
    // Appending works because state_machines is the last section of the text; the two leading
    // spaces make Hen a sibling of Cow.
    yaml += R"(  Hen:
    init_state: Laying
    spawn: {seed: 5}
    fields:
      counters: [{name: eggs}]
    states:
      Laying:
        events:
          - name: lay
            actions: [{type: update, field: eggs, operator: add, value: 1}]
        probabilities: [[0.5, 0.5]]
        dwell: {dist: uniform, min: 1, max: 2}
)";
  }
  return yaml;
}

// `grid`, `scheduling` and `hens` shape the scenario text. The table in the test fills the members
// by position, so their order matters.
struct RunKind {
  std::string name;
  bool grid;
  std::string scheduling;
  bool hens;
  // An option of NewExperiment, not part of the scenario. ReadCheckpoint is not told of it and has
  // to find it from the saved store layout.
  bool flushing;
};

Sunk seededKind(const std::shared_ptr<const model::Config>& cfg, const RunKind& kind) {
  Sunk s{.run = NewExperiment(cfg, Options{.Flushing = kind.flushing, .Seed = FixedSeed{.Value = 2026}})};
  EXPECT_THAT(seed::SeedAll(s.run->SeedCreator(), model::SeedCount(0), 8, 0), IsOk());
  const model::StateMachine& cow = cfg->StateMachines[0];
  store::Archetype& a = *s.run->Store->Archetype(0);
  // Without a grid the scenario has no `pos` field left, so -1 skips the placement. Friends are
  // still linked, as the cows go on calling.
  const model::FieldIdx posField = kind.grid ? model::ResolveField(cow, "pos") : -1;
  for (int64_t r = 0; r < a.TotalCount; ++r) {
    if (posField >= 0) {
      const int64_t pos = cow.FieldMapping[static_cast<size_t>(posField)].SliceIndex;
      a.intAt(pos, r) = spatial::LocationID::FromGrid(r % 6, (r / 6) % 6).Value();
    }
    a.refAt(0, r) = {0, (r + 1) % a.TotalCount};
  }
  return s;
}

std::vector<std::string> DecisionRows(const Sunk& s, int64_t fromTurn) {
  std::vector<std::string> out;
  std::vector<std::string> columns = testing::DecisionColumns();
  columns.insert(columns.begin(), "turn");
  for (const std::string& row : testing::ShowColumns(s.sink->Batches(telemetry::DecisionLog{}), columns)) {
    if (std::stoll(row.substr(row.find('=') + 1)) >= fromTurn) out.push_back(row);
  }
  return out;
}

// Values are compared without tolerance, so a restored float must be equal and not merely near.
// The next wake is included because it carries a drawn dwell across the save.
void ExpectSameStores(const Experiment& want, const Experiment& got) {
  EXPECT_EQ(got.Turn, want.Turn);
  for (size_t m = 0; m < want.Config->StateMachines.size(); ++m) {
    SCOPED_TRACE(want.Config->StateMachines[m].Name);
    const store::Archetype& w = *want.Store->Archetype(static_cast<model::MachineIdx>(m));
    const store::Archetype& g = *got.Store->Archetype(static_cast<model::MachineIdx>(m));
    // Stops at a difference, because the loops below index both stores by the wanted row count.
    ASSERT_EQ(g.TotalCount, w.TotalCount);
    EXPECT_EQ(g.ActiveCount, w.ActiveCount);
    for (int64_t r = 0; r < w.TotalCount; ++r) {
      for (size_t s = 0; s < w.intSlots(); ++s) EXPECT_EQ(g.intAt(s, r), w.intAt(s, r)) << r;
      for (size_t s = 0; s < w.floatSlots(); ++s) EXPECT_EQ(g.floatAt(s, r), w.floatAt(s, r)) << r;
      EXPECT_EQ(g.stateIdxAt(r), w.stateIdxAt(r)) << r;
      EXPECT_EQ(g.nextWakeAt(r), w.nextWakeAt(r)) << r;
    }
  }
  ASSERT_EQ(got.grid == nullptr, want.grid == nullptr);
  if (want.grid == nullptr) return;
  const spatial::Cells& w = want.grid->Layer(0).Cells;
  const spatial::Cells& g = got.grid->Layer(0).Cells;
  for (int64_t c = 0; c < 36; ++c) EXPECT_EQ(spatial::Read(g, c), spatial::Read(w, c)) << c;
}

// Saved at turn 10, restored and run 5 more turns, a run matches a straight run of 15 turns in
// its entities, both logs and its layers, whatever its clock, update mode, partitions or store.
TEST(CheckpointRoundTrip, SavedAtTurnTenAndRestoredRunsLikeAStraightRun) {
  const RunKind kinds[] = {
      {"tick clock, grid", true, "", false, false},
      {"synchronous updates", true, "{update: sync}", false, false},
      {"event clock", false, "{clock: event, work: event}", false, false},
      {"two partitions", true, "", true, false},
      {"two partitions under the event clock", false, "{clock: event, work: event}", true, false},
      {"flushing, segmented store", false, "", true, true},
  };
  for (const RunKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const auto cfg = testing::CompileScenario(PastureVariant(kind.grid, kind.scheduling, kind.hens));
    ASSERT_NE(cfg, nullptr);
    // Without this check, a plan that kept both machines together would pass while testing a
    // single partition.
    if (kind.hens) {
      EXPECT_EQ(cfg->Partitions.size(), 2u);
    }

    Sunk straight = seededKind(cfg, kind);
    straight.Outputs(1);
    ASSERT_THAT(straight.run->Run(ot::Context::Background(), 15, std::nullopt), IsOk());

    Sunk split = seededKind(cfg, kind);
    split.Outputs(1);
    ASSERT_THAT(split.run->Run(ot::Context::Background(), 10, std::nullopt), IsOk());
    ::ot::testing::ScratchDir scratch;
    const std::string dir = scratch.path().string();
    ASSERT_THAT(WriteCheckpoint(split.run.get(), dir), IsOk());
    Result<std::unique_ptr<Experiment>> restored = ReadCheckpoint(dir, cfg);
    ASSERT_THAT(restored, IsOk());
    Sunk resumed{.run = std::move(*restored)};
    resumed.Outputs(1);
    ASSERT_THAT(resumed.run->Run(ot::Context::Background(), 5, std::nullopt), IsOk());

    // The resumed run has a sink of its own with no rows from before the save. Filtering from turn
    // 11 leaves turns 11 to 15 on both sides.
    EXPECT_EQ(resumed.EventRows(11), straight.EventRows(11));
    EXPECT_EQ(DecisionRows(resumed, 11), DecisionRows(straight, 11));
    // Two empty lists would also compare equal, so this makes sure there were decisions to
    // compare.
    EXPECT_FALSE(DecisionRows(straight, 11).empty());
    ExpectSameStores(*straight.run, *resumed.run);
  }
}

}  // namespace
}  // namespace ot::runtime
