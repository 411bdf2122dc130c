/*
 * Tests building the service, who counts as member or reader of a lab, lookups, content paths and
 * keys, workbench creation, sync without a remote, and one lab object shared between threads. The
 * LabTest fixture supplies the stores, a ready service and helpers that store rows, and the tests
 * then look at those rows through lab::Lab objects. A test that needs other dependencies alters a
 * set from Deps() and builds a service from it, leaving the fixture's service alone.
 */
#include "manage/laboratory/lab/lab_fixture_test.h"

namespace ot::lab {
namespace {

// The validator is checked before the rest, so an empty set reports only that; supplying it brings
// up the message about the other dependencies.
TEST_F(LabTest, NewNamesWhatIsMissing) {
  Dependencies none;
  EXPECT_THAT(New(none), StatusIs("lab: a key validator is required"));
  Dependencies no_stores;
  no_stores.KeyValidator = validator;
  EXPECT_THAT(New(no_stores),
              StatusIs("lab: root, concrete stores, lifecycle collaborators, secrets, and mirrors are required"));
  // Each entry takes one dependency out of a complete set, so a refusal can come only from that
  // one. The index printed on failure counts through this list: case 0 is Root, case 3 is Secrets,
  // case 7 is Experiments.
  const std::vector<std::function<void(Dependencies&)>> drops = {
      [](Dependencies& d) { d.Root.clear(); },           [](Dependencies& d) { d.Labs = nullptr; },
      [](Dependencies& d) { d.GuestLinks = nullptr; },   [](Dependencies& d) { d.Secrets = nullptr; },
      [](Dependencies& d) { d.Mirrors = nullptr; },      [](Dependencies& d) { d.WorkbenchLifecycle = nullptr; },
      [](Dependencies& d) { d.ContentMoves = nullptr; }, [](Dependencies& d) { d.Experiments = nullptr; }};
  for (size_t i = 0; i < drops.size(); ++i) {
    Dependencies deps = Deps();
    drops[i](deps);
    EXPECT_THAT(New(deps), StatusIs(HasSubstr("are required"))) << "case " << i;
  }
  // These may be null together, and New still accepts the set.
  Dependencies optional = Deps();
  optional.Access = nullptr;
  optional.Evict = nullptr;
  optional.Changed = nullptr;
  optional.Users = nullptr;
  optional.UserService = nullptr;
  EXPECT_THAT(New(optional), IsOk());
}

// One caller against one lab, with the exact text expected from RequireMember and from
// RequireReader.
struct AccessCase {
  std::string name;
  models::Actor actor;
  bool lab_public;
  std::string member;  // "" allowed, else the error
  // Follows the same convention as member. The two differ only for outsiders on a public lab, who
  // may read but not write.
  std::string reader;
};

// An outsider to a private lab hears "unknown lab", which does not admit that the lab exists. On a
// public lab the member check can say read-only, since the outsider may see that lab anyway.
TEST_F(LabTest, AccessChecks) {
  models::Lab lab;
  lab.RootDomain = "acme.com";
  // Membership goes by the registrable domain without regard to case, so Research.ACME.com counts
  // as acme.com. An address without a domain, or one that is not verified, belongs to no
  // organisation, even when its text ends in acme.com.
  const std::vector<AccessCase> cases = {
      {"admin of any domain", Admin(), false, "", ""},
      {"subdomain in other case", Member("Ada@Research.ACME.com"), false, "", ""},
      {"other organisation", Member("eve@evil.com"), false, "unknown lab", "unknown lab"},
      {"other organisation, public lab", Member("eve@evil.com"), true, "lab is read-only for this caller", ""},
      {"anonymous on a public lab", Anonymous(), true, "lab is read-only for this caller", ""},
      {"anonymous on a private lab", Anonymous(), false, "unknown lab", "unknown lab"},
      {"e-mail without a domain", Member("ada"), false, "unknown lab", "unknown lab"},
      {"unverified e-mail", Of(auth::NewPrincipal("u-2", auth::TierFree, "ada@acme.com", false)), false, "unknown lab",
       "unknown lab"},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same lab serves all cases; only its public flag changes between them.
    lab.AllowPublicAccess = c.lab_public;
    Status member = RequireMember(lab, c.actor);
    Status reader = RequireReader(lab, c.actor);
    if (c.member.empty())
      EXPECT_THAT(member, IsOk());
    else
      EXPECT_THAT(member, StatusIs(c.member));
    if (c.reader.empty())
      EXPECT_THAT(reader, IsOk());
    else
      EXPECT_THAT(reader, StatusIs(c.reader));
  }
  // Public-suffix neighbours are different organisations.
  lab.AllowPublicAccess = false;
  // co.uk is a public suffix, so the caller's organisation is a.co.uk. Taking the last two labels
  // instead would give co.uk for both sides and let the caller in.
  lab.RootDomain = "victim.co.uk";
  EXPECT_THAT(RequireMember(lab, Member("a@a.co.uk")), StatusIs("unknown lab"));
  // github.io is a public suffix as well, so x.github.io and y.github.io are separate, while
  // deep.y.github.io still folds to y.github.io.
  lab.RootDomain = "y.github.io";
  EXPECT_THAT(RequireMember(lab, Member("a@x.github.io")), StatusIs("unknown lab"));
  EXPECT_THAT(RequireMember(lab, Member("a@deep.y.github.io")), IsOk());
}

TEST_F(LabTest, LookupsAndListing) {
  models::Lab zeta = ReadyLab("zeta", "zeta.org");
  ReadyLab("alpha", "alpha.org");
  ReadyLab("beta", "beta.org");
  // zeta sorts last by slug, so slug order alone could not put it first in the list.
  ASSERT_THAT(set.Labs->SetDefault(ctx, zeta.ID), IsOk());
  auto labs = service->Labs(ctx);
  ASSERT_TRUE(labs.ok());
  std::vector<std::string> slugs;
  for (const lab::Lab& lab : *labs) slugs.push_back(lab.Slug().String());
  EXPECT_THAT(slugs, ElementsAre("zeta", "alpha", "beta"));

  auto by_slug = service->LabBySlug(ctx, stores::S("alpha"));
  ASSERT_TRUE(by_slug.ok());
  EXPECT_EQ(by_slug->Name(), "alpha");  // no name: the slug
  EXPECT_TRUE(service->OwnsLab(&*by_slug));
  // A second service, given the very same row, does not own the first one's labs: ownership
  // depends on the service object and not on the lab id.
  auto other = Build(Deps());
  lab::Lab foreign = other->NewLab(by_slug->Record());
  EXPECT_FALSE(service->OwnsLab(&foreign));
  EXPECT_FALSE(service->OwnsLab(nullptr));

  EXPECT_THAT(service->LabByID(ctx, *models::ParseLabID("0b9c4a8e-58a1-4f7e-9d55-2f6a1c3e7b10")),
              StatusIs(HasSubstr("laboratory record not found")));
  models::CreateLabParams creating;
  creating.Slug = stores::S("halfway");
  // The row exists from here on, yet the lookup answers as if it did not, because the lab is not
  // ready.
  creating.LifecycleState = models::LifecycleCreating;
  models::Lab halfway = *set.Labs->Create(ctx, creating);
  EXPECT_THAT(service->LabByID(ctx, halfway.ID), StatusIs(HasSubstr("laboratory record not found")));

  // LifecycleState is left empty, so that CreateLab has to fill in ready.
  models::CreateLabParams named;
  named.Slug = stores::S("gamma");
  named.Name = "Gamma Group";
  auto created = service->CreateLab(ctx, named);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->Name(), "Gamma Group");
  EXPECT_EQ(created->Record().LifecycleState, models::LifecycleReady);
  // The folder is named after the slug and not after the display name.
  EXPECT_EQ(created->ContentRoot(), root + "/gamma");
}

TEST_F(LabTest, ContentTargetsAndObjectKeys) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  models::Lab other = ReadyLab("other", "other.com");
  lab::Lab lab = service->NewLab(acme);
  models::Workbench dev = Workbench(acme, "dev");
  // Has the same slug as dev, so only the lab id tells the two workbenches apart.
  models::Workbench foreign_dev = Workbench(other, "dev");

