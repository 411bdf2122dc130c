// Saving content in place or as a new scenario, and copies of other scenarios.
#include <filesystem>

#include "manage/laboratory/registry/live_world_fixture_test.h"
#include "manage/procedure/procedure.h"

namespace ot::procedure {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using registry::FailsWith;
using registry::HerdText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// OnWorkbench gives an actor that has a workbench but no scenario, which sends Save down its
// deploying path. Actors from OnScenario take the path that updates in place.
class SaveTest : public registry::LiveWorldTest {
 protected:
  models::Actor OnWorkbench(const auth::Principal& who, const models::Workbench& wb) {
    return Build(who, access::WorkbenchByID{.WorkbenchID = wb.ID});
  }
};

// A draft is saved even when it does not validate, and marks the scenario invalid; the same
// text as validated content is refused and changes nothing.
TEST_F(SaveTest, ADraftIsSavedUnvalidatedAndValidatedContentMustValidate) {
  labscenario::Scenario meadow = Deploy(ada, acme_dev, HerdText("meadow"));
  models::Actor actor = OnScenario(ada, meadow.ID());
  // The added entry still parses as YAML, but Ghost starts in a state, nowhere, that it does not
  // define. The text therefore fails on its meaning and not on its syntax.
  const std::string broken = HerdText("meadow") + "  Ghost: {init_state: nowhere}\n";
  auto refused = SaveScenario(ctx, reg, actor, procedure::Save{Validated{.YAML = broken}});
  EXPECT_FALSE(refused.ok());
  // The record is read again from the store, so the check covers what was saved and not what a
  // live object remembers.
  EXPECT_FALSE(set.Scenarios->GetByID(ctx, meadow.ID())->Invalid);

  auto drafted = SaveScenario(ctx, reg, actor, procedure::Save{Draft{.YAML = broken}});
  ASSERT_THAT(drafted, IsOk());
  // The same ID shows that the draft replaced the scenario's text and did not deploy a second
  // scenario.
  EXPECT_EQ(drafted->Scenario.ID(), meadow.ID());
  EXPECT_TRUE(set.Scenarios->GetByID(ctx, meadow.ID())->Invalid);
  EXPECT_THAT(drafted->Scenario.YAML(), ::testing::Optional(HasSubstr("Ghost")));

  // Saving valid text over the draft clears the invalid mark again, so the mark follows the latest
  // save.
  auto fixed = SaveScenario(ctx, reg, actor, procedure::Save{Validated{.YAML = HerdText("meadow")}});
  ASSERT_THAT(fixed, IsOk());
  EXPECT_FALSE(set.Scenarios->GetByID(ctx, meadow.ID())->Invalid);
}

TEST_F(SaveTest, SavingWithoutAScenarioDeploysOneAndRepointsTheActor) {
  models::Actor actor = OnWorkbench(ada, acme_dev);
  auto saved = SaveScenario(ctx, reg, actor, procedure::Save{Draft{.YAML = HerdText("fresh")}});
  ASSERT_THAT(saved, IsOk());
  // No slug is passed in; "fresh" comes from the name in the authored text.
  EXPECT_EQ(saved->Scenario.Slug().String(), "fresh");
  ASSERT_TRUE(saved->Actor.Objects().Scenario);
  EXPECT_EQ(saved->Actor.Objects().Scenario->Scenario.ID, saved->Scenario.ID());
  // The repointed actor is the one in the result. The actor handed in still has no scenario, so
  // saving through it again would take the deploying path once more.
  EXPECT_FALSE(actor.Objects().Scenario);

  // With files the content is a package: the file lands beside the scenario file.
  auto packaged = SaveScenario(ctx, reg, actor,
                               procedure::Deploy{Validated{.YAML = HerdText("packaged"),
                                                           .Files = {{.Path = "README.md", .Data = "# packaged\n"}}}});
  ASSERT_THAT(packaged, IsOk());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(packaged->Scenario.ContentRoot()) / "README.md"));
}

