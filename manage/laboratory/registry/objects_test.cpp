/*
 * Tests how the registry turns an actor's rows into live objects and which rows it lists, against
 * a real database and a labs folder on disk. The fixture starts a registry over a small set of
 * labs, workbenches and scenarios, and the tests then change rows or folders behind its back. What
 * a registry has already opened changes its answers, so the order of calls within a test matters:
 * NewLabObjects opens a scenario, and later listings then ask for its folder.
 */
#include <fstream>
#include <thread>

#include "manage/laboratory/layout/layout.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {
namespace {

class ObjectsTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    Started();
  }
  // Returns the slugs that `who` gets from the scenario listing. An error is recorded as a test
  // failure and gives an empty list, so a check that a slug is absent proves nothing by itself.
  std::vector<std::string> Listed(const auth::Principal& who) {
    auto listed = reg->ListRowScenarios(ctx, models::NewActor(who));
    EXPECT_TRUE(listed.ok()) << listed.error().message();
    std::vector<std::string> slugs;
    for (const auto& s : listed.value_or(std::vector<labscenario::Scenario>{})) slugs.push_back(s.Slug().String());
    return slugs;
  }
};

TEST_F(ObjectsTest, ZeroActorIsRefusedAndTheOperatorHasNoObjects) {
  auto zero = reg->NewLabObjects(ctx, models::Actor{});
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "laboratory: actor not built by CreateActor");
  // The operator's actor is properly built but has no target, so it passes the check that refuses
  // the zero actor and gives four empty fields.
  auto op = reg->OperatorActor(ctx, access::CallerOnly{});
  ASSERT_TRUE(op.ok());
  auto objects = reg->NewLabObjects(ctx, *op);
  ASSERT_TRUE(objects.ok());
  EXPECT_FALSE(objects->Lab || objects->Workbench || objects->Scenario || objects->Experiment);
}

TEST_F(ObjectsTest, TheFirstUseCarriesTheRowReadAgainAndLaterUsesTheActorsCopy) {
  // Built before the UPDATE, so the actor keeps the old name while the row gets the new one; the
  // two names tell which copy was used.
  models::Actor actor = Build(ada, access::ExperimentTarget{flock.ID, flock_default.ID});
  ASSERT_TRUE(db_->Exec(ctx, "UPDATE scenarios SET name = 'renamed' WHERE slug = 'flock'").ok());
  auto first = reg->NewLabObjects(ctx, actor);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(first->Lab && first->Workbench && first->Scenario && first->Experiment);
  EXPECT_EQ(first->Lab->ID(), acme.ID);
  EXPECT_EQ(first->Workbench->ID(), acme_dev.ID);
  EXPECT_EQ(first->Scenario->Record().Name, "renamed");
  EXPECT_TRUE(first->Scenario->Permissions().Write);
  EXPECT_EQ(first->Experiment->Record().ID, flock_default.ID);
  auto second = reg->NewLabObjects(ctx, actor);
  ASSERT_TRUE(second.ok());
  // The scenario is already open, so this call gets no fresh row and falls back to the actor's
  // copy with the old name.
  EXPECT_EQ(second->Scenario->Record().Name, actor.Objects().Scenario->Scenario.Name);
  // The same lab experiment object both times.
  EXPECT_EQ(first->Experiment, second->Experiment);
}

TEST_F(ObjectsTest, AFailedExperimentLookupFailsTheWholeOperation) {
  // The actor has to be built while the row still has its old slug; the lookup that should fail is
  // the later one in NewLabObjects.
  models::Actor actor = Build(ada, access::ExperimentRecordTarget{flock.ID, flock_default.ID});
  ASSERT_TRUE(db_->Exec(ctx, "UPDATE experiments SET slug = 'other'").ok());
  // A fresh registry does not know the experiment yet; the row is no longer the default.
  reg->Close();
  Started();
  auto objects = reg->NewLabObjects(ctx, actor);
  ASSERT_FALSE(objects.ok());
  EXPECT_TRUE(Is(objects.error(), models::ErrNotFound));
}

