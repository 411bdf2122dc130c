#include "manage/laboratory/lab/lab_fixture_test.h"

namespace ot::lab {
namespace {

models::Lab Unsettled(const stores::Set& set, const Context& ctx, const models::LabID& id) {
  auto rows = set.Labs->ListUnsettled(ctx);
  EXPECT_TRUE(rows.ok());
  for (const models::Lab& row : rows.value_or(std::vector<models::Lab>{})) {
    if (row.ID == id) return row;
  }
  return {};
}

TEST_F(LabTest, ProvisionChecksInOrder) {
  struct Case {
    std::string name;
    models::Actor actor;
    CreateSpec spec;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"anonymous first", Anonymous(), {.Domain = "co.uk", .Repo = "https://x"}, "authentication required"},
      {"no verified e-mail",
       Member("ada", "u-1"),
       {.Domain = "acme.com"},
       "a verified email is required to create a lab"},
      {"unverified e-mail",
       Of(auth::NewPrincipal("u-1", auth::TierFree, "ada@acme.com", false)),
       {.Domain = "acme.com"},
       "a verified email is required to create a lab"},
      {"not a slug", Member("ada@acme.com"), {.Domain = "acme com"}, "invalid lab domain \"acme com\""},
      {"reserved slug", Member("ada@acme.com"), {.Domain = "admin"}, "invalid lab domain \"admin\""},
      {"foreign domain",
       Member("ada@research.acme.com"),
       {.Domain = "evil.com"},
       "lab domain must match your email domain or a subdomain of it: evil.com is outside acme.com"},
      {"public suffix",
       Member("ada@a.co.uk"),
       {.Domain = "co.uk"},
       "lab domain must match your email domain or a subdomain of it: co.uk is outside a.co.uk"},
      {"public-suffix neighbour",
       Member("ada@a.co.uk"),
       {.Domain = "victim.co.uk"},
       "lab domain must match your email domain or a subdomain of it: victim.co.uk is outside a.co.uk"},
      {"member choosing a remote",
       Member("ada@acme.com"),
       {.Domain = "acme.com", .Repo = "https://evil.example/r.git"},
       "insufficient tier"},
      {"member choosing a bucket",
       Member("ada@acme.com"),
       {.Domain = "acme.com", .Bucket = "gs://exfil"},
       "insufficient tier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(service->ProvisionLab(ctx, c.actor, c.spec), StatusIs(c.error));
  }
  auto rows = set.Labs->List(ctx);
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(set.Labs->ListUnsettled(ctx)->empty());
  EXPECT_TRUE(set.Users->List(ctx)->empty());  // validation failures change nothing
  EXPECT_TRUE(workbenches->calls.empty());
}

TEST_F(LabTest, ProvisionMakesLabWorkbenchesManifestAndUser) {
  auto made = service->ProvisionLab(ctx, Member("Ada@Research.ACME.com", "u-ada"),
                                    {.Domain = "  ACME.com ", .AllowPublicAccess = true});
  ASSERT_TRUE(made.ok()) << made.error().message();
  const models::Lab& row = made->Lab;
  EXPECT_EQ(row.Slug.String(), "acme.com");
  EXPECT_EQ(row.Name, "acme.com");
  EXPECT_EQ(row.Domain, "acme.com");
  EXPECT_EQ(row.RootDomain, "acme.com");
  EXPECT_EQ(row.LifecycleState, models::LifecycleReady);
  EXPECT_TRUE(row.AllowPublicAccess);
  EXPECT_FALSE(row.AllowPublicAIUse);
  EXPECT_TRUE(row.AllowDomainAIUse);
  EXPECT_EQ(made->Settings, Service::SettingsFromRow(row));
  std::vector<std::string> slugs;
  for (const models::Workbench& wb : made->Workbenches) slugs.push_back(wb.Slug.String());
  ASSERT_EQ(slugs.size(), 3u);
  EXPECT_EQ(slugs[0], "dev");
  EXPECT_EQ(slugs[1], "published");
  EXPECT_EQ(made->Workbenches[2].OwnerUserID, "u-ada");
  auto manifest = labmanifest::Load(FolderOf(row));
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  EXPECT_EQ(manifest->ID, "acme.com");
  EXPECT_EQ(manifest->Name, "acme.com");
  auto user = set.Users->Get(ctx, "u-ada");
  ASSERT_TRUE(user.ok() && user->has_value());
  EXPECT_EQ((*user)->Email, "ada@research.acme.com");
  EXPECT_EQ((*user)->RootDomain, "acme.com");
  EXPECT_EQ((*user)->Tier, "free");

  // A sibling subdomain, and the caller's own domain when none is asked for.
  auto sibling = service->ProvisionLab(ctx, Member("ada@research.acme.com", "u-ada"),
                                       {.Domain = "lab.acme.com", .Name = "  Lab Group "});
  ASSERT_TRUE(sibling.ok()) << sibling.error().message();
  EXPECT_EQ(sibling->Lab.Name, "Lab Group");
  EXPECT_EQ(sibling->Lab.RootDomain, "acme.com");
  auto own = service->ProvisionLab(ctx, Member("ada@research.acme.com", "u-ada"), {});
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(own->Lab.Slug.String(), "research.acme.com");

  // The second provisioning of a domain fails and leaves the first alone.
  EXPECT_THAT(service->ProvisionLab(ctx, Member("bob@acme.com", "u-bob"), {.Domain = "acme.com"}),
              StatusIs("a lab with this id already exists: acme.com"));
  auto first = set.Labs->GetByID(ctx, row.ID);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, row);
  EXPECT_TRUE(std::filesystem::exists(FolderOf(row) + "/lab.yaml"));
}

TEST_F(LabTest, AdministratorsChooseRemoteAndBucket) {
  auto admin = Of(auth::NewPrincipal("u-root", auth::TierAdmin, "root@acme.com"));
  auto made = service->ProvisionLab(ctx, admin,
                                    {.Domain = "acme.com", .Repo = " https://git.example/a.git ", .Bucket = "gs://b "});
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->Lab.Repo, "https://git.example/a.git");
  EXPECT_EQ(made->Lab.Bucket, "b");
}

