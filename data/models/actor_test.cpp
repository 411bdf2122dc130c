#include "data/models/actor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data/models/caller.h"

namespace ot::models {
namespace {

// Owned values, never references into an actor.
static_assert(std::is_same_v<decltype(ActorObjects::Scenario), std::optional<ResolvedScenario>>);
static_assert(!std::is_pointer_v<decltype(ActorObjects::Lab)::value_type>);

struct Fixture {
  Lab lab;
  ResolvedWorkbench workbench;
  ResolvedScenario scenario;
  Experiment experiment;

  Fixture() {
    lab.ID = *ParseLabID("11111111-1111-1111-1111-111111111111");
    lab.Slug = *ParseSlug("acme");
    lab.PendingSlug = *ParseSlug("acme-two");
    workbench.Lab = lab;
    workbench.Workbench.Slug = *ParseSlug("dev");
    workbench.Workbench.Kind = WorkbenchDev;
    workbench.Workbench.OwnerUserID = "u-1";
    workbench.Permissions = {true, true, false};
    scenario.Lab = lab;
    scenario.Workbench = workbench.Workbench;
    scenario.Scenario.Slug = *ParseSlug("shop");
    scenario.Scenario.CatalogFingerprints = {{"menu", "f1"}};
    scenario.Scenario.Metadata = ScenarioMetadata{};
    scenario.Scenario.Metadata->Tags = {"retail"};
    scenario.Scenario.PendingSlug = *ParseSlug("shop-two");
    scenario.Permissions = {true, false, false};
    experiment.Slug = *ParseSlug("default");
    experiment.CatalogFingerprints = {{"menu", "f1"}};
  }