// Which scenarios are listed, by where their content is: "missing" rows never; a dev scenario
// not opened here always; every other only when its folder is there.
TEST_F(ObjectsTest, ListingFollowsTheContentOnDisk) {
  models::Scenario gone = Scenario(acme_dev, "gone");
  // Also a dev scenario never opened here, like flock, so only the content state can keep it off
  // the list.
  Force("scenarios", "content_state = 'missing'", gone.ID.String());
  models::Scenario with_folder = Scenario(ada_home, "kept");
  Scenario(ada_home, "folderless");
  // The folder is worked out by the layout code rather than spelled out, so that it is the one the
  // listing looks for.
  auto kept_dir = layout::Resolver(root, "dev").ContentRoot(layout::ScenarioTarget{acme, ada_home, with_folder});
  ASSERT_TRUE(kept_dir.ok());
  std::filesystem::create_directories(*kept_dir);
  // An opened dev scenario without a folder is left out.
  models::Scenario opened = Scenario(acme_dev, "opened");
  // Called only for its side effect: it marks the scenario as opened, which ends the exception for
  // dev scenarios without a folder.
  ASSERT_TRUE(reg->NewLabObjects(ctx, Build(ada, access::ScenarioByID{.ScenarioID = opened.ID})).ok());

  std::vector<std::string> listed = Listed(ada);
  auto has = [&](std::string_view slug) { return std::find(listed.begin(), listed.end(), slug) != listed.end(); };
  EXPECT_TRUE(has("flock")) << "a never-opened dev scenario without a folder";
  EXPECT_TRUE(has("herd"));
  EXPECT_TRUE(has("kept"));
  EXPECT_FALSE(has("gone"));
  EXPECT_FALSE(has("folderless")) << "a personal scenario without a folder";
  EXPECT_FALSE(has("shown")) << "a published scenario without a folder";
  EXPECT_FALSE(has("opened")) << "an opened dev scenario without a folder";
  // A stranger sees only the public lab's rows.
  for (const std::string& slug : Listed(zed)) EXPECT_TRUE(slug == "herd") << slug;
}

TEST_F(ObjectsTest, EachWorkbenchFolderIsReadOncePerListing) {
  // 200 scenarios over three workbenches whose kinds need a folder test (two published, one
  // personal).
  std::vector<models::Workbench> benches = {open_published, acme_published, ada_home};
  // Dealt out in turn: 67 scenarios each to the first two workbenches and 66 to the third, so a
  // scan per scenario would show up as about 200 calls.
  for (int i = 0; i < 200; ++i) Scenario(benches[i % 3], "s" + std::to_string(i));
  std::vector<std::string> scanned;
  reg->SetScanHook([&](const std::string& dir) { scanned.push_back(dir); });
  (void)Listed(admin);
  EXPECT_EQ(scanned.size(), 3u);
  std::sort(scanned.begin(), scanned.end());
  // std::unique finds only neighbouring duplicates, hence the sort. Getting end() back means that
  // no folder was scanned twice, so the three scans were of three different folders.
  EXPECT_EQ(std::unique(scanned.begin(), scanned.end()), scanned.end());
  // The second listing starts from an empty record; a cache kept between calls would leave it
  // empty.
  scanned.clear();
  (void)Listed(admin);
  EXPECT_EQ(scanned.size(), 3u) << "the cache belongs to one call";
}

