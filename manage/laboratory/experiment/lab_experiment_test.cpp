/*
 * Exercises LabExperiment against a database from the store fixture and a scratch folder on disk,
 * so that a test can compare the object's copy of the row, the stored row and the experiment
 * folder after one step. The fixtures build on each other: the first gives a row and a hand-made
 * run, CreateTest makes experiments through Create, and RestoreTest adds two checkpoints and hands
 * out fresh copies of that folder. Tests often change the store or the folder behind the object's
 * back, then check what it notices and what it refuses. The order of steps matters throughout: a
 * run has to be let go before its dataset is opened or edited, and a folder is prepared before it
 * is assessed. One test starts this same binary as a second process and kills it to leave a truly
 * interrupted run behind.
 */
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/experiment/create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/duckdb/db.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "data/models/errors.h"
#include "data/pg/stores/store_fixture_test.h"

namespace ot::labexperiment {
namespace {

namespace fs = std::filesystem;
using ot::testing::IsOk;
using ::testing::HasSubstr;

// Twenty cows swing between two states. The first probability is the chance to do nothing and the
// second that of the state's one event, so with a dwell of 1 a cow has an even chance to move when
// it is due. Several tests rely on the count of 20, on the machine name "Cow" and on the exact
// text "run_seed: 11", which one of them replaces.
constexpr std::string_view kHerd = R"(type: ostrel_scenario
name: herd
run_seed: 11
scheduling: {clock: tick, work: frame}
state_machines:
  Cow:
    init_state: idle
    spawn: {seed: 20}
    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: grazing}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
      grazing:
        events:
          - name: rest
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";

// One lab, workbench, scenario and experiment row in a fresh database, and a labs root on disk.
class LabExperimentTest : public stores::StoreTest {
 protected:
  // The base set-up runs first because the helpers used below come from it. The rows are then made
  // from the outside in: the workbench needs the lab, the scenario the workbench, and the
  // experiment row the scenario's ID. The names given here also become the folders lab/dev/herd
  // under the scratch root.
  void SetUp() override {
    stores::StoreTest::SetUp();
    lab = Lab("lab");
    workbench = Workbench(lab, "dev");
    scenario = Scenario(workbench, "herd");
    row = NewRow("default", std::string(models::ExperimentReady));
  }

  // Writes only the row; no folder is made for it. A failed insert is reported as a test failure
  // and yields an empty record, so the caller goes on with a row that matches nothing instead of
  // crashing. The slug has to be unused within the scenario.
  models::ResolvedExperiment NewRow(std::string_view slug, const std::string& status) {
    auto created = set.Experiments->Create(
        ctx, {.ScenarioID = scenario.ID, .Slug = stores::S(slug), .ScenarioNameAtSeed = "herd", .Status = status});
    EXPECT_TRUE(created.ok()) << created.error().message();
    return created.value_or(models::ResolvedExperiment{});
  }

  // Builds the object over the scratch root without touching the disk or loading a run, so it
  // starts at rest whatever the folder holds. The change callback captures the fixture, which must
  // therefore outlive the object. Opening the same record twice gives two independent objects,
  // which is how tests stand in for a later process.
  std::shared_ptr<LabExperiment> Open(const models::ResolvedExperiment& record) {
    auto e = LabExperiment::New(record, layout::Resolver(root.path().string(), ""), set.Experiments,
                                ostrel::NativeDataset(), [this](const models::Change& c) { changes.push_back(c); });
    EXPECT_TRUE(e.ok()) << e.error().message();
    return e.value_or(nullptr);
  }

  // Has to agree with the folder the resolver derives from the row's slugs; the tests compare the
  // object's own paths with this one.
  std::string ScenarioDir() const { return (root / "lab/dev/herd").string(); }
  std::string ExperimentDir(std::string_view slug = "default") const {
    return ScenarioDir() + "/experiments/" + std::string(slug);
  }

  // Makes a signed-in caller who carries the fixture's scenario with exactly the given
  // permissions. With `other`, just the scenario's ID is swapped and the lab and workbench stay
  // the same, so a refusal can come only from the ID not being this experiment's.
  models::Actor ActorWith(const models::Permissions& permissions,
                          std::optional<models::ScenarioID> other = std::nullopt) const {
    models::ResolvedScenario resolved{
        .Lab = lab, .Workbench = workbench, .Scenario = scenario, .Permissions = permissions};
    if (other) resolved.Scenario.ID = *other;
    return models::NewActor(auth::NewPrincipal("u-1", auth::TierPro, "a@b.org")).WithObjects({.Scenario = resolved});
  }

  // A seeded facade of the scenario written into the experiment folder.
  LabExperiment::Facade Seed() {
    // The file must be on disk before it is compiled, and Root, ScenarioID and ExperimentID below
    // must lead to the same folder, lab/dev/herd/experiments/default. The facade returned is not
    // resident: the test passes it to ReplaceRuntime. Calling this again reseeds the same folder,
    // so the earlier run has to be closed by then.
    root.Write("lab/dev/herd/experiments/default/herd.yaml", kHerd);
    auto compiled = ostrel::CompileFile(ExperimentDir() + "/herd.yaml");
    EXPECT_FALSE(compiled.HasError);
    ostrel::Options options{.Config = compiled.Config,
                            .Population = ostrel::Seeded{.DefaultCount = 5},
                            .Root = (root / "lab/dev").string(),
                            .ScenarioID = "herd",
                            .ExperimentID = "default",
                            .ScenarioName = "herd"};
    // The options are moved in and cannot be used afterwards. On failure the caller gets a null
    // pointer, which is why the tests check it with ASSERT_NE before using it.
    auto facade = ostrel::NewExperiment(std::move(options), ostrel::NativeDataset());
    EXPECT_TRUE(facade.ok()) << facade.error().message();
    return facade.value_or(nullptr);
  }

  ot::testing::ScratchDir root{"ot-labexp"};
  models::Lab lab;
  models::Workbench workbench;
  models::Scenario scenario;
  models::ResolvedExperiment row;
  // Holds what the object told through its callback, oldest first. Tests clear it before the step
  // they look at, so that a size of 1 means this step told exactly one change.
  std::vector<models::Change> changes;
};

// Covers the order in which the scenario file is looked for: the experiment folder's own file,
// then the deployed file's name, then the name kept in the row. The dataset name follows from the
// stem, so "Traffic Model.yaml" gives "Traffic Model.duckdb" with the space and capitals kept.
TEST_F(LabExperimentTest, ConfigPathAndDatasetNameFollowTheFolders) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // relative to the scenario folder
    std::string config;                                      // relative to the experiment folder
    std::string dataset;
  };
  const std::string doc = "type: ostrel_scenario\nname: x\n";
  const std::vector<Case> cases = {
      {"frozen_yml", {{"experiments/default/model.yml", doc}}, "model.yml", "model.duckdb"},
      {"deployed_only", {{"Traffic Model.yaml", doc}}, "Traffic Model.yaml", "Traffic Model.duckdb"},
      {"frozen_wins",
       {{"deployed.yaml", doc}, {"experiments/default/frozen.yaml", doc}},
       "frozen.yaml",
       "frozen.duckdb"},
      {"neither", {}, "herd.yaml", "herd.duckdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from nothing, since a frozen file left by the case before would win over
    // the deployed one. The experiment folder is made again even for the case without files, so
    // that "neither" means an empty folder and not a missing one.
    fs::remove_all(root / "lab");
    fs::create_directories(ExperimentDir());
    for (const auto& [name, bytes] : c.files) root.Write("lab/dev/herd/" + name, bytes);
    auto e = Open(row);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ConfigPath(), ExperimentDir() + "/" + c.config);
    EXPECT_EQ(e->DatasetName(), c.dataset);
  }
  // ScenarioNameAtSeed names the file when no folder holds one.
  auto flu = row;
  // The fixture's row says "herd", as does its scenario, so the last case above could not tell the
  // two apart. With "flu" in the row, only ScenarioNameAtSeed can have produced the file name.
  flu.ScenarioNameAtSeed = "flu";
  fs::remove_all(root / "lab");
  auto e = Open(flu);
  EXPECT_EQ(e->ConfigPath(), ExperimentDir() + "/flu.yaml");
  EXPECT_EQ(e->DatasetName(), "flu.duckdb");
}

// Four slugs that cannot serve as a folder name: one that climbs out, one that holds a separator,
// an empty one and one with a control character. The test also pins that the resolver's error
// arrives without a prefix.
TEST_F(LabExperimentTest, ResolverRefusesUncheckedSlugsUnchanged) {
  for (std::string_view bad : {"..", "a/b", "", "a\x01"}) {
    SCOPED_TRACE(bad);
    auto record = row;
    record.ScenarioSlug = models::Slug(std::string(bad));
    auto e = LabExperiment::New(record, layout::Resolver(root.path().string(), ""), set.Experiments,
                                ostrel::NativeDataset(), nullptr);
    ASSERT_FALSE(e.ok());
    // The expected text is built with %q as well, so the empty slug and the control character are
    // compared in their quoted form.
    EXPECT_EQ(e.error().message(), printfmt::Sprintf("laboratory layout: unsafe scenario row slug %q", bad));
    // ApplyRecord keeps the old row and folder.
    auto good = Open(row);
    // The record differs from the good one only in its scenario slug. Because the folder is
    // resolved before anything is replaced, a refusal must leave row and folder as a matching
    // pair; a new row with the old folder would send later file work to the wrong place.
    EXPECT_FALSE(good->ApplyRecord(record).ok());
    EXPECT_EQ(good->Dir(), ExperimentDir());
    EXPECT_EQ(good->Record(), row);
  }
}

