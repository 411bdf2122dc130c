/*
 * Checks how the registry builds actors from a caller and a target, and how it repoints them at
 * newly created objects. The tests share a fixture world in which ada works in the private lab
 * acme, zed is a stranger to it, and the lab open is readable more widely. Most go through
 * CreateActor and compare the ids, permissions or error of the result. Some change rows with Force
 * after setup, so that a refusal or a skipped lookup shows which path was taken.
 */
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {
namespace {

// Each test gets a fresh fixture, with World and then Started run on top of the base setup.
// Records that a test adds itself therefore come after Started.
class ActorsTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    Started();
  }
};

// One row of the target table. Its members are builders that take the fixture, so ids are read
// when the loop reaches the row.
struct TargetCase {
  std::string name;
  std::function<access::Target(ActorsTest&)> target;
  std::function<models::Caller(ActorsTest&)> caller;
  // The ids the actor must carry at each level; empty: none.
  std::function<std::vector<std::string>(ActorsTest&)> expected;  // lab, workbench, scenario, experiment
  // Compared exactly with the scenario's permission, but with the workbench's only when true. A
  // row with a workbench and no scenario that leaves this false has no permission checked.
  bool write = false;                                             // scenario write permission
};

// Gives one string per level in a fixed order, with "" for an absent level. A single vector
// comparison thus catches a wrong record, a missing one and one that should not be there.
std::vector<std::string> IDs(const models::ActorObjects& o) {
  return {o.Lab ? o.Lab->ID.String() : "", o.Workbench ? o.Workbench->Workbench.ID.String() : "",
          o.Scenario ? o.Scenario->Scenario.ID.String() : "", o.Experiment ? o.Experiment->ID.String() : ""};
}

