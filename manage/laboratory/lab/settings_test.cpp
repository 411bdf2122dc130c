/*
 * Tests how lab settings are read and changed, who may change them, how the name moves between
 * lab.yaml and the row, what the joint view shows to each kind of caller, and the scenario
 * listings. Changes are checked where they could drift apart: in the returned settings, in the lab
 * object's record, and in the file and the row read afresh. Paths given to scratch and to FolderOf
 * lead to the same lab folder, so a test can plant a lab.yaml for the service to find.
 */
#include "manage/laboratory/lab/lab_fixture_test.h"

namespace ot::lab {
namespace {

// Returns the raw text, so that details the loaded manifest does not show can be compared. A file
// that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(LabTest, SettingsNeedMembership) {
  // The lab is public, so an outsider is told it is read-only and not that it is unknown. Reading
  // the settings takes membership all the same.
  models::Lab acme = ReadyLab("acme", "acme.com", /*is_public=*/true);
  lab::Lab lab = service->NewLab(acme);
  auto seen = lab.Settings(Member("ada@acme.com"));
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen->ID, acme.ID.String());
  EXPECT_EQ(seen->Name, "acme");
  EXPECT_EQ(seen->RootDomain, "acme.com");
  EXPECT_THAT(lab.Settings(Member("eve@evil.com")), StatusIs("lab is read-only for this caller"));
  EXPECT_THAT(lab.UpdateSettings(ctx, Anonymous(), {.AllowPublicAccess = false}),
              StatusIs("lab is read-only for this caller"));
}

TEST_F(LabTest, UpdateSettingsKeepsManifestAndRowInStep) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  std::filesystem::create_directories(FolderOf(acme));
  // The comment line and the preset are there because a rename could lose them; both have to
  // survive.
  scratch.Write("labs/acme/lab.yaml", "# our lab\nid: acme\nname: Old\npresets:\n  - name: Herd\n    id: herd\n");
  lab::Lab lab = service->NewLab(acme);
  auto ada = Member("ada@acme.com");

  auto renamed = lab.UpdateSettings(ctx, ada, {.Name = "   "});
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(renamed->Name, "acme");
  EXPECT_EQ(lab.Record().Name, "acme");  // the object holds the new row
  // This looks at the text itself, because the comparison of loaded manifests below would not
  // notice a lost comment.
  EXPECT_THAT(ReadText(FolderOf(acme) + "/lab.yaml"), ::testing::StartsWith("# our lab\n"));
  EXPECT_EQ(*labmanifest::Load(FolderOf(acme)),
            (labmanifest::LabManifest{.ID = "acme", .Name = "acme", .Presets = {{.Name = "Herd", .ID = "herd"}}}));

  // The outer blanks are trimmed and the inner one stays.
  renamed = lab.UpdateSettings(ctx, ada, {.Name = " Acme Research "});
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(labmanifest::Load(FolderOf(acme))->Name, "Acme Research");
  EXPECT_EQ(set.Labs->GetByID(ctx, acme.ID)->Name, "Acme Research");

  // A patch without a name must not touch the manifest, so the file is compared byte for byte with
  // this copy.
  std::string before = ReadText(FolderOf(acme) + "/lab.yaml");
  auto flags = lab.UpdateSettings(ctx, ada, {.AllowDomainAIUse = true, .AllowPublicAIUse = true});
  ASSERT_TRUE(flags.ok());
  EXPECT_TRUE(flags->AllowDomainAIUse);
  EXPECT_TRUE(flags->AllowPublicAIUse);
  EXPECT_EQ(flags->Name, "Acme Research");
  EXPECT_EQ(ReadText(FolderOf(acme) + "/lab.yaml"), before);

  // A lab folder without lab.yaml gets one with the slug as id.
  models::Lab bare = ReadyLab("bare", "acme.com");
  std::filesystem::create_directories(FolderOf(bare));
  ASSERT_TRUE(service->NewLab(bare).UpdateSettings(ctx, ada, {.Name = "Bare"}).ok());
  EXPECT_EQ(*labmanifest::Load(FolderOf(bare)), (labmanifest::LabManifest{.ID = "bare", .Name = "Bare"}));
}