// The table pins the order of the checks as well as their results. A caller without read gets
// ErrNotFound even when asking to write, so the answer does not reveal that the experiment exists;
// only someone who may read it learns that it is read-only.
TEST_F(LabExperimentTest, AuthorizeSeparatesReadFromWrite) {
  auto e = Open(row);
  const std::string id = row.ID.String();
  struct Case {
    std::string name;
    models::Actor actor;
    bool write;
    const Sentinel* want;  // null: allowed
  };
  auto other = NewRow("other", std::string(models::ExperimentReady));
  auto other_scenario = Scenario(workbench, "elsewhere");
  const std::vector<Case> cases = {
      {"not_built", models::Actor(), false, &models::ErrNotFound},
      {"no_scenario", models::NewActor(auth::NewPrincipal("u-1", auth::TierPro, "")), false, &models::ErrNotFound},
      {"other_scenario_even_admin", ActorWith({.Read = true, .Write = true, .Admin = true}, other_scenario.ID), false,
       &models::ErrNotFound},
      {"no_read", ActorWith({}), false, &models::ErrNotFound},
      {"no_read_checked_before_write", ActorWith({}), true, &models::ErrNotFound},
      {"reader_reads", ActorWith({.Read = true}), false, nullptr},
      {"reader_cannot_write", ActorWith({.Read = true}), true, &models::ErrReadOnly},
      {"writer_writes", ActorWith({.Read = true, .Write = true}), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = e->authorize(c.actor, c.write);
    // Null in `want` stands for an allowed call, so it has to be handled before the pointer is
    // dereferenced below.
    if (c.want == nullptr) {
      EXPECT_THAT(got, IsOk());
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(ot::Is(got.error(), *c.want));
    EXPECT_EQ(got.error().message(), "experiment " + id + ": " + std::string(c.want->message()));
  }
  // Persisting is destructive: a reader is refused before the run is looked for.
  auto persisted = e->Persist(ActorWith({.Read = true}));
  ASSERT_FALSE(persisted.ok());
  EXPECT_TRUE(ot::Is(persisted.error(), models::ErrReadOnly));
  // The same call with write rights gets past the caller check and fails on the missing run
  // instead. The two errors together show that rights are judged before the state of the run.
  persisted = e->Persist(ActorWith({.Read = true, .Write = true}));
  ASSERT_FALSE(persisted.ok());
  EXPECT_TRUE(ot::Is(persisted.error(), ostrel::ErrExperimentNotReady));
}

// Without a managed or a resident run, Done returns a signal that has already fired, so Wait
// returns at once and does not block on something that will never happen. Status and Err come from
// the row alone.
TEST_F(LabExperimentTest, OutcomeSurfaceAtRest) {
  auto e = Open(row);
  EXPECT_TRUE(e->Done()->IsCompleted());
  EXPECT_THAT(e->Wait(ctx), IsOk());
  EXPECT_EQ(e->Status(), "ready");
  EXPECT_FALSE(e->Err().has_value());

  // Changes the stored row directly, past the object. Its copy still says "ready" until Refresh
  // reads the row again and applies it.
  auto failed =
      set.Experiments->TransitionStatus(ctx, row.ID, models::ExperimentReady, models::ExperimentError, "turn 3: boom");
  ASSERT_TRUE(failed.ok()) << failed.error().message();
  ASSERT_THAT(e->Refresh(ctx), IsOk());
  EXPECT_EQ(e->Status(), "error");
  ASSERT_TRUE(e->Err().has_value());
  EXPECT_EQ(e->Err()->message(), "turn 3: boom");
  Info info = View(*e);
  // The row was created without a seed count and there is no scenario file on disk to count over,
  // and the view then tells 100. With the herd compiled, the same field is the machine's own spawn
  // seed of 20, as a later test expects.
  EXPECT_EQ(info.SeedCount, 100);
  EXPECT_EQ(info.Error, "turn 3: boom");
  // Matching one continuous piece of text checks the key order too. "error" follows "current_turn"
  // directly because "open_turn" is 0 and "entity_counts" is empty, and both are left out in that
  // case.
  EXPECT_THAT(ToJSON(info), HasSubstr(R"("seed_count":100,"turns":0,"current_turn":0,"error":"turn 3: boom")"));
  EXPECT_THAT(ToJSON(info), ::testing::Not(HasSubstr("open_turn")));
}

// Deletion goes through the status "deleting" first, so that an interruption can be picked up
// again. That is why a row already in "deleting" is accepted, while "creating" and "running"
// belong to someone still at work and are refused with nothing touched.
TEST_F(LabExperimentTest, DeleteRemovesFolderAndRowOnlyFromSettledStatuses) {
  struct Case {
    std::string status;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"creating", false}, {"running", false}, {"ready", true}, {"error", true}, {"deleting", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A slug for each status keeps the cases apart, since they share one scenario. The one-byte
    // dataset below only makes the folder exist; nothing opens it as a database.
    auto record = NewRow("e-" + c.status, c.status);
    root.Write("lab/dev/herd/experiments/e-" + c.status + "/herd.duckdb", "x");
    auto e = Open(record);
    changes.clear();
    auto deleted = e->Delete(ctx);
    auto still = set.Experiments->GetByID(ctx, scenario.ID, record.ID);
    if (!c.removed) {
      // A refusal must leave three things as they were: the folder, the stored status and the list
      // of told changes.
      ASSERT_FALSE(deleted.ok());
      EXPECT_TRUE(ot::Is(deleted.error(), ostrel::ErrExperimentNotReady));
      EXPECT_TRUE(fs::exists(ExperimentDir("e-" + c.status)));
      ASSERT_TRUE(still.ok());
      EXPECT_EQ(still->Status, c.status);
      EXPECT_TRUE(changes.empty());
      continue;
    }
    ASSERT_THAT(deleted, IsOk());
    EXPECT_FALSE(fs::exists(ExperimentDir("e-" + c.status)));
    ASSERT_FALSE(still.ok());
    EXPECT_TRUE(ot::Is(still.error(), models::ErrNotFound));
    ASSERT_EQ(changes.size(), 1u);
    auto* told = std::get_if<models::ExperimentChanged>(&changes[0]);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->Aspect, models::ExperimentRemoved);
    // The change carries the row as it was last held, after its move to "deleting" and before its
    // removal. Listeners can still identify the experiment although the store no longer finds it.
    EXPECT_EQ(told->Experiment.Status, "deleting");
  }
}

// The row is moved to "running" in the store while the object still holds "ready". Delete reads
// the row again before it decides, so the answer is ErrExperimentNotReady and not a lost
// compare-and-set.
TEST_F(LabExperimentTest, DeleteOfAConcurrentlyChangedRowIsAStatusConflict) {
  auto e = Open(row);
  // Another task moves the row between the refresh and the transition: simulate by a stale row
  // whose status the store no longer holds.
  auto moved = set.Experiments->TransitionStatus(ctx, row.ID, models::ExperimentReady, models::ExperimentRunning, "");
  ASSERT_TRUE(moved.ok());
  auto deleted = e->Delete(ctx);  // refreshed: "running" is not deletable
  ASSERT_FALSE(deleted.ok());
  EXPECT_TRUE(ot::Is(deleted.error(), ostrel::ErrExperimentNotReady));

  // The package's error has a text of its own and still matches the models sentinel through Is.
  // IsStatusConflict is narrower: it accepts this error and not one made from the bare models
  // sentinel, so callers can tell the two apart.
  auto conflict = ErrStatusConflict();
  EXPECT_EQ(conflict.message(), "experiment lifecycle changed concurrently");
  EXPECT_TRUE(ot::Is(conflict, models::ErrStatusConflict));
  EXPECT_TRUE(IsStatusConflict(conflict));
  EXPECT_FALSE(IsStatusConflict(ot::Error::From(models::ErrStatusConflict)));
}

// Makes `file` impossible to remove until the returned undo runs: an immutable file for root,
// whom no folder mode stops (CI runs as root), else a folder above it without write access.
std::function<void()> Unremovable(const std::string& file) {
  // Root ignores the permission bits of folders, so taking away write access would not stop it;
  // the immutable attribute does. The file must exist already, because its flags are changed
  // through an open descriptor.
  if (::geteuid() == 0) {
    // Reads the flags, changes the one bit and writes the rest back as they were, since the set
    // call replaces the whole set. The write is skipped when the read failed. The descriptor is
    // closed on both outcomes, and the result is false if either call failed, for example on a
    // file system without these attributes.
    const auto flags = [file](bool on) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      int attr = 0;
      bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &attr) == 0;
      attr = on ? (attr | FS_IMMUTABLE_FL) : (attr & ~FS_IMMUTABLE_FL);
      set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &attr) == 0;
      ::close(fd);
      return set;
    };
    EXPECT_TRUE(flags(true)) << "cannot mark " << file << " immutable";
    return [flags] { (void)flags(false); };
  }
  // Goes up two levels: for experiments/default/herd.duckdb this is `experiments`. Removing a
  // folder needs write access to its parent, so `default` cannot be taken out even when its
  // content can.
  const std::string folder = fs::path(file).parent_path().parent_path().string();
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  return [folder] { fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add); };
}

// When the folder cannot be removed, the row must stay. If the row went first, the files would be
// left without anything that names them.
TEST_F(LabExperimentTest, DeleteReportsAFolderThatCannotBeRemoved) {
  auto e = Open(row);
  root.Write("lab/dev/herd/experiments/default/herd.duckdb", "x");
  const std::function<void()> undo = Unremovable(ScenarioDir() + "/experiments/default/herd.duckdb");
  auto deleted = e->Delete(ctx);
  // Runs straight after the call and before the first assertion, because a failing ASSERT leaves
  // the test at once and the scratch folder could then not be cleaned up.
  undo();
  ASSERT_FALSE(deleted.ok());
  EXPECT_THAT(deleted.error().message(), ::testing::StartsWith("deleting experiment content: "));
  // The row stays in "deleting", so the boot's recovery completes the delete.
  auto still = set.Experiments->GetByID(ctx, scenario.ID, row.ID);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still->Status, "deleting");
}

// An error without issues has no count and no colon. With issues, the count comes first and then
// one line per issue, indented by two spaces and in the order given.
TEST(ValidationErrorText, CountsAndIndentsTheIssues) {
  EXPECT_EQ(ValidationError{}.Error(), "config validation failed");
  ostrel::ValidationIssue a{.Message = "unknown state"}, b{.Message = "bad dwell"};
  ValidationError two{.Issues = {a, b}};
  EXPECT_EQ(two.Error(), "config validation failed with 2 issue(s):\n  " + a.String() + "\n  " + b.String());
}

}  // namespace
}  // namespace ot::labexperiment

namespace ot::labexperiment {
namespace {

// The archives in the experiment's checkpoints folder, by file name.
std::vector<std::string> Archives(const std::string& dir) {
  std::vector<std::string> names;
  // Iterating over a missing folder would throw, and before the first checkpoint there is none. An
  // empty list is the right answer there.
  if (!fs::exists(dir + "/checkpoints")) return names;
  for (const auto& entry : fs::directory_iterator(dir + "/checkpoints")) {
    if (entry.path().extension() == ".zip") names.push_back(entry.path().stem().string());
  }
  // The order in which a folder is listed is not defined, so tests that compare the whole list
  // need it sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the raw bytes, with the trailing newline, so that tests can check the exact form of the
// marker. A missing file cannot be read from and gives an empty string.
std::string Marker(const std::string& dir) {
  std::ifstream in(dir + "/checkpoints/automatic");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// Follows three rests of one folder. The marker is what tells the automatic archive from the ones
// a user made: a rest may remove the archive the marker names, and no other. Without it, either
// automatic archives would pile up or a manual one could be lost.
TEST_F(LabExperimentTest, RestKeepsOneAutomaticCheckpointAndEveryManualOne) {
  auto e = Open(row);
  auto first = Seed();
  ASSERT_NE(first, nullptr);
  e->ReplaceRuntime(first);
  EXPECT_EQ(e->ResidentRun(), first);
  // The row's status wins over the facade's.
  EXPECT_EQ(e->Status(), "ready");
  Info resident = View(*e);
  EXPECT_EQ(resident.CurrentTurn, 0);
  EXPECT_EQ(resident.Status, "ready");

  // Nothing was saved for this run yet, so resting writes an archive even at turn 0 and names it
  // in the marker.
  e->DropRuntime(Drop::kAtRest);
  EXPECT_EQ(e->ResidentRun(), nullptr);
  auto after_first = Archives(ExperimentDir());
  ASSERT_EQ(after_first.size(), 1u);
  const std::string a = after_first[0];
  EXPECT_EQ(Marker(ExperimentDir()), a + "\n");

  // A manual checkpoint, then more turns and a second rest: the marker moves on, the previous
  // automatic archive goes, the manual one stays.
  auto second = Seed();
  ASSERT_NE(second, nullptr);
  // Saved at turn 0 through the facade, so it counts as a manual checkpoint. The three turns that
  // follow make the run differ from it; otherwise the next rest would find nothing to save.
  auto manual = second->Persist();
  ASSERT_TRUE(manual.ok()) << manual.error().message();
  ASSERT_THAT(second->Run(ctx, 3, std::nullopt, 0), IsOk());
  ASSERT_THAT(second->Wait(ctx), IsOk());
  e->ReplaceRuntime(second);
  e->DropRuntime(Drop::kAtRest);
  auto after_second = Archives(ExperimentDir());
  // Two remain: the manual one and the new automatic one. The archive of the first rest is gone
  // because the marker named it when the second rest replaced it.
  ASSERT_EQ(after_second.size(), 2u);
  EXPECT_TRUE(std::find(after_second.begin(), after_second.end(), a) == after_second.end());
  EXPECT_TRUE(std::find(after_second.begin(), after_second.end(), manual->CheckpointID) != after_second.end());
  // The list is sorted by name, and that does not say which entry is the automatic one. Ruling out
  // the known manual ID does.
  const std::string b = after_second[0] == manual->CheckpointID ? after_second[1] : after_second[0];
  EXPECT_EQ(Marker(ExperimentDir()), b + "\n");

  // A generation already checkpointed gets none, and the marker stays.
  auto third = Seed();
  ASSERT_NE(third, nullptr);
  // Saved and not advanced afterwards, so this generation has no unsaved progress. The count
  // becomes three (the earlier manual one, `b` and this one), and the marker still names `b`.
  ASSERT_TRUE(third->Persist().ok());
  e->ReplaceRuntime(third);
  e->DropRuntime(Drop::kAtRest);
  EXPECT_EQ(Archives(ExperimentDir()).size(), 3u);
  EXPECT_EQ(Marker(ExperimentDir()), b + "\n");
}

// The marker's text decides which archive is removed next, so it must be treated as data that may
// hold anything. A text that is not a checkpoint ID, or is too long, has to count as no marker at
// all.
TEST_F(LabExperimentTest, AMarkerFromOutsideNamesNoArchive) {
  auto e = Open(row);
  auto run = Seed();
  ASSERT_NE(run, nullptr);
  // Bundles and syncs bring the marker: a path, or an oversized file, must not pick an archive
  // to remove.
  root.Write("lab/dev/herd/experiments/default/checkpoints/keep.zip", "x");
  // Joined to the checkpoints folder with ".zip" added, this text would lead to keep.zip. The
  // archive surviving the rest shows that the text was not used as a path.
  root.Write("lab/dev/herd/experiments/default/checkpoints/automatic", "../checkpoints/keep\n");
  e->ReplaceRuntime(run);
  e->DropRuntime(Drop::kAtRest);
  EXPECT_TRUE(fs::exists(ExperimentDir() + "/checkpoints/keep.zip"));
  auto archives = Archives(ExperimentDir());
  // These are keep.zip and the new automatic archive. The rest also rewrites the marker, so the
  // foreign text does not stay behind for the next one.
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_NE(Marker(ExperimentDir()), "../checkpoints/keep\n");

  std::string id = Marker(ExperimentDir());
  // Drops the newline, leaving the bare ID. The marker written next starts with this real ID and
  // goes on with 300 spaces, so only its size keeps it from being read; trimming it first would
  // make it valid again.
  id.pop_back();
  root.Write("lab/dev/herd/experiments/default/checkpoints/automatic", id + std::string(300, ' ') + "\n");
  auto again = Seed();
  ASSERT_NE(again, nullptr);
  // Two turns give the run progress to save, so the rest does write a new archive and has a reason
  // to look for the previous one.
  ASSERT_THAT(again->Run(ctx, 2, std::nullopt, 0), IsOk());
  ASSERT_THAT(again->Wait(ctx), IsOk());
  e->ReplaceRuntime(again);
  e->DropRuntime(Drop::kAtRest);
  // The oversized marker was not read, so the archive it named stays.
  EXPECT_TRUE(fs::exists(ExperimentDir() + "/checkpoints/" + id + ".zip"));
}

// Both Try calls are for callers that must not wait. They report false when they cannot have the
// folder at once, and a caller may go on only after seeing true.
TEST_F(LabExperimentTest, TryOperationsGiveWayAndReplaceClosesTheRun) {
  auto e = Open(row);
  auto run = Seed();
  ASSERT_NE(run, nullptr);
  e->ReplaceRuntime(run);

  // A successful read takes `files` shared and a hold on the resident run, and keeps both until
  // the returned function is called. The replacement below therefore fails, and it must not have
  // closed the run on the way.
  auto [release_read, read] = e->TryReadFiles();
  ASSERT_TRUE(read);
  // A reader holds the files: no replacement, and the run stays resident.
  auto [no_release, replaced] = e->TryReplaceFiles();
  EXPECT_FALSE(replaced);
  EXPECT_EQ(e->ResidentRun(), run);
  release_read();

  // With the reader gone the exclusive lock is free. The run is let go as part of taking it, since
  // the caller is about to change files the run has open.
  auto [release_write, write] = e->TryReplaceFiles();
  ASSERT_TRUE(write);
  EXPECT_EQ(e->ResidentRun(), nullptr);
  auto [none, read_during_write] = e->TryReadFiles();
  EXPECT_FALSE(read_during_write);
  release_write();
  // The test's own pointer keeps the facade alive, so this call is valid. It shows that the run
  // was closed and not merely dropped from the object.
  EXPECT_TRUE(ot::Is(run->Persist().error(), ostrel::ErrExperimentClosed));
  // Closed without a checkpoint.
  EXPECT_TRUE(Archives(ExperimentDir()).empty());
}

}  // namespace
}  // namespace ot::labexperiment

namespace ot::labexperiment {
namespace {

// Goes through Create itself, so rows, folders and runs come from the code under test. The two
// callbacks take the registry's place: one receives the new object, the other admits it or refuses
// it.
class CreateTest : public LabExperimentTest {
 protected:
  void SetUp() override {
    LabExperimentTest::SetUp();
    // The fixture's own row would take the slug "default".
    ASSERT_TRUE(set.Experiments->DeleteByID(ctx, row.ID).ok());
  }