TEST_F(ActorsTest, EveryTargetYieldsItsRecords) {
  auto as_ada = [](ActorsTest& t) -> models::Caller { return models::ByToken{t.ada}; };
  // Sets just the three slugs and names no caller, so the access has to come from the token.
  auto friendly = [](ActorsTest&) {
    return access::FriendlyScenario{stores::S("acme"), stores::S("dev"), stores::S("flock")};
  };
  auto full = [](ActorsTest& t) -> std::vector<std::string> {
    return {t.acme.ID.String(), t.acme_dev.ID.String(), t.flock.ID.String(), t.flock_default.ID.String()};
  };
  // The experiment slot is empty: a scenario target must not bring in flock's default experiment
  // by itself.
  auto scenario_only = [](ActorsTest& t) -> std::vector<std::string> {
    return {t.acme.ID.String(), t.acme_dev.ID.String(), t.flock.ID.String(), ""};
  };
  const std::vector<TargetCase> cases = {
      {"CallerOnly", [](ActorsTest&) { return access::CallerOnly{}; }, as_ada,
       [](ActorsTest&) -> std::vector<std::string> {
         return {"", "", "", ""};
       }},
      {"LabTarget", [](ActorsTest& t) { return access::LabTarget{t.acme.ID}; }, as_ada,
       [](ActorsTest& t) -> std::vector<std::string> {
         return {t.acme.ID.String(), "", "", ""};
       }},
      {"LabResync", [](ActorsTest& t) { return access::LabResync{t.acme.ID}; }, as_ada,
       [](ActorsTest& t) -> std::vector<std::string> {
         return {t.acme.ID.String(), "", "", ""};
       }},
      {"HomeWorkbench", [](ActorsTest&) { return access::HomeWorkbench{}; }, as_ada,
       [](ActorsTest& t) -> std::vector<std::string> {
         // The target is empty, so ada's home workbench is found from her token alone.
         return {t.acme.ID.String(), t.ada_home.ID.String(), "", ""};
       }},
      // The target's Caller names a stranger; the workbench is resolved for ada regardless.
      {"WorkbenchByIDIgnoresItsCaller",
       [](ActorsTest& t) { return access::WorkbenchByID{.WorkbenchID = t.ada_home.ID, .Caller = t.zed}; }, as_ada,
       [](ActorsTest& t) -> std::vector<std::string> {
         return {t.acme.ID.String(), t.ada_home.ID.String(), "", ""};
       }},
      {"WorkbenchByHierarchy",
       [](ActorsTest& t) { return access::WorkbenchByHierarchy{.LabID = t.acme.ID, .WorkbenchID = t.acme_dev.ID}; },
       as_ada,
       [](ActorsTest& t) -> std::vector<std::string> {
         return {t.acme.ID.String(), t.acme_dev.ID.String(), "", ""};
       },
       true},
      {"ScenarioByID", [](ActorsTest& t) { return access::ScenarioByID{.ScenarioID = t.flock.ID}; }, as_ada,
       scenario_only, true},
      {"FriendlyScenario", friendly, as_ada, scenario_only, true},
      {"GuestGrant",
       [](ActorsTest& t) {
         // The caller is zed with an ordinary token; the grant inside the target is what opens the
         // private lab.
         return access::GuestGrant{t.acme.ID, std::string(kGuestKey)};
       },
       [](ActorsTest& t) -> models::Caller { return models::ByToken{t.zed}; },
       [](ActorsTest& t) -> std::vector<std::string> {
         // The workbench slot is empty because a GuestGrant target counts as guest access even
         // with a token caller. The row leaves write false, so the scenario must be read-only.
         return {t.acme.ID.String(), "", t.shown.ID.String(), ""};
       }},
      {"StoredScope",
       [](ActorsTest& t) {
         // The ids run lab, workbench, scenario, experiment. All four are set, so resolution goes
         // down to the last level.
         return access::StoredScope{{t.acme.ID, t.acme_dev.ID, t.flock.ID, t.flock_default.ID}};
       },
       as_ada, full, true},
      {"StoredScopeOfAWorkbench",
       [](ActorsTest& t) { return access::StoredScope{{.LabID = t.acme.ID, .WorkbenchID = t.acme_dev.ID}}; }, as_ada,
       [](ActorsTest& t) -> std::vector<std::string> {
         // The scenario id is zero, so resolution stops after the workbench.
         return {t.acme.ID.String(), t.acme_dev.ID.String(), "", ""};
       }},
      {"ExperimentTarget",
       [](ActorsTest& t) {
         return access::ExperimentTarget{t.flock.ID, t.flock_default.ID};
       },
       as_ada, full, true},
      {"ExperimentRecordTarget",
       [](ActorsTest& t) {
         return access::ExperimentRecordTarget{t.flock.ID, t.flock_default.ID};
       },
       as_ada, full, true},
      {"FriendlyExperiment", [&](ActorsTest& t) { return access::FriendlyExperiment{friendly(t)}; }, as_ada, full,
       true},
      {"FriendlyExperimentRecord", [&](ActorsTest& t) { return access::FriendlyExperimentRecord{friendly(t)}; }, as_ada,
       full, true},
  };
  for (const TargetCase& c : cases) {
    // Names the row in any failure message. The fatal assertion below ends the whole test, so rows
    // after a failing one are not run.
    SCOPED_TRACE(c.name);
    auto made = reg->CreateActor(ctx, c.caller(*this), c.target(*this));
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_TRUE(made->Built());
    models::ActorObjects objects = made->Objects();
    EXPECT_EQ(IDs(objects), c.expected(*this));
    if (objects.Scenario) {
      EXPECT_EQ(objects.Scenario->Permissions.Write, c.write);
    }
    if (objects.Workbench && c.write) {
      EXPECT_TRUE(objects.Workbench->Permissions.Write);
    }
    // Keys are always attached (the map may be empty).
    EXPECT_TRUE(made->Keys().Vendors.has_value());
  }
}