TEST_F(LabTest, OnlyAdministratorsRepointRemoteAndBucket) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  std::filesystem::create_directories(FolderOf(acme));
  lab::Lab lab = service->NewLab(acme);
  auto ada = Member("ada@acme.com");
  // Joins a change the member may make with one she may not. The refusal has to stop the name as
  // well, in the file and in the row, which the checks below confirm.
  EXPECT_THAT(lab.UpdateSettings(ctx, ada, {.Name = "Mine", .Repo = "https://evil.example/x.git"}),
              StatusIs("insufficient tier"));
  EXPECT_THAT(lab.UpdateSettings(ctx, ada, {.Bucket = "exfil"}), StatusIs("insufficient tier"));
  EXPECT_FALSE(std::filesystem::exists(FolderOf(acme) + "/lab.yaml"));  // nothing touched
  EXPECT_EQ(set.Labs->GetByID(ctx, acme.ID)->Name, "");
  // Sending the values the lab already has is no change.
  EXPECT_TRUE(lab.UpdateSettings(ctx, ada, {.Repo = "", .Bucket = "", .AllowPublicAccess = true}).ok());

  // The leading blank is deliberate: a name is trimmed, but a repo is not.
  auto admin = lab.UpdateSettings(ctx, Admin(), {.Repo = " https://git.example/a.git", .Bucket = "gs://b"});
  ASSERT_TRUE(admin.ok()) << admin.error().message();
  EXPECT_EQ(admin->Repo, " https://git.example/a.git");  // stored as sent
  EXPECT_EQ(admin->Bucket, "gs://b");
  // A bare scheme is stored as sent too, and not reduced to an empty bucket.
  admin = lab.UpdateSettings(ctx, Admin(), {.Bucket = "gs://"});
  ASSERT_TRUE(admin.ok());
  EXPECT_EQ(admin->Bucket, "gs://");
}

TEST_F(LabTest, UpdateSettingsOfAMovingLab) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  std::filesystem::create_directories(FolderOf(acme));
  // Force changes only the database, so the row update is the step that refuses, after the
  // manifest has been written.
  Force("labs", "content_state = 'moving'", acme.ID.String());
  lab::Lab lab = service->NewLab(acme);
  EXPECT_THAT(lab.UpdateSettings(ctx, Member("ada@acme.com"), {.Name = "Moving"}),
              StatusIs(HasSubstr("laboratory content is moving, missing, or conflicting")));
  // The manifest was written first; reconciliation brings the name into the row later.
  EXPECT_EQ(labmanifest::Load(FolderOf(acme))->Name, "Moving");
  // The failed update returned before the record was replaced, so the object keeps the old row.
  EXPECT_EQ(lab.Record().Name, "");
}

TEST_F(LabTest, ImportName) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  // There is no lab.yaml yet, which is not an error: the row comes back as it was given.
  auto unchanged = service->ImportName(ctx, acme);
  ASSERT_TRUE(unchanged.ok()) << unchanged.error().message();
  EXPECT_EQ(*unchanged, acme);

  // A directory in the place of the file gives a read error that differs from a missing file.
  // Unlike a change of file permissions, this also works when the tests run as root.
  std::filesystem::create_directories(FolderOf(acme) + "/lab.yaml");
  EXPECT_THAT(service->ImportName(ctx, acme), StatusIs(HasSubstr("lab acme: reading its name: ")));
  // The directory has to go before a file can be written under the same name.
  std::filesystem::remove(FolderOf(acme) + "/lab.yaml");

  scratch.Write("labs/acme/lab.yaml", "id: acme\nname: \"\"\n");
  // The manifest is there but its name is empty, so there is nothing to import.
  EXPECT_EQ(*service->ImportName(ctx, acme), acme);
  scratch.Write("labs/acme/lab.yaml", "id: acme\nname: Acme Research\n");
  // acme is still the row as first read, without a name, so the name in the file counts as a
  // change.
  auto imported = service->ImportName(ctx, acme);
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(imported->Name, "Acme Research");
  EXPECT_EQ(set.Labs->GetByID(ctx, acme.ID)->Name, "Acme Research");
}