  // The callbacks capture the fixture, so the input must not outlive it. The tier belongs to the
  // actor and sets the limit on seeded entities; a seed count of 0 leaves the choice to the
  // scenario. The actor carries no scenario rights, which Create does not need here.
  CreateInput Input(const auth::Tier& tier, int64_t seed_count = 0) {
    return CreateInput{
        .Store = set.Experiments,
        .Dataset = ostrel::NativeDataset(),
        .Changed = [this](const models::Change& c) { changes.push_back(c); },
        .RegisterExperiment =
            [this](std::shared_ptr<LabExperiment> e) {
              // Returns the same object it was given, so the test can check that Create hands out
              // what was registered and not a second object for the same folder.
              registered = e;
              return e;
            },
        .AdmitExperiment = [this](const models::ExperimentID&, const std::function<ot::Status()>& seed) -> ot::Status {
          // Returning before `seed` is called plays a registry without room. When there is room,
          // the seeding runs inside this call and its status goes back unchanged, so a failed
          // seeding is seen by Create as the result of the admission.
          if (admit_failure) return *admit_failure;
          return seed();
        },
        .Layout = layout::Resolver(root.path().string(), ""),
        .ScenarioDir = ScenarioDir(),
        .ScenarioID = scenario.ID,
        .ScenarioName = "herd",
        .Spec = {.SeedCount = seed_count},
        .Actor = models::NewActor(auth::NewPrincipal("u-1", tier, "a@b.org")),
    };
  }

  // Gives -1 when the list cannot be read, so that a failed query cannot pass for the expected 0.
  int64_t Rows() {
    auto rows = set.Experiments->ListByParentID(ctx, scenario.ID);
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? static_cast<int64_t>(rows->size()) : -1;
  }

  std::shared_ptr<LabExperiment> registered;
  // While this holds an error, admissions are refused before the seeding starts. Tests must clear
  // it before expecting success.
  std::optional<ot::Error> admit_failure;
};

// Checks the three things a creation has to leave in step: the stored row, the folder and the
// resident run. The deployed file is named model.yml and not after the scenario, so the names in
// the folder can only have come from the file.
TEST_F(CreateTest, SeedsRowFolderAndResidentRun) {
  // An odd byte layout must reach the frozen file unchanged.
  const std::string deployed = std::string(kHerd) + "# kept as written   \n";
  root.Write("lab/dev/herd/model.yml", deployed);
  auto created = Create(ctx, Input(auth::TierPro));
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto e = *created;
  // The caller and the registry share one object. Two objects on one folder would each have locks
  // of their own, and neither would keep the other away from the files.
  EXPECT_EQ(e, registered);
  EXPECT_EQ(e->Record().Status, "ready");
  EXPECT_EQ(e->Record().Slug.String(), "default");
  std::ifstream frozen(ExperimentDir() + "/model.yml");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(frozen)), std::istreambuf_iterator<char>()), deployed);
  EXPECT_EQ(e->DatasetName(), "model.duckdb");
  EXPECT_TRUE(fs::exists(ExperimentDir() + "/model.duckdb"));
  ASSERT_NE(e->ResidentRun(), nullptr);
  auto stored = set.Experiments->GetByID(ctx, scenario.ID, e->Record().ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Status, "ready");
  EXPECT_FALSE(stored->ConfigFingerprint.empty());
  // Creation passes through more than one status but tells a single change, at the end and with
  // the row already "ready". Listeners do not see a half-made experiment.
  ASSERT_EQ(changes.size(), 1u);
  auto* told = std::get_if<models::ExperimentChanged>(&changes[0]);
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->Aspect, models::ExperimentSeeded);
  EXPECT_EQ(told->Experiment.Status, "ready");
}

// Fails at two points: before the seeding, when the admission is refused, and within it, when 600
// entities exceed the free tier. In both cases the row and the folder must go again, or the slug
// "default" would stay taken.
TEST_F(CreateTest, FailuresLeaveNeitherRowNorFolder) {
  root.Write("lab/dev/herd/herd.yaml", kHerd);
  struct Case {
    std::string name;
    auth::Tier tier;
    int64_t seed_count;
    std::optional<ot::Error> admit;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"admit_refuses", auth::TierPro, 0, ot::Error::New("no room"), "create experiment: no room"},
      {"over_tier_limit", auth::TierFree, 600, std::nullopt, "create experiment: seeding: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    admit_failure = c.admit;
    auto created = Create(ctx, Input(c.tier, c.seed_count));
    ASSERT_FALSE(created.ok());
    EXPECT_THAT(created.error().message(), ::testing::StartsWith(c.prefix));
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(fs::exists(ExperimentDir()));
  }
  // The internal and admin tiers have no limit.
  admit_failure.reset();
  // The same 600 succeed for the admin tier, so the refusal above was about the limit and not
  // about the number itself. It also shows that the failures left the slug free to use.
  auto unlimited = Create(ctx, Input(auth::TierAdmin, 600));
  ASSERT_TRUE(unlimited.ok()) << unlimited.error().message();
}

// A scenario error is reported as it is, without the "create experiment: " prefix that the
// failures above carry, and it keeps its type, so a caller can read the single issues from it.
TEST_F(CreateTest, AScenarioThatDoesNotCompileCreatesNothing) {
  // `bogus` is no key of a scenario. The file is valid YAML, so it is the scenario compiler that
  // objects and not the parser.
  root.Write("lab/dev/herd/herd.yaml", "type: ostrel_scenario\nname: herd\nstate_machines: {}\nbogus: 1\n");
  auto created = Create(ctx, Input(auth::TierPro));
  ASSERT_FALSE(created.ok());
  EXPECT_THAT(created.error().message(), ::testing::StartsWith("config validation failed with "));
  EXPECT_THAT(created.error().message(), HasSubstr(" issue(s):\n  "));
  EXPECT_NE(ot::As<ValidationError>(created.error()), nullptr);
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(fs::exists(ExperimentDir()));
}

}  // namespace
}  // namespace ot::labexperiment

namespace ot::labexperiment {
namespace {

// Follows one experiment through the actions that replace or release its run. It starts with an
// explicit seed count and flushing so that the reset can show which of the two it keeps.
TEST_F(CreateTest, ResetHibernateAndMatchesScenario) {
  root.Write("lab/dev/herd/herd.yaml", kHerd);
  auto input = Input(auth::TierPro, 7);
  input.Spec.Flushing = true;
  auto created = Create(ctx, input);
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto e = *created;
  const auto reader = ActorWith({.Read = true});
  const auto writer = ActorWith({.Read = true, .Write = true});
  auto matches = e->MatchesScenario();
  ASSERT_TRUE(matches.ok());
  EXPECT_TRUE(*matches);

  // Readers browse but do not reseed, persist or hibernate.
  for (auto refused :
       {e->Reset(ctx, reader), ot::Status(e->Hibernate(reader).error()), ot::Status(e->Persist(reader).error())}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(ot::Is(refused.error(), models::ErrReadOnly));
    EXPECT_EQ(refused.error().message(),
              "experiment " + e->Record().ID.String() + ": scenario is read-only on this workbench");
  }

  // The deployed scenario changes: no longer a match; a reset reseeds from it, keeping the seed
  // count and dropping the flushing choice.
  root.Write("lab/dev/herd/herd.yaml", std::string(kHerd).replace(kHerd.find("run_seed: 11"), 12, "run_seed: 12"));
  matches = e->MatchesScenario();
  ASSERT_TRUE(matches.ok());
  EXPECT_FALSE(*matches);
  changes.clear();
  ASSERT_THAT(e->Reset(ctx, writer), IsOk());
  // The count of 7 lives in the row and survives the reset. The flushing choice belonged to the
  // creation only, so the new run has it off.
  EXPECT_EQ(e->Record().SeedCount, 7);
  ASSERT_NE(e->ResidentRun(), nullptr);
  EXPECT_FALSE(e->ResidentRun()->Flushing());
  // The reset also stores the new fingerprints. If it only reseeded, the experiment would go on
  // being reported as out of step with its scenario.
  EXPECT_TRUE(*e->MatchesScenario());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(std::get<models::ExperimentChanged>(changes[0]).Aspect, models::ExperimentReset);

  // Hibernation checkpoints the run and leaves the experiment at rest, without an automatic
  // checkpoint of its own.
  auto hibernated = e->Hibernate(writer);
  ASSERT_TRUE(hibernated.ok()) << hibernated.error().message();
  EXPECT_EQ(e->ResidentRun(), nullptr);
  EXPECT_EQ(Archives(ExperimentDir()), std::vector<std::string>{hibernated->CheckpointID});
  EXPECT_FALSE(fs::exists(ExperimentDir() + "/checkpoints/automatic"));
  EXPECT_EQ(std::get<models::ExperimentChanged>(changes.back()).Aspect, models::ExperimentHibernated);

  // The run is gone and no acquirer was set, so there is nothing to save. The message names the
  // experiment by its slug, unlike the caller check, which uses the ID.
  auto again = e->Hibernate(writer);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "experiment default has no live run to hibernate: experiment is not ready for interactive control");
}

}  // namespace
}  // namespace ot::labexperiment

