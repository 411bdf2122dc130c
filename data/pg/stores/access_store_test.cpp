// The access rule against the server: the decision table cell by cell through every reading
// operation, the home workbench, invisibility and listing orders.
#include "data/pg/stores/access_store.h"

#include <map>

#include "data/pg/stores/store_fixture_test.h"

namespace ot::stores {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// Gives "RW" for read and write without admin, and an empty string for no rights, which the table
// below uses for a workbench the caller cannot see.
std::string Rights(const models::Permissions& p) {
  return std::string(p.Read ? "R" : "") + (p.Write ? "W" : "") + (p.Admin ? "A" : "");
}

// Labs "same" (root domain Example.Org, private), "pub" (other.net, public), "priv" (other.net,
// private) and "blank" (no root domain, private), each with the personal workbenches "ada"
// (owned by u-ada) and "bob" (u-bob), "dev" and "published", and one scenario "s" on each.
class AccessRule : public StoreTest {
 protected:
  // The users are created before the workbenches that name them as owners. The loops make 4 labs
  // with 4 workbenches each, so 16 workbenches and 16 scenarios.
  void SetUp() override {
    StoreTest::SetUp();
    User("u-ada");
    User("u-bob");
    // The first entry spells out std::tuple because the bare braces after it have no type of their
    // own and take the one deduced from it. The inner loop also spells out its optionals, so that
    // all its rows share one type.
    for (auto [slug, domain, is_public] : {std::tuple{"same", "Example.Org", false},
                                           {"pub", "other.net", true},
                                           {"priv", "other.net", false},
                                           {"blank", "", false}}) {
      models::Lab lab = Lab(slug, domain, is_public);
      labs[slug] = lab;
      for (auto [wb_slug, kind, owner] :
           {std::tuple{"ada", models::WorkbenchPersonal, std::optional<std::string>("u-ada")},
            {"bob", models::WorkbenchPersonal, std::optional<std::string>("u-bob")},
            {"dev", models::WorkbenchDev, std::optional<std::string>()},
            {"published", models::WorkbenchPublished, std::optional<std::string>()}}) {
        models::Workbench wb = Workbench(lab, wb_slug, kind, owner);
        workbenches[{slug, wb_slug}] = wb;
        scenarios[{slug, wb_slug}] = Scenario(wb, "s");
      }
    }
  }

