// A fresh database, a scratch labs root, a scenario service whose registry callbacks do nothing,
// and the workbench service over them.
#pragma once

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/ostrel/ostrel.h"
#include "data/models/errors.h"
#include "data/pg/stores/store_fixture_test.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/scenario/scenario.h"
#include "manage/laboratory/workbench/workbench.h"

namespace ot::workbench {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using stores::S;
using ::testing::HasSubstr;

// Gtest makes a new fixture object for each test, so these members are never shared between tests.
// The move, scenario and workbench services all work on the stores that StoreTest provides, so
// rows a test writes through set are the rows the service under test reads.
class WorkbenchFixture : public stores::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* uid : {"u-ada", "u-bob", "u-other", "u-1", "u-2", "u-3", "u-8", "u-9"}) User(uid);
    scratch = std::make_unique<ot::testing::ScratchDir>("ot-workbench-test");
    // Made before both services because each copies this pointer into its dependencies, and
    // Service::New refuses an absent one.
    moves =
        std::make_shared<contentmove::Service>(contentmove::New(set.Labs, set.Workbenches, set.Scenarios, set.Moves));
    scenarios = NewScenarioService();
    // NewScenarioService gives null when it fails; stopping here keeps that null out of Deps.
    ASSERT_TRUE(scenarios);
    auto made = Service::New(Deps());
    ASSERT_TRUE(made.ok()) << made.error().message();
    service = *made;
  }
  void TearDown() override {
    // The workbench service goes first because it holds a pointer to the scenario service. The
    // scratch folder follows once both members are dropped, and the database goes last.
    service.reset();
    scenarios.reset();
    scratch.reset();
    StoreTest::TearDown();
  }

  std::string Root() const { return scratch->path().string(); }
  fs::path Path(std::string_view rel) const { return scratch->path() / std::string(rel); }
  // Makes missing parent folders first, since an ofstream does not create them. An existing file
  // is replaced, and binary mode keeps the bytes as given.
  void Put(std::string_view rel, std::string_view bytes) const {
    fs::create_directories(Path(rel).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << bytes;
  }
  // symlink_status does not follow links, so a link that points at a folder gives false.
  bool IsFolder(std::string_view rel) const { return fs::is_directory(fs::symlink_status(Path(rel))); }
  // True for whatever stands at the path, including a link whose target is missing.
  bool Exists(std::string_view rel) const { return fs::exists(fs::symlink_status(Path(rel))); }

  // Builds a new value on each call, so a test may change or clear a field before handing it to
  // Service::New without touching the running service. Needs scratch, moves and scenarios to be
  // set.
  Dependencies Deps() {
    return {.Root = Root(),
            .Labs = set.Labs,
            .Workbenches = set.Workbenches,
            .Scenarios = set.Scenarios,
            .ScenarioLifecycle = scenarios,
            .ContentMoves = moves};
  }

  std::shared_ptr<labscenario::Service> NewScenarioService() {
    labscenario::Dependencies deps;
    deps.Root = Root();
    deps.Labs = set.Labs;
    deps.Workbenches = set.Workbenches;
    deps.Scenarios = set.Scenarios;
    deps.Experiments = set.Experiments;
    deps.Dataset = ostrel::NativeDataset();
    deps.ContentMoves = moves;
    deps.Evict = [](const models::ExperimentID&) {};
    // A null pointer inside a successful Result: the scenario service sees no experiment rather
    // than a failed lookup.
    deps.ScenarioExperiment = [](const Context&, const models::ScenarioID&) -> Result<labscenario::LabExperimentPtr> {
      return nullptr;
    };
    // Runs the build at once on the calling thread and hands its Status back, so a failing build
    // still reaches the caller.
    deps.AdmitExperiment = [](const models::ExperimentID&, const std::function<Status()>& build) { return build(); };
    deps.RegisterExperiment = [](labscenario::LabExperimentPtr e) { return e; };
    deps.DeleteExperiment = [](const Context& c, const labscenario::LabExperimentPtr& e) { return e->Delete(c); };
    deps.Changed = [](const models::Change&) {};
    deps.SyncContent = [](const Context&, const labscenario::ContentChange&) {};
    deps.AwaitExperiments = [](const Context&, const models::ScenarioID&) {};
    auto made = labscenario::Service::New(std::move(deps));
    EXPECT_TRUE(made.ok()) << made.error().message();
    // ASSERT_TRUE works only in functions returning void, so the failure is recorded with
    // EXPECT_TRUE and null is returned for the caller to check.
    return made.value_or(nullptr);
  }

  // The one domain fills both Domain and RootDomain. A failed create marks the test as failed and
  // yields a default Lab, so the test body still runs on.
  models::Lab OrgLab(std::string_view slug, std::string_view domain, bool is_public = false) {
    auto lab = set.Labs->Create(ctx, {.Slug = S(slug),
                                      .Domain = std::string(domain),
                                      .RootDomain = std::string(domain),
                                      .AllowPublicAccess = is_public});
    EXPECT_TRUE(lab.ok()) << lab.error().message();
    return lab.value_or(models::Lab{});
  }

  // Runs SQL that must succeed (triggers, forced states).
  void SQL(std::string_view statement) {
    // A failed assertion here leaves just this helper; the calling test is marked failed but goes
    // on.
    auto done = db_->Exec(ctx, std::string(statement), {});
    ASSERT_TRUE(done.ok()) << done.error().message();
  }
  // Makes every delete of a workbench row fail until AllowDeletes.
  void RefuseDeletes() {
    SQL("CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'deletes refused by the test'; END $$");
    // The exception aborts the DELETE statement, so the row stays. The trigger fires per row, so a
    // DELETE that matches no row still succeeds.
    SQL("CREATE TRIGGER refuse_delete BEFORE DELETE ON workbenches FOR EACH ROW EXECUTE FUNCTION refuse_delete()");
  }
  // Drops the trigger and leaves the function, which does nothing on its own.
  void AllowDeletes() { SQL("DROP TRIGGER refuse_delete ON workbenches"); }

  std::unique_ptr<ot::testing::ScratchDir> scratch;
  std::shared_ptr<contentmove::Service> moves;
  std::shared_ptr<labscenario::Service> scenarios;
  std::shared_ptr<Service> service;
};

// Failed with an error that is, or wraps, the sentinel.
MATCHER_P(FailsWith, sentinel,
          std::string(negation ? "does not fail with " : "fails with ") + std::string(sentinel->message())) {
  // Null here means that the value under test holds no error.
  const Error* err = ::ot::testing::internal::FailureOf(arg);
  if (err == nullptr) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "message is \"" << err->message() << "\"";
  return Is(*err, *sentinel);
}

inline auth::Principal Person(std::string_view uid, std::string_view email) {
  return auth::NewPrincipal(uid, auth::TierFree, email);
}

}  // namespace ot::workbench