namespace ot::labexperiment {
namespace {

// The stored status acts as the lock between processes: a run starts only by moving the row from
// "ready" to "running". The test covers the clamp on turns, the way back to "ready" and the two
// refusals when the row holds something else.
TEST_F(CreateTest, RunsUnderTheRowsStatus) {
  root.Write("lab/dev/herd/herd.yaml", kHerd);
  auto created = Create(ctx, Input(auth::TierPro));
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto e = *created;
  const auto writer = ActorWith({.Read = true, .Write = true});

  auto refused = e->Run(ctx, ActorWith({.Read = true}), 1, std::nullopt, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(ot::Is(refused.error(), models::ErrReadOnly));

  // Asks for 5000 turns with a limit of 1000, so the run ends at turn 1000. It starts at turn 0,
  // and the call returns while the run goes on, hence the Wait before anything is read.
  ASSERT_THAT(e->Run(ctx, writer, 5000, std::nullopt, 1000), IsOk());
  ASSERT_THAT(e->Wait(ctx), IsOk());
  EXPECT_FALSE(e->Err().has_value());
  EXPECT_EQ(e->Status(), "ready");
  EXPECT_EQ(e->ResidentRun()->Turn(), 1000);  // clamped to the limit
  auto stored = set.Experiments->GetByID(ctx, scenario.ID, e->Record().ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Status, "ready");

  // Another process's run holds the row.
  ASSERT_TRUE(set.Experiments->TransitionStatus(ctx, e->Record().ID, "ready", "running", "").ok());
  auto second = e->Run(ctx, writer, 1, std::nullopt, 0);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "a run is already in progress on this experiment");
  // Puts the row back so that the next case starts from "ready"; the transition to "error" below
  // names that status as its starting point.
  ASSERT_TRUE(set.Experiments->TransitionStatus(ctx, e->Record().ID, "running", "ready", "").ok());

  // A failed row is not startable either, and since nobody is running it, the answer is the
  // general conflict. Loading a checkpoint or a reset brings such a row back to "ready".
  ASSERT_TRUE(set.Experiments->TransitionStatus(ctx, e->Record().ID, "ready", "error", "boom").ok());
  auto conflict = e->Run(ctx, writer, 1, std::nullopt, 0);
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().message(), "experiment lifecycle changed concurrently");
  EXPECT_TRUE(ot::Is(conflict.error(), models::ErrStatusConflict));
}

// Lookups re-read the row while runs move it: a re-read that saw "running" must not put that
// row back after the run's end recorded "ready".
TEST_F(CreateTest, ARereadNeverRestoresARowARunReplaced) {
  root.Write("lab/dev/herd/herd.yaml", kHerd);
  auto created = Create(ctx, Input(auth::TierPro));
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto e = *created;
  const auto writer = ActorWith({.Read = true, .Write = true});
  // The window for the mix-up is narrow, so the race is repeated. One turn per round keeps the two
  // transitions close together.
  for (int round = 0; round < 30; ++round) {
    std::atomic<bool> stop{false};
    std::jthread reader([&] {
      while (!stop) (void)e->Refresh(ctx);
    });
    ASSERT_THAT(e->Run(ctx, writer, 1, std::nullopt, 0), IsOk());
    ASSERT_THAT(e->Wait(ctx), IsOk());
    stop = true;
    // No refresh may be in progress when the two rows are compared, or a late one could hide an
    // old copy by replacing it in time.
    reader.join();
    auto stored = set.Experiments->GetByID(ctx, scenario.ID, e->Record().ID);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(e->Record().Status, stored->Status) << "round " << round;
  }
}

// The status tells the turn the experiment is at and the entities its seeding made, whether its
// run was just seeded, is going, has finished, was let go, or is read by a later process.
TEST_F(CreateTest, TheViewTellsTheTurnReachedAndTheEntitiesSeeded) {
  root.Write("lab/dev/herd/herd.yaml", kHerd);
  auto created = Create(ctx, Input(auth::TierPro));
  ASSERT_TRUE(created.ok()) << created.error().message();
  std::shared_ptr<LabExperiment> e = *created;
  const auto writer = ActorWith({.Read = true, .Write = true});
  // Long enough to be going when it is viewed.
  constexpr int64_t kLongRun = 300000;
  struct Case {
    std::string name;
    std::function<void()> step;
    std::string status;
    int64_t turn;
  };
  const std::vector<Case> cases = {
      {"created", [] {}, "ready", 0},
      {"finished",
       [&] {
         ASSERT_THAT(e->Run(ctx, writer, 7, std::nullopt, 0), IsOk());
         ASSERT_THAT(e->Wait(ctx), IsOk());
       },
       "ready", 7},
      {"running", [&] { ASSERT_THAT(e->Run(ctx, writer, kLongRun, std::nullopt, 0), IsOk()); }, "running", 7},
      {"finished again", [&] { ASSERT_THAT(e->Wait(ctx), IsOk()); }, "ready", 7 + kLongRun},
      {"evicted", [&] { e->DropRuntime(Drop::kDiscardDrift); }, "ready", 7 + kLongRun},
      {"restarted", [&] { e = Open(e->Record()); }, "ready", 7 + kLongRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view is taken right after the step, without waiting. In the "running" case it shows turn
    // 7, where the run began, because the engine holds its lock for the whole run and the current
    // turn cannot be asked for.
    c.step();
    // A step may have replaced `e`: the "restarted" case opens a new object from the old one's
    // record. A null pointer from a failed Open must stop the test here.
    ASSERT_TRUE(e);
    Info info = View(*e);
    EXPECT_EQ(info.Status, c.status);
    EXPECT_EQ(info.CurrentTurn, c.turn);
    EXPECT_EQ(info.Turns, c.turn);
    // Neither the turns run nor the loss of the run may change this number. It is worked out from
    // the row and the compiled scenario, not from the entities alive at the moment.
    EXPECT_EQ(info.SeedCount, 20);  // the herd's own spawn seed
  }
}

// After a stop, the status says what can be kept. A running experiment has a whole folder with
// checkpoints to go back to, while one being created or deleted is half there and is cleared away.
TEST_F(LabExperimentTest, RecoverKeepsAnInterruptedRunsFolder) {
  // Each row on its own scenario, since "default" is unique within a scenario.
  struct Case {
    std::string status;
    bool keeps_folder;
    bool keeps_row;
  };
  const std::vector<Case> cases = {{"running", true, true}, {"creating", false, false}, {"deleting", false, false}};
  // Takes the fixture's own row out of the way, so the rows made below are the ones whose outcome
  // is checked.
  ASSERT_TRUE(set.Experiments->DeleteByID(ctx, row.ID).ok());
  std::vector<models::ResolvedExperiment> rows;
  for (const auto& c : cases) {
    auto s = Scenario(workbench, "s-" + c.status);
    auto r = set.Experiments->Create(
        ctx, {.ScenarioID = s.ID, .Slug = stores::S("default"), .ScenarioNameAtSeed = "herd", .Status = c.status});
    ASSERT_TRUE(r.ok()) << r.error().message();
    rows.push_back(*r);
    // One archive per folder is enough to see whether the folder was kept. Its content is not a
    // real archive, and recovery does not need it to be.
    root.Write("lab/dev/s-" + c.status + "/experiments/default/checkpoints/a.zip", "x");
  }
  // Another slug is left alone.
  auto other = NewRow("other", "running");
  ASSERT_THAT(Recover(ctx, *set.Experiments, layout::Resolver(root.path().string(), "")), IsOk());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].status);
    EXPECT_EQ(fs::exists(root / ("lab/dev/s-" + cases[i].status + "/experiments/default/checkpoints/a.zip")),
              cases[i].keeps_folder);
    auto still = set.Experiments->GetByID(ctx, rows[i].ScenarioID, rows[i].ID);
    EXPECT_EQ(still.ok(), cases[i].keeps_row);
    if (still.ok()) {
      // Only the "running" row gets this far. It becomes "ready" and not "error", so the
      // experiment can be assessed and loaded again without a reset.
      EXPECT_EQ(still->Status, "ready");
    }
  }
  auto untouched = set.Experiments->GetByID(ctx, scenario.ID, other.ID);
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(untouched->Status, "running");
}

}  // namespace
}  // namespace ot::labexperiment

namespace ot::labexperiment {
namespace {

// Runs `sql` on a dataset file no run holds open.
void ExecDataset(const std::string& path, const std::string& sql) {
  auto db = duckdb::Open(Context::Background(), path, /*read_only=*/false);
  ASSERT_TRUE(db.ok()) << db.error().message();
  ASSERT_TRUE(db->Exec(Context::Background(), sql).ok()) << sql;
  ASSERT_TRUE(db->Close().ok());
}

// Turns a verdict into one line, so a table can compare kind and detail together, for instance
// "load " followed by the checkpoint's ID. The last branch takes whatever is left, which is
// Replace; a new alternative without a `Why` would not compile here.
std::string Describe(const Assessment& a) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, assessment::Resident>) {
          return "resident";
        } else if constexpr (std::is_same_v<T, assessment::Serve>) {
          return "serve";
        } else if constexpr (std::is_same_v<T, assessment::Load>) {
          return "load " + v.Checkpoint;
        } else {
          return "replace " + v.Why;
        }
      },
      a);
}

// An experiment at rest with two checkpoints, A after 3 turns and B after 5, both recorded in its
// dataset; each case starts from a copy of that folder.
class RestoreTest : public CreateTest {
 protected:
  void SetUp() override {
    CreateTest::SetUp();
    root.Write("lab/dev/herd/herd.yaml", kHerd);
    auto created = Create(ctx, Input(auth::TierPro));
    ASSERT_TRUE(created.ok()) << created.error().message();
    e = *created;
    // The turns add up: the first call stops at turn 3 and the second runs two more, so B is at
    // turn 5. Tests tell which checkpoint was loaded by these two numbers.
    a = RunAndPersist(3);
    b = RunAndPersist(2);
    // Closes the run so that the dataset file is complete and free before it is copied. Discarding
    // avoids an automatic checkpoint, which would put a third archive and a marker into the
    // template.
    e->DropRuntime(Drop::kDiscardDrift);
    // The template lies outside the scenario folder, so nothing the experiment does can change it.
    // Tests damage the copy as they like.
    fs::copy(ExperimentDir(), Template(), fs::copy_options::recursive);
  }

  // Waits before saving, because Run returns while the turns are still being made and the
  // checkpoint is meant to hold the last of them. An empty ID stands for a failed save.
  std::string RunAndPersist(int64_t turns) {
    EXPECT_THAT(e->Run(ctx, Writer(), turns, std::nullopt, 0), IsOk());
    EXPECT_THAT(e->Wait(ctx), IsOk());
    auto saved = e->Persist(Writer());
    EXPECT_TRUE(saved.ok()) << saved.error().message();
    return saved.ok() ? saved->CheckpointID : "";
  }

  models::Actor Writer() const { return ActorWith({.Read = true, .Write = true}); }
  std::string Template() const { return root.path().string() + "/template"; }
  std::string Dataset() const { return ExperimentDir() + "/herd.duckdb"; }
  std::string Zip(const std::string& id) const { return ExperimentDir() + "/checkpoints/" + id + ".zip"; }

  // A fresh object over a fresh copy of the folder, the row set to `status`.
  std::shared_ptr<LabExperiment> Fresh(const std::string& status = "ready", const std::string& last_error = "") {
    // The whole folder is replaced, which undoes the damage of the case before. An earlier
    // object's run must not be needed any more, since its files are taken away here.
    fs::remove_all(ExperimentDir());
    fs::copy(Template(), ExperimentDir(), fs::copy_options::recursive);
    auto current = set.Experiments->GetByID(ctx, scenario.ID, e->Record().ID);
    EXPECT_TRUE(current.ok());
    if (!current.ok()) return nullptr;
    // A transition is a compare-and-set from the status found in the store, so it is done only
    // when there is something to change. As a result `last_error` is ignored when the row already
    // has the wanted status, and the older text stays.
    if (current->Status != status) {
      auto moved = set.Experiments->TransitionStatus(ctx, current->ID, current->Status, status, last_error);
      EXPECT_TRUE(moved.ok());
      if (moved.ok()) current = moved;
    }
    // The new object starts at rest with empty caches and no acquirer. It knows only the row just
    // read, much as a new process would.
    return Open(*current);
  }

  // An archive whose manifest names a checkpoint format this build does not read.
  void WriteOldFormatArchive(const std::string& id) {
    // The staging folder is kept out of the experiment folder so that only the finished archive
    // appears there. The archive opens fine and has a manifest; the version number alone makes it
    // unusable, which sets it apart from a corrupt file.
    const std::string staging = root.path().string() + "/old-format";
    fs::create_directories(staging);
    std::ofstream(staging + "/manifest.json") << R"({"format_version": 4})";
    ASSERT_THAT(fsutil::ZipDir(staging, Zip(id)), IsOk());
    fs::remove_all(staging);
  }

  // The object that made the experiment. Once the set-up is done its run is closed, and it serves
  // mainly for its row's ID; the tests work on the objects Fresh returns.
  std::shared_ptr<LabExperiment> e;
  std::string a, b;
};