  std::map<std::string, models::Lab> labs;
  // Keyed by lab slug and workbench slug, as in {"same", "dev"}. The scenarios use the same keys,
  // since each workbench starts with exactly one.
  std::map<std::pair<std::string, std::string>, models::Workbench> workbenches;
  std::map<std::pair<std::string, std::string>, models::Scenario> scenarios;
};

// Checks 8 callers against 4 workbenches, 32 cells, each through six paths: the two listings, the
// workbench by lab and id and by id alone, and the scenario by slugs and by id.
TEST_F(AccessRule, DecisionTableHoldsInEveryReadingOperation) {
  // Owns nothing here and shares no lab's domain, so the full rights in the first row can come
  // only from the admin tier.
  const auth::Principal admin = auth::NewPrincipal("u-admin", auth::TierAdmin, "root@elsewhere.com");
  // The address is in lower case while the lab holds "Example.Org", so the same-domain row also
  // proves that case is ignored.
  const auth::Principal ada = auth::NewPrincipal("u-ada", auth::TierFree, "ada@example.org");
  // The same user id without a domain: ownership must still give "RW" on her personal workbench,
  // while dev and published in her former domain disappear.
  const auth::Principal ada_no_domain = auth::NewPrincipal("u-ada", auth::TierPro, "");
  const auth::Principal anonymous = auth::AnonymousPrincipal();
  struct Row {
    std::string name;
    auth::Principal caller;
    std::string lab;
    // The positions must match the columns array below, because both are read with the same index.
    std::array<std::string, 4> want;  // own personal (ada), another's (bob), dev, published
  };
  const Row rows[] = {
      {"admin", admin, "same", {"RWA", "RWA", "RWA", "RWA"}},
      {"signed in, same domain", ada, "same", {"RW", "", "RW", "R"}},
      {"signed in, other domain, public", ada, "pub", {"RW", "", "R", "R"}},
      {"signed in, other domain, not public", ada, "priv", {"RW", "", "", ""}},
      {"anonymous, public", anonymous, "pub", {"", "", "RW", "R"}},
      {"anonymous, not public", anonymous, "priv", {"", "", "", ""}},
      {"signed in without a root domain", ada_no_domain, "same", {"RW", "", "", ""}},
      {"signed in, lab without a root domain", ada, "blank", {"RW", "", "", ""}},
  };
  const std::array<std::string, 4> columns = {"ada", "bob", "dev", "published"};
  for (const Row& row : rows) {
    // Each listing is fetched once per caller and then searched for every column of that row.
    auto listed = set.Access->ListWorkbenches(ctx, {row.caller});
    ASSERT_THAT(listed, IsOk());
    auto listed_scenarios = set.Access->ListScenarios(ctx, {row.caller});
    ASSERT_THAT(listed_scenarios, IsOk());
    for (size_t c = 0; c < columns.size(); ++c) {
      SCOPED_TRACE(row.name + " / " + columns[c]);
      const std::string& want = row.want[c];
      const models::Workbench& wb = workbenches.at({row.lab, columns[c]});
      const models::Scenario& scenario = scenarios.at({row.lab, columns[c]});

      // Stays empty when the workbench is not in the list, so one comparison checks both the
      // rights and the absence of hidden rows.
      std::string in_list;
      for (const auto& r : *listed) {
        if (r.Workbench.ID == wb.ID) in_list = Rights(r.Permissions);
      }
      EXPECT_EQ(in_list, want) << "ListWorkbenches";
      std::string in_scenarios;
      for (const auto& r : *listed_scenarios) {
        if (r.Scenario.ID == scenario.ID) in_scenarios = Rights(r.Permissions);
      }
      EXPECT_EQ(in_scenarios, want) << "ListScenarios";

      // The same cell named in each supported way; all of them must give the same rights.
      const WorkbenchResolution by_lab = ResolveWorkbenchParams{labs.at(row.lab).ID, wb.ID, row.caller};
      const WorkbenchResolution by_id = ResolveWorkbenchIDParams{wb.ID, row.caller};
      const ScenarioResolution by_slugs = ResolveScenarioParams{S(row.lab), S(columns[c]), S("s"), row.caller};
      const ScenarioResolution by_scenario_id = ResolveScenarioIDParams{scenario.ID, row.caller};
      for (const auto* resolution : {&by_lab, &by_id}) {
        auto resolved = set.Access->ResolveWorkbench(ctx, *resolution);
        // A cell without rights must fail with ErrNotFound, not with an error that reveals the row
        // exists. There is then no value to inspect, hence the continue.
        if (want.empty()) {
          EXPECT_TRUE(!resolved && Is(resolved.error(), models::ErrNotFound)) << "ResolveWorkbench";
          continue;
        }
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(Rights(resolved->Permissions), want) << "ResolveWorkbench";
        // Compares the C++ write rule with the one in SQL. This has to use a resolved row, because
        // ListWorkbenches overwrites Write with the C++ result and would only be compared with
        // itself.
        EXPECT_EQ(workbenchWriteAllowed(row.caller, *resolved), resolved->Permissions.Write);
        EXPECT_EQ(resolved->Workbench, wb);
      }
      for (const auto* resolution : {&by_slugs, &by_scenario_id}) {
        auto resolved = set.Access->ResolveScenario(ctx, *resolution);
        if (want.empty()) {
          EXPECT_TRUE(!resolved && Is(resolved.error(), models::ErrNotFound)) << "ResolveScenario";
          continue;
        }
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(Rights(resolved->Permissions), want) << "ResolveScenario";
        EXPECT_EQ(resolved->Scenario, scenario);
      }
    }
  }
}

// The steps build on each other: the default lab and the lifecycle changes made for one caller
// remain in force for the next.
TEST_F(AccessRule, HomeWorkbench) {
  const auth::Principal ada = auth::NewPrincipal("u-ada", auth::TierFree, "ada@example.org");
  // Ada's own personal workbench in a non-default lab beats the same-domain dev workbench of the
  // default lab "same" (her personal one there is being deleted).
  ASSERT_THAT(set.Labs->SetDefault(ctx, labs.at("same").ID), IsOk());
  // Leaving the ready state removes this workbench from the candidates, so Ada has to fall back to
  // her personal ones in the other three labs.
  ASSERT_THAT(set.Workbenches->TransitionLifecycle(ctx, workbenches.at({"same", "ada"}).ID, models::LifecycleReady,
                                                   models::LifecycleDeleting),
              IsOk());
  auto home = set.Access->ResolveWorkbench(ctx, ResolveHomeWorkbenchParams{ada});
  ASSERT_THAT(home, IsOk());
  // Ada's personal workbenches in blank, priv and pub all have rank 0 and none is in the default
  // lab, so the lab slug decides and "blank" sorts first.
  EXPECT_EQ(home->Workbench.ID, workbenches.at({"blank", "ada"}).ID);
  EXPECT_EQ(Rights(home->Permissions), "RW");
  // Moving the default to pub changes the winner among the same three, because is_default is
  // compared before the lab slug.
  ASSERT_THAT(set.Labs->SetDefault(ctx, labs.at("pub").ID), IsOk());
  home = set.Access->ResolveWorkbench(ctx, ResolveHomeWorkbenchParams{ada});
  ASSERT_THAT(home, IsOk());
  EXPECT_EQ(home->Workbench.ID, workbenches.at({"pub", "ada"}).ID) << "ties go to the default lab";

  // Without personal workbenches, the same-domain dev beats the default public lab's dev.
  const auth::Principal eve = auth::NewPrincipal("u-eve", auth::TierFree, "eve@example.org");
  home = set.Access->ResolveWorkbench(ctx, ResolveHomeWorkbenchParams{eve});
  ASSERT_THAT(home, IsOk());
  // Here same/dev has rank 1 and pub/dev rank 2. The rank is sorted before is_default, so pub
  // being the default lab does not help it.
  EXPECT_EQ(home->Workbench.ID, workbenches.at({"same", "dev"}).ID);
  EXPECT_EQ(Rights(home->Permissions), "RW");

  // An admin with neither gets the first ready workbench: default lab, then its slugs.
  const auth::Principal admin = auth::NewPrincipal("u-admin", auth::TierAdmin, "root@elsewhere.com");
  home = set.Access->ResolveWorkbench(ctx, ResolveHomeWorkbenchParams{admin});
  ASSERT_THAT(home, IsOk());
  // Every candidate has rank 2 for this admin, so the default lab pub wins and then the slug:
  // "ada" sorts before "bob", "dev" and "published". The home order does not use the kind, unlike
  // the listings, which put dev first.
  EXPECT_EQ(home->Workbench.ID, workbenches.at({"pub", "ada"}).ID);
  EXPECT_EQ(Rights(home->Permissions), "RWA");

  // A non-admin never gets a published workbench; with no candidate, not found.
  ASSERT_THAT(set.Workbenches->TransitionLifecycle(ctx, workbenches.at({"pub", "dev"}).ID, models::LifecycleReady,
                                                   models::LifecycleDeleting),
              IsOk());
  const auth::Principal stranger = auth::NewPrincipal("u-zed", auth::TierFree, "zed@nowhere.io");
  home = set.Access->ResolveWorkbench(ctx, ResolveHomeWorkbenchParams{stranger});
  EXPECT_TRUE(!home && Is(home.error(), models::ErrNotFound));
  home = set.Access->ResolveWorkbench(ctx, ResolveHomeWorkbenchParams{auth::AnonymousPrincipal()});
  EXPECT_TRUE(!home && Is(home.error(), models::ErrNotFound));
}

// Uses an admin for most checks, so that a row can be missing only because of its state and not
// for lack of rights.
TEST_F(AccessRule, UnsettledRowsAreInvisibleAndContentStatesAreListed) {
  const auth::Principal admin = auth::NewPrincipal("u-admin", auth::TierAdmin, "root@elsewhere.com");
  const models::Workbench creating = workbenches.at({"same", "dev"});
  const models::Scenario deleting = scenarios.at({"pub", "dev"});
  const models::Scenario moving = scenarios.at({"priv", "dev"});
  // Three levels are unsettled separately: a workbench, a scenario and a lab. The scenarios under
  // the workbench and the lab remain ready themselves and must vanish through their parents.
  Force("workbenches", "lifecycle_state = 'creating'", creating.ID.String());
  Force("scenarios", "lifecycle_state = 'deleting'", deleting.ID.String());
  Force("labs", "lifecycle_state = 'deleting'", labs.at("blank").ID.String());
  // Changes only the content state. The lifecycle stays ready, so this scenario must remain
  // visible.
  Force("scenarios", "content_state = 'moving', pending_slug = 'moved'", moving.ID.String());

  auto listed = set.Access->ListScenarios(ctx, {admin});
  ASSERT_THAT(listed, IsOk());
  for (const auto& r : *listed) {
    EXPECT_NE(r.Workbench.ID, creating.ID);
    EXPECT_NE(r.Scenario.ID, deleting.ID);
    EXPECT_NE(r.Lab.Slug, S("blank"));
  }
  // Generic, so it takes workbench and scenario results alike; the error is read only when the
  // result has failed.
  auto not_found = [](const auto& result) { return !result && Is(result.error(), models::ErrNotFound); };
  EXPECT_TRUE(not_found(set.Access->ResolveWorkbench(ctx, ResolveWorkbenchIDParams{creating.ID, admin})));
  EXPECT_TRUE(not_found(set.Access->ResolveScenario(ctx, ResolveScenarioIDParams{deleting.ID, admin})));
  // This scenario and its workbench are both ready; only the lab above them is being deleted.
  EXPECT_TRUE(
      not_found(set.Access->ResolveScenario(ctx, ResolveScenarioIDParams{scenarios.at({"blank", "dev"}).ID, admin})));
  // A missing id and an unreadable one look the same.
  const auth::Principal anonymous = auth::AnonymousPrincipal();
  // A well-formed id that belongs to none of the fixture's scenarios, so the lookup itself runs
  // and finds nothing.
  const auto missing = set.Access->ResolveScenario(
      ctx, ResolveScenarioIDParams{*models::ParseScenarioID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b"), anonymous});
  const auto unreadable =
      set.Access->ResolveScenario(ctx, ResolveScenarioIDParams{scenarios.at({"priv", "dev"}).ID, anonymous});
  // Must stop the test on failure, since the next line reads the error of both results.
  ASSERT_TRUE(not_found(missing) && not_found(unreadable));
  // Equal messages matter as well as equal kinds: a different text would tell the caller that the
  // hidden scenario exists.
  EXPECT_EQ(missing.error().message(), unreadable.error().message());

  // Moving content is resolved by its current slug, with its state; the pending slug is not.
  auto resolved = set.Access->ResolveScenario(ctx, ResolveScenarioParams{S("priv"), S("dev"), S("s"), admin});
  ASSERT_THAT(resolved, IsOk());
  EXPECT_EQ(resolved->Scenario.ContentState, models::ContentMoving);
  EXPECT_EQ(resolved->Scenario.PendingSlug, S("moved"));
  // "moved" is stored on the row as the pending slug, but the statement compares s.slug alone, so
  // the new name does not resolve yet.
  EXPECT_TRUE(
      not_found(set.Access->ResolveScenario(ctx, ResolveScenarioParams{S("priv"), S("dev"), S("moved"), admin})));
}

TEST_F(AccessRule, ListingOrder) {
  const auth::Principal admin = auth::NewPrincipal("u-admin", auth::TierAdmin, "root@elsewhere.com");
  ASSERT_THAT(set.Labs->SetDefault(ctx, labs.at("same").ID), IsOk());
  // The last argument shifts the deployment time: 100 lands after the fixture's scenario "s" and
  // -100 before it, as the order checked at the end shows.
  Scenario(workbenches.at({"same", "dev"}), "newer", 100);
  Scenario(workbenches.at({"same", "dev"}), "older", -100);
  auto listed = set.Access->ListWorkbenches(ctx, {admin});
  ASSERT_THAT(listed, IsOk());
  std::vector<std::string> got;
  for (const auto& r : *listed) got.push_back(r.Lab.Slug.String() + "/" + r.Workbench.Slug.String());
  // The default lab "same" comes first and the others follow by slug. Within a lab the kind goes
  // before the slug, so dev precedes the personal pair ada and bob, and published is last.
  EXPECT_THAT(
      got, ::testing::ElementsAre("same/dev", "same/ada", "same/bob", "same/published", "blank/dev", "blank/ada",
                                  "blank/bob", "blank/published", "priv/dev", "priv/ada", "priv/bob", "priv/published",
                                  "pub/dev", "pub/ada", "pub/bob", "pub/published"));
  auto scenarios_listed = set.Access->ListScenarios(ctx, {admin});
  ASSERT_THAT(scenarios_listed, IsOk());
  got.clear();
  // The first three scenarios all belong to same/dev, the first workbench in the order, so only
  // the deployment time separates them.
  for (size_t i = 0; i < 3; ++i) got.push_back((*scenarios_listed)[i].Scenario.Slug.String());
  EXPECT_THAT(got, ::testing::ElementsAre("newer", "s", "older"));
}

TEST_F(AccessRule, ScenarioExperimentsCarryTheScenarioRights) {
  const auth::Principal anonymous = auth::AnonymousPrincipal();
  const models::Scenario dev = scenarios.at({"pub", "dev"});
  const models::Scenario published = scenarios.at({"pub", "published"});
  const models::Scenario hidden = scenarios.at({"priv", "dev"});
  // All three scenarios get the experiment, including the one in the private lab, so its absence
  // from the result comes from the access rule and not from missing data. The status "deleting"
  // shows that the listing does not filter on it.
  for (const models::Scenario* s : {&dev, &published, &hidden}) {
    ASSERT_THAT(set.Experiments->Create(ctx, {.ScenarioID = s->ID, .Slug = S("default"), .Status = "deleting"}),
                IsOk());
  }
  // A second experiment on the same scenario: without the slug condition in the join, the dev
  // scenario would appear twice and the count would be 3.
  ASSERT_THAT(set.Experiments->Create(ctx, {.ScenarioID = dev.ID, .Slug = S("other")}), IsOk());
  auto listed = set.Access->ListScenarioExperiments(ctx, {anonymous}, S("default"));
  ASSERT_THAT(listed, IsOk());
  // The count is asserted because the elements are indexed right after it.
  ASSERT_EQ(listed->size(), 2u);
  // Both scenarios are in the same lab, so the workbench kind orders them: dev first, published
  // second.
  EXPECT_EQ((*listed)[0].Scenario.Scenario.ID, dev.ID);
  EXPECT_EQ(Rights((*listed)[0].Scenario.Permissions), "RW");
  EXPECT_EQ((*listed)[0].Experiment.Status, "deleting");
  EXPECT_EQ((*listed)[0].Experiment.LabSlug, S("pub"));
  EXPECT_EQ(Rights((*listed)[1].Scenario.Permissions), "R");
  // A slug that matches nothing gives an empty list and no error, unlike the resolvers, which
  // answer ErrNotFound.
  auto none = set.Access->ListScenarioExperiments(ctx, {anonymous}, S("absent"));
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(AccessRule, UnknownSourcesAndBadSlugsNeverReachTheDatabase) {
  db_->Close();  // any statement would now fail with another error
  // A default-constructed variant holds std::monostate and reaches the last branch of the
  // resolver, before a deadline or a statement exists.
  EXPECT_THAT(set.Access->ResolveScenario(ctx, ScenarioResolution{}), StatusIs("scenario resolver: unknown source"));
  EXPECT_THAT(set.Access->ResolveWorkbench(ctx, WorkbenchResolution{}), StatusIs("workbench resolver: unknown source"));
  // The lab slug is the first one converted, so its error returns at once and without the
  // resolver's prefix; the expected text therefore starts with "invalid slug".
  EXPECT_THAT(set.Access->ResolveScenario(
                  ctx, ResolveScenarioParams{models::Slug("x'; DROP TABLE labs; --"), S("dev"), S("s"), {}}),
              StatusIs(::testing::StartsWith("invalid slug")));
}

}  // namespace
}  // namespace ot::stores
