/*
 * Exercises live workbenches and the lab service's adapter against the fixture's stores and
 * folders. One lab holds two workbenches, so a test can show both what a workbench serves and what
 * it refuses because it belongs to the other. Permissions are chosen per live object, while
 * validation takes them from an actor built for the case.
 */
#include "data/models/actor.h"
#include "manage/laboratory/workbench/lab_adapter.h"
#include "manage/laboratory/workbench/workbench_fixture_test.h"

namespace ot::workbench {
namespace {

// A complete config that validates without extra files, so a refusal in these tests comes from
// access rules or from the text swapped in for it.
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

class LiveTest : public WorkbenchFixture {
 protected:
  // The fixture's own setup has to run first, because the rows below are created through it.
  void SetUp() override {
    WorkbenchFixture::SetUp();
    acme = OrgLab("acme", "example.org");
    dev = Workbench(acme, "dev", models::WorkbenchDev);
    other = Workbench(acme, "published", models::WorkbenchPublished);
    older = Scenario(dev, "older", 1);
    newer = Scenario(dev, "newer", 2);
    // Lies on the second workbench, for the checks that an existing scenario is still not found
    // through dev.
    foreign = Scenario(other, "foreign");
  }
  workbench::Workbench Live(models::Permissions permissions) const {
    return service->NewWorkbench(acme, dev, permissions);
  }
  // Builds an actor whose resolved workbench and scenario are whatever the test passes, including
  // pairs that do not belong together. It has read permission at most, which is all that
  // validation needs.
  models::Actor ActorOn(const models::Workbench& bench, std::optional<models::Scenario> scenario,
                        bool read = true) const {
    models::ActorObjects objects{
        .Workbench = models::ResolvedWorkbench{.Lab = acme, .Workbench = bench, .Permissions = {.Read = read}}};
    if (scenario) {
      objects.Scenario = models::ResolvedScenario{.Lab = acme, .Workbench = bench, .Scenario = *scenario};
    }
    return models::NewActor(Person("u-1", "ada@example.org")).WithObjects(objects);
  }

  models::Lab acme;
  models::Workbench dev, other;
  models::Scenario older, newer, foreign;
};

// Covers reading with permission, reading across workbenches and reading without permission; the
// last two must give the same error.
TEST_F(LiveTest, ReadsNeedReadAndStayOnTheWorkbench) {
  workbench::Workbench reader = Live({.Read = true});
  EXPECT_EQ(reader.ContentRoot(), Root() + "/acme/dev");
  EXPECT_TRUE(service->Owns(&reader));
  EXPECT_FALSE(service->Owns(nullptr));

  auto found = reader.ScenarioByID(ctx, older.ID);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->Row.Slug.String(), "older");
  // The scenario takes over the permissions of the workbench it was found through.
  EXPECT_EQ(found->Permissions(), (models::Permissions{.Read = true}));
  EXPECT_THAT(reader.ScenarioByID(ctx, foreign.ID), FailsWith(&models::ErrNotFound));

  auto listed = reader.Scenarios(ctx);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2u);
  // The list runs from the scenario created with 2 to the one created with 1, and the one on the
  // other workbench is absent.
  EXPECT_EQ((*listed)[0].Row.Slug.String(), "newer");
  EXPECT_EQ((*listed)[1].Row.Slug.String(), "older");

  workbench::Workbench blind = Live({});
  EXPECT_THAT(blind.ScenarioByID(ctx, older.ID), FailsWith(&models::ErrNotFound));
  EXPECT_THAT(blind.Scenarios(ctx), FailsWith(&models::ErrNotFound));
}

// After a refusal the stores are read directly, to show that the row and the number of scenarios
// did not change.
TEST_F(LiveTest, ChangesNeedWrite) {
  workbench::Workbench reader = Live({.Read = true});
  EXPECT_THAT(reader.MoveContent(ctx, S("renamed")), FailsWith(&models::ErrReadOnly));
  EXPECT_EQ(set.Workbenches->GetByID(ctx, dev.ID)->Slug.String(), "dev");
  EXPECT_THAT(reader.DeployScenario(ctx, labscenario::AuthoredSource{content::ConfigSource{std::string(kHerd)}}),
              FailsWith(&models::ErrReadOnly));
  EXPECT_EQ(set.Scenarios->ListByParentID(ctx, dev.ID)->size(), 2u);
  // Assembling is refused to a reader as well, although it only returns a package.
  EXPECT_THAT(reader.AssembleQuickstart(models::QuickstartPlan{}), FailsWith(&models::ErrReadOnly));
}

TEST_F(LiveTest, AssemblesAQuickstartPackageWithoutWritingAnything) {
  workbench::Workbench writer = Live({.Read = true, .Write = true});
  // Only a name is given: the plan's other fields keep their defaults, and "corner shop" comes
  // back as "CornerShop".
  auto package = writer.AssembleQuickstart(models::QuickstartPlan{.Name = "corner shop"});
  ASSERT_THAT(package, IsOk());
  EXPECT_EQ(package->Name, "CornerShop");
  EXPECT_FALSE(package->ConfigYAML.empty());
  // Still the two scenarios from the setup, so assembling deployed nothing.
  EXPECT_EQ(set.Scenarios->ListByParentID(ctx, dev.ID)->size(), 2u);
}