// Every refusal must read the same, whether the record is hidden, being deleted, or asked for with
// the wrong key. A caller cannot then tell a private record from a missing one.
TEST_F(ActorsTest, WhatACallerMayNotSeeIsNotFound) {
  struct Case {
    std::string name;
    auth::Principal who;
    access::Target target;
  };
  // The workbench of flock is being deleted: neither it nor its scenarios resolve.
  User("u-doom");
  models::Workbench doomed = Workbench(acme, "doomed", models::WorkbenchPersonal, "u-doom");
  // The row using this scenario is asked by admin, who can read the private lab, as the last check
  // shows. The refusal therefore comes from the workbench's state and not from missing access.
  models::Scenario inside = Scenario(doomed, "inside");
  Force("workbenches", "lifecycle_state = 'deleting'", doomed.ID.String());
  // A second ready experiment in a scenario ada can read. Its row fails because it is not the
  // default one, not because of her access.
  auto made_other =
      set.Experiments->Create(ctx, {.ScenarioID = flock.ID, .Slug = stores::S("other"), .Status = "ready"});
  ASSERT_TRUE(made_other.ok());
  models::ResolvedExperiment other = *made_other;
  // Some rows name ada or admin as the target's Caller while zed asks. They would succeed if that
  // field were believed in place of the token.
  const std::vector<Case> cases = {
      {"a private lab for a stranger", zed, access::LabTarget{acme.ID}},
      {"a private lab's resync for a stranger", zed, access::LabResync{acme.ID}},
      {"another user's personal workbench", zed, access::WorkbenchByID{.WorkbenchID = ada_home.ID, .Caller = ada}},
      {"a private scenario by id", zed, access::ScenarioByID{.ScenarioID = flock.ID, .Caller = admin}},
      {"a scenario whose workbench is being deleted", admin, access::ScenarioByID{.ScenarioID = inside.ID}},
      {"a guest key with another lab's id", zed, access::GuestGrant{open.ID, std::string(kGuestKey)}},
      {"an unknown guest key", zed, access::GuestGrant{acme.ID, "nope"}},
      {"an experiment that is not the default", ada, access::ExperimentRecordTarget{flock.ID, other.ID}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = reg->CreateActor(ctx, models::ByToken{c.who}, c.target);
    ASSERT_FALSE(made.ok());
    EXPECT_TRUE(Is(made.error(), models::ErrNotFound)) << made.error().message();
    // Compares the full text, so added context that hinted at the cause would fail here too.
    EXPECT_EQ(made.error().message(), "laboratory record not found");
  }
  // The administrator reads the private lab.
  EXPECT_TRUE(reg->CreateActor(ctx, models::ByToken{admin}, access::LabTarget{acme.ID}).ok());
}

TEST_F(ActorsTest, GuestCallersSeeOnlyTheirGrantReadOnly) {
  // The link's lab and key give the access; zed as a principal cannot read acme.
  models::ByGuestLink guest{zed, acme.ID, std::string(kGuestKey)};
  auto granted = reg->CreateActor(
      ctx, guest, access::FriendlyScenario{stores::S("acme"), stores::S("published"), stores::S("shown")});
  ASSERT_TRUE(granted.ok()) << granted.error().message();
  models::ActorObjects objects = granted->Objects();
  ASSERT_TRUE(objects.Scenario && objects.Lab);
  EXPECT_EQ(objects.Scenario->Scenario.ID, shown.ID);
  // Compares the whole set of permissions, so any extra right beside Read fails.
  EXPECT_EQ(objects.Scenario->Permissions, (models::Permissions{.Read = true}));
  EXPECT_FALSE(objects.Workbench);
  EXPECT_TRUE(reg->CreateActor(ctx, guest, access::ScenarioByID{.ScenarioID = shown.ID}).ok());

  // Anything but the granted scenario, by slug or by id, is not found, even one the guest's
  // own principal could read.
  models::Scenario sibling = Scenario(acme_published, "shown2");
  // The first target differs from the grant in its last slug alone and the second in its lab slug
  // alone, so a match on part of the path is not enough. The other two do the same by id.
  for (const access::Target& other : std::vector<access::Target>{
           access::FriendlyScenario{stores::S("acme"), stores::S("published"), stores::S("shown2")},
           access::FriendlyScenario{stores::S("open"), stores::S("published"), stores::S("shown")},
           access::ScenarioByID{.ScenarioID = sibling.ID}, access::ScenarioByID{.ScenarioID = herd.ID}}) {
    auto refused = reg->CreateActor(ctx, guest, other);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Is(refused.error(), models::ErrNotFound));
  }
}

// Calls the access service directly, without the registry, so the read-only result is shown to
// come from ResolveGuest itself.
TEST_F(ActorsTest, GuestResolutionIsReadOnlyEvenOnAPublicLab) {
  ASSERT_TRUE(set.GuestLinks->Create(ctx, open.ID, open_shown.ID, "eeeeeeee-ffffffff-gggggggg-hhhhhhhh").ok());
  access::Service service(set.Access, set.GuestLinks, set.Scenarios, set.Workbenches, set.Labs);
  auto resolved = service.ResolveGuest(ctx, open.ID, "eeeeeeee-ffffffff-gggggggg-hhhhhhhh");
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  // The lab being public must not widen what the link gives: Read is set and nothing else.
  EXPECT_EQ(resolved->Permissions, (models::Permissions{.Read = true}));
  // Lab A's key with lab B's id.
  EXPECT_TRUE(
      Is(service.ResolveGuest(ctx, acme.ID, "eeeeeeee-ffffffff-gggggggg-hhhhhhhh").error(), models::ErrNotFound));
}

TEST_F(ActorsTest, AnActorHoldingTheScenarioGetsItBackWithoutResolution) {
  // Built with an experiment, so the test can also see that the experiment is dropped when just
  // the scenario is asked for.
  models::Actor holder = Build(ada, access::ExperimentTarget{flock.ID, flock_default.ID});
  // Were the scenario resolved again, this would make it not found.
  Force("scenarios", "lifecycle_state = 'deleting'", flock.ID.String());
  auto again = reg->CreateActor(ctx, models::ByActor{holder}, access::ScenarioByID{.ScenarioID = flock.ID});
  ASSERT_TRUE(again.ok()) << again.error().message();
  models::ActorObjects before = holder.Objects(), after = again->Objects();
  // Whole records are compared, permissions included, since the held ones should come back as they
  // were.
  EXPECT_EQ(after.Lab, before.Lab);
  EXPECT_EQ(after.Workbench, before.Workbench);
  EXPECT_EQ(after.Scenario, before.Scenario);
  EXPECT_FALSE(after.Experiment);
}

