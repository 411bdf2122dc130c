/*
 * Runs the reconcile service against store rows and real folders, and checks which rows appear,
 * change or get marked. A test puts files under the labs root with Put, makes rows through the
 * stores, bends a row into a half-finished state with Force, calls Boot, Lab or Scenario, then
 * reads the rows back. The scenario, workbench and lab recoveries are replaced by fakes that write
 * into one shared log, which also takes the published changes, so their relative order can be
 * checked. Rows and folders are made separately on purpose: the disagreement between them is what
 * each case is about.
 */
#include "manage/laboratory/reconcile/reconcile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "manage/laboratory/workbench/workbench_fixture_test.h"

namespace ot::reconcile {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using stores::S;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using workbench::FailsWith;

// A valid config with one machine. Flock edits this text by searching for "name: herd" and "
// Cow:", so both must stay spelled and indented as they are, and state_machines must stay the last
// top-level key.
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

// The herd with a second machine and another name.
std::string Flock(std::string_view name = "flock") {
  // The 10 is the length of "name: herd"; the first match is the scenario's own name, since the
  // events further down have other names.
  std::string text(kHerd);
  text.replace(text.find("name: herd"), 10, "name: " + std::string(name));
  // A second machine: the cow's block again under another name.
  std::string cow = text.substr(text.find("  Cow:"));
  // The 6 is the length of "  Cow:", indentation included, so the copy lands at the same depth as
  // the first machine.
  cow.replace(0, 6, "  Sheep:");
  // The copied block runs to the end of the text, so appending it adds a second entry under
  // state_machines and the machine count becomes 2.
  return text + cow;
}

// Recording stand-ins for the three lifecycles, sharing one call log.
struct Calls {
  // Adds under the mutex, because all three fakes and the Changed callback write here.
  void Add(std::string call) {
    std::lock_guard lock(mu);
    log.push_back(std::move(call));
  }
  std::mutex mu;
  std::vector<std::string> log;
};
// Each recovery logs its call before it returns the failure set by the test, so a step that fails
// still shows up in the order of calls.
class FakeScenarios : public ScenarioLifecycle {
 public:
  explicit FakeScenarios(Calls& calls) : calls_(calls) {}
  Status Recover(const Context&) override {
    calls_.Add("scenario recovery");
    return failure ? Status(*failure) : Status();
  }
  std::optional<Error> failure;

 private:
  Calls& calls_;
};
class FakeWorkbenches : public WorkbenchLifecycle {
 public:
  explicit FakeWorkbenches(Calls& calls) : calls_(calls) {}
  Status RecoverWorkbenches(const Context&) override {
    calls_.Add("workbench recovery");
    return failure ? Status(*failure) : Status();
  }
  std::optional<Error> failure;

 private:
  Calls& calls_;
};
class FakeLabs : public LabLifecycle {
 public:
  explicit FakeLabs(Calls& calls) : calls_(calls) {}
  Status RecoverLabs(const Context&) override {
    calls_.Add("lab recovery");
    return failure ? Status(*failure) : Status();
  }
  // Logs the slug, then fails if import_failure is set; otherwise it returns a renamed copy and
  // leaves the stored lab row alone.
  Result<models::Lab> ImportName(const Context&, const models::Lab& record) override {
    calls_.Add("import name " + record.Slug.String());
    if (import_failure) return Fail(*import_failure);
    models::Lab named = record;
    named.Name = "Named " + record.Slug.String();
    return named;
  }
  std::optional<Error> failure;
  std::optional<Error> import_failure;

 private:
  Calls& calls_;
};

// Gives each test the lab acme with a dev and a published workbench row, and a service built from
// Deps(). Most tests use that service; those that need other dependencies change a member or a
// copy of Deps() and build their own.
class ReconcileTest : public workbench::WorkbenchFixture {
 protected:
  void SetUp() override {
    WorkbenchFixture::SetUp();
    // The fakes have to exist before Deps() is called below, since New refuses a null lifecycle.
    fake_scenarios = std::make_shared<FakeScenarios>(calls);
    fake_workbenches = std::make_shared<FakeWorkbenches>(calls);
    fake_labs = std::make_shared<FakeLabs>(calls);
    acme = OrgLab("acme", "example.org");
    dev = Workbench(acme, "dev", models::WorkbenchDev);
    published = Workbench(acme, "published", models::WorkbenchPublished);
    auto made = New(Deps());
    ASSERT_THAT(made, IsOk());
    rec.emplace(std::move(*made));
  }