TEST_F(LiveTest, DeploysOntoTheWorkbench) {
  workbench::Workbench writer = Live({.Read = true, .Write = true});
  auto deployed = writer.DeployScenario(ctx, labscenario::AuthoredSource{content::ConfigSource{std::string(kHerd)}});
  ASSERT_THAT(deployed, IsOk());
  EXPECT_EQ(deployed->Row.WorkbenchID, dev.ID);
  EXPECT_EQ(deployed->Row.Name, "herd");
  // Deploying has to leave both a row and a folder, and the folder is named by the slug while the
  // row's name comes from the config.
  EXPECT_TRUE(IsFolder("acme/dev/" + deployed->Row.Slug.String()));
}

TEST_F(LiveTest, MoveContentRenamesAndRefreshesTheRecord) {
  models::Workbench team = Workbench(acme, "team", models::WorkbenchPersonal, "u-1");
  // The folder is made here so that the move has something on disk to rename.
  fs::create_directories(Path("acme/team"));
  workbench::Workbench writer = service->NewWorkbench(acme, team, {.Read = true, .Write = true});
  ASSERT_THAT(writer.MoveContent(ctx, S("crew")), IsOk());
  // Read from the same object that made the move, so this fails if MoveContent does not refresh
  // its record.
  EXPECT_EQ(writer.Slug().String(), "crew");
  EXPECT_EQ(writer.Record().ContentState, models::ContentReady);
  EXPECT_TRUE(IsFolder("acme/crew"));
  EXPECT_FALSE(Exists("acme/team"));
}

// Each refusal breaks one condition, and the valid config used with it shows that the content is
// not the cause.
TEST_F(LiveTest, ValidationIsForTheActorsOwnWorkbenchAndScenario) {
  workbench::Workbench bench = Live({.Read = true});
  const content::Source good = content::ConfigSource{std::string(kHerd)};
  // The first actor was never built, the second is on another workbench, and the third is on the
  // right one but cannot read.
  EXPECT_THAT(bench.ValidateScenario(models::Actor(), good), FailsWith(&models::ErrNotFound));
  EXPECT_THAT(bench.ValidateScenario(ActorOn(other, std::nullopt), good), FailsWith(&models::ErrNotFound));
  EXPECT_THAT(bench.ValidateScenario(ActorOn(dev, std::nullopt, /*read=*/false), good),
              FailsWith(&models::ErrNotFound));
  EXPECT_THAT(bench.ValidateScenario(ActorOn(dev, std::nullopt), good), IsOk());

  // A broken buffer naming another scenario is refused before it is compiled.
  const content::Source broken = content::EditingBufferConfig{.ID = newer.ID.String(), .Data = "type: [unclosed"};
  EXPECT_THAT(bench.ValidateScenario(ActorOn(dev, older), broken), FailsWith(&models::ErrNotFound));
  const content::Source elsewhere = content::EditingBufferConfig{.ID = foreign.ID.String(), .Data = "x"};
  // Here the actor's scenario and the buffer agree on the ID, so only the check that the scenario
  // lies on this workbench can refuse it.
  EXPECT_THAT(bench.ValidateScenario(ActorOn(dev, foreign), elsewhere), FailsWith(&models::ErrNotFound));

  // The actor's own scenario: validated against its folder.
  auto own = bench.ValidateScenario(ActorOn(dev, older),
                                    content::EditingBufferConfig{.ID = older.ID.String(), .Data = std::string(kHerd)});
  ASSERT_THAT(own, IsOk());
  EXPECT_EQ((*own).Config->Name, "herd");
  // A type line alone parses but is no complete scenario, so the failure is a list of issues.
  auto refused = bench.ValidateScenario(
      ActorOn(dev, older), content::EditingBufferConfig{.ID = older.ID.String(), .Data = "type: ostrel_scenario\n"});
  ASSERT_FALSE(refused.ok());
  // The error must have the scenario package's type, which proves that the content package's own
  // error was converted.
  EXPECT_NE(As<labscenario::ValidationError>(refused.error()), nullptr);
}

// Runs both provision kinds and the move through the adapter.
TEST_F(LiveTest, TheLabServicesCollaboratorProvisionsAndMoves) {
  LabWorkbenches labs(service);
  auto made = labs.ProvisionWorkbench(
      ctx,
      lab::RequestedProvision{acme.ID, {.Slug = S("crew"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-3"}});
  ASSERT_THAT(made, IsOk());
  EXPECT_TRUE(IsFolder("acme/crew"));
  // The same workbench is passed with read permission only, and the refusal shows that the adapter
  // keeps the permissions it is handed.
  EXPECT_THAT(
      labs.MoveWorkbench(ctx, {.Lab = acme, .Workbench = made->Workbench, .Permissions = {.Read = true}}, S("band")),
      FailsWith(&models::ErrReadOnly));
  // The provisioned result is passed on as it came, so its own permissions must allow the move.
  auto moved = labs.MoveWorkbench(ctx, *made, S("band"));
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(moved->Slug.String(), "band");
  EXPECT_TRUE(IsFolder("acme/band"));
  // Asks for a slug the lab already has, and the matching ID shows that the existing workbench is
  // returned instead of a second one.
  auto adopted =
      labs.ProvisionWorkbench(ctx, lab::LabProvision{acme, {.Slug = S("dev"), .Kind = models::WorkbenchDev}});
  ASSERT_THAT(adopted, IsOk());
  EXPECT_EQ(adopted->Workbench.ID, dev.ID);
}

}  // namespace
}  // namespace ot::workbench
