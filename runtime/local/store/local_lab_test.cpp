// The whole boot against the registry: the lab's rows, the operator's keys, the reinstall and
// runs of the shipped examples.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "manage/laboratory/experiment/create.h"
#include "runtime/local/store/local_lab_fixture_test.h"

namespace ot::localstore {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> kExampleSlugs = {"ping-pong", "scent-trails"};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LocalLabBootTest : public LocalLabTest {
 protected:
  // The operator's actor on a published scenario; CreateActor waits for the lab's boot.
  models::Actor OperatorOn(const access::Target& target) {
    Result<auth::Principal> op = Operator(ctx, *reg);
    EXPECT_TRUE(op.ok()) << op.error().message();
    Result<models::Actor> actor = reg->CreateActor(ctx, models::ByToken{op.value_or(auth::Principal{})}, target);
    EXPECT_TRUE(actor.ok()) << actor.error().message();
    return actor.value_or(models::Actor{});
  }
  access::FriendlyScenario Published(std::string_view slug) const {
    return access::FriendlyScenario{
        .LabSlug = stores::S("local"), .WorkbenchSlug = stores::S("published"), .ScenarioSlug = stores::S(slug)};
  }
  // The scenario rows of the published workbench by slug, after the boot.
  std::map<std::string, models::Scenario> PublishedRows() {
    OperatorOn(access::CallerOnly{});
    Result<ProviderKeys> booted = ReadProviderKeys(ctx, *reg);  // reaches the lab: waits for its boot
    EXPECT_TRUE(booted.ok()) << booted.error().message();
    std::map<std::string, models::Scenario> rows;
    Result<models::Lab> lab = set.Labs->GetBySlug(ctx, stores::S("local"));
    if (!lab.ok()) return rows;
    Result<std::vector<models::Workbench>> wbs = set.Workbenches->ListByParentID(ctx, lab->ID);
    if (!wbs.ok()) return rows;
    for (const models::Workbench& wb : *wbs) {
      if (wb.Kind != models::WorkbenchPublished) continue;
      Result<std::vector<models::Scenario>> scenarios = set.Scenarios->ListByParentID(ctx, wb.ID);
      if (!scenarios.ok()) continue;
      for (const models::Scenario& s : *scenarios) rows[s.Slug.String()] = s;
    }
    return rows;
  }
};

TEST_F(LocalLabBootTest, BootMakesThePublicLabWithItsWorkbenchesAndExamples) {
  MustOpen(Shipped());
  std::map<std::string, models::Scenario> rows = PublishedRows();

  Result<models::Lab> lab = set.Labs->GetBySlug(ctx, stores::S("local"));
  ASSERT_TRUE(lab.ok()) << lab.error().message();
  EXPECT_TRUE(lab->AllowPublicAccess);
  EXPECT_TRUE(lab->AllowPublicAIUse);
  Result<std::vector<models::Workbench>> wbs = set.Workbenches->ListByParentID(ctx, lab->ID);
  ASSERT_TRUE(wbs.ok()) << wbs.error().message();
  std::map<std::string, std::string> kinds;
  for (const models::Workbench& wb : *wbs) kinds[wb.Slug.String()] = wb.Kind.String();
  EXPECT_EQ(kinds["dev"], "dev");
  EXPECT_EQ(kinds["published"], "published");

  std::set<std::string> slugs;
  for (const auto& [slug, row] : rows) {
    slugs.insert(slug);
    EXPECT_FALSE(row.Invalid) << slug;
    EXPECT_EQ(row.LifecycleState, models::LifecycleReady) << slug;
    EXPECT_EQ(row.ContentState, models::ContentReady) << slug;
  }
  EXPECT_EQ(slugs, kExampleSlugs);
}

TEST_F(LocalLabBootTest, ProviderKeysOfTheLab) {
  MustOpen(Shipped());
  Result<ProviderKeys> bare = ReadProviderKeys(ctx, *reg);
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  ProviderKeys want;
  for (const char* kind : {"anthropic", "openai", "gemini"}) want.Keys[kind] = ProviderKey{};
  EXPECT_EQ(*bare, want);

  ASSERT_THAT(ChangeProviderKeys(ctx, *reg,
                                 secrets::ProviderKeysChange{
                                     .Keys = {{secrets::CredentialAnthropic, secrets::APIKey("sk-ant-0123456789")}},
                                     .Preferred = secrets::CredentialAnthropic}),
              IsOk());
  Result<ProviderKeys> saved = ReadProviderKeys(ctx, *reg);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  want.Keys["anthropic"].Hint = "…6789";
  want.Preferred = "anthropic";
  EXPECT_EQ(*saved, want);
}

TEST_F(LocalLabBootTest, EnvironmentSuppliesAProviderKey) {
  ::setenv("GEMINI_API_KEY", "gm-from-the-environment", 1);
  MustOpen(Shipped());
  Result<ProviderKeys> keys = ReadProviderKeys(ctx, *reg);
  ::unsetenv("GEMINI_API_KEY");
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  EXPECT_TRUE(keys->Keys["gemini"].Environment);
  EXPECT_EQ(keys->Keys["gemini"].Hint, "") << "an environment key is never shown";
  EXPECT_FALSE(keys->Keys["openai"].Environment);
}

TEST_F(LocalLabBootTest, ReinstallReplacesOnlyTheExamples) {
  ot::testing::ScratchDir shipped;
  const std::string tree = (shipped / "examples").string();
  ASSERT_THAT(fsutil::CopyTree(kExamplesDir, tree), IsOk());
  MustOpen(Shipped("examples-1", tree));
  // An operator's own scenario in the published workbench.
  ASSERT_THAT(fsutil::CopyTree(kExamplesDir + "/ping-pong", Path("local/published/my-rally")), IsOk());
  fs::rename(Path("local/published/my-rally/ping-pong.yaml"), Path("local/published/my-rally/my-rally.yaml"));
  Close();

  Opened same = MustOpen(Shipped("examples-1", tree));
  EXPECT_FALSE(same.Reinstall);
  ASSERT_EQ(PublishedRows().count("my-rally"), 1u);
  Close();

  // Changed examples: one file edited.
  {
    std::ofstream edit(tree + "/scent-trails/scent-trails.yaml", std::ios::app);
    edit << "# edited\n";
  }
  Opened changed = MustOpen(Shipped("examples-2", tree));
  ASSERT_TRUE(changed.Reinstall);
  std::map<std::string, models::Scenario> before = PublishedRows();
  ASSERT_THAT(changed.Reinstall(ctx), IsOk());
  EXPECT_EQ(ReadText(Path("examples-fingerprint")), "examples-2\n");
  EXPECT_THAT(ReadText(Path("local/published/scent-trails/scent-trails.yaml")), HasSubstr("# edited\n"));
  std::map<std::string, models::Scenario> after = PublishedRows();
  EXPECT_EQ(after.size(), 3u);
  ASSERT_EQ(after.count("my-rally"), 1u);
  EXPECT_EQ(after["my-rally"].ID, before["my-rally"].ID) << "the operator's scenario is kept";
  for (const std::string& slug : kExampleSlugs) {
    ASSERT_EQ(after.count(slug), 1u) << slug;
    EXPECT_NE(after[slug].ID, before[slug].ID) << slug << " was deleted and imported again";
  }
}

TEST_F(LocalLabBootTest, FailedReinstallDeletesNothingAndIsRetried) {
  ot::testing::ScratchDir shipped;
  const std::string tree = (shipped / "examples").string();
  ASSERT_THAT(fsutil::CopyTree(kExamplesDir, tree), IsOk());
  MustOpen(Shipped("examples-1", tree));
  std::map<std::string, models::Scenario> before = PublishedRows();
  Close();

  fs::create_symlink("/etc/hostname", tree + "/ping-pong/notes.txt");
  Opened changed = MustOpen(Shipped("examples-2", tree));
  ASSERT_TRUE(changed.Reinstall);
  Status failed = changed.Reinstall(ctx);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(),
              ::testing::StartsWith("replacing the bundled examples: installing the bundled examples: "));
  EXPECT_EQ(ReadText(Path("examples-fingerprint")), "examples-1\n");
  EXPECT_FALSE(fs::exists(Path(".examples-installing")));
  std::map<std::string, models::Scenario> after = PublishedRows();
  for (const std::string& slug : kExampleSlugs) {
    ASSERT_EQ(after.count(slug), 1u) << slug;
    EXPECT_EQ(after[slug].ID, before[slug].ID) << slug;
  }
  Close();
  EXPECT_TRUE(MustOpen(Shipped("examples-2", tree)).Reinstall) << "the next start retries";
}