// Each case damages one thing and names the verdict expected. The order of preference shows in the
// table: a checkpoint the dataset records, then the newest archive that can be loaded, then the
// dataset itself, and a reseed with its reason only when nothing else is left.
TEST_F(RestoreTest, AssessJudgesTheFolder) {
  const std::string newer = "29991231-235959-t0000009-0123456789ab";  // sorts after A and B
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"both recorded", [] {}, "load " + b},
      {"only A recorded",
       [&] { ExecDataset(Dataset(), "DELETE FROM ot.checkpoints WHERE checkpoint_id = '" + b + "'"); }, "load " + a},
      {"neither recorded", [&] { ExecDataset(Dataset(), "DELETE FROM ot.checkpoints"); }, "load " + b},
      {"no dataset, a checkpoint that is no flushing run's", [&] { fs::remove(Dataset()); }, "load " + b},
      {"no dataset, a corrupt newest archive is listed",
       [&] {
         fs::remove(Dataset());
         // The name sorts after A and B, so this archive is looked at first. Without a dataset to
         // consult, one that cannot be read leads to a reseed that names it, even though two good
         // archives lie beside it.
         std::ofstream(Zip(newer)) << "not a zip";
       },
       "replace its checkpoint " + newer + " cannot be read: "},
      {"an older format is left out",
       [&] {
         fs::remove(Dataset());
         // Differs from the case before in that this archive can be read and says it has another
         // format. It is passed over and B is chosen, so an upgrade does not cost the archives
         // that still load.
         WriteOldFormatArchive(newer);
       },
       "load " + b},
      {"no dataset and no checkpoint",
       [&] {
         fs::remove(Dataset());
         fs::remove_all(ExperimentDir() + "/checkpoints");
       },
       "replace it has no dataset and no checkpoint this build loads"},
      {"an interrupted run with a recorded checkpoint",
       [&] { ExecDataset(Dataset(), "UPDATE ot.runs SET status = 'running'"); }, "load " + b},
      {"an interrupted run without a recorded checkpoint",
       [&] {
         // The run's record says it never ended, so the dataset may stop anywhere and is not
         // served as it is. With the checkpoint rows gone too, no known state is left to go back
         // to, although the archives are still on disk.
         ExecDataset(Dataset(), "UPDATE ot.runs SET status = 'running'");
         ExecDataset(Dataset(), "DELETE FROM ot.checkpoints");
       },
       "replace its dataset records a run that never ended (its process was stopped mid-run)"},
      {"synced past turn 0 without checkpoints",
       [&] {
         fs::remove_all(ExperimentDir() + "/checkpoints");
         // A turn above 0 in `synced_turn` means that the dataset holds a completed state on its
         // own. It can be served without a checkpoint, whereas 0 or a missing key in the cases
         // below leads to a reseed, each with its own reason.
         ExecDataset(Dataset(), "UPDATE ot.meta SET value = '12' WHERE key = 'synced_turn'");
       },
       "serve"},
      {"never run",
       [&] {
         fs::remove_all(ExperimentDir() + "/checkpoints");
         ExecDataset(Dataset(), "UPDATE ot.meta SET value = '0' WHERE key = 'synced_turn'");
       },
       "replace it has no checkpoint, and it has never run"},
      {"never synced",
       [&] {
         fs::remove_all(ExperimentDir() + "/checkpoints");
         ExecDataset(Dataset(), "DELETE FROM ot.meta WHERE key = 'synced_turn'");
       },
       "replace it has no checkpoint, and its run stopped before it synced its dataset"},
      {"an unreadable dataset with checkpoints", [&] { std::ofstream(Dataset(), std::ios::trunc) << "not a database"; },
       "load " + b},
      {"an unreadable dataset without checkpoints",
       [&] {
         // The same damage as in the case before, but without archives. An unreadable dataset
         // costs nothing as long as a checkpoint can rebuild it.
         std::ofstream(Dataset(), std::ios::trunc) << "not a database";
         fs::remove_all(ExperimentDir() + "/checkpoints");
       },
       "replace it has no checkpoint, and its dataset cannot be read: "},
      {"a legacy dataset name", [&] { fs::copy_file(Dataset(), ExperimentDir() + "/dataset.duckdb"); },
       "replace its database uses the legacy generic artifact name"},
      {"a frozen file linked out of the folder",
       [&] {
         fs::copy_file(ExperimentDir() + "/herd.yaml", root.path().string() + "/outside.yaml",
                       fs::copy_options::overwrite_existing);
         fs::remove(ExperimentDir() + "/herd.yaml");
         // The link leads to a file with the right content, so reading it would work. It is
         // refused because the frozen file has to lie in the experiment folder itself.
         fs::create_symlink(root.path().string() + "/outside.yaml", ExperimentDir() + "/herd.yaml");
       },
       "replace its frozen config does not compile: "},
      {"a frozen file that does not compile",
       [&] { std::ofstream(ExperimentDir() + "/herd.yaml", std::ios::trunc) << "type: ostrel_scenario\nname: [\n"; },
       "replace its frozen config does not compile: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before `prepare`, since it would otherwise copy the template over the damage. The
    // object reads nothing from the folder until it is asked, so it sees the prepared state.
    auto fresh = Fresh();
    c.prepare();
    auto got = fresh->Assess(ctx);
    ASSERT_TRUE(got.ok()) << got.error().message();
    // A wanted text that ends in a colon and a space is only the beginning; what follows is the
    // text of the underlying error, which the table does not fix.
    if (c.want.ends_with(": ")) {
      EXPECT_THAT(Describe(*got), ::testing::StartsWith(c.want));
    } else {
      EXPECT_EQ(Describe(*got), c.want);
    }
  }
}

// The row's status is judged before the folder. "error" still allows a load, but takes away the
// fallbacks that trust the state after the last run, and a status in progress is refused as an
// error and not given a verdict.
TEST_F(RestoreTest, AssessOfRowsThatAreNotSettled) {
  // A failed run keeps its recorded checkpoints; without one it is reseeded.
  auto failed = Fresh("error", "boom");
  auto got = failed->Assess(ctx);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(Describe(*got), "load " + b);
  failed = Fresh("error", "boom");
  // Both archives stay on disk, and for a "ready" row this gives "load" with the newest one. After
  // a failed run, only a checkpoint the dataset records is good enough, and the reseed gives the
  // row's own error as the reason.
  ExecDataset(Dataset(), "DELETE FROM ot.checkpoints");
  got = failed->Assess(ctx);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(Describe(*got), "replace its last run failed: boom");
  for (std::string status : {"running", "creating", "deleting"}) {
    SCOPED_TRACE(status);
    auto busy = Fresh(status);
    auto refused = busy->Assess(ctx);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(ot::Is(refused.error(), ostrel::ErrExperimentNotReady));
    EXPECT_EQ(refused.error().message(), "experiment " + e->Record().ID.String() + " is " + status +
                                             ": experiment is not ready for interactive control");
  }
  // Brings the row back from "deleting", the last status of the loop, before a run is made
  // resident. The verdict is then given without looking at the checkpoints.
  auto resident = Fresh();
  ASSERT_THAT(resident->Load(ctx, b), IsOk());
  got = resident->Assess(ctx);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(Describe(*got), "resident");
}

// The same object is asked again after its dataset was edited. The first answer is B and the
// second A, so a checkpoint history kept from the first call must not be used once the file has
// changed.
TEST_F(RestoreTest, NewestCheckpointAndMatches) {
  auto fresh = Fresh();
  EXPECT_EQ(fresh->NewestCheckpoint().value_or("?"), b);
  ExecDataset(Dataset(), "DELETE FROM ot.checkpoints WHERE checkpoint_id = '" + b + "'");
  EXPECT_EQ(fresh->NewestCheckpoint().value_or("?"), a);
  // The newest by name, but neither recorded nor of a format that loads, so the answer stays A.
  WriteOldFormatArchive("29991231-235959-t0000009-0123456789ab");
  EXPECT_EQ(fresh->NewestCheckpoint().value_or("?"), a);

  const int64_t seeds = fresh->Record().SeedCount;
  struct Case {
    Spec spec;
    bool want;
  };
  // Only choices a spec really makes can cause a mismatch. An empty spec fits whatever is there, a
  // count seven higher does not, and the options about seed files and the clock are not compared.
  const std::vector<Case> cases = {
      {{}, true},
      {{.SeedCount = seeds + 7}, false},
      {{.Flushing = false}, true},
      {{.Flushing = true}, false},
      {{.NoSeedFiles = true, .ClockOverride = "event"}, true},
  };
  for (const auto& c : cases) {
    auto got = fresh->Matches(c.spec);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Starts from a row in "error" to show when it recovers: not when the load is tried, but once it
// has succeeded.
TEST_F(RestoreTest, LoadMakesTheCheckpointResident) {
  auto fresh = Fresh("error", "boom");
  // A failed load closes the run it built, so the dataset is free for the next one.
  auto missing = fresh->Load(ctx, "20000101-000000-t0000001-0123456789ab");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("checkpoint 20000101-000000-t0000001-0123456789ab: "));
  EXPECT_EQ(fresh->ResidentRun(), nullptr);
  EXPECT_EQ(set.Experiments->GetByID(ctx, scenario.ID, fresh->Record().ID)->Status, "error");

  // Picks the older checkpoint on purpose. Turn 3 then proves that the ID was followed and that
  // the newest one was not taken by itself.
  ASSERT_THAT(fresh->Load(ctx, a), IsOk());
  auto run = fresh->ResidentRun();
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->Turn(), 3);
  // Loaded, the failed row is ready again.
  EXPECT_EQ(set.Experiments->GetByID(ctx, scenario.ID, fresh->Record().ID)->Status, "ready");
  EXPECT_EQ(fresh->Record().Status, "ready");
  // With a resident run, Load does nothing.
  ASSERT_THAT(fresh->Load(ctx, b), IsOk());
  EXPECT_EQ(fresh->ResidentRun(), run);
  EXPECT_EQ(run->Turn(), 3);
}

// Unlike Load, this changes a run that is already resident and on a caller's request, so it checks
// write rights and keeps the run as it is when the archive is no good.
TEST_F(RestoreTest, LoadCheckpointRewindsForAWriter) {
  auto fresh = Fresh();
  ASSERT_THAT(fresh->Load(ctx, b), IsOk());
  // Readers may not rewind.
  auto refused = fresh->LoadCheckpoint(ctx, ActorWith({.Read = true}), a);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(ot::Is(refused.error(), models::ErrReadOnly));

  struct Case {
    std::string id;
  };
  // An ID without an archive, a path that climbs out of the folder and an empty text get the same
  // answer. The ID's form is thus not a separate error, and a path is not followed.
  for (std::string id :
       {std::string("20000101-000000-t0000001-0123456789ab"), std::string("../../escape"), std::string("")}) {
    SCOPED_TRACE(id);
    auto missing = fresh->LoadCheckpoint(ctx, Writer(), id);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "checkpoint " + id + ": checkpoint not found");
    EXPECT_TRUE(ot::Is(missing.error(), ostrel::ErrCheckpointNotFound));
    // The two errors exclude each other here: a caller can tell "there is no such checkpoint" from
    // "it exists and cannot be used", which the corrupt archive shows next.
    EXPECT_FALSE(ot::Is(missing.error(), ErrCheckpointNotLoadable));
  }
  // A corrupt archive is found but cannot be loaded; the run is unchanged.
  const std::string corrupt = "29991231-235959-t0000009-0123456789ab";
  std::ofstream(Zip(corrupt)) << "not a zip";
  auto broken = fresh->LoadCheckpoint(ctx, Writer(), corrupt);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(ot::Is(broken.error(), ErrCheckpointNotLoadable));
  EXPECT_THAT(broken.error().message(),
              ::testing::StartsWith("this checkpoint cannot be loaded; the experiment is unchanged: "));
  // Still at turn 5, where B left it. The archive has to prove unreadable before the run's state
  // is touched, or the message's promise that the experiment is unchanged would not hold.
  EXPECT_EQ(fresh->ResidentRun()->Turn(), 5);

  auto rewound = fresh->LoadCheckpoint(ctx, Writer(), a);
  ASSERT_TRUE(rewound.ok()) << rewound.error().message();
  // The rewind happens inside the same object, so holders of the pointer see the new state without
  // looking the experiment up again.
  EXPECT_EQ(*rewound, fresh);
  EXPECT_EQ(fresh->ResidentRun()->Turn(), 3);
}

// Covers reads of the dataset by a caller who may only read. The first half has no acquirer and
// must fail cleanly; from then on the first read makes the experiment resident by itself.
TEST_F(RestoreTest, DatasetReads) {
  auto fresh = Fresh();
  const auto reader = ActorWith({.Read = true});
  // At rest without an acquirer, nothing is read.
  auto [none, not_ready] = fresh->QueryDataset(ctx, reader, "SELECT 1", 0);
  ASSERT_TRUE(not_ready.has_value());
  EXPECT_TRUE(ot::Is(*not_ready, ostrel::ErrExperimentNotReady));
  auto copied = fresh->CopyDataset(root.path().string() + "/copy.duckdb");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().message(), "experiment is not ready for interactive control");
  // The run is looked for before the destination is written, so a refused copy leaves no empty
  // file behind.
  EXPECT_FALSE(fs::exists(root.path().string() + "/copy.duckdb"));

  // Stands in for the registry. It is called when a read finds the experiment at rest and has to
  // leave a resident run behind; loading B means that the reads below see turn 5.
  fresh->SetAcquirer([&](const Context& c) { return fresh->Load(c, b); });
  struct Limit {
    int64_t asked;
    size_t rows;
  };
  // The query yields 20000 rows, more than the highest limit, so the result is cut in every case
  // and Truncated must be set. Zero and negative limits become 1000, 25000 is brought down to
  // 10000, and 7 is taken as it is.
  for (const Limit& l : std::vector<Limit>{{0, 1000}, {-5, 1000}, {25000, 10000}, {10000, 10000}, {7, 7}}) {
    SCOPED_TRACE(l.asked);
    auto [rows, err] = fresh->QueryDataset(ctx, reader, "SELECT range AS n FROM range(20000)", l.asked);
    ASSERT_FALSE(err.has_value()) << err->message();
    EXPECT_EQ(rows.Rows.size(), l.rows);
    EXPECT_TRUE(rows.Truncated);
    EXPECT_EQ(rows.Columns, std::vector<std::string>{"n"});
  }
  // One column per kind of value. The row is compared as JSON, so that null, booleans, numbers,
  // text and a nested list must each keep their type on the way out.
  auto [typed, typed_err] = fresh->QueryDataset(ctx, reader, "SELECT 1::BIGINT, 'x', NULL, true, 2.5, [1, 2]", 0);
  ASSERT_FALSE(typed_err.has_value()) << typed_err->message();
  ASSERT_EQ(typed.Rows.size(), 1u);
  EXPECT_EQ(canonjson::Encode(canonjson::Value(typed.Rows[0])).value_or("?"), R"([1,"x",null,true,2.5,[1,2]])");

  // The engine's own text comes through and names the table, which helps whoever wrote the query.
  // Columns are empty as well as rows, so a failure cannot be taken for an empty result.
  auto [rejected, statement] = fresh->QueryDataset(ctx, reader, "SELECT * FROM no_such_table", 0);
  ASSERT_TRUE(statement.has_value());
  EXPECT_THAT(statement->message(), HasSubstr("no_such_table"));
  EXPECT_TRUE(rejected.Rows.empty());
  EXPECT_TRUE(rejected.Columns.empty());

  auto schema = fresh->DescribeDataset(ctx, reader);
  ASSERT_TRUE(schema.ok()) << schema.error().message();
  ASSERT_FALSE(schema->Tables.empty());
  std::vector<std::string> names;
  for (const auto& t : schema->Tables) names.push_back(t.Name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The table of machine "Cow" is called "cow" in the dataset. The engine's bookkeeping tables,
  // which the tests above reach through the schema `ot`, must not be listed.
  EXPECT_NE(std::find(names.begin(), names.end(), "cow"), names.end());
  for (const auto& n : names) EXPECT_FALSE(n.starts_with("ot")) << n;

  auto counts = fresh->EntityCountsByMachine(reader);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->at("Cow"), 20);
  auto states = fresh->EntityCountsByState(reader);
  ASSERT_TRUE(states.ok()) << states.error().message();
  EXPECT_FALSE(states->empty());
  EXPECT_EQ(fresh->Turn().value_or(-1), 5);

  ASSERT_THAT(fresh->CopyDataset(root.path().string() + "/copy.duckdb"), IsOk());
  EXPECT_TRUE(fs::exists(root.path().string() + "/copy.duckdb"));

  // Another scenario's actor sees nothing.
  auto stranger = fresh->QueryDataset(ctx, ActorWith({.Read = true}, Scenario(workbench, "other").ID), "SELECT 1", 0);
  ASSERT_TRUE(stranger.second.has_value());
  EXPECT_TRUE(ot::Is(*stranger.second, models::ErrNotFound));
}