TEST_F(LabTest, SettingsFor) {
  // The users service is not set yet, so even an administrator gets none of the three sections.
  auto without = service->SettingsFor(ctx, Admin());
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(without->Admin || without->Domain || without->User);  // no users service

  auto users_service = std::make_shared<users::Service>(set.Users, secrets, nullptr, nullptr);
  service->SetUserService(users_service);
  models::Lab acme = ReadyLab("acme", "acme.com");
  // research.acme.com has the root domain acme.com, so this lab is listed beside acme, while
  // evil.com is left out.
  ReadyLab("research", "research.acme.com");
  ReadyLab("evil", "evil.com");
  models::CreateLabParams shouted;
  shouted.Slug = stores::S("shouted");
  // Stored with capitals, so the exact comparison in SettingsFor passes over this lab.
  shouted.RootDomain = "ACME.com";
  ASSERT_TRUE(set.Labs->Create(ctx, shouted).ok());
  // The administrators and the domain's members are listed from these stored rows, not from the
  // principals used in the calls below.
  ASSERT_THAT(set.Users->Put(ctx, "u-root",
                             {.UID = "u-root", .Email = "root@acme.com", .RootDomain = "acme.com", .Tier = "admin"}),
              IsOk());
  ASSERT_THAT(
      set.Users->Put(ctx, "u-ada", {.UID = "u-ada", .Email = "ada@acme.com", .RootDomain = "acme.com", .Tier = "free"}),
      IsOk());

  // An anonymous caller is no administrator and has neither a domain nor a user id, so the
  // sections are skipped one by one and the call still succeeds.
  auto anonymous = service->SettingsFor(ctx, Anonymous());
  ASSERT_TRUE(anonymous.ok()) << anonymous.error().message();
  EXPECT_FALSE(anonymous->Admin || anonymous->Domain || anonymous->User);

  auto admin = service->SettingsFor(ctx, Of(auth::NewPrincipal("u-root", auth::TierAdmin, "root@acme.com")));
  ASSERT_TRUE(admin.ok()) << admin.error().message();
  ASSERT_TRUE(admin->Admin && admin->Domain && admin->User);
  ASSERT_EQ(admin->Admin->Admins.size(), 1u);
  EXPECT_EQ(admin->Admin->Admins[0].UID, "u-root");
  EXPECT_EQ(admin->Domain->Domain, "acme.com");
  std::vector<std::string> ids;
  for (const DomainLabView& view : admin->Domain->Labs) ids.push_back(view.Settings.ID);
  ASSERT_EQ(ids.size(), 2u);  // acme and research; "ACME.com" is not listed
  // The test does not fix the ids, so it checks that they are in order and not which lab comes
  // first.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(admin->Domain->Labs[0].Credentials.ProviderKeys.size(), 3u);
  EXPECT_THAT(admin->Domain->Members,
              ElementsAre(users::DomainMember{"ada@acme.com", "free"}, users::DomainMember{"root@acme.com", "admin"}));

  // u-ada is the id stored above, so the user section has a record to read.
  auto member = service->SettingsFor(ctx, Member("ada@acme.com", "u-ada"));
  ASSERT_TRUE(member.ok());
  EXPECT_FALSE(member->Admin);
  EXPECT_TRUE(member->Domain && member->User);
}

TEST_F(LabTest, AdministrationListings) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  models::Workbench dev = Workbench(acme, "dev");
  models::Workbench published = Workbench(acme, "published", models::WorkbenchPublished);
  // The last argument sets the deployment time in seconds: old_dev is 100 seconds older than
  // new_dev, and shown lies halfway between them.
  models::Scenario old_dev = Scenario(dev, "old", 0);
  models::Scenario new_dev = Scenario(dev, "new", 100);
  models::Scenario shown = Scenario(published, "shown", 50);
  auto admin = Admin();

  auto published_ids = service->PublishedScenarios(ctx, admin);
  ASSERT_TRUE(published_ids.ok()) << published_ids.error().message();
  // The administrator can see the dev scenarios too, as the next listing shows, so they are
  // missing here only because of their workbench kind.
  EXPECT_THAT(*published_ids, ElementsAre(shown.ID));

  // Tying now to the newest deployment makes the ages exact: new_dev is 0 seconds old and old_dev
  // 100.
  const models::Time now = new_dev.DeployedAt;
  // With a zero age the cutoff is now itself, and new_dev, deployed at that very moment, still
  // counts.
  auto every = service->ExpiredDevScenarios(ctx, admin, now, std::chrono::nanoseconds(0));
  ASSERT_TRUE(every.ok());
  EXPECT_THAT(*every, ElementsAre(new_dev.ID, old_dev.ID));
  // The cutoff lies 50 seconds back. The published scenario is exactly that old and would qualify
  // by age, but its workbench is not a dev one.
  auto older = service->ExpiredDevScenarios(ctx, admin, now, std::chrono::seconds(50));
  EXPECT_THAT(*older, ElementsAre(old_dev.ID));
  // One second more than the age of old_dev, so nothing is old enough.
  auto none = service->ExpiredDevScenarios(ctx, admin, now, std::chrono::seconds(101));
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace ot::lab