// Each shipped example is seeded and runs a few turns as the operator, through the lab
// experiment itself.
// A request for an example's experiment names the experiment, so it finds one only if the lab
// made it: after the start's background work every example has its default experiment, on the
// first start and on a later one.
TEST_F(LocalLabBootTest, EveryStartReadiesTheExamplesExperiments) {
  for (const char* start : {"first start", "later start"}) {
    SCOPED_TRACE(start);
    MustOpen(Shipped());
    reg->Wait();  // the opening of the published scenarios, their readying and first runs
    for (const std::string& slug : kExampleSlugs) {
      SCOPED_TRACE(slug);
      models::Actor actor = OperatorOn(access::FriendlyExperiment{.Scenario = Published(slug)});
      Result<registry::LabObjects> live = reg->NewLabObjects(ctx, actor);
      ASSERT_TRUE(live.ok()) << live.error().message();
      ASSERT_TRUE(live->Experiment);
      EXPECT_EQ(live->Experiment->Status(), "ready");
      EXPECT_EQ(live->Experiment->Err(), std::nullopt);
      EXPECT_GT(labexperiment::View(*live->Experiment).CurrentTurn, 0) << "it ran its default turns";
    }
  }
}

TEST_F(LocalLabBootTest, ExamplesRun) {
  MustOpen(Shipped());
  for (const std::string& slug : kExampleSlugs) {
    SCOPED_TRACE(slug);
    models::Actor actor = OperatorOn(Published(slug));
    Result<registry::LabObjects> live = reg->NewLabObjects(ctx, actor);
    ASSERT_TRUE(live.ok()) << live.error().message();
    ASSERT_TRUE(live->Scenario);
    auto seeded = live->Scenario->SeedExperiment(ctx, labexperiment::Spec{}, actor);
    ASSERT_TRUE(seeded.ok()) << seeded.error().message();
    registry::LabExperimentPtr exp = seeded->first;
    ASSERT_TRUE(exp);
    // A published scenario's default experiment is readied by the lab itself; its run first.
    ASSERT_THAT(exp->Wait(ctx), IsOk());
    int64_t before = labexperiment::View(*exp).CurrentTurn;
    ASSERT_THAT(exp->Run(ctx, actor, 3, std::nullopt, 0), IsOk());
    ASSERT_THAT(exp->Wait(ctx), IsOk());
    State state = Observe(*exp);
    EXPECT_EQ(state.Status, "completed") << state.Error;
    EXPECT_EQ(state.Turn, before + 3);
    EXPECT_FALSE(state.Counts.empty());
    EXPECT_TRUE(labexperiment::View(*exp).EventLog) << "the dataset holds the event log";
  }
}

}  // namespace
}  // namespace ot::localstore