// Puts the line between reading and changing in one place: five actions that alter the run, the
// folder or the row are refused for a reader, and the reads that follow succeed for the same
// caller.
TEST_F(RestoreTest, ReadersBrowseButNeverChangeTheExperiment) {
  auto fresh = Fresh();
  ASSERT_THAT(fresh->Load(ctx, b), IsOk());
  const auto reader = ActorWith({.Read = true});
  const std::string refusal = "experiment " + fresh->Record().ID.String() + ": scenario is read-only on this workbench";
  // The error of a call, whatever it returns.
  const auto status = [](const auto& result) -> ot::Status {
    if (result.ok()) return {};
    return result.error();
  };
  struct Case {
    std::string name;
    std::function<ot::Status()> call;
  };
  const std::vector<Case> destructive = {
      {"run", [&] { return fresh->Run(ctx, reader, 1, std::nullopt, 0); }},
      {"reset", [&] { return fresh->Reset(ctx, reader); }},
      {"persist", [&] { return status(fresh->Persist(reader)); }},
      {"hibernate", [&] { return status(fresh->Hibernate(reader)); }},
      {"rewind", [&] { return status(fresh->LoadCheckpoint(ctx, reader, a)); }},
  };
  for (const auto& c : destructive) {
    SCOPED_TRACE(c.name);
    auto refused = c.call();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), refusal);
    EXPECT_TRUE(ot::Is(refused.error(), models::ErrReadOnly));
  }
  // A refusal has to come before any effect. The turn is still 5, and the archives are the two
  // from the set-up, so neither the run nor the save was started and then reported as refused.
  EXPECT_EQ(fresh->ResidentRun()->Turn(), 5);
  EXPECT_EQ(Archives(ExperimentDir()).size(), 2u);

  auto [rows, err] = fresh->QueryDataset(ctx, reader, "SELECT count(*) FROM cow", 0);
  EXPECT_FALSE(err.has_value());
  EXPECT_THAT(fresh->DescribeDataset(ctx, reader), IsOk());
  EXPECT_THAT(fresh->EntityCountsByState(reader), IsOk());
  auto view = fresh->Model(reader, ostrel::ModelFormAuthored);
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(view->Name, "herd");
  ASSERT_EQ(view->Entities.size(), 1u);
  // Without read, not even browsing.
  auto hidden = fresh->Model(ActorWith({}), ostrel::ModelFormAuthored);
  ASSERT_FALSE(hidden.ok());
  EXPECT_TRUE(ot::Is(hidden.error(), models::ErrNotFound));
}

// The compiled scenario is kept per path. The test tells a kept result from a new one by comparing
// pointers, since a second compile of the same file would give an equal scenario at another
// address.
TEST_F(RestoreTest, TheFrozenFileIsCompiledOncePerPath) {
  auto fresh = Fresh();
  auto first = fresh->ReadConfig();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->SourceFilename, "herd.yaml");
  EXPECT_EQ(fresh->ReadConfig().value_or(nullptr), *first);
  // A renamed frozen file is another path: compiled again.
  fs::rename(ExperimentDir() + "/herd.yaml", ExperimentDir() + "/Herd2.yaml");
  auto renamed = fresh->ReadConfig();
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_NE(*renamed, *first);
  EXPECT_EQ((*renamed)->SourceFilename, "Herd2.yaml");
  // A resident run answers with its own config.
  ASSERT_THAT(fresh->Load(ctx, b), IsOk());
  // With a run resident, the answer is the very object the run uses, not a compile of the file.
  // Readers and the engine thus cannot disagree if the file changes meanwhile.
  EXPECT_EQ(fresh->ReadConfig().value_or(nullptr).get(), &fresh->ResidentRun()->Config());
}

// A run, reads, the mirror's Try operations and letting the run go, all at once: nothing
// deadlocks, and the experiment ends at rest or resident with its folder whole.
TEST_F(RestoreTest, ConcurrentRunsReadsAndDropsNeverDeadlock) {
  auto fresh = Fresh();
  fresh->SetAcquirer([&](const Context& c) { return fresh->Load(c, b); });
  const auto writer = Writer();
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      // Waits only if the run was really started. A start may be refused because a requested event
      // holds the row at that moment.
      if (fresh->Run(ctx, writer, 3, std::nullopt, 0).ok()) (void)fresh->Wait(ctx);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 40 && !stop; ++i) {
      (void)fresh->QueryDataset(ctx, writer, "SELECT count(*) FROM cow", 0);
      (void)fresh->EntityCountsByMachine(writer);
      (void)fresh->Status();
      (void)fresh->Err();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 40 && !stop; ++i) {
      // The release function is called only when the lock was obtained. Holding it any longer
      // would make the other threads fail and not just wait.
      if (auto [release, ok] = fresh->TryReadFiles(); ok) release();
      if (auto [release, ok] = fresh->TryReplaceFiles(); ok) release();
      (void)fresh->NewestCheckpoint();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      auto page = fresh->ReadInstances(writer, "Cow", 0, 1, {}, false);
      // The run may be let go or be busy between two calls, so an error or an empty page only
      // skips this round.
      if (!page.ok() || page->Instances.empty()) continue;
      const auto id = std::any_cast<std::string>(page->Instances.front().at("ID"));
      (void)fresh->EntityActions(writer, "Cow", id);
      (void)fresh->RequestEvent(ctx, writer, {.MachineType = "Cow", .InstanceID = id, .Event = "graze"});
      (void)fresh->EntityDetail(writer, "Cow", id);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 10 && !stop; ++i) {
      // Puts the run to rest, with a checkpoint if there is progress to save. The Runtime call
      // that follows brings one back through the acquirer, so the other threads keep meeting both
      // states.
      fresh->DropRuntime(Drop::kAtRest);
      (void)fresh->Runtime();
    }
  });
  // Destroying a jthread joins it, so the loops are done after this line. It must come before the
  // checks below, which expect no other user of the experiment.
  threads.clear();
  ASSERT_THAT(fresh->Wait(ctx), IsOk());
  fresh->DropRuntime(Drop::kAtRest);
  EXPECT_TRUE(fs::exists(ExperimentDir() + "/herd.yaml"));
  // The verdict itself may vary with the timing. It is enough that there is one, because a row
  // stuck in "running" would give an error here.
  auto verdict = fresh->Assess(ctx);
  ASSERT_TRUE(verdict.ok()) << verdict.error().message();
}

// Not a test: the writer that AnInterruptedWriterLoadsFromItsCheckpoint starts as a process of
// its own and kills mid-run. It loads the named checkpoint of the experiment folder, starts a run
// that does not end, tells fd 3 and waits.
TEST(LabExperimentWriter, DISABLED_RunsUntilKilled) {
  // The experiment is named through the environment, since a test takes no arguments. Without
  // these variables the body is skipped, so running the disabled tests by hand does not hang in
  // it.
  const char* dir = std::getenv("OT_LABEXPERIMENT_WRITER_DIR");
  const char* checkpoint = std::getenv("OT_LABEXPERIMENT_WRITER_CHECKPOINT");
  if (dir == nullptr || checkpoint == nullptr) GTEST_SKIP() << "started only by the interrupted-run test";
  const fs::path folder(dir);
  auto compiled = ostrel::CompileFile((folder / "herd.yaml").string(), ostrel::IgnoreSeedFiles);
  // Each step that can fail has an exit code of its own, from 2 to 6, which tells where the child
  // stopped. _exit ends the process without the clean-up of a normal exit.
  if (compiled.HasError) _exit(2);
  // The names are read back from the path. For lab/dev/herd/experiments/default, three levels up
  // is lab/dev as the root, two levels up is "herd" as the scenario, and the last part is
  // "default".
  auto run = ostrel::NewExperiment({.Config = compiled.Config,
                                    .Population = ostrel::Restored{},
                                    .Root = folder.parent_path().parent_path().parent_path().string(),
                                    .ScenarioID = folder.parent_path().parent_path().filename().string(),
                                    .ExperimentID = folder.filename().string(),
                                    .ScenarioName = "herd"},
                                   ostrel::NativeDataset());
  if (!run.ok()) _exit(3);
  if (!(*run)->LoadCheckpoint(checkpoint).ok()) _exit(4);
  // Returns once the run is started, and the turns are then made in the background. The number is
  // far more than can be finished before the parent kills the process.
  if (!(*run)->Run(Context::Background(), 100000000, std::nullopt, 0).ok()) _exit(5);
  const char byte = 'r';
  // One byte tells the parent that the run has started; its value does not matter. The descriptor
  // number is fixed by the parent, which puts its pipe there.
  if (::write(3, &byte, 1) != 1) _exit(6);
  // Keeps the process alive while the run goes on. pause returns after a handled signal, hence the
  // loop.
  for (;;) ::pause();
}

