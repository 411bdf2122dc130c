// Run snapshots: the settings and their refusals, the turns that take a snapshot, and which
// partition writes which table.
#include "core/engine/runtime/logs/snapshots.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/runtime/space/world.h"
#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using telemetry::EnvironmentSnapshot;
using telemetry::MachineSnapshot;
using testing::ShowColumns;
using testing::TestRun;

// Cows graze; calves are declared but never seeded; neither touches the other.
constexpr const char* kFarm = R"(type: ostrel_scenario
name: Farm
state_machines:
  Cow:
    init_state: Field
    spawn: {seed: 3}
    fields:
      counters: [{name: hunger, init: 5}]
    states:
      Field:
        events:
          - name: eat
            actions: [{type: transition, state: Barn}]
      Barn:
        terminal: true
  Calf:
    init_state: Pen
    states:
      Pen:
        events:
          - name: grow
            actions: [{type: transition, state: Grown}]
      Grown:
        terminal: true
)";

// Shops stand on a 3 by 3 grid (a tracked location); persons never touch the environment.
constexpr const char* kTown = R"(type: ostrel_scenario
name: Town
environment:
  type: grid2d
  size: [3, 3]
  layers:
    heat: {type: float}
state_machines:
  Shop:
    init_state: Open
    spawn: {seed: 2}
    fields:
      locations: [{name: pos, tracked: true}]
    states:
      Open:
        events:
          - name: close
            actions: [{type: transition, state: Closed}]
      Closed:
        terminal: true
  Stall:
    init_state: Open
    spawn: {seed: 1}
    fields:
      locations: [{name: spot, tracked: true}]
    states:
      Open:
        events:
          - name: close
            actions: [{type: transition, state: Closed}]
      Closed:
        terminal: true
  Person:
    init_state: Idle
    spawn: {seed: 1}
    states:
      Idle:
        events:
          - name: leave
            actions: [{type: transition, state: Gone}]
      Gone:
        terminal: true
)";

// A run of the scenario whose partitions are the given machine groups (none: as planned), with
// a world when the scenario has an environment and the test sink as its outputs; `tweak`
// changes the compiled config first.
std::unique_ptr<TestRun> MakeRun(const char* yaml, std::vector<std::vector<std::string>> groups = {},
                                 Options options = {}, const std::function<void(model::Config&)>& tweak = {}) {
  // Works on a copy of the compiled config, so the tweak and the regrouping below can change it
  // before the run is built from it.
  auto cfg = std::make_shared<model::Config>(*testing::CompileScenario(yaml));
  if (tweak) tweak(*cfg);
  if (!groups.empty()) {
    // The given groups replace the planned partitions, in order: {{"Person"}, {"Shop", "Stall"}}
    // puts Person in partition 0 and the other two in partition 1. An unknown machine name makes
    // at() throw.
    cfg->Partitions.clear();
    for (const auto& group : groups) {
      cfg->Partitions.emplace_back();
      for (const std::string& name : group) cfg->Partitions.back().push_back(cfg->StateMachineIndex.at(name));
    }
  }
  auto t = std::make_unique<TestRun>(cfg, 1, options);
  // Builds a world only where the scenario declares an environment and the run has no grid yet.
  // kFarm declares none, so its grid stays null, which the refusal case for a missing environment
  // relies on.
  if (cfg->Environment != nullptr && t->run->grid == nullptr) {
    t->run->grid = space::World::New(cfg->Environment, cfg->StateMachines, nullptr, cfg->Regime.Update);
    // Partitions hold a plain pointer to the grid the run owns, so each has to be set again if the
    // grid is ever replaced.
    for (auto& p : t->run->partitions) p->space.World = t->run->grid.get();
  }
  // Neither the event log nor the decision log is asked for; snapshots need just the sink.
  t->run->ConfigureRunOutputs(telemetry::RunOutputs{.Sink = t->sink, .RunID = 1});
  return t;
}