  EXPECT_EQ(*lab.GitRelative(LabContent{}), "");
  EXPECT_EQ(*lab.ObjectKey(LabContent{}), "dev-acme");
  LiveWorkbench mine{.Resolved = {.Lab = acme, .Workbench = dev}, .Service = workbenches};
  EXPECT_EQ(*lab.GitRelative(WorkbenchContent{mine}), "dev");
  EXPECT_EQ(*lab.ObjectKey(WorkbenchContent{mine}), "dev-acme/dev");
  LiveWorkbench theirs{.Resolved = {.Lab = other, .Workbench = foreign_dev}, .Service = workbenches};
  EXPECT_THAT(lab.GitRelative(WorkbenchContent{theirs}), StatusIs("laboratory: workbench belongs to another lab"));
  // This target and the scenario target below hold nothing, so they have to be refused before
  // anything is dereferenced.
  EXPECT_THAT(lab.GitRelative(WorkbenchContent{}), StatusIs("laboratory: workbench belongs to another lab"));
  EXPECT_THAT(lab.GitRelative(ScenarioContent{}), StatusIs("laboratory: scenario belongs to another lab"));
  EXPECT_THAT(lab.GitRelative(LabMoveContent{&lab}), StatusIs("laboratory: unknown content target"));
  // A default-constructed variant holds its first alternative. That this is an error shows that a
  // target nobody filled in is not taken for the whole lab.
  EXPECT_THAT(lab.ObjectKey(ContentTarget{}), StatusIs("laboratory: unknown content target"));

  EXPECT_EQ(*lab.ObjectKeyForPath(root + "/acme"), "dev-acme");
  // A trailing slash must not leave an empty last part in the key.
  EXPECT_EQ(*lab.ObjectKeyForPath(root + "/acme/"), "dev-acme");
  EXPECT_EQ(*lab.ObjectKeyForPath(root + "/acme/dev/herd/seed.csv"), "dev-acme/dev/herd/seed.csv");
  // In turn: a sibling lab, a path that leaves the lab through "..", a relative path, and the
  // parent folder that holds the labs.
  for (const std::string& outside : {root + "/other/dev", root + "/acme/../other", std::string("acme/dev"), root}) {
    EXPECT_THAT(lab.ObjectKeyForPath(outside), StatusIs(HasSubstr("laboratory: deriving object key: "))) << outside;
  }
}

