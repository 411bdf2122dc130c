// A fresh database with one lab ("acme"), its dev workbench and a scenario row ("herd"), a
// scratch labs root, and a scenario service whose registry callbacks record what they are told.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "data/models/errors.h"
#include "data/pg/stores/store_fixture_test.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using stores::S;
using ::testing::HasSubstr;
using ::testing::StartsWith;
// The live scenario (the store fixture's Scenario() makes rows).
using LiveScenario = labscenario::Scenario;

// A two-state cycle: graze takes a Cow from idle to grazing and rest takes it back, each state
// with a fixed dwell of 1. The seeding and semantic model tests write this text to
// acme/dev/herd/herd.yaml, where the service looks for the scenario's file.
inline constexpr std::string_view kHerd = R"(type: ostrel_scenario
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

// What the callbacks were told, in order, as short texts ("opened herd", "removing herd",
// "changed herd files", "evict <id>", "await <id>").
class Recorder {
 public:
  // Seeding tests run the service on several threads, so callbacks may add events at the same
  // time.
  void Add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  // Returns a copy, so a caller can walk the events without holding the lock while callbacks add
  // more.
  std::vector<std::string> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The events that start with `prefix`.
  std::vector<std::string> With(std::string_view prefix) const {
    std::vector<std::string> out;
    // Goes through Events(), which takes and releases the lock itself. Holding mu_ here as well
    // would deadlock, since std::mutex is not recursive.
    for (const std::string& e : Events()) {
      if (e.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  // Mutable because Events() is const and still has to lock.
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Turns a content change into the text a test compares, so an Opened for the slug herd gives
// "opened herd". A type that is none of the three named ones reads as "removed", so a new
// alternative of ContentChange needs its own branch.
inline std::string ContentText(const ContentChange& change) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        std::string kind = std::is_same_v<T, Opened>              ? "opened"
                           : std::is_same_v<T, ExperimentsOpened> ? "experiments-opened"
                           : std::is_same_v<T, Removing>          ? "removing"
                                                                  : "removed";
        return kind + " " + c.Target.Scenario.Slug.String();
      },
      change);
}

// Builds the rows from the outside in, since the workbench needs its lab and the scenario needs
// its workbench. A derived fixture calls this SetUp first and then puts its files below the labs
// root.
class ScenarioTest : public stores::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    root = std::make_unique<ot::testing::ScratchDir>("ot-scenario-test");
    lab = Lab("acme");
    dev = Workbench(lab, "dev");
    herd = NamedScenario(dev, "herd", "herd");
    // The service comes last because Deps() reads the scratch root and the stores.
    service = NewService(Deps());
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the service's callbacks capture this fixture and its Root names the
    // scratch folder, so it is let go before either.
    service.reset();
    root.reset();
    StoreTest::TearDown();
  }

  std::string Root() const { return root->path().string(); }
  // The default path is made of the slugs of the lab, the workbench and the scenario. This only
  // builds the text; Put() makes the folders.
  std::string Folder(std::string_view rel = "acme/dev/herd") const { return Root() + "/" + std::string(rel); }

  models::Scenario NamedScenario(const models::Workbench& wb, std::string_view slug, std::string_view name,
                                 const models::LifecycleState& state = models::LifecycleReady) {
    // The deployment time is a constant, so rows do not differ from run to run.
    auto s = set.Scenarios->Create(ctx, {.WorkbenchID = wb.ID,
                                         .Slug = S(slug),
                                         .Name = std::string(name),
                                         .DeployedAt = models::Time(std::chrono::seconds(1'800'000'000)),
                                         .LifecycleState = state});
    // The message is evaluated only when the expectation fails, so error() is not called on a good
    // result. The expectation does not stop the test, which goes on with an empty row.
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.value_or(models::Scenario{});
  }

  // Writes a file below the labs root, making its folders.
  void Put(std::string_view rel, std::string_view bytes) const {
    fs::path path = root->path() / std::string(rel);
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // next call reads them. An existing file is replaced whole, and binary mode keeps line ends as
    // given.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Get(std::string_view rel) const {
    // A file that cannot be opened reads as an empty string, so use Exists() to tell a missing
    // file from an empty one.
    std::ifstream in(root->path() / std::string(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Looks at the link itself and not at its target, so a dangling link counts as existing.
  bool Exists(std::string_view rel) const { return fs::exists(fs::symlink_status(root->path() / std::string(rel))); }

  // A test can change a field of the result and hand it to NewService(). The callbacks capture
  // this, so a service must not call them after the fixture is gone.
  Dependencies Deps() {
    Dependencies deps;
    deps.Root = Root();
    deps.Labs = set.Labs;
    deps.Workbenches = set.Workbenches;
    deps.Scenarios = set.Scenarios;
    deps.Experiments = set.Experiments;
    deps.Dataset = ostrel::NativeDataset();
    deps.ContentMoves =
        std::make_shared<contentmove::Service>(contentmove::New(set.Labs, set.Workbenches, set.Scenarios, set.Moves));
    deps.Evict = [this](const models::ExperimentID& id) { recorder.Add("evict " + id.String()); };
    deps.ScenarioExperiment = [this](const Context&, const models::ScenarioID& id) -> Result<LabExperimentPtr> {
      // The hook runs before live_mu is taken, so it may lock it and change the registry, and this
      // same lookup then sees the change.
      if (scenario_experiment_hook) scenario_experiment_hook(id);
      std::lock_guard lock(live_mu);
      auto it = registry.find(id.String());
      // No live experiment is a null pointer in a successful result, not an error.
      return it == registry.end() ? nullptr : it->second;
    };
    deps.AdmitExperiment = [this](const models::ExperimentID& id, const std::function<Status()>& build) -> Status {
      recorder.Add("admit " + id.String());
      // Runs between the request and the build, so a hook that blocks holds a creation open while
      // its caller keeps the seeding lock.
      if (admit_hook) admit_hook();
      return build();
    };
    deps.RegisterExperiment = [this](LabExperimentPtr e) {
      std::lock_guard lock(live_mu);
      // Keyed by scenario, so registering a second experiment for one scenario takes the place of
      // the first.
      auto& slot = registry[e->Record().ScenarioID.String()];
      slot = e;
      return e;
    };
    deps.DeleteExperiment = [this](const Context& c, const LabExperimentPtr& e) -> Status {
      recorder.Add("delete-experiment " + e->Record().ID.String());
      // The forced failure returns before anything is deleted, so the row and the registry entry
      // both stay.
      if (delete_experiment_failure) return *delete_experiment_failure;
      OT_RETURN_IF_ERROR(e->Delete(c));
      // The lock is taken only after Delete() has succeeded: a failed deletion keeps its registry
      // entry, and lookups are not blocked while files and rows go.
      std::lock_guard lock(live_mu);
      registry.erase(e->Record().ScenarioID.String());
      return {};
    };
    // Changes of other kinds are dropped without a record.
    deps.Changed = [this](const models::Change& change) {
      if (const auto* s = std::get_if<models::ScenarioChanged>(&change)) {
        recorder.Add("changed " + s->Scenario.String() + " " + s->Aspect.String());
      } else if (const auto* e = std::get_if<models::ExperimentChanged>(&change)) {
        recorder.Add("experiment " + e->Experiment.ID.String() + " " + e->Aspect.String());
      }
    };
    deps.SyncContent = [this](const Context&, const ContentChange& change) { recorder.Add(ContentText(change)); };
    deps.AwaitExperiments = [this](const Context& c, const models::ScenarioID& id) {
      recorder.Add("await " + id.String());
      if (await_hook) await_hook(c, id);
    };
    return deps;
  }

  std::shared_ptr<Service> NewService(Dependencies deps) {
    auto made = Service::New(std::move(deps));
    EXPECT_TRUE(made.ok()) << made.error().message();
    // A failed construction gives a null service and a failed expectation.
    return made.value_or(nullptr);
  }

  LiveScenario Live(const models::Scenario& row, models::Permissions permissions = {.Read = true, .Write = true}) {
    // Reads the row again so that changes made by SQL since SetUp are seen, and falls back to the
    // given row if the read fails. The lab and workbench are those of the fixture, so pass only
    // rows of dev.
    auto fresh = set.Scenarios->GetByID(ctx, row.ID);
    return service->NewScenario(*set.Labs->GetByID(ctx, lab.ID), *set.Workbenches->GetByID(ctx, dev.ID),
                                fresh.value_or(row), permissions);
  }
  LiveScenario Herd(models::Permissions permissions = {.Read = true, .Write = true}) { return Live(herd, permissions); }

  std::unique_ptr<ot::testing::ScratchDir> root;
  models::Lab lab;
  models::Workbench dev;
  models::Scenario herd;
  std::shared_ptr<Service> service;
  Recorder recorder;

  // The registry stand-in: the live default experiment of each scenario.
  std::mutex live_mu;
  // Keyed by the text of the scenario ID and guarded by live_mu.
  std::map<std::string, LabExperimentPtr> registry;
  // The hooks are empty unless a test sets them. They are read without a lock, so set them while
  // no service call is running.
  std::function<void(const models::ScenarioID&)> scenario_experiment_hook;
  std::function<void()> admit_hook;
  std::function<void(const Context&, const models::ScenarioID&)> await_hook;
  // While set, each deletion returns a copy of this error.
  std::optional<Error> delete_experiment_failure;
};

}  // namespace ot::labscenario