  // Reads the fixture's members at the moment of the call. A test that replaces one of them, such
  // as the move service, must call this again and build a new service, because rec keeps the
  // pointers it was given in SetUp. The two callbacks capture the fixture, so the service may not
  // outlive it.
  Dependencies Deps() {
    return {.Root = Root(),
            .Labs = set.Labs,
            .Workbenches = set.Workbenches,
            .Scenarios = set.Scenarios,
            .Experiments = set.Experiments,
            .Moves = set.Moves,
            .ContentMoves = moves,
            .ScenarioLifecycle = fake_scenarios,
            .WorkbenchLifecycle = fake_workbenches,
            .LabLifecycle = fake_labs,
            .Opened = [this](const models::ScenarioID& id) { return open.count(id.String()) > 0; },
            .Changed =
                [this](const models::Change& change) {
                  // std::get throws for any other kind of change, so a test in which
                  // reconciliation published one would not pass unnoticed.
                  const auto& c = std::get<models::ScenarioChanged>(change);
                  calls.Add("changed " + c.Scenario.String() + " " + c.Aspect.String());
                }};
  }

  // Looks a scenario up by slug in one workbench. A failed listing fails the test and then reads
  // as no row, so an EXPECT_FALSE on the result cannot hide a store error.
  std::optional<models::Scenario> Row(const models::Workbench& bench, std::string_view slug) {
    auto rows = set.Scenarios->ListByParentID(ctx, bench.ID);
    EXPECT_THAT(rows, IsOk());
    for (const models::Scenario& row : rows.value_or(std::vector<models::Scenario>{})) {
      if (row.Slug.String() == slug) return row;
    }
    return std::nullopt;
  }
  // Makes the row through the store and writes no folder; a test that wants both has to Put the
  // config itself. DeployedAt is a fixed time, so it doesn't depend on the clock.
  models::Scenario Named(const models::Workbench& bench, std::string_view slug, std::string_view name) {
    auto s = set.Scenarios->Create(ctx, {.WorkbenchID = bench.ID,
                                         .Slug = S(slug),
                                         .Name = std::string(name),
                                         .DeployedAt = models::Time(std::chrono::seconds(1'800'000'000))});
    EXPECT_THAT(s, IsOk());
    return s.value_or(models::Scenario{});
  }
  // Makes an experiment row without a folder. The seed name is always "herd", which lets a test
  // see whether a folder with another config name overwrote it.
  models::ResolvedExperiment Experiment(const models::Scenario& scenario, std::string_view slug,
                                        std::string_view status) {
    auto e = set.Experiments->Create(
        ctx, {.ScenarioID = scenario.ID, .Slug = S(slug), .ScenarioNameAtSeed = "herd", .Status = std::string(status)});
    EXPECT_THAT(e, IsOk());
    return e.value_or(models::ResolvedExperiment{});
  }
  // Returns a copy taken under the lock, so matchers work on a snapshot.
  std::vector<std::string> Log() {
    std::lock_guard lock(calls.mu);
    return calls.log;
  }

  // Declared before the fakes, which hold a reference to it, so that it is destroyed after them.
  Calls calls;
  std::shared_ptr<FakeScenarios> fake_scenarios;
  std::shared_ptr<FakeWorkbenches> fake_workbenches;
  std::shared_ptr<FakeLabs> fake_labs;
  // Ids, as text, of the scenarios that the Opened callback reports as open in this process.
  std::set<std::string> open;
  models::Lab acme;
  models::Workbench dev, published;
  // Optional because Service has no public default constructor; SetUp fills it once the
  // dependencies exist.
  std::optional<Service> rec;
};

TEST_F(ReconcileTest, NewNeedsTheRootAndTheLifecycles) {
  for (int missing = 0; missing < 4; ++missing) {
    // A fresh set on every pass, so exactly one required dependency is lacking each time.
    Dependencies deps = Deps();
    if (missing == 0) deps.Root.clear();
    if (missing == 1) deps.ScenarioLifecycle = nullptr;
    if (missing == 2) deps.WorkbenchLifecycle = nullptr;
    if (missing == 3) deps.LabLifecycle = nullptr;
    EXPECT_THAT(New(deps), StatusIs("reconcile: root and hierarchy lifecycles are required")) << missing;
  }
}

TEST_F(ReconcileTest, ACopiedScenarioFolderBecomesARowDeployedAtItsModificationTime) {
  Put("acme/published/herd/herd.yaml", kHerd);
  // Access time, then modification time. The stamp is set after the Put, since creating a file
  // changes the modification time of its folder. The 250 nanoseconds are below one microsecond, so
  // the value read back is the whole second 1'700'000'000.
  const timespec stamp[2] = {{1'700'000'000, 250}, {1'700'000'000, 250}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("acme/published/herd").c_str(), stamp, 0), 0);
  ASSERT_THAT(rec->Lab(ctx, S("acme")), IsOk());
  auto row = Row(published, "herd");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Name, "herd");
  EXPECT_FALSE(row->Invalid);
  EXPECT_EQ(row->MachineCount, 1);
  EXPECT_FALSE(row->ConfigFingerprint.empty());
  EXPECT_EQ(row->ContentState, models::ContentReady);
  // The database keeps microseconds.
  EXPECT_EQ(row->DeployedAt, models::Time(std::chrono::seconds(1'700'000'000)));
  EXPECT_THAT(Log(), ElementsAre("import name acme", "changed " + row->ID.String() + " created"));
}

TEST_F(ReconcileTest, AnInvalidFolderIsImportedInvalidThenUpdatedOnceFixed) {
  // The config declares a scenario but its state_machines is a number, so it doesn't compile. The
  // row then takes its name from the file, "Broken Herd", and not from the name key, "herd", and
  // it gets no fingerprint.
  Put("acme/published/herd/Broken Herd.yaml", "type: ostrel_scenario\nname: herd\nstate_machines: 7\n");
  ASSERT_THAT(rec->Lab(ctx, S("acme")), IsOk());
  auto row = Row(published, "herd");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->Invalid);
  EXPECT_EQ(row->Name, "Broken Herd");
  EXPECT_TRUE(row->ConfigFingerprint.empty());

  // The broken file goes first, because a folder declaring two scenario configs is refused rather
  // than resolved.
  fs::remove(Path("acme/published/herd/Broken Herd.yaml"));
  Put("acme/published/herd/flock.yaml", Flock());
  ASSERT_THAT(rec->Lab(ctx, S("acme")), IsOk());
  auto fixed = Row(published, "herd");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->ID, row->ID);
  EXPECT_FALSE(fixed->Invalid);
  EXPECT_EQ(fixed->Name, "flock");
  EXPECT_EQ(fixed->MachineCount, 2);
  EXPECT_FALSE(fixed->ConfigFingerprint.empty());
  // The same row is updated in place: swapping the files changed the folder's modification time,
  // yet the deployment time of the first import stays.
  EXPECT_EQ(fixed->DeployedAt, row->DeployedAt);
}

TEST_F(ReconcileTest, AValidRowKeepsItsStoredFactsWhenItsConfigIsEditedOnDisk) {
  models::Scenario kept = Named(published, "herd", "Stored Herd");
  Put("acme/published/herd/flock.yaml", Flock("renamed"));
  // Forced to missing so that the first run reads the config and replaces "Stored Herd" with
  // "renamed". That run leaves the row ready, which is why the later edit to "again" is not picked
  // up.
  Force("scenarios", "content_state = 'missing'", kept.ID.String());
  ASSERT_THAT(rec->Lab(ctx, S("acme")), IsOk());
  // A missing row is read again...
  EXPECT_EQ(Row(published, "herd")->Name, "renamed");
  // ...a valid present one is not.
  Put("acme/published/herd/flock.yaml", Flock("again"));
  ASSERT_THAT(rec->Lab(ctx, S("acme")), IsOk());
  auto row = Row(published, "herd");
  EXPECT_EQ(row->Name, "renamed");
  EXPECT_EQ(row->MachineCount, 2);
  EXPECT_EQ(row->ContentState, models::ContentReady);
}

// Mixes names that are refused, names that are passed over and one good folder in a single run.
// The two invalid slugs must each be reported, while "good" is still imported.
TEST_F(ReconcileTest, OneBadFolderNeverHidesTheOthers) {
  Put("acme/published/Bad Name/herd.yaml", kHerd);
  Put("acme/published/.hidden/herd.yaml", kHerd);
  Put("acme/published/generations/herd.yaml", kHerd);
  Put("acme/published/experiments/herd.yaml", kHerd);
  Put("acme/published/good/herd.yaml", kHerd);
  Put("acme/published/plain-file", "x");
  Put("acme/.cache/herd/herd.yaml", kHerd);
  Put("acme/Stuff/herd/herd.yaml", kHerd);
  Status done = rec->Lab(ctx, S("acme"));
  ASSERT_FALSE(done.ok());
  EXPECT_THAT(done.error().message(), HasSubstr("reconciliation: scenario directory \".hidden\": invalid slug"));
  EXPECT_THAT(done.error().message(), HasSubstr("reconciliation: scenario directory \"Bad Name\": invalid slug"));
  EXPECT_TRUE(Row(published, "good"));
  // At this level "experiments" is an ordinary scenario slug, while "generations" gets no row
  // although its config is valid.
  EXPECT_TRUE(Row(published, "experiments"));
  EXPECT_FALSE(Row(published, "generations"));
  // The two rows are dev and published from SetUp, so neither .cache nor Stuff became a workbench.
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, acme.ID)->size(), 2u);
}

TEST_F(ReconcileTest, AFolderOfAnUnsettledRowIsRefusedByTheStore) {
  models::Scenario half = Named(published, "half", "half");
  // A row still being created holds the slug, so the import of its folder fails with an error
  // naming that slug, and the row is left unsettled for recovery to deal with.
  Force("scenarios", "lifecycle_state = 'creating'", half.ID.String());
  Put("acme/published/half/herd.yaml", kHerd);
  EXPECT_THAT(rec->Lab(ctx, S("acme")), StatusIs(HasSubstr("reconciliation: scenario slug \"half\": ")));
  EXPECT_EQ(set.Scenarios->ListUnsettled(ctx)->size(), 1u);
}

TEST_F(ReconcileTest, LinksAreNeitherWorkbenchesNorScenarios) {
  // The link targets hold a valid config, so following either link would produce rows: a scenario
  // in acme, and a dev workbench with a scenario in beta.
  ot::testing::ScratchDir outside("ot-reconcile-outside");
  fs::create_directories(outside.path() / "herd");
  std::ofstream(outside.path() / "herd" / "herd.yaml") << kHerd;
  fs::create_directories(Path("acme/published"));
  fs::create_directory_symlink(outside.path() / "herd", Path("acme/published/herd"));
  models::Lab beta = OrgLab("beta", "beta.org");
  fs::create_directories(Path("beta"));
  fs::create_directory_symlink(outside.path(), Path("beta/dev"));
  // Links met while importing are passed over without an error; the refusal further down needs a
  // row that claims the path.
  ASSERT_THAT(rec->Lab(ctx, S("acme")), IsOk());
  ASSERT_THAT(rec->Lab(ctx, S("beta")), IsOk());
  EXPECT_FALSE(Row(published, "herd"));
  EXPECT_EQ(set.Workbenches->ListByParentID(ctx, beta.ID)->size(), 0u);

  // A row whose folder was replaced by a link is refused, not followed.
  models::Scenario row = Named(published, "herd", "herd");
  EXPECT_THAT(rec->Scenario(ctx, acme, published, row, ScenarioOnly{}),
              StatusIs(HasSubstr("a link stands on its path")));
  // The state stays as it was created: a link is an error to report, not proof that the content is
  // gone.
  EXPECT_EQ(set.Scenarios->GetByID(ctx, row.ID)->ContentState, models::ContentReady);
}

TEST_F(ReconcileTest, OnlyDevAndPublishedFoldersBecomeWorkbenches) {
  models::Lab beta = OrgLab("beta", "beta.org");
  fs::create_directories(Path("beta/dev"));
  // A well-formed slug, so it is the restriction to dev and published that keeps it out, not its
  // name.
  fs::create_directories(Path("beta/jane-doe"));
  ASSERT_THAT(rec->Lab(ctx, S("beta")), IsOk());
  auto benches = set.Workbenches->ListByParentID(ctx, beta.ID);
  ASSERT_EQ(benches->size(), 1u);
  EXPECT_EQ((*benches)[0].Slug.String(), "dev");
  EXPECT_EQ((*benches)[0].Kind, models::WorkbenchDev);

  // A "dev" folder whose row is of another kind stops the lab's import.
  models::Lab gamma = OrgLab("gamma", "gamma.org");
  // The slug dev is already taken by a personal workbench, so importing the folder as a dev
  // workbench gets no row back, and that becomes the reported error.
  Workbench(gamma, "dev", models::WorkbenchPersonal, "u-1");
  Put("gamma/dev/herd/herd.yaml", kHerd);
  Status done = rec->Lab(ctx, S("gamma"));
  EXPECT_THAT(done, StatusIs("reconciliation: workbench slug \"dev\": no rows in result set"));
}

// Five rows, each a different case. "gone" has no folder and "empty" has one without a config:
// both become missing. "twice" has two configs, which is a failure and not an absence, so its
// state stays ready. In the dev workbench an absent folder is marked for the scenario that is open
// here, while the closed one keeps its state.
TEST_F(ReconcileTest, RowsWhoseFoldersAreGoneAreMarkedMissing) {
  models::Scenario gone = Named(published, "gone", "gone");
  models::Scenario empty = Named(published, "empty", "empty");
  models::Scenario twice = Named(published, "twice", "twice");
  models::Scenario dev_closed = Named(dev, "closed", "closed");
  models::Scenario dev_open = Named(dev, "opened", "opened");
  fs::create_directories(Path("acme/published/empty"));
  Put("acme/published/twice/a.yaml", kHerd);
  Put("acme/published/twice/b.yaml", kHerd);
  open.insert(dev_open.ID.String());
  Status done = rec->Lab(ctx, S("acme"));
  EXPECT_THAT(done, StatusIs(HasSubstr("declares more than one scenario config")));
  EXPECT_EQ(set.Scenarios->GetByID(ctx, gone.ID)->ContentState, models::ContentMissing);
  EXPECT_EQ(set.Scenarios->GetByID(ctx, empty.ID)->ContentState, models::ContentMissing);
  EXPECT_EQ(set.Scenarios->GetByID(ctx, twice.ID)->ContentState, models::ContentReady);
  EXPECT_EQ(set.Scenarios->GetByID(ctx, dev_closed.ID)->ContentState, models::ContentReady);
  EXPECT_EQ(set.Scenarios->GetByID(ctx, dev_open.ID)->ContentState, models::ContentMissing);

  // Back on disk: ready again.
  Put("acme/published/gone/herd.yaml", kHerd);
  EXPECT_THAT(rec->Scenario(ctx, acme, published, gone, ScenarioOnly{}), IsOk());
  EXPECT_EQ(set.Scenarios->GetByID(ctx, gone.ID)->ContentState, models::ContentReady);
  // A default-made ScenarioScope holds std::monostate, so a caller who forgets to choose a scope
  // gets an error instead of a silent default.
  EXPECT_THAT(rec->Scenario(ctx, acme, published, gone, ScenarioScope{}),
              StatusIs("reconciliation: nil or unknown scenario scope <nil>"));
}

// Sets importing and marking side by side under one scenario. "found" gets a row, while "broken"
// and "unsafe" each add a failure without stopping the rest. The rows without folders show that
// marking depends on status: ready and error are flagged missing, running and creating are not.
TEST_F(ReconcileTest, ExperimentFoldersAreImportedAndMarked) {
  models::Scenario herd = Named(published, "herd", "herd");
  Put("acme/published/herd/herd.yaml", kHerd);
  Put("acme/published/herd/experiments/found/herd.yaml", kHerd);
  Put("acme/published/herd/experiments/broken/herd.yaml", "type: ostrel_scenario\nstate_machines: 7\n");
  // This config differs from a good one by its scenario name, "a/b"; the slash makes the import
  // refuse the experiment, and no row is left behind.
  Put("acme/published/herd/experiments/unsafe/herd.yaml", Flock("a/b"));
  models::ResolvedExperiment kept = Experiment(herd, "kept", "error");
  // The config is named "flock" while the row was seeded as "herd". An import that overwrote
  // existing rows would change that name or the error status, and both are checked below.
  Put("acme/published/herd/experiments/kept/herd.yaml", Flock());
  models::ResolvedExperiment ready = Experiment(herd, "ready-gone", "ready");
  models::ResolvedExperiment failed = Experiment(herd, "error-gone", "error");
  models::ResolvedExperiment running = Experiment(herd, "running-gone", "running");
  models::ResolvedExperiment creating = Experiment(herd, "creating-gone", "creating");

  Status done = rec->Scenario(ctx, acme, published, herd, ScenarioAndExperiments{});
  ASSERT_FALSE(done.ok());
  EXPECT_THAT(done.error().message(), HasSubstr("reconciliation: scenario directory \"" + Root() +
                                                "/acme/published/herd/experiments/broken\" has no valid config YAML"));
  EXPECT_THAT(done.error().message(), HasSubstr("reconciliation: experiment directory \"unsafe\""));
  auto found = set.Experiments->GetBySlug(ctx, herd.ID, S("found"));
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->Status, models::ExperimentReady);
  EXPECT_EQ(found->SeedCount, 0);
  EXPECT_EQ(found->ScenarioNameAtSeed, "herd");
  EXPECT_FALSE(found->ContentMissing);
  EXPECT_FALSE(set.Experiments->GetBySlug(ctx, herd.ID, S("unsafe")).ok());
  auto unchanged = set.Experiments->GetBySlug(ctx, herd.ID, S("kept"));
  EXPECT_EQ(unchanged->Status, "error");
  EXPECT_EQ(unchanged->ScenarioNameAtSeed, kept.ScenarioNameAtSeed);
  EXPECT_FALSE(unchanged->ContentMissing);
  EXPECT_TRUE(set.Experiments->GetBySlug(ctx, herd.ID, S("ready-gone"))->ContentMissing);
  EXPECT_TRUE(set.Experiments->GetBySlug(ctx, herd.ID, S("error-gone"))->ContentMissing);
  EXPECT_FALSE(set.Experiments->GetBySlug(ctx, herd.ID, S("running-gone"))->ContentMissing);
  EXPECT_FALSE(set.Experiments->GetBySlug(ctx, herd.ID, S("creating-gone"))->ContentMissing);
  (void)ready, (void)failed, (void)running, (void)creating;
}

TEST_F(ReconcileTest, ImportNameFailureIsCollectedAndTheLabStillReconciled) {
  fake_labs->import_failure = Error::New("lab.yaml unreadable");
  Put("acme/published/herd/herd.yaml", kHerd);
  // The name failure is the whole result, and herd still gets its row, so the rest of the run went
  // on with the lab record it already had.
  EXPECT_THAT(rec->Lab(ctx, S("acme")), StatusIs("lab.yaml unreadable"));
  EXPECT_TRUE(Row(published, "herd"));
  // A slug without a lab row ends the run with not found, as there is nothing to reconcile
  // against.
  EXPECT_THAT(rec->Lab(ctx, S("nope")), FailsWith(&models::ErrNotFound));
}

TEST_F(ReconcileTest, PendingMovesOwnTheirFolders) {
  // A rename done, its completion not: the new folder is the move's, not a new scenario.
  models::Scenario moving = Named(published, "old", "old");
  Force("scenarios", "content_state = 'moving', pending_slug = 'new'", moving.ID.String());
  // This move service has a rename that always fails, so the outcome cannot come from folders
  // being renamed. It replaces the fixture's member before Deps() is called, and the test uses its
  // own service because rec still holds the earlier one.
  moves = std::make_shared<contentmove::Service>(
      set.Labs, set.Workbenches, set.Scenarios, set.Moves,
      [](const std::string&, const std::string&) -> Status { return Error::New("rename refused by the test"); });
  Dependencies deps = Deps();
  auto made = New(deps);
  ASSERT_THAT(made, IsOk());
  Put("acme/published/old/herd.yaml", kHerd);
  Put("acme/published/new/herd.yaml", kHerd);  // both present: the move is in conflict
  Status done = made->Lab(ctx, S("acme"));
  EXPECT_THAT(done, StatusIs(HasSubstr("source and target content both exist")));
  EXPECT_FALSE(Row(published, "new"));
  auto row = set.Scenarios->GetByID(ctx, moving.ID);
  // With both folders present the move cannot tell which one counts, so the row goes from moving
  // to conflict and "new" is not imported as a scenario.
  EXPECT_EQ(row->ContentState, models::ContentConflict);
  // Opening it overwrites neither the move's state nor its experiments' flags.
  models::ResolvedExperiment seeded = Experiment(moving, "default", "ready");
  EXPECT_THAT(made->Scenario(ctx, acme, published, *row, ScenarioAndExperiments{}), IsOk());
  EXPECT_EQ(set.Scenarios->GetByID(ctx, moving.ID)->ContentState, models::ContentConflict);
  EXPECT_FALSE(set.Experiments->GetByID(ctx, moving.ID, seeded.ID)->ContentMissing);

  // Another lab's stuck move holds up nothing there.
  models::Lab beta = OrgLab("beta", "beta.org");
  Put("beta/published/herd/herd.yaml", kHerd);
  // The conflict in acme is still there, yet it doesn't show up in the result for beta, whose
  // workbench and scenario are both imported from disk.
  ASSERT_THAT(made->Lab(ctx, S("beta")), IsOk());
  auto benches = set.Workbenches->ListByParentID(ctx, beta.ID);
  ASSERT_EQ(benches->size(), 1u);
  EXPECT_EQ(set.Scenarios->ListByParentID(ctx, (*benches)[0].ID)->size(), 1u);
}

// Plants a failure in the pending moves and another in the workbench recovery, then checks that
// every later step still ran. The log shows the three fakes in order and no "import name", so Boot
// does not reconcile the labs themselves.
TEST_F(ReconcileTest, BootRunsEveryRecoveryInOrderAndJoinsTheFailures) {
  models::Scenario moving = Named(published, "old", "old");
  Force("scenarios", "content_state = 'moving', pending_slug = 'new'", moving.ID.String());
  Put("acme/published/old/herd.yaml", kHerd);
  Put("acme/published/new/herd.yaml", kHerd);
  fake_workbenches->failure = Error::New("workbench recovery failed");
  models::Scenario herd = Named(published, "herd", "herd");
  models::ResolvedExperiment creating = Experiment(herd, "default", "creating");

  Status booted = rec->Boot(ctx);
  ASSERT_FALSE(booted.ok());
  EXPECT_THAT(booted.error().message(), HasSubstr("source and target content both exist"));
  EXPECT_THAT(booted.error().message(), HasSubstr("workbench recovery failed"));
  // Joined failures keep the order in which they happened, so the text of the move comes before
  // that of the workbench recovery.
  EXPECT_LT(booted.error().message().find("both exist"), booted.error().message().find("workbench recovery"));
  EXPECT_THAT(Log(), ElementsAre("scenario recovery", "workbench recovery", "lab recovery"));
  // The experiment left in creating is gone, which shows that the experiment recovery ran despite
  // the earlier failures.
  EXPECT_FALSE(set.Experiments->GetByID(ctx, herd.ID, creating.ID).ok());
}

TEST_F(ReconcileTest, TheRealServicesServeTheLifecycles) {
  auto labs = FromLabService(nullptr);
  // A null service gives a null lifecycle, not a wrapper around null, so New can refuse it.
  EXPECT_EQ(labs, nullptr);
  Dependencies deps = Deps();
  // Scenario and workbench recovery are the real ones here; the lab lifecycle remains the fake.
  deps.ScenarioLifecycle = FromScenarioService(scenarios);
  deps.WorkbenchLifecycle = FromWorkbenchService(service);
  auto made = New(deps);
  ASSERT_THAT(made, IsOk());
  models::Workbench half = Workbench(acme, "half", models::WorkbenchPersonal, "u-1");
  // Imitates a workbench whose creation stopped half-way with its folder already made. Boot must
  // leave no unsettled row and remove the folder as well.
  Force("workbenches", "lifecycle_state = 'creating'", half.ID.String());
  fs::create_directories(Path("acme/half"));
  ASSERT_THAT(made->Boot(ctx), IsOk());
  EXPECT_EQ(set.Workbenches->ListUnsettled(ctx)->size(), 0u);
  EXPECT_FALSE(Exists("acme/half"));
}

}  // namespace
}  // namespace ot::reconcile