TEST_F(LabTest, ProvisionRollsBack) {
  auto ada = Member("ada@acme.com", "u-ada");
  // lab.yaml cannot be written: the folder and the row go, the write error comes back.
  workbenches->after = [this](const models::Lab& lab, const models::Workbench&) {
    std::filesystem::create_directories(FolderOf(lab) + "/lab.yaml");
  };
  EXPECT_THAT(service->ProvisionLab(ctx, ada, {.Domain = "acme.com"}), StatusIs(HasSubstr("lab manifest")));
  EXPECT_FALSE(std::filesystem::exists(root + "/acme.com"));
  EXPECT_TRUE(set.Labs->ListUnsettled(ctx)->empty());
  EXPECT_FALSE(set.Labs->GetBySlug(ctx, stores::S("acme.com")).ok());
  workbenches->after = nullptr;

  // A workbench that cannot be provisioned: the same.
  workbenches->fail_slug = "published";
  EXPECT_THAT(service->ProvisionLab(ctx, ada, {.Domain = "acme.com"}), StatusIs("workbench: provisioning refused"));
  EXPECT_FALSE(std::filesystem::exists(root + "/acme.com"));
  EXPECT_TRUE(set.Labs->ListUnsettled(ctx)->empty());
  workbenches->fail_slug.clear();

  // A folder that is already there is never taken over, nor removed by the rollback.
  std::filesystem::create_directories(root + "/acme.com");
  scratch.Write("labs/acme.com/precious.txt", "keep");
  EXPECT_THAT(service->ProvisionLab(ctx, ada, {.Domain = "acme.com"}), StatusIs(HasSubstr("File exists")));
  EXPECT_TRUE(std::filesystem::exists(root + "/acme.com/precious.txt"));
  EXPECT_TRUE(set.Labs->ListUnsettled(ctx)->empty());
  std::filesystem::remove_all(root + "/acme.com");

  // The folder cannot be removed: the row stays "creating" with the removal's text, for boot
  // recovery, and the error carries the cause first.
  service->SetRemoveAll([](const std::string&) -> Status { return Error::New("device busy"); });
  workbenches->fail_slug = "dev";
  auto failed = service->ProvisionLab(ctx, ada, {.Domain = "acme.com"});
  EXPECT_THAT(failed, StatusIs("workbench: provisioning refused\ndevice busy"));
  auto stuck = set.Labs->ListUnsettled(ctx);
  ASSERT_EQ(stuck->size(), 1u);
  EXPECT_EQ((*stuck)[0].LifecycleState, models::LifecycleCreating);
  EXPECT_EQ((*stuck)[0].LifecycleError, "device busy");

  service->SetRemoveAll(RemoveAll);
  ASSERT_THAT(service->RecoverLabs(ctx), IsOk());
  EXPECT_TRUE(set.Labs->ListUnsettled(ctx)->empty());
  EXPECT_FALSE(std::filesystem::exists(root + "/acme.com"));
}