// Reproduces a process stopped in the middle of a run and follows the way back: the dataset still
// says "running", Recover settles the row, Assess picks the last checkpoint, and loading it leaves
// a dataset without traces of the interrupted run.
TEST_F(RestoreTest, AnInterruptedWriterLoadsFromItsCheckpoint) {
  // The killed process had marked its row running.
  auto fresh = Fresh("running");
  int ready[2];
  // Close-on-exec keeps both original ends out of the child. The copy made on descriptor 3 does
  // not inherit that flag, so it is the one end the child gets.
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  // Spawned, not forked: this test binary runs threads of its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  // The child is a test binary too and would print its own results into the parent's output. Its
  // standard error is left alone, so its failures can still be seen.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The link is resolved in this process, since within the child the same path would mean the
  // child itself. Starting the same binary guarantees that both use the same engine.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LabExperimentWriter.DISABLED_RunsUntilKilled";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::string dir_env = "OT_LABEXPERIMENT_WRITER_DIR=" + ExperimentDir();
  std::string checkpoint_env = "OT_LABEXPERIMENT_WRITER_CHECKPOINT=" + b;
  // posix_spawn wants pointers to writable characters, which data() on a non-const string gives.
  // The strings have to stay alive and unchanged until the call returns, and both arrays end with
  // a null pointer.
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  // Replaces the whole environment: the child sees these two variables and none of the parent's.
  char* envp[] = {dir_env.data(), checkpoint_env.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the run has started. The parent's write end is closed by now, so if the child
  // exits early the read returns 0 and the test fails at once instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Lets the run get some way past its start, so that the kill lands while turns are being made.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // SIGKILL cannot be caught, so the child has no chance to end its run or close the dataset. A
  // gentler signal would test an orderly stop.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waits until the process is really gone and its hold on the dataset with it; opening the file
  // earlier could fail. The check that follows makes sure it died from the signal and did not exit
  // by itself.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  // The killed run is recorded as never ended.
  {
    // Opened for reading only, to look at the damage without repairing it. The block ends with the
    // database closed, because the experiment has to open the same file later.
    auto db = duckdb::Open(ctx, Dataset(), /*read_only=*/true);
    ASSERT_TRUE(db.ok()) << db.error().message();
    auto rows = db->Query(ctx, duckdb::QueryMode::kAsWritten, "SELECT count(*) FROM ot.runs WHERE status = 'running'");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_THAT(duckdb::RowsJSON(*rows), HasSubstr("\"rows\":[[1]]"));
    ASSERT_TRUE(db->Close().ok());
  }
  ASSERT_THAT(Recover(ctx, *set.Experiments, layout::Resolver(root.path().string(), "")), IsOk());
  // Recovery keeps the folder of a running row, so A and B are both still there, and it adds no
  // archive of its own.
  EXPECT_EQ(Archives(ExperimentDir()), (std::vector<std::string>{a, b}));
  auto row_now = set.Experiments->GetByID(ctx, scenario.ID, fresh->Record().ID);
  ASSERT_TRUE(row_now.ok());
  EXPECT_EQ(row_now->Status, "ready");
  auto again = Open(*row_now);
  auto verdict = again->Assess(ctx);
  ASSERT_TRUE(verdict.ok()) << verdict.error().message();
  EXPECT_EQ(Describe(*verdict), "load " + b);
  ASSERT_THAT(again->Load(ctx, b), IsOk());
  // The turns made by the killed process are lost, and the experiment is back at B's turn 5.
  EXPECT_EQ(again->ResidentRun()->Turn(), 5);
  const auto reader = ActorWith({.Read = true});
  // Asks the dataset after the load. The record of the run that never ended must be gone, or a
  // later assessment would again take the experiment for interrupted.
  auto [running, err] = again->QueryDataset(ctx, reader, "SELECT count(*) FROM ot.runs WHERE status = 'running'", 0);
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_EQ(canonjson::Encode(canonjson::Value(running.Rows.at(0))).value_or("?"), "[0]");
  auto [synced, synced_err] =
      again->QueryDataset(ctx, reader, "SELECT value FROM ot.meta WHERE key = 'synced_turn'", 0);
  ASSERT_FALSE(synced_err.has_value()) << synced_err->message();
  // The value is text in the table, hence the quotes around 5. It matches the checkpoint's turn,
  // so the turns past it have left no mark here.
  EXPECT_EQ(canonjson::Encode(canonjson::Value(synced.Rows.at(0))).value_or("?"), R"(["5"])");
}

// Two ways for a start to go wrong. One is refused within the run, and Run itself succeeds; the
// other is refused by the facade, and Run fails. In neither case may the row stay "running", since
// nobody would ever move it on.
TEST_F(RestoreTest, RunStartsThatAreRefusedLeaveTheRowReady) {
  auto fresh = Fresh();
  ASSERT_THAT(fresh->Load(ctx, b), IsOk());
  // Reads the status from the store each time it is called, so it shows what other processes would
  // see and not the object's copy.
  auto row_status = [&] { return set.Experiments->GetByID(ctx, scenario.ID, fresh->Record().ID)->Status; };

  // A request the engine refuses is an outcome: "ready", the refusal in Err.
  ostrel::Request missing{.Target = {.MachineIdx = 0, .Row = 999999}, .Event = "graze", .SingleStep = true};
  ASSERT_THAT(fresh->Run(ctx, Writer(), 1, missing, 0), IsOk());
  ASSERT_THAT(fresh->Wait(ctx), IsOk());
  EXPECT_EQ(row_status(), "ready");
  // The refusal is kept for the caller to read although the row is "ready". Marking the row
  // "error" would block later runs over a mere bad request.
  ASSERT_TRUE(fresh->Err().has_value());
  EXPECT_NE(ot::As<ostrel::RequestRefusedError>(*fresh->Err()), nullptr);

  // A facade that refuses to start: back to "ready", and Done has fired when Run returns.
  ASSERT_THAT(fresh->ResidentRun()->Close(), IsOk());
  auto refused = fresh->Run(ctx, Writer(), 1, std::nullopt, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(ot::Is(refused.error(), ostrel::ErrExperimentClosed));
  // A waiter that picked up this run's signal must be woken as well, or a refused start would
  // leave it waiting for ever.
  EXPECT_TRUE(fresh->Done()->IsCompleted());
  EXPECT_EQ(row_status(), "ready");
  EXPECT_EQ(fresh->Status(), "ready");
}

// A reset throws the old folder away, so whatever can be refused has to be refused before that.
// Both parts end by checking that the dataset is still there.
TEST_F(CreateTest, ResetRefusesASeedCountOverTheTierBeforeTouchingTheFolder) {
  root.Write("lab/dev/herd/herd.yaml", kHerd);
  auto created = Create(ctx, Input(auth::TierAdmin, 600));
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto e = *created;
  const std::string dataset = ExperimentDir() + "/herd.duckdb";
  ASSERT_TRUE(fs::exists(dataset));
  // This caller may write and so passes the caller check, but is on the free tier. The 600
  // entities come from the row an admin made, and the reset is judged by the tier of the one who
  // asks.
  auto free_writer =
      models::NewActor(auth::NewPrincipal("u-2", auth::TierFree, "c@d.org"))
          .WithObjects({.Scenario = models::ResolvedScenario{.Lab = lab,
                                                             .Workbench = workbench,
                                                             .Scenario = scenario,
                                                             .Permissions = {.Read = true, .Write = true}}});
  auto reset = e->Reset(ctx, free_writer);
  ASSERT_FALSE(reset.ok());
  EXPECT_THAT(reset.error().message(), ::testing::StartsWith("reset experiment: seed count 600 exceeds"));
  EXPECT_TRUE(fs::exists(dataset));
  // The run must still be resident too: a refused reset leaves the experiment usable and not
  // merely its files in place.
  ASSERT_NE(e->ResidentRun(), nullptr);
  // A deployed file that no longer compiles is refused before the folder goes, too.
  root.Write("lab/dev/herd/herd.yaml", "type: ostrel_scenario\nname: herd\nstate_machines: {}\nbogus: 1\n");
  auto broken = e->Reset(ctx, ActorWith({.Read = true, .Write = true}));
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(ot::As<ValidationError>(broken.error()), nullptr);
  EXPECT_TRUE(fs::exists(dataset));
}

// One bad archive must not cost the experiment. The assessment goes by what the dataset records,
// so it is the load that finds the damage and moves on to the older checkpoint.
TEST_F(RestoreTest, AnUnreadableCheckpointFallsBackToAnOlderOne) {
  auto fresh = Fresh();
  std::ofstream(Zip(b), std::ios::trunc) << "not a zip";
  // B is still recorded, so it is what the assessment names; its load fails and A is loaded.
  auto verdict = fresh->Assess(ctx);
  ASSERT_TRUE(verdict.ok());
  EXPECT_EQ(Describe(*verdict), "load " + b);
  ASSERT_THAT(fresh->LoadOrOlder(ctx, b), IsOk());
  // Turn 3 belongs to A, so the fallback was really taken.
  EXPECT_EQ(fresh->ResidentRun()->Turn(), 3);

  // Nothing loads: every failure is reported.
  fresh = Fresh();
  std::ofstream(Zip(a), std::ios::trunc) << "not a zip";
  std::ofstream(Zip(b), std::ios::trunc) << "not a zip";
  auto none = fresh->LoadOrOlder(ctx, b);
  ASSERT_FALSE(none.ok());
  // Both IDs have to appear. Reporting only the last attempt would hide why the checkpoint asked
  // for could not be used.
  EXPECT_THAT(none.error().message(), HasSubstr("checkpoint " + a + ": "));
  EXPECT_THAT(none.error().message(), HasSubstr("checkpoint " + b + ": "));
  EXPECT_EQ(fresh->ResidentRun(), nullptr);
}

// The scenario file can stay the same while the data it refers to changes, so the config
// fingerprint alone is not enough. The catalog's files are compared through fingerprints of their
// own.
TEST_F(CreateTest, MatchesScenarioFollowsTheCatalogFiles) {
  const std::string with_catalog = std::string(kHerd) + "catalog:\n  breeds: {file: breeds.jsonl}\n";
  root.Write("lab/dev/herd/herd.yaml", with_catalog);
  root.Write("lab/dev/herd/breeds.jsonl", "{\"id\": \"angus\"}\n");
  auto created = Create(ctx, Input(auth::TierPro));
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto e = *created;
  EXPECT_FALSE(e->Record().CatalogFingerprints.empty());
  // The fallback is the opposite of what is expected, here and in the checks below, so a failed
  // call cannot pass for the right answer.
  EXPECT_EQ(e->MatchesScenario().value_or(false), true);
  // The catalog file changes.
  root.Write("lab/dev/herd/breeds.jsonl", "{\"id\": \"angus\"}\n{\"id\": \"jersey\"}\n");
  // Only the catalog file has gained a line; the scenario file is the one the experiment was
  // seeded from.
  EXPECT_EQ(e->MatchesScenario().value_or(true), false);
  // The catalog goes from the scenario.
  root.Write("lab/dev/herd/herd.yaml", kHerd);
  EXPECT_EQ(e->MatchesScenario().value_or(true), false);
}

}  // namespace
}  // namespace ot::labexperiment

namespace ot::labexperiment {
namespace {

// The display id and state of the first active entity in `state`, read through the views.
std::pair<std::string, std::string> FirstCowIn(LabExperiment& e, const models::Actor& actor, std::string_view state) {
  // Looks at the first 100 matches, which is plenty for these small herds. Two empty strings mean
  // that there was no match or that the read failed, so callers check the ID before they use it.
  auto page = e.ReadInstances(actor, "Cow", 0, 100, ostrel::InstanceFilters{.States = {std::string(state)}}, false);
  EXPECT_TRUE(page.ok()) << page.error().message();
  if (!page.ok() || page->Instances.empty()) return {"", ""};
  const auto& first = page->Instances.front();
  return {std::any_cast<std::string>(first.at("ID")), std::any_cast<std::string>(first.at("current_state"))};
}

// Walks through the reading calls with one reader on a run at turn 5, and checks them against each
// other: the state from the entity's detail must be the one whose events are offered.
TEST_F(RestoreTest, EntityViewsForReaders) {
  auto fresh = Fresh();
  const auto reader = ActorWith({.Read = true});
  // At rest without an acquirer the views have no run to read.
  auto unready = fresh->EntityTypes(reader);
  ASSERT_FALSE(unready.ok());
  EXPECT_TRUE(ot::Is(unready.error(), ostrel::ErrExperimentNotReady));

  fresh->SetAcquirer([&](const Context& c) { return fresh->Load(c, b); });
  // The experiment is still at rest at this point. This read makes the acquirer load B, and the
  // later ones find the run resident.
  auto types = fresh->EntityTypes(reader);
  ASSERT_TRUE(types.ok()) << types.error().message();
  EXPECT_EQ(types->Turn, 5);
  EXPECT_EQ(types->Types, (std::vector<ostrel::EntityTypeCount>{{.Name = "Cow", .Count = 20}}));
  EXPECT_EQ(types->Total, 20);
  EXPECT_EQ(fresh->EntityCountsByMachine(reader).value_or(std::map<std::string, int64_t>{}),
            (std::map<std::string, int64_t>{{"Cow", 20}}));

  // The page starts at the fourth cow and holds five, while Total counts the 20 that pass the
  // filters. A caller can thus work out the number of pages from any one page.
  auto page = fresh->ReadInstances(reader, "Cow", 3, 5, {}, false);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->Total, 20);
  EXPECT_EQ(page->From, 3);
  ASSERT_EQ(page->Instances.size(), 5u);
  const std::string id = std::any_cast<std::string>(page->Instances.front().at("ID"));

  auto detail = fresh->EntityDetail(reader, "Cow", id);
  ASSERT_TRUE(detail.ok()) << detail.error().message();
  const std::string state = std::any_cast<std::string>(detail->at("current_state"));
  auto missing = fresh->EntityDetail(reader, "Cow", "no-such-cow");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(ot::Is(missing.error(), ostrel::ErrEntityNotFound));

  // The events of the entity's state, named as the scenario names them.
  auto actions = fresh->EntityActions(reader, "Cow", id);
  ASSERT_TRUE(actions.ok()) << actions.error().message();
  EXPECT_EQ(actions->State, state);
  ASSERT_EQ(actions->Actions.size(), 1u);
  // The cow's state depends on how its first five turns went, so the expected event follows from
  // it: "graze" leads out of idle and "rest" out of grazing. Each state has exactly one event.
  EXPECT_EQ(actions->Actions[0].Name, state == "idle" ? "graze" : "rest");
  EXPECT_TRUE(actions->Actions[0].AllConditionsMet);

  auto events = fresh->ReadEvents(reader, 0, 10, ostrel::OldestFirst, {});
  ASSERT_TRUE(events.ok()) << events.error().message();
  EXPECT_FALSE(events->NoEventLog);
  EXPECT_GT(events->Total, 0);
  EXPECT_LE(events->Events.size(), 10u);

  auto text = fresh->Vocabulary(reader, "text");
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The words come from the scenario's name, its machine, states and events. They are looked up
  // one by one, since the list may hold others too; only its being sorted is checked as a whole.
  for (std::string_view name : {"Cow", "graze", "grazing", "herd", "idle", "rest"}) {
    EXPECT_NE(std::find(text->Phrases.begin(), text->Phrases.end(), name), text->Phrases.end()) << name;
  }
  EXPECT_TRUE(std::is_sorted(text->Phrases.begin(), text->Phrases.end()));
  auto json = fresh->Vocabulary(reader, "json");
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json->Data.starts_with(R"({"phrases":[)")) << json->Data;

  const std::string out = root.path().string() + "/export";
  // The export writes into an existing folder, so the test makes it first. The returned paths are
  // used as they are to find the file.
  fs::create_directories(out);
  auto written = fresh->Export(reader, ostrel::ExportRows{ostrel::EntityTable{.Machine = "Cow"}},
                               dataset::ExportFormat("csv"), out);
  ASSERT_TRUE(written.ok()) << written.error().message();
  ASSERT_EQ(written->size(), 1u);
  EXPECT_GT(fs::file_size(written->front()), 0u);
  // A machine the scenario does not have gives the same error as an unknown entity, and not an
  // empty file.
  auto unknown = fresh->Export(reader, ostrel::ExportRows{ostrel::EntityTable{.Machine = "Horse"}},
                               dataset::ExportFormat("csv"), out);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(ot::Is(unknown.error(), ostrel::ErrEntityNotFound));