  Actor Full() const {
    return NewActor(auth::NewPrincipal("u-1", auth::TierPro, "a@b.org"))
        .WithObjects({.Lab = lab, .Workbench = workbench, .Scenario = scenario, .Experiment = experiment});
  }
};

TEST(Actor, NewActorIsBuiltWithNothingElse) {
  EXPECT_FALSE(Actor().Built());
  const Actor actor = NewActor(auth::NewPrincipal("u-1", auth::TierPro, ""));
  EXPECT_TRUE(actor.Built());
  EXPECT_EQ(actor.Principal().UserID(), "u-1");
  EXPECT_FALSE(actor.Keys().Vendors.has_value()) << "an actor without keys has an absent vendor map";
  EXPECT_EQ(actor.Objects(), ActorObjects{});
}

TEST(Actor, WithObjectsReplacesEverySlot) {
  const Fixture f;
  const Actor full = f.Full();
  ASSERT_TRUE(full.Objects().Lab && full.Objects().Workbench && full.Objects().Scenario && full.Objects().Experiment);

  const Actor only_scenario = full.WithObjects({.Scenario = f.scenario});
  const ActorObjects objects = only_scenario.Objects();
  EXPECT_FALSE(objects.Lab.has_value());
  EXPECT_FALSE(objects.Workbench.has_value());
  EXPECT_FALSE(objects.Experiment.has_value());
  ASSERT_TRUE(objects.Scenario.has_value());
  EXPECT_EQ(*objects.Scenario, f.scenario);
  EXPECT_TRUE(only_scenario.Built());
  EXPECT_EQ(only_scenario.Principal(), full.Principal());
  // An emptied slot holds the zero record again: two actors with the same objects are equal.
  EXPECT_EQ(only_scenario, NewActor(full.Principal()).WithObjects({.Scenario = f.scenario}));
  // The actor it came from is unchanged.
  EXPECT_TRUE(full.Objects().Experiment.has_value());
}

TEST(Actor, CopiesInAndOutShareNoStorage) {
  Fixture f;
  const Actor actor = f.Full();

  // Changing what Objects returned leaves the actor alone.
  ActorObjects out = actor.Objects();
  out.Lab->PendingSlug = *ParseSlug("elsewhere");
  out.Scenario->Scenario.CatalogFingerprints["staff"] = "f2";
  out.Scenario->Scenario.Metadata->Tags.push_back("x");
  out.Scenario->Scenario.PendingSlug.reset();
  out.Experiment->CatalogFingerprints.clear();
  out.Workbench->Workbench.OwnerUserID = "u-2";
  const ActorObjects again = actor.Objects();
  EXPECT_EQ(again.Lab->PendingSlug->String(), "acme-two");
  EXPECT_EQ(again.Scenario->Scenario.CatalogFingerprints.size(), 1u);
  EXPECT_EQ(again.Scenario->Scenario.Metadata->Tags.size(), 1u);
  EXPECT_EQ(again.Scenario->Scenario.PendingSlug->String(), "shop-two");
  EXPECT_EQ(again.Experiment->CatalogFingerprints.size(), 1u);
  EXPECT_EQ(*again.Workbench->Workbench.OwnerUserID, "u-1");

  // Changing the records given to WithObjects afterwards leaves it alone too.
  f.lab.PendingSlug = *ParseSlug("later");
  f.scenario.Scenario.CatalogFingerprints.clear();
  f.scenario.Scenario.Metadata->Tags.clear();
  EXPECT_EQ(actor.Objects().Lab->PendingSlug->String(), "acme-two");
  EXPECT_EQ(actor.Objects().Scenario->Scenario.Metadata->Tags.size(), 1u);

  // And so does changing a copy of the actor.
  Actor copy = actor;
  copy = copy.WithObjects({});
  EXPECT_TRUE(actor.Objects().Lab.has_value());
}

TEST(Actor, WithKeysDropsEmptyKeysAndCopiesTheMap) {
  const Actor base = NewActor(auth::NewPrincipal("u-1", auth::TierFree, ""));
  ActorKeys keys;
  keys.Vendors.emplace();
  (*keys.Vendors)[secrets::CredentialAnthropic] = ActorKey{secrets::APIKey("sk-ant-0123456789"), KeyLevelUser};
  (*keys.Vendors)[secrets::CredentialOpenAI] = ActorKey{secrets::APIKey(""), KeyLevelLab};
  keys.Preferred = secrets::CredentialGemini;  // taken as given, though no gemini key is held

  const Actor with = base.WithKeys(keys);
  const ActorKeys got = with.Keys();
  ASSERT_TRUE(got.Vendors.has_value());
  EXPECT_EQ(got.Vendors->size(), 1u);
  EXPECT_EQ(got.Vendors->count(secrets::CredentialOpenAI), 0u);
  EXPECT_EQ(got.Vendors->at(secrets::CredentialAnthropic).Level, KeyLevelUser);
  EXPECT_EQ(got.Preferred, secrets::CredentialGemini);

  // The map handed in and the map handed out are the caller's own.
  (*keys.Vendors)[secrets::CredentialGemini] = ActorKey{secrets::APIKey("g-0123456789"), KeyLevelDomain};
  ActorKeys out = with.Keys();
  out.Vendors->clear();
  EXPECT_EQ(with.Keys().Vendors->size(), 1u);
  EXPECT_FALSE(base.Keys().Vendors.has_value());

  // Keys survive WithObjects.
  EXPECT_EQ(with.WithObjects({}).Keys(), with.Keys());
}

TEST(Actor, CopiesAreSafeToReadFromManyThreads) {
  const Fixture f;
  const Actor actor = f.Full().WithKeys(
      {.Vendors =
           std::map<secrets::CredentialKind, ActorKey>{
               {secrets::CredentialAnthropic, ActorKey{secrets::APIKey("sk-ant-0123456789"), KeyLevelUser}}},
       .Preferred = secrets::CredentialAnthropic});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([actor, t, &f] {
      for (int i = 0; i < 200; ++i) {
        Actor mine = actor.WithObjects({.Scenario = f.scenario});
        ActorObjects o = mine.Objects();
        o.Scenario->Scenario.CatalogFingerprints[std::to_string(t)] = "x";
        ActorKeys k = actor.Keys();
        k.Vendors->clear();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(actor.Keys().Vendors->size(), 1u);
  EXPECT_EQ(actor.Objects().Scenario->Scenario.CatalogFingerprints.size(), 1u);
}

TEST(Caller, CasesAreDistinctAlternatives) {
  const Caller by_token = ByToken{auth::AnonymousPrincipal()};
  const Caller by_actor = ByActor{NewActor(auth::AnonymousPrincipal())};
  const Caller by_link =
      ByGuestLink{auth::AnonymousPrincipal(), *ParseLabID("11111111-1111-1111-1111-111111111111"), "k"};
  EXPECT_EQ(by_token.index(), 0u);
  EXPECT_EQ(by_actor.index(), 1u);
  EXPECT_EQ(by_link.index(), 2u);
  const Change change = ScenarioChanged{{}, {}, ScenarioAspectRemoved};
  EXPECT_EQ(std::get<ScenarioChanged>(change).Aspect.String(), "removed");
  EXPECT_EQ(ExperimentHibernated.String(), "hibernated");
}

}  // namespace
}  // namespace ot::models