TEST_F(LabTest, WorkbenchesAndCreateWorkbench) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  lab::Lab lab = service->NewLab(acme);
  User("u-7");
  User("u-9");
  // zed is stored before dev, so a listing that starts with dev does not simply follow the order
  // of creation.
  Workbench(acme, "zed", models::WorkbenchPersonal, "u-7");
  Workbench(acme, "dev");
  auto listed = lab.Workbenches(ctx);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Resolved.Workbench.Slug.String(), "dev");
  EXPECT_EQ((*listed)[1].Resolved.Workbench.Slug.String(), "zed");
  EXPECT_EQ((*listed)[0].Resolved.Permissions, (models::Permissions{.Read = true, .Write = true}));
  EXPECT_EQ((*listed)[0].Service, workbenches);

  models::CreateWorkbenchParams params;
  params.Slug = stores::S("extra");
  params.Kind = models::WorkbenchPersonal;
  params.OwnerUserID = "u-9";
  auto made = lab.CreateWorkbench(ctx, params);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->Resolved.Workbench.LabID, acme.ID);
  // Provisioning makes the folder on disk as well as the row.
  EXPECT_TRUE(std::filesystem::is_directory(root + "/acme/extra"));
}

TEST_F(LabTest, SyncWithoutRemoteKeepsFoldersAndManifest) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  User("u-1");
  Workbench(acme, "ada", models::WorkbenchPersonal, "u-1");
  std::vector<std::string> reconciled;
  Dependencies deps = Deps();
  // The hook fails on purpose: the sync has to log the failure and still succeed.
  deps.PostSync = [&](const Context&, const models::Lab& row) -> Status {
    reconciled.push_back(row.Slug.String());
    return Error::New("reconciling failed");
  };
  auto synced_service = Build(deps);
  lab::Lab lab = synced_service->NewLab(acme);

  // The refused caller must not reach the hook, which is why reconciled holds a single entry at
  // the end.
  EXPECT_THAT(lab.Sync(ctx, Member("eve@evil.com"), std::nullopt), StatusIs("unknown lab"));
  auto result = lab.Sync(ctx, Member("ada@acme.com"), std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error().message();
  // A missing bucket is told in the result and does not fail the sync.
  EXPECT_EQ(result->MirrorMsg, "no bucket configured");
  // The test stores a workbench row only for ada, yet dev and published have folders after the
  // sync too.
  for (const char* folder : {"dev", "published", "ada"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root + "/acme/" + folder)) << folder;
  }
  auto manifest = labmanifest::Load(root + "/acme");
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->ID, "acme");
  EXPECT_EQ(manifest->Name, "acme");
  EXPECT_THAT(reconciled, ElementsAre("acme"));
  EXPECT_THAT(Lines(), Contains(HasSubstr("lab sync: reconciling row content")));
  EXPECT_EQ(lab.GitStatusFor(Member("ada@acme.com")), (std::pair<GitStatus, bool>{{}, true}));
  EXPECT_EQ(lab.GitStatusFor(Member("eve@evil.com")), (std::pair<GitStatus, bool>{{}, false}));

  // This changes the database behind the object's back. The lab still holds an earlier row, so the
  // refusal has to come from the stored state.
  Force("labs", "content_state = 'moving'", acme.ID.String());
  EXPECT_THAT(lab.Sync(ctx, Member("ada@acme.com"), std::nullopt),
              StatusIs("laboratory content is moving, missing, or conflicting"));
}

}  // namespace
}  // namespace ot::lab

namespace ot::lab {
namespace {

// One lab object shared by request tasks: its record is replaced while others read it.
TEST_F(LabTest, SharedLabObject) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  lab::Lab lab = service->NewLab(acme);
  auto ada = Member("ada@acme.com");
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is shared by reference, so the threads are joined before the test ends.
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Neighbouring threads start with opposite values, so the stored flag keeps changing and a
        // record left on an old row can show up in the last check.
        bool on = (t + i) % 2 == 0;
        EXPECT_TRUE(lab.UpdateSettings(ctx, ada, {.AllowDomainAIUse = on}).ok());
        // Copies while other threads replace the row, which exercises the lock taken in the copy
        // constructor.
        lab::Lab copy = lab;
        EXPECT_EQ(copy.Slug().String(), "acme");
        EXPECT_EQ(lab.Name(), "acme");
      }
    });
  }
  for (std::thread& task : tasks) task.join();
  // Which update comes last is not fixed, so the test asks for no particular value, only that the
  // object and the database agree.
  EXPECT_EQ(lab.Record().AllowDomainAIUse, set.Labs->GetByID(ctx, acme.ID)->AllowDomainAIUse);
}

}  // namespace
}  // namespace ot::lab