  // Machines and entities named from the outside, without a caller check.
  struct Named {
    std::string param;
    std::string machine;
    bool found;
  };
  // A parameter may be written as the machine's name or in lower case, and the answer is the
  // proper name in both cases. An unknown one is no error: the call succeeds with an empty name
  // and false.
  for (const auto& n : std::vector<Named>{{"Cow", "Cow", true}, {"cow", "Cow", true}, {"horse", "", false}}) {
    SCOPED_TRACE(n.param);
    auto machine = fresh->ResolveMachine(n.param);
    ASSERT_TRUE(machine.ok()) << machine.error().message();
    EXPECT_EQ(*machine, std::make_pair(n.machine, n.found));
    auto instance = fresh->ResolveInstance(n.param, id);
    ASSERT_TRUE(instance.ok());
    EXPECT_EQ(instance->Found, n.found);
    EXPECT_EQ(instance->Machine, n.machine);
  }
  auto nobody = fresh->ResolveInstance("cow", "no-such-cow");
  ASSERT_TRUE(nobody.ok());
  EXPECT_FALSE(nobody->Found);
  // The machine was recognised even though the entity was not, so a caller can say which of the
  // two was wrong. The handle that comes with such an answer names no entity, and validating an
  // event on it must fail.
  EXPECT_EQ(nobody->Machine, "Cow");
  EXPECT_THAT(fresh->ValidateEvent(nobody->Handle, "graze"), ::testing::Not(IsOk()));
  EXPECT_EQ(fresh->Turn().value_or(-1), 5);
  auto store = fresh->Store();
  ASSERT_TRUE(store.ok());
  EXPECT_NE(*store, nullptr);
}

// Three callers with no claim to the experiment: one without read rights, one with full rights on
// another scenario and one never built. Each must get the same text from eight calls, so no call
// gives away more than another.
TEST_F(RestoreTest, EntityViewsHideTheExperimentFromOtherCallers) {
  auto fresh = Fresh();
  ASSERT_THAT(fresh->Load(ctx, b), IsOk());
  const auto status = [](const auto& result) -> ot::Status {
    if (result.ok()) return {};
    return result.error();
  };
  struct Caller {
    std::string name;
    models::Actor actor;
  };
  const std::vector<Caller> callers = {
      {"no_read", ActorWith({})},
      {"other_scenario", ActorWith({.Read = true, .Write = true}, Scenario(workbench, "other").ID)},
      {"not_built", models::Actor()},
  };
  const std::string hidden = "experiment " + fresh->Record().ID.String() + ": laboratory record not found";
  for (const auto& c : callers) {
    SCOPED_TRACE(c.name);
    // The calls are made while this list is built, so they have run before the first check. The
    // resident run is there on purpose: only the caller check can be the reason for a refusal.
    const std::vector<std::pair<std::string, ot::Status>> calls = {
        {"types", status(fresh->EntityTypes(c.actor))},
        {"instances", status(fresh->ReadInstances(c.actor, "Cow", 0, 10, {}, false))},
        {"detail", status(fresh->EntityDetail(c.actor, "Cow", "1"))},
        {"actions", status(fresh->EntityActions(c.actor, "Cow", "1"))},
        {"events", status(fresh->ReadEvents(c.actor, 0, 10, ostrel::OldestFirst, {}))},
        {"vocabulary", status(fresh->Vocabulary(c.actor, "text"))},
        {"export", status(fresh->Export(c.actor, ostrel::ExportRows{ostrel::EntityTable{.Machine = "Cow"}},
                                        dataset::ExportFormat("csv"), root.path().string()))},
        {"request",
         status(fresh->RequestEvent(ctx, c.actor, {.MachineType = "Cow", .InstanceID = "1", .Event = "graze"}))},
    };
    for (const auto& [call, refused] : calls) {
      SCOPED_TRACE(call);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().message(), hidden);
      EXPECT_TRUE(ot::Is(refused.error(), models::ErrNotFound));
    }
  }
  // The list includes a request for an event. The unchanged turn shows that it did not start a run
  // before it was refused.
  EXPECT_EQ(fresh->ResidentRun()->Turn(), 5);
}

// A request is a short managed run, so it goes through the row's status like any other. Whatever
// can be found wrong beforehand must be refused without starting one.
TEST_F(RestoreTest, RequestEventRunsOneStepForAWriter) {
  auto fresh = Fresh();
  ASSERT_THAT(fresh->Load(ctx, b), IsOk());
  const auto reader = ActorWith({.Read = true});
  auto row_status = [&] { return set.Experiments->GetByID(ctx, scenario.ID, fresh->Record().ID)->Status; };
  // An idle cow is needed because "graze" is an event of that state. The same cow serves the
  // refusals, so each of them fails for the reason in its name and not because the cow is unknown.
  auto [idle, idle_state] = FirstCowIn(*fresh, reader, "idle");
  ASSERT_FALSE(idle.empty());
  ASSERT_EQ(idle_state, "idle");

  // Refusals before any run: the turn stays, the row stays "ready", nothing is pending.
  struct Refusal {
    std::string name;
    models::Actor actor;
    InstanceEvent event;
    std::string text;
  };
  // The texts are only parts of the messages. For the events it is the event's own name, once for
  // one the scenario does not have and once for "rest", which exists but belongs to the other
  // state.
  const std::vector<Refusal> refusals = {
      {"unknown_entity",
       Writer(),
       {.MachineType = "Cow", .InstanceID = "no-such-cow", .Event = "graze"},
       "entity not found"},
      {"unknown_machine", Writer(), {.MachineType = "Horse", .InstanceID = idle, .Event = "graze"}, "entity not found"},
      {"unknown_event", Writer(), {.MachineType = "cow", .InstanceID = idle, .Event = "fly"}, "fly"},
      {"another_states_event", Writer(), {.MachineType = "cow", .InstanceID = idle, .Event = "rest"}, "rest"},
      {"reader",
       reader,
       {.MachineType = "Cow", .InstanceID = idle, .Event = "graze"},
       "experiment " + fresh->Record().ID.String() + ": scenario is read-only on this workbench"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto refused = fresh->RequestEvent(ctx, r.actor, r.event);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), HasSubstr(r.text));
    EXPECT_EQ(fresh->ResidentRun()->Turn(), 5);
    EXPECT_EQ(row_status(), "ready");
    // The signal has fired, so a caller that waits after a refusal returns at once and is not left
    // with a run that never began.
    EXPECT_TRUE(fresh->Done()->IsCompleted());
  }
  auto unknown = fresh->RequestEvent(ctx, Writer(), refusals[0].event);
  EXPECT_TRUE(ot::Is(unknown.error(), ostrel::ErrEntityNotFound));

  // Uses the lower-case type parameter to show that it is resolved as in the reads, and a single
  // step for just this cow.
  auto fired = fresh->RequestEvent(ctx, Writer(),
                                   {.MachineType = "cow", .InstanceID = idle, .Event = "graze", .SingleStep = true});
  ASSERT_TRUE(fired.ok()) << fired.error().message();
  EXPECT_EQ(fired->PreviousState, "idle");
  EXPECT_EQ(fired->EventFired, "graze");
  EXPECT_EQ(fired->NewState, "grazing");
  EXPECT_EQ(fired->Outcome, "fired");
  EXPECT_FALSE(fired->Stayed);
  EXPECT_TRUE(fired->Spawned.empty());
  // The turn reported is the one the run stopped at, so the fields in the outcome and the reads
  // that follow describe the same moment.
  EXPECT_EQ(fired->Turn, fresh->ResidentRun()->Turn());
  ASSERT_TRUE(fired->Fields.contains("current_state"));
  EXPECT_EQ(std::any_cast<std::string>(fired->Fields.at("current_state")), "grazing");
  EXPECT_EQ(std::any_cast<std::string>(fired->Fields.at("ID")), idle);
  EXPECT_EQ(row_status(), "ready");
  // Reads the cow again through the ordinary view, to make sure that the new state is in the run
  // and not only in the report.
  auto detail = fresh->EntityDetail(reader, "Cow", idle);
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ(std::any_cast<std::string>(detail->at("current_state")), "grazing");
}

// Cows that calve only when old enough, and twins on request; left alone they never act.
constexpr std::string_view kPen = R"(type: ostrel_scenario
name: herd
run_seed: 3
scheduling: {clock: tick, work: frame}
state_machines:
  Cow:
    init_state: idle
    spawn: {seed: 3}
    fields:
      counters: [{name: age, init: 1}]
    states:
      idle:
        events:
          - name: calve
            conditions:
              - {field: age, operator: atLeast, value: 5}
            actions: [{type: new_entity, entity: Calf, state: small}]
          - name: twins
            actions:
              - {type: new_entity, entity: Calf, state: small}
              - {type: new_entity, entity: Calf, state: small}
        probabilities: {0: [1.0, 0.0, 0.0]}
        dwell: {dist: fixed, value: 1}
  Calf:
    init_state: small
    states:
      small:
        terminal: true
)";

// Separates three endings of a request that passed the first check: the event fires, the entity
// stays because a condition is not met, or the engine refuses to step it. Only the last is an
// error, and even that leaves the row "ready".
TEST_F(CreateTest, RequestEventReportsStayedAndSpawnedOutcomes) {
  root.Write("lab/dev/herd/herd.yaml", kPen);
  auto created = Create(ctx, Input(auth::TierPro));
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto e = *created;
  const auto writer = ActorWith({.Read = true, .Write = true});
  // The seeded cows take their places in the first turn.
  ASSERT_THAT(e->Run(ctx, writer, 1, std::nullopt, 0), IsOk());
  ASSERT_THAT(e->Wait(ctx), IsOk());
  auto [cow, state] = FirstCowIn(*e, writer, "idle");
  ASSERT_FALSE(cow.empty());

  // Unmet conditions pass the check, and the step shows that the cow stayed.
  auto unmet =
      e->RequestEvent(ctx, writer, {.MachineType = "Cow", .InstanceID = cow, .Event = "calve", .SingleStep = true});
  ASSERT_TRUE(unmet.ok()) << unmet.error().message();
  EXPECT_EQ(unmet->Outcome, "stayed");
  EXPECT_TRUE(unmet->Stayed);
  EXPECT_EQ(unmet->PreviousState, "idle");
  EXPECT_EQ(unmet->NewState, "idle");
  // No event took place, so the name is empty and not "calve". A caller has to look at Outcome to
  // see that the step was made all the same.
  EXPECT_TRUE(unmet->EventFired.empty());
  EXPECT_TRUE(unmet->Spawned.empty());
  EXPECT_EQ(std::any_cast<std::string>(unmet->Fields.at("ID")), cow);

  // The cow just stepped waits for its dwell: the engine refuses the request in the run, which
  // is an outcome, not a failure of the experiment.
  auto turn = e->ResidentRun()->Turn();
  auto deferred =
      e->RequestEvent(ctx, writer, {.MachineType = "cow", .InstanceID = cow, .Event = "twins", .SingleStep = true});
  ASSERT_FALSE(deferred.ok());
  EXPECT_THAT(deferred.error().message(), HasSubstr("cannot be stepped yet"));
  EXPECT_NE(ot::As<ostrel::RequestRefusedError>(deferred.error()), nullptr);
  EXPECT_EQ(set.Experiments->GetByID(ctx, scenario.ID, e->Record().ID)->Status, "ready");
  EXPECT_EQ(e->Status(), "ready");
  EXPECT_EQ(e->ResidentRun()->Turn(), turn);

  auto page = e->ReadInstances(writer, "Cow", 0, 10, {}, false);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->Instances.size(), 3u);
  std::string other;
  // Any cow but the one just stepped will do, since it has no dwell to wait for. The loop keeps
  // the last match, and with three cows in the pen there are two to choose from.
  for (const auto& instance : page->Instances) {
    if (auto id = std::any_cast<std::string>(instance.at("ID")); id != cow) other = id;
  }
  auto twins =
      e->RequestEvent(ctx, writer, {.MachineType = "cow", .InstanceID = other, .Event = "twins", .SingleStep = true});
  ASSERT_TRUE(twins.ok()) << twins.error().message();
  EXPECT_EQ(twins->Outcome, "fired");
  EXPECT_FALSE(twins->Stayed);
  EXPECT_EQ(twins->EventFired, "twins");
  // The event has two actions that each make a calf, and each calf is reported by itself. The
  // different IDs checked below rule out one calf being listed twice.
  ASSERT_EQ(twins->Spawned.size(), 2u);
  for (const auto& calf : twins->Spawned) EXPECT_EQ(std::any_cast<std::string>(calf.at("current_state")), "small");
  EXPECT_NE(std::any_cast<std::string>(twins->Spawned[0].at("ID")),
            std::any_cast<std::string>(twins->Spawned[1].at("ID")));
  EXPECT_EQ(e->Status(), "ready");
}

}  // namespace
}  // namespace ot::labexperiment