PartitionRuntime& PartitionOf(TestRun& t, const std::string& machine) {
  const model::MachineIdx m = t.cfg->StateMachineIndex.at(machine);
  for (auto& p : t.run->partitions) {
    for (model::MachineIdx own : p->machines) {
      if (own == m) return *p;
    }
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so a valid reference must still be
  // returned.
  ADD_FAILURE() << "no partition holds " << machine;
  return *t.run->partitions.front();
}

// The turn of every row of the table, in order.
std::vector<std::string> Turns(TestRun& t, const telemetry::RunTable& table) {
  // Gives one string per row, such as "turn=5", so a turn shows up as often as the table has rows
  // for it.
  return ShowColumns(t.sink->Batches(table), {"turn"});
}

// Folds success into the text "ok", which lets a table of cases compare acceptance and refusals in
// the same way.
std::string Message(const Status& s) { return s.ok() ? "ok" : s.error().message(); }

// Each case runs on a fresh run that already has snapshots on, and checks both the message and
// whether the settings were kept.
TEST(ConfigureSnapshots, RefusalsLeaveSnapshotsOff) {
  struct Case {
    std::string name;
    const char* yaml;
    std::vector<std::vector<std::string>> groups;
    bool flushing;
    model::Snapshots settings;
    std::string want;  // "ok" when accepted
  };
  // In the last case Shop and Stall both have a tracked location and sit in different partitions,
  // so neither partition can own the cells. Flushing blocks entity snapshots but not environment
  // ones, as the case before it shows.
  const Case cases[] = {
      {"nothing asked", kFarm, {}, false, {.Every = 5}, "ok"},
      {"entities", kFarm, {}, false, {.Entities = true, .Every = 5}, "ok"},
      {"entities on a flushing run",
       kFarm,
       {},
       true,
       {.Entities = true},
       "entity snapshots cannot run with --flush: a flushed entity is no longer in memory to snapshot"},
      {"environment without one",
       kFarm,
       {},
       false,
       {.Environment = true},
       "environment snapshots need an environment: the scenario declares none"},
      {"environment only on a flushing run", kTown, {{"Shop", "Stall", "Person"}}, true, {.Environment = true}, "ok"},
      {"environment changed by two partitions",
       kTown,
       {{"Shop", "Person"}, {"Stall"}},
       false,
       {.Environment = true},
       "environment snapshots need the machines that change the environment in one partition, but partitions 0 "
       "(Shop, Person) and 1 (Stall) both do and step independently"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = MakeRun(c.yaml, c.groups, Options{.Flushing = c.flushing});
    t->run->snapshots = model::Snapshots{.Entities = true};  // a previous setting, cleared by every call
    EXPECT_EQ(Message(ConfigureSnapshots(*t->run, c.settings)), c.want);
    // Acceptance alone does not switch snapshots on: "nothing asked" returns ok, yet has_value()
    // must be false.
    const bool on = c.want == "ok" && (c.settings.Entities || c.settings.Environment);
    EXPECT_EQ(t->run->snapshots.has_value(), on);
  }
}

// Plays the turn loop by hand, without running the simulation, so the rows depend only on the
// interval and on which turn is the last.
TEST(WriteDueSnapshots, TurnsOfARunCall) {
  struct Case {
    int64_t every;
    int64_t turns;
    std::vector<std::string> want;  // the turns snapshotted, one line per cow row
  };
  // kFarm seeds three cows, so each due turn contributes three equal lines: rows({0, 5}) is three
  // times "turn=0", then three times "turn=5".
  auto rows = [](std::vector<int> turns) {
    std::vector<std::string> out;
    for (int turn : turns) out.insert(out.end(), 3, "turn=" + std::to_string(turn));
    return out;
  };
  // With 5 over 12 turns, 0, 5 and 10 are multiples and 12 is due as the last turn. With 4 over 8,
  // turn 8 is both a multiple and the last, and must still be written once. An interval of 0 acts
  // like 1.
  const Case cases[] = {
      {5, 12, rows({0, 5, 10, 12})},
      {0, 3, rows({0, 1, 2, 3})},
      {1, 3, rows({0, 1, 2, 3})},
      {4, 8, rows({0, 4, 8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("every " + std::to_string(c.every));
    auto t = MakeRun(kFarm);
    ASSERT_TRUE(ConfigureSnapshots(*t->run, {.Entities = true, .Every = c.every}).ok());
    // Looked up by machine, so the test does not depend on the order in which the partitions were
    // planned.
    PartitionRuntime& cows = PartitionOf(*t, "Cow");
    PartitionRuntime& calves = PartitionOf(*t, "Calf");
    // The turn-0 snapshot when the first turn opens, then one at every turn close.
    for (int64_t turn = 0; turn <= c.turns; ++turn) {
      // Both partitions are asked at every turn; the calves' one has no active entity, so its
      // calls succeed without sending anything.
      for (PartitionRuntime* p : {&cows, &calves}) {
        ASSERT_TRUE(WriteDueSnapshots(*t->run, *p, turn, turn == c.turns).ok());
      }
    }
    // Relies on Cow compiling to machine 0 and Calf to machine 1, the order in which kFarm
    // declares them.
    EXPECT_EQ(Turns(*t, MachineSnapshot{.Machine = 0}), c.want);
    EXPECT_TRUE(t->sink->Batches(MachineSnapshot{.Machine = 1}).empty());  // no calf is active
  }
}

// Takes away one requirement at a time, first the settings and then the outputs. Turn 0 flagged as
// the last turn would be due under any interval, so the silence can only come from what is absent.
TEST(WriteDueSnapshots, NothingWithoutSettingsOrOutputs) {
  auto t = MakeRun(kFarm);
  EXPECT_TRUE(WriteDueSnapshots(*t->run, PartitionOf(*t, "Cow"), 0, true).ok());
  ASSERT_TRUE(ConfigureSnapshots(*t->run, {.Entities = true}).ok());
  // Drops the run's outputs but not the fixture's own handle on the sink, which is still read
  // below.
  t->run->outputs.reset();
  EXPECT_TRUE(WriteDueSnapshots(*t->run, PartitionOf(*t, "Cow"), 0, true).ok());
  EXPECT_TRUE(t->sink->Batches(MachineSnapshot{.Machine = 0}).empty());
}

TEST(WriteSnapshot, RowsOfTheMachineTable) {
  auto t = MakeRun(kFarm);
  ASSERT_TRUE(ConfigureSnapshots(*t->run, {.Entities = true}).ok());
  // Calls WriteSnapshot directly with turn 7, so no interval is consulted and the rows must carry
  // exactly the turn passed in.
  ASSERT_TRUE(WriteSnapshot(*t->run, PartitionOf(*t, "Cow"), 7).ok());
  const auto batches = t->sink->Batches(MachineSnapshot{.Machine = 0});
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]->schema()->field(0).name(), "turn");
  // Nothing has been stepped, so the cows still show their starting values: hunger 5 and state
  // Field, with ids counted from 1.
  EXPECT_EQ(ShowColumns(batches, {"turn", "instance_id", "hunger", "current_state"}),
            (std::vector<std::string>{
                "turn=7 instance_id=\"Cow-00000001\" hunger=5 current_state=\"Field\"",
                "turn=7 instance_id=\"Cow-00000002\" hunger=5 current_state=\"Field\"",
                "turn=7 instance_id=\"Cow-00000003\" hunger=5 current_state=\"Field\"",
            }));
}

TEST(WriteSnapshot, TheEnvironmentPartitionAloneWritesTheCells) {
  // Shop and Stall, which have the tracked locations, are put in partition 1 on purpose: a rule
  // that simply chose partition 0 would fail here.
  auto t = MakeRun(kTown, {{"Person"}, {"Shop", "Stall"}});
  ASSERT_TRUE(ConfigureSnapshots(*t->run, {.Entities = true, .Environment = true}).ok());
  // Each partition is asked in turn, as in a run; partition 0 must write its Person table and
  // leave the cells alone.
  for (auto& p : t->run->partitions) ASSERT_TRUE(WriteSnapshot(*t->run, *p, 3).ok());

  const auto cells = t->sink->Batches(EnvironmentSnapshot{});
  ASSERT_EQ(cells.size(), 1u);  // written once, by partition 1
  // One row per cell of the 3 by 3 grid.
  EXPECT_EQ(cells[0]->num_rows(), 9);
  EXPECT_EQ(cells[0]->schema()->field(0).name(), "turn");
  EXPECT_EQ(ShowColumns(cells, {"turn", "row", "col"}).front(), "turn=3 row=0 col=0");
  // Turning on the environment does not replace the machine tables: each machine still gets one
  // batch, from the partition that holds it.
  for (const char* machine : {"Shop", "Stall", "Person"}) {
    EXPECT_EQ(t->sink->Batches(MachineSnapshot{.Machine = t->cfg->StateMachineIndex.at(machine)}).size(), 1u)
        << machine;
  }
}

TEST(WriteSnapshot, TheWriterWithoutTrackedMachines) {
  // Without tracked machines: a partition that writes a layer writes the cells; when none
  // does (and no machine uses the environment), partition 0 does.
  std::string yaml = kTown;
  // Searches again from the start after each erase until no match is left, so both Shop and Stall
  // lose the flag.
  for (size_t at = yaml.find(", tracked: true"); at != std::string::npos; at = yaml.find(", tracked: true")) {
    // 15 is the length of ", tracked: true"; a change to the search text needs the same change
    // here. What remains, such as {name: pos}, is still valid YAML.
    yaml.erase(at, 15);
  }
  // -1 stands for no layer writer; 1 and 2 are the partitions of Shop and Stall in the grouping
  // below.
  for (const int64_t layerWriter : {-1, 1, 2}) {
    SCOPED_TRACE("layer writer " + std::to_string(layerWriter));
    auto t = MakeRun(yaml.c_str(), {{"Person"}, {"Shop"}, {"Stall"}});
    // Layer 0 is heat, the one layer kTown declares. The check on the sign also keeps -1 from
    // being cast to a huge index.
    if (layerWriter >= 0) t->run->partitions[static_cast<size_t>(layerWriter)]->layers = {0};
    ASSERT_TRUE(ConfigureSnapshots(*t->run, {.Environment = true}).ok());
    std::vector<int64_t> writers;
    for (auto& p : t->run->partitions) {
      // The sink does not say who sent a batch, so the writer is found by comparing the number of
      // batches before and after each partition's call.
      const size_t before = t->sink->Batches(EnvironmentSnapshot{}).size();
      ASSERT_TRUE(WriteSnapshot(*t->run, *p, 1).ok());
      if (t->sink->Batches(EnvironmentSnapshot{}).size() > before) writers.push_back(p->id);
    }
    // Comparing the whole list also proves that exactly one partition wrote: {0} for -1, {1} for 1
    // and {2} for 2.
    EXPECT_EQ(writers, std::vector<int64_t>{layerWriter < 0 ? 0 : layerWriter});
  }
}

TEST(WriteSnapshot, AFailingReaderNamesTheMachineAndTurn) {
  // A field named like the leading turn column cannot be exported (the compiler refuses such a
  // name; the field is renamed after compiling).
  auto t = MakeRun(kFarm, {}, {}, [](model::Config& cfg) {
    model::StateMachine& cow = cfg.StateMachines.front();
    // The table's leading column is "turn" and the field becomes "Turn", so this also shows that
    // the clash is found regardless of case.
    cow.Fields[static_cast<size_t>(model::ResolveField(cow, "hunger"))].Name = "Turn";
  });
  ASSERT_TRUE(ConfigureSnapshots(*t->run, {.Entities = true}).ok());
  // The machine and turn are put in front by WriteSnapshot; the text from "arrowexport:" on is the
  // reader's own error, passed through SendBatches.
  EXPECT_EQ(Message(WriteSnapshot(*t->run, PartitionOf(*t, "Cow"), 4)),
            "snapshot of Cow at turn 4: arrowexport: column \"Turn\" takes the name of the table's leading turn "
            "column; rename it to export this table");
}

// Cows are seeded and stay; hens lay and are done. They never meet: two partitions, each
// on its own thread.
constexpr const char* kBarnyard = R"(type: ostrel_scenario
name: Barnyard
state_machines:
  Cow:
    init_state: Field
    spawn: {seed: 3}
    fields:
      counters: [{name: steps, init: 0}]
    states:
      Field:
        decision: probabilistic_with_stay
        events:
          - name: wander
            actions: [{type: update, field: steps, operator: add, value: 1}]
        probabilities: [[0.5, 0.5]]
  Hen:
    init_state: Roaming
    spawn: {seed: 4}
    states:
      Roaming:
        events:
          - name: lay
            actions: [{type: transition, state: Done}]
        probabilities: [[0.3, 0.7]]
      Done:
        terminal: true
)";

// Goes through Run instead of calling the snapshot functions by hand, so it covers the calls made
// by the turn loop itself, with two partitions feeding one sink.
TEST(SnapshotRun, ARunOfTwelveTurnsEveryFive) {
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = NewExperiment(testing::CompileScenario(kBarnyard));
  // Guards the premise of the test: if the planner put both machines in one partition, nothing
  // would be written side by side.
  ASSERT_EQ(run->partitions.size(), 2u);
  ASSERT_TRUE(seed::SeedAll(run->SeedCreator(), model::SeedCount(0), 1, 0).ok());
  run->ConfigureRunOutputs({.Sink = sink, .RunID = 1});
  ASSERT_TRUE(ConfigureSnapshots(*run, {.Entities = true, .Every = 5}).ok());
  const auto ran = run->Run(ot::Context::Background(), 12, std::nullopt);
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  // Every cow at turns 0, 5, 10 and 12 (the last turn of the call).
  std::vector<std::string> want;
  // Four due turns with three cows each make twelve rows. The order can be compared exactly
  // because a single partition writes this table.
  for (const char* turn : {"turn=0", "turn=5", "turn=10", "turn=12"}) want.insert(want.end(), 3, turn);
  EXPECT_EQ(ShowColumns(sink->Batches(MachineSnapshot{.Machine = 0}), {"turn"}), want);
  // Hens that are done are passive, and still in every snapshot.
  const auto hens = ShowColumns(sink->Batches(MachineSnapshot{.Machine = 1}), {"turn"});
  // Four hens in each of four snapshots. When a hen lays is left to chance, but the total is not,
  // because a hen that is done still counts as active.
  EXPECT_EQ(hens.size(), 16u);
}

}  // namespace
}  // namespace ot::runtime