TEST_F(LabTest, ProvisionThatCannotFinalizeStaysForRecovery) {
  // Another task took the row out of "creating" while the folder was being made.
  workbenches->after = [this](const models::Lab& lab, const models::Workbench& wb) {
    if (wb.Slug.String() == "published") Force("labs", "lifecycle_state = 'deleting'", lab.ID.String());
  };
  auto made = service->ProvisionLab(ctx, Member("ada@acme.com", "u-ada"), {.Domain = "acme.com"});
  EXPECT_THAT(made, StatusIs(HasSubstr("provision lab: finalizing lifecycle: ")));
  auto stuck = set.Labs->ListUnsettled(ctx);
  ASSERT_EQ(stuck->size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(root + "/acme.com/lab.yaml"));  // nothing rolled back
  workbenches->after = nullptr;
  ASSERT_THAT(service->RecoverLabs(ctx), IsOk());
  EXPECT_FALSE(std::filesystem::exists(root + "/acme.com"));
  EXPECT_TRUE(set.Labs->ListUnsettled(ctx)->empty());
}

TEST_F(LabTest, DeleteLabEvictsStopsMirrorAndForgetsCredentials) {
  auto made = service->ProvisionLab(ctx, Member("ada@acme.com", "u-ada"), {.Domain = "acme.com"});
  ASSERT_TRUE(made.ok()) << made.error().message();
  const models::Lab& row = made->Lab;
  models::Scenario herd = Scenario(made->Workbenches[0], "herd");
  std::vector<std::string> ids;
  for (const char* slug : {"e1", "e2"}) {
    auto e = set.Experiments->Create(ctx, {.ScenarioID = herd.ID, .Slug = stores::S(slug)});
    ASSERT_TRUE(e.ok()) << e.error().message();
    ids.push_back(e->ID.String());
  }
  std::sort(ids.begin(), ids.end());
  std::string id = row.ID.String();
  ASSERT_THAT(secrets->Set(ctx, secrets::LabAnthropicKey(id), secrets::APIKey("sk-ant-saved-key")), IsOk());
  evict_probe = FolderOf(row);

  ASSERT_THAT(service->DeleteLab(ctx, row.ID), IsOk());
  EXPECT_EQ(evicted, ids);
  EXPECT_THAT(evicted_with_folder, ElementsAre(true, true));  // evicted before the folder went
  EXPECT_THAT(mirrors->requests, ElementsAre(id + "|"));      // stopped
  EXPECT_FALSE(std::filesystem::exists(FolderOf(row)));
  EXPECT_FALSE(set.Labs->GetByID(ctx, row.ID).ok());
  EXPECT_TRUE(set.Labs->ListUnsettled(ctx)->empty());
  EXPECT_THAT(backend->deletes, Contains("lab/" + id + "/anthropic"));
  EXPECT_THAT(backend->deletes, Contains("lab/" + id + "/github-pat"));
  EXPECT_FALSE(secrets->Get(ctx, secrets::LabAnthropicKey(id))->Set());

  EXPECT_THAT(service->DeleteLab(ctx, row.ID), StatusIs(HasSubstr("laboratory record not found")));
}