TEST_F(ActorsTest, RefusalsNameWhatWasWrong) {
  // CallerOnly needs no records, yet the call fails, because the caller is checked before the
  // target is looked at.
  auto unbuilt = reg->CreateActor(ctx, models::ByActor{models::Actor{}}, access::CallerOnly{});
  ASSERT_FALSE(unbuilt.ok());
  EXPECT_TRUE(Is(unbuilt.error(), ErrActorNotBuilt));

  auto no_target = reg->CreateActor(ctx, models::ByToken{ada}, access::Target{});
  ASSERT_FALSE(no_target.ok());
  EXPECT_EQ(no_target.error().message(), "laboratory: nil or unknown target <nil>");

  // The scenario moved to another workbench since the scope was stored.
  auto moved =
      reg->CreateActor(ctx, models::ByToken{ada},
                       access::StoredScope{{.LabID = acme.ID, .WorkbenchID = ada_home.ID, .ScenarioID = flock.ID}});
  ASSERT_FALSE(moved.ok());
  // Both halves resolve for ada: her home workbench, and flock through acme_dev. The comparison of
  // workbench ids is what refuses the pair, and the wrapped error still counts as not found.
  EXPECT_EQ(moved.error().message(),
            "laboratory: stored scenario outside its stored workbench: laboratory record not found");
  EXPECT_TRUE(Is(moved.error(), models::ErrNotFound));

  auto no_experiment = reg->CreateActor(
      ctx, models::ByToken{zed}, access::FriendlyExperiment{{stores::S("open"), stores::S("dev"), stores::S("herd")}});
  ASSERT_FALSE(no_experiment.ok());
  // zed can resolve herd, so the failure comes from the lookup of its default experiment. The
  // prefix tells the two apart.
  EXPECT_THAT(no_experiment.error().message(), StartsWith("the scenario's experiment: "));
  EXPECT_TRUE(Is(no_experiment.error(), models::ErrNotFound));
}

TEST_F(ActorsTest, UpdateActorRepointsAtWhatWasCreated) {
  // Starts with all four levels set in acme, so each one can be seen to move, stay or go.
  models::Actor actor = Build(ada, access::ExperimentTarget{flock.ID, flock_default.ID});
  // A live scenario in another lab, built for another user. Only its records should reach the
  // actor, not zed's identity.
  auto live = reg->NewLabObjects(ctx, Build(zed, access::ScenarioByID{.ScenarioID = herd.ID}));
  ASSERT_TRUE(live.ok());
  models::Actor moved = reg->UpdateActor(actor, CreatedScenario{*live->Scenario});
  models::ActorObjects objects = moved.Objects();
  EXPECT_EQ(objects.Lab->ID, open.ID);
  EXPECT_EQ(objects.Workbench->Workbench.ID, open_dev.ID);
  EXPECT_EQ(objects.Scenario->Scenario.ID, herd.ID);
  // flock's experiment does not belong to herd, so it must go when the scenario changes.
  EXPECT_FALSE(objects.Experiment);
  EXPECT_EQ(moved.Principal(), ada);

  // A scenario of the same workbench keeps the actor's lab and workbench objects as they are.
  models::Scenario twin = Scenario(acme_dev, "twin");
  auto twin_live = reg->NewLabObjects(ctx, Build(ada, access::ScenarioByID{.ScenarioID = twin.ID}));
  ASSERT_TRUE(twin_live.ok());
  models::Actor kept = reg->UpdateActor(actor, CreatedScenario{*twin_live->Scenario});
  // The lab and workbench ids match those of twin, so the held objects are kept whole and not
  // rebuilt from the scenario.
  EXPECT_EQ(kept.Objects().Lab, actor.Objects().Lab);
  EXPECT_EQ(kept.Objects().Workbench, actor.Objects().Workbench);
  EXPECT_EQ(kept.Objects().Scenario->Scenario.ID, twin.ID);

  // Nothing to point at: unchanged.
  EXPECT_EQ(reg->UpdateActor(actor, CreatedScenario{}), actor);
  // An empty Created holds neither kind, and the CreatedScenario above has no scenario inside.
  // Both return the actor as it was.
  EXPECT_EQ(reg->UpdateActor(actor, Created{}), actor);
}

}  // namespace
}  // namespace ot::registry