TEST_F(SaveTest, CopiesAreResolvedForTheCallersOwnPrincipal) {
  User("u-zed");
  // zed needs a workbench he can write to. Without it the save would stop at the read-only check
  // and never reach the lookup of the copy's source.
  models::Workbench zed_home = Workbench(open, "zed", models::WorkbenchPersonal, "u-zed");
  labscenario::Scenario flock_live = Deploy(ada, acme_dev, HerdText("secret"));
  // zed cannot read acme's scenario, whatever Caller the copy names.
  auto refused = SaveScenario(ctx, reg, OnWorkbench(zed, zed_home),
                              procedure::Deploy{Copy{.Scenario = {.LabSlug = acme.Slug,
                                                                  .WorkbenchSlug = acme_dev.Slug,
                                                                  .ScenarioSlug = flock_live.Slug(),
                                                                  .Caller = admin}}});
  // The source is reported as not found, not as forbidden, and the prefix repeats only the slug
  // the caller supplied.
  EXPECT_THAT(refused, StatusIs("copying scenario secret: laboratory record not found"));

  // The copy crosses from acme to ada's home workbench: she needs to read the source and write to
  // the target. The check below is on the target, because the copy belongs where it was deployed
  // and not where it came from.
  auto copied = SaveScenario(
      ctx, reg, OnWorkbench(ada, ada_home),
      procedure::Deploy{
          Copy{.Scenario = {.LabSlug = acme.Slug, .WorkbenchSlug = acme_dev.Slug, .ScenarioSlug = flock_live.Slug()}}});
  ASSERT_THAT(copied, IsOk());
  EXPECT_EQ(copied->Scenario.Workbench.ID, ada_home.ID);
}

TEST_F(SaveTest, RefusalsChangeNothing) {
  labscenario::Scenario shown_live = Deploy(admin, open_published, HerdText("public"));
  struct Case {
    std::string name;
    models::Actor actor;
    SaveInput in;
    std::string want;
  };
  // The first three cases reach three different permission checks: the scenario's on Save, the
  // workbench's on Deploy, and the workbench's on Save without a scenario. An actor with no
  // workbench is stopped before the kind of save is examined. The last three use a workbench ada
  // can write to, so that they get past the permissions and fail on an empty request, empty
  // content and empty deploy content in turn.
  const std::vector<Case> cases = {
      {"read_only_scenario", OnScenario(ada, shown_live.ID()), procedure::Save{Draft{.YAML = HerdText("public")}},
       "scenario is read-only on this workbench"},
      {"read_only_workbench", OnWorkbench(ada, open_published), procedure::Deploy{Validated{.YAML = HerdText("x")}},
       "scenario is read-only on this workbench"},
      {"read_only_workbench_save", OnWorkbench(ada, open_published), procedure::Save{Validated{.YAML = HerdText("x")}},
       "scenario is read-only on this workbench"},
      {"no_workbench", Build(ada, access::CallerOnly{}), procedure::Save{Draft{.YAML = "x"}},
       "the Actor has no workbench"},
      {"unknown_save", OnWorkbench(ada, acme_dev), SaveInput{}, "procedure: nil or unknown save <nil>"},
      {"unknown_content", OnWorkbench(ada, acme_dev), procedure::Save{Content{}},
       "procedure: nil or unknown content <nil>"},
      {"unknown_deploy", OnWorkbench(ada, acme_dev), procedure::Deploy{DeployContent{}},
       "procedure: nil or unknown deploy content <nil>"},
  };
  for (const Case& c : cases) {
    // The trace names the case in a failure, since all of them share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_THAT(SaveScenario(ctx, reg, c.actor, c.in), StatusIs(c.want));
  }
  EXPECT_THAT(shown_live.YAML(), ::testing::Optional(HerdText("public")));
}

}  // namespace
}  // namespace ot::procedure