TEST_F(LabTest, FailedDeletionStaysForRecovery) {
  models::Lab a = ReadyLab("a-lab", "a.com");
  models::Lab b = ReadyLab("b-lab", "b.com");
  std::filesystem::create_directories(FolderOf(a));
  std::filesystem::create_directories(FolderOf(b));
  service->SetRemoveAll([](const std::string& path) -> Status {
    if (path.ends_with("/a-lab")) return Error::New("device busy");
    return RemoveAll(path);
  });
  Status failed = service->DeleteLab(ctx, a.ID);
  EXPECT_THAT(failed, StatusIs("deleting lab content " + a.ID.String() + ": device busy"));
  models::Lab stuck = Unsettled(set, ctx, a.ID);
  EXPECT_EQ(stuck.LifecycleState, models::LifecycleDeleting);
  EXPECT_EQ(stuck.LifecycleError, "deleting lab content " + a.ID.String() + ": device busy");

  // Recovery goes past the failure and reports it.
  models::CreateLabParams creating;
  creating.Slug = stores::S("c-lab");
  creating.LifecycleState = models::LifecycleCreating;
  models::Lab c = *set.Labs->Create(ctx, creating);
  std::filesystem::create_directories(FolderOf(c));
  EXPECT_THAT(service->RecoverLabs(ctx), StatusIs("recover lab " + a.ID.String() + ": device busy"));
  EXPECT_FALSE(std::filesystem::exists(FolderOf(c)));
  EXPECT_TRUE(Unsettled(set, ctx, c.ID).ID.IsZero());
  EXPECT_EQ(Unsettled(set, ctx, a.ID).LifecycleError, "device busy");

  service->SetRemoveAll(RemoveAll);
  ASSERT_THAT(service->RecoverLabs(ctx), IsOk());
  EXPECT_TRUE(set.Labs->ListUnsettled(ctx)->empty());
  EXPECT_FALSE(std::filesystem::exists(FolderOf(a)));
  EXPECT_TRUE(set.Labs->GetByID(ctx, b.ID).ok());  // ready labs are not touched
  EXPECT_TRUE(std::filesystem::exists(FolderOf(b)));
}

class FakeScenario : public ScenarioObject {
 public:
  explicit FakeScenario(models::ResolvedScenario resolved) : resolved_(std::move(resolved)) {}
  models::ResolvedScenario Resolved() const override { return resolved_; }
  Status Move(const Context&, const models::Slug& slug) override {
    moved.push_back(slug.String());
    return {};
  }
  std::vector<std::string> moved;

 private:
  models::ResolvedScenario resolved_;
};

TEST_F(LabTest, MoveContent) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  std::filesystem::create_directories(FolderOf(acme) + "/dev");
  lab::Lab lab = service->NewLab(acme);
  auto other_service = Build(Deps());
  lab::Lab foreign = other_service->NewLab(acme);
  const models::Slug to = stores::S("acme-2");

  EXPECT_THAT(service->MoveContent(ctx, LabContent{}, to),
              StatusIs("laboratory: LabContent is not moved through lab.Lab; use LabMoveContent"));
  EXPECT_THAT(service->MoveContent(ctx, LabMoveContent{&foreign}, to),
              StatusIs("laboratory: lab belongs to another registry"));
  EXPECT_THAT(service->MoveContent(ctx, LabMoveContent{}, to), StatusIs("laboratory: lab belongs to another registry"));
  auto elsewhere = std::make_shared<WorkbenchStandIn>(set, root);
  models::Workbench dev = Workbench(acme, "dev");
  EXPECT_THAT(service->MoveContent(ctx, WorkbenchContent{LiveWorkbench{{acme, dev, {}}, elsewhere}}, to),
              StatusIs("laboratory: workbench belongs to another registry"));
  EXPECT_THAT(
      service->MoveContent(ctx, ScenarioContent{std::make_shared<FakeScenario>(models::ResolvedScenario{})}, to),
      StatusIs("laboratory: scenario belongs to another registry"));
  EXPECT_THAT(service->MoveContent(ctx, ContentTarget{}, to), StatusIs("laboratory: content target cannot move"));

  ASSERT_THAT(service->MoveContent(ctx, WorkbenchContent{LiveWorkbench{{acme, dev, {}}, workbenches}}, to), IsOk());
  EXPECT_THAT(workbenches->moved, ElementsAre("acme-2"));
  auto scenario = std::make_shared<FakeScenario>(models::ResolvedScenario{.Lab = acme, .Workbench = dev});
  ASSERT_THAT(service->MoveContent(ctx, ScenarioContent{scenario}, to), IsOk());
  EXPECT_THAT(scenario->moved, ElementsAre("acme-2"));

  ASSERT_THAT(service->MoveContent(ctx, LabMoveContent{&lab}, to), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(root + "/acme-2/dev"));
  EXPECT_FALSE(std::filesystem::exists(FolderOf(acme)));
  EXPECT_EQ(set.Labs->GetByID(ctx, acme.ID)->Slug.String(), "acme-2");
}

}  // namespace
}  // namespace ot::lab
