// Copy and publish over real deployed scenarios.
#include <filesystem>

#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::registry {
namespace {

class CopyPublishTest : public LiveWorldTest {
 protected:
  size_t ScenariosIn(const models::Workbench& wb) {
    auto rows = set.Scenarios->ListByParentID(ctx, wb.ID);
    return rows.ok() ? rows->size() : 999;
  }
};

TEST_F(CopyPublishTest, CopyGoesToTheActorsOwnHomeWorkbench) {
  labscenario::Scenario source = Deploy(ada, acme_dev, HerdText("meadow"));
  ASSERT_FALSE(source.ID().String().empty());
  // The destination names another principal; the copy is resolved for ada's.
  auto copied = reg->CopyScenario(ctx, OnScenario(ada, source.ID()), access::HomeWorkbench{.Caller = zed});
  ASSERT_THAT(copied, IsOk());
  EXPECT_EQ(copied->Workbench.ID, ada_home.ID);
  EXPECT_EQ(copied->Slug().String(), "meadow");
  EXPECT_TRUE(std::filesystem::exists(copied->ContentRoot()));
}

TEST_F(CopyPublishTest, CopyRefusalsDeployNothing) {
  labscenario::Scenario source = Deploy(ada, acme_dev, HerdText("meadow"));
  models::Actor on_source = OnScenario(ada, source.ID());
  size_t published_before = ScenariosIn(open_published);
  // A workbench ada may only read (the public lab's published one).
  EXPECT_THAT(reg->CopyScenario(ctx, on_source, access::WorkbenchByID{.WorkbenchID = open_published.ID}),
              FailsWith(&models::ErrReadOnly));
  EXPECT_EQ(ScenariosIn(open_published), published_before);
  auto unknown = reg->CopyScenario(ctx, on_source, access::WorkbenchResolution{});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "laboratory: nil or unknown copy destination <nil>");
  // Without a scenario there is nothing to copy.
  EXPECT_THAT(
      reg->CopyScenario(ctx, Build(ada, access::WorkbenchByID{.WorkbenchID = acme_dev.ID}), access::HomeWorkbench{}),
      FailsWith(&models::ErrNotFound));
}

// The published copy is the scenario without its runs: the source's experiments and datasets go
// with the source.
TEST_F(CopyPublishTest, PublishMovesTheScenarioWithoutItsRuns) {
  labscenario::Scenario source = Deploy(ada, ada_home, HerdText("grove"));
  ASSERT_TRUE(Seeded(ada, source.ID()));
  const std::string source_dir = source.ContentRoot();
  ASSERT_TRUE(std::filesystem::exists(source_dir + "/experiments/default"));

  auto published = reg->PublishScenario(ctx, OnScenario(ada, source.ID()));
  ASSERT_THAT(published, IsOk());
  EXPECT_EQ(published->Workbench.ID, acme_published.ID);
  EXPECT_EQ(published->Slug().String(), "grove");
  EXPECT_THAT(set.Scenarios->GetByID(ctx, source.ID()), FailsWith(&models::ErrNotFound));
  EXPECT_FALSE(std::filesystem::exists(source_dir));
  auto rows = set.Experiments->ListByParentID(ctx, published->ID());
  ASSERT_THAT(rows, IsOk());
  EXPECT_TRUE(rows->empty());
  std::filesystem::path experiments = std::filesystem::path(published->ContentRoot()) / "experiments";
  EXPECT_TRUE(!std::filesystem::exists(experiments) || std::filesystem::is_empty(experiments));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(published->ContentRoot()) / "generations"));

  // Publishing the same name again: the published workbench has it already; the source stays.
  labscenario::Scenario again = Deploy(ada, ada_home, HerdText("grove"));
  auto twice = reg->PublishScenario(ctx, OnScenario(ada, again.ID()));
  ASSERT_FALSE(twice.ok());
  EXPECT_THAT(twice.error().message(), HasSubstr("the published workbench already has a scenario"));
  EXPECT_THAT(set.Scenarios->GetByID(ctx, again.ID()), IsOk());
}

TEST_F(CopyPublishTest, PublishNeedsAWritableScenarioOfAMembersPersonalWorkbench) {
  size_t acme_published_before = ScenariosIn(acme_published);
  // A dev workbench, even with write permission.
  labscenario::Scenario on_dev = Deploy(ada, acme_dev, HerdText("meadow"));
  EXPECT_THAT(reg->PublishScenario(ctx, OnScenario(ada, on_dev.ID())), FailsWith(&models::ErrReadOnly));
  EXPECT_EQ(ScenariosIn(acme_published), acme_published_before);

  // A caller from another domain with a personal workbench in the public lab is no member.
  User("u-zed");
  models::Workbench zed_home = Workbench(open, "zed", models::WorkbenchPersonal, "u-zed");
  labscenario::Scenario zeds = Deploy(zed, zed_home, HerdText("stray"));
  ASSERT_FALSE(zeds.ID().String().empty());
  size_t open_published_before = ScenariosIn(open_published);
  EXPECT_THAT(reg->PublishScenario(ctx, OnScenario(zed, zeds.ID())), FailsWith(&models::ErrReadOnly));
  EXPECT_EQ(ScenariosIn(open_published), open_published_before);
  EXPECT_THAT(set.Scenarios->GetByID(ctx, zeds.ID()), IsOk());

  // Without a scenario or a lab there is nothing to publish.
  EXPECT_THAT(reg->PublishScenario(ctx, Build(ada, access::CallerOnly{})), FailsWith(&models::ErrNotFound));
}

TEST_F(CopyPublishTest, ALabWithoutAPublishedWorkbenchPublishesNothing) {
  models::Lab solo = Lab("solo", "acme.org");
  models::Workbench ada_solo = Workbench(solo, "ada", models::WorkbenchPersonal, "u-ada");
  labscenario::Scenario source = Deploy(ada, ada_solo, HerdText("alone"));
  ASSERT_FALSE(source.ID().String().empty());
  auto published = reg->PublishScenario(ctx, OnScenario(ada, source.ID()));
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error().message(), "published workbench not found");
  EXPECT_EQ(ScenariosIn(ada_solo), 1u);
}

// The copy exists when the source cannot be removed; the error says which step failed.
TEST_F(CopyPublishTest, AFailedSourceRemovalKeepsThePublishedCopy) {
  labscenario::Scenario source = Deploy(ada, ada_home, HerdText("grove"));
  models::Actor actor = OnScenario(ada, source.ID());
  ASSERT_THAT(reg->NewLabObjects(ctx, actor), IsOk());  // opened: later uses take the actor's copy
  Force("scenarios", "content_state = 'moving'", source.ID().String());
  auto published = reg->PublishScenario(ctx, actor);
  ASSERT_FALSE(published.ok());
  EXPECT_THAT(published.error().message(), StartsWith("published, but removing the source failed: "));
  EXPECT_EQ(ScenariosIn(acme_published), 2u);  // "shown" and the copy
  EXPECT_THAT(set.Scenarios->GetByID(ctx, source.ID()), IsOk());
}

}  // namespace
}  // namespace ot::registry