TEST_F(ObjectsTest, AnUnreadableWorkbenchFolderLogsOneWarning) {
  models::Scenario one = Scenario(ada_home, "one");
  Scenario(ada_home, "two");
  // Needed for the path: the parent of the scenario's content root is the workbench folder that
  // the listing scans.
  auto live = reg->NewLabObjects(ctx, Build(ada, access::ScenarioByID{.ScenarioID = one.ID}));
  ASSERT_TRUE(live.ok());
  // The workbench folder is a plain file: it exists but cannot be listed (tests run as root,
  // so taking permissions away would not stop the read).
  std::filesystem::path bench_dir = std::filesystem::path(live->Scenario->ContentRoot()).parent_path();
  std::filesystem::create_directories(bench_dir.parent_path());
  // Whatever is at the path has to go first, because a plain file cannot be created where a folder
  // stands.
  std::filesystem::remove_all(bench_dir);
  // The unnamed stream is closed at the end of this statement, so the file is in place before the
  // listing. opendir then fails with ENOTDIR, which is logged, and not with ENOENT, which is not.
  std::ofstream(bench_dir) << "not a folder";
  std::vector<std::string> listed = Listed(ada);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "one"), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "two"), 0);
  // flock is a dev scenario not opened here, so it is listed from its row and the failed scan of
  // another workbench does not touch it.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "flock"), 1);
  int warnings = 0;
  for (const std::string& line : Logged()) {
    if (line.find("listing scenarios: scanning workbench directory") != std::string::npos) {
      ++warnings;
      EXPECT_NE(line.find(bench_dir.string()), std::string::npos) << line;
    }
  }
  // Both "one" and "two" need this folder, but the second finds the empty result of the first scan
  // and does not try again.
  EXPECT_EQ(warnings, 1);
}

TEST_F(ObjectsTest, WorkbenchListingCarriesPermissionsById) {
  auto listed = reg->ListRowWorkbenches(ctx, models::NewActor(ada));
  ASSERT_TRUE(listed.ok());
  const auto& [benches, permissions] = *listed;
  // The list has one entry per row and the map one per ID, so equal sizes mean that no workbench
  // was listed twice.
  EXPECT_EQ(benches.size(), permissions.size());
  ASSERT_TRUE(permissions.contains(ada_home.ID));
  EXPECT_TRUE(permissions.at(ada_home.ID).Write);
  ASSERT_TRUE(permissions.contains(open_published.ID));
  // A workbench that ada may see but not change is still listed, with permissions that say so.
  EXPECT_FALSE(permissions.at(open_published.ID).Write);
}

TEST_F(ObjectsTest, LabListingAndDeletionAreForAdministrators) {
  // One caller who is not signed in and one who is but ranks too low: both are refused, each with
  // its own message.
  for (const auto& [who, message] : std::vector<std::pair<auth::Principal, std::string>>{
           {anonymous, "authentication required"}, {pro, "insufficient tier"}}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(reg->Labs(ctx, models::NewActor(who)).error().message(), message);
    EXPECT_EQ(reg->DeleteLab(ctx, models::NewActor(who), open.ID).error().message(), message);
  }
  auto labs = reg->Labs(ctx, models::NewActor(admin));
  ASSERT_TRUE(labs.ok());
  std::vector<std::string> slugs;
  // "open" is still among the labs, so the refused deletions above removed nothing.
  for (const lab::Lab& l : *labs) slugs.push_back(l.Slug().String());
  // "local" is the lab of a labs root without a roster.
  EXPECT_EQ(slugs, (std::vector<std::string>{"acme", "local", "open"}));
}

TEST_F(ObjectsTest, ConcurrentRequestsShareOneLabExperimentAndOneOpen) {
  constexpr int kTasks = 8;
  // Sized before the threads start, and each thread writes only its own index, so the slots need
  // no lock. They are read after all the joins.
  std::vector<LabExperimentPtr> seen(kTasks);
  std::vector<std::string> names(kTasks);
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&, i] {
      auto actor = reg->CreateActor(ctx, models::ByToken{ada}, access::ExperimentTarget{flock.ID, flock_default.ID});
      // A failed call just leaves the slot null, and the main thread reports it below with the
      // index; a fatal assertion here would leave only the lambda, not the test.
      if (!actor.ok()) return;
      auto live = reg->NewLabObjects(ctx, *actor);
      if (!live.ok()) return;
      seen[i] = live->Experiment;
      names[i] = live->Scenario->Record().Slug.String();
    });
  }
  for (std::thread& t : tasks) t.join();
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(seen[i]) << i;
    // Compares pointers, not contents: two equal but separate objects for one experiment would
    // fail.
    EXPECT_EQ(seen[i], seen[0]) << "one canonical lab experiment per id";
    EXPECT_EQ(names[i], "flock");
  }
  EXPECT_TRUE(reg->scenarioOpened(flock.ID));
}

}  // namespace
}  // namespace ot::registry
