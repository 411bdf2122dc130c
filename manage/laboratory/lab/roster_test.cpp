#include "manage/laboratory/lab/lab_fixture_test.h"

namespace ot::lab {
namespace {

void WriteRoster(const std::string& root, std::string_view text) {
  std::FILE* f = std::fopen((root + "/manifest.yaml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

TEST_F(LabTest, LoadRoster) {
  auto absent = LoadRoster(root);
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent->Labs.empty());

  WriteRoster(root, R"(labs:
  - folder: acme
    domain: research.acme.com
    allow_public_access: true
    bucket: gs://b
    anthropic_key_env: ACME_ANTHROPIC
    unknown_key: ignored
    default: true
  - folder: local
)");
  auto roster = LoadRoster(root);
  ASSERT_TRUE(roster.ok()) << roster.error().message();
  ASSERT_EQ(roster->Labs.size(), 2u);
  EXPECT_EQ(roster->Labs[0].Folder, "acme");
  EXPECT_EQ(roster->Labs[0].Domain, "research.acme.com");
  EXPECT_TRUE(roster->Labs[0].AllowPublicAccess);
  EXPECT_FALSE(roster->Labs[0].AllowPublicAIUse);
  EXPECT_EQ(roster->Labs[0].Bucket, "gs://b");
  EXPECT_EQ(roster->Labs[0].AnthropicKeyEnv, "ACME_ANTHROPIC");
  EXPECT_TRUE(roster->Labs[0].Default);
  EXPECT_EQ(roster->Labs[1].Folder, "local");

  for (std::string_view bad : {"labs: [", "labs: 7", "labs:\n  - folder: [a, b]\n"}) {
    WriteRoster(root, bad);
    EXPECT_THAT(LoadRoster(root), StatusIs(HasSubstr("parsing lab roster: "))) << bad;
  }
  std::filesystem::remove(root + "/manifest.yaml");
  std::filesystem::create_directory(root + "/manifest.yaml");
  EXPECT_THAT(LoadRoster(root), StatusIs(HasSubstr("reading lab roster: ")));
}

TEST_F(LabTest, ApplyRosterLabMakesAndUpdatesRows) {
  RosterLab entry{.Folder = "acme",
                  .Domain = "research.acme.com",
                  .AllowDomainAIUse = true,
                  .Repo = "https://git.example/acme.git",
                  .Bucket = "gs://b"};
  auto row = service->ApplyRosterLab(ctx, entry);
  ASSERT_TRUE(row.ok()) << row.error().message();
  EXPECT_EQ(row->RootDomain, "acme.com");
  EXPECT_EQ(row->Bucket, "b");
  EXPECT_EQ(row->Name, "");
  EXPECT_EQ(service->NewLab(*row).Name(), "acme");
  EXPECT_TRUE(row->AllowDomainAIUse);

  // A later roster clears what it leaves out, but never the name.
  models::UpdateLabPatch rename;
  rename.Name = "Acme Research";
  ASSERT_TRUE(set.Labs->Update(ctx, row->ID, rename).ok());
  auto again = service->ApplyRosterLab(ctx, {.Folder = "acme", .Domain = "acme.com", .Bucket = " gs://b"});
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->ID, row->ID);
  EXPECT_EQ(again->Name, "Acme Research");
  EXPECT_EQ(again->Repo, "");
  EXPECT_FALSE(again->AllowDomainAIUse);
  EXPECT_EQ(again->Bucket, "gs://b");  // the scheme goes before the trim
  auto bare = service->ApplyRosterLab(ctx, {.Folder = "acme", .Bucket = "gs://"});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->Bucket, "");
}

TEST_F(LabTest, ApplyRosterLabRootDomains) {
  struct Case {
    std::string domain, root_domain, want, error;
  };
  const std::vector<Case> cases = {
      {"research.acme.com", "", "acme.com", ""},
      {"a.co.uk", "", "a.co.uk", ""},
      {"x.github.io", "", "x.github.io", ""},
      {"sub.a.co.uk", "", "a.co.uk", ""},
      {"whatever.com", "Acme.COM", "acme.com", ""},
      {"whatever.com", "co.uk", "", "is a public suffix"},
      {"whatever.com", "com", "", "is a public suffix"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain + " / " + c.root_domain);
    auto row = service->ApplyRosterLab(
        ctx, {.Folder = "lab" + std::to_string(n++), .Domain = c.domain, .RootDomain = c.root_domain});
    if (c.error.empty()) {
      ASSERT_TRUE(row.ok()) << row.error().message();
      EXPECT_EQ(row->RootDomain, c.want);
    } else {
      EXPECT_THAT(row, StatusIs(HasSubstr(c.error)));
    }
  }
  EXPECT_THAT(service->ApplyRosterLab(ctx, {.Folder = "admin"}), StatusIs(HasSubstr("reserved")));
  EXPECT_THAT(service->ApplyRosterLab(ctx, {.Folder = "../x"}), StatusIs(HasSubstr("slug")));
}

TEST_F(LabTest, ApplyRosterLabSeedsEnvironmentCredentials) {
  env["ACME_PAT"] = "  ghp_token_value  ";
  env["ACME_OPENAI"] = "   ";
  env["ACME_ANTHROPIC"] = "sk-ant-environment";
  auto row = service->ApplyRosterLab(ctx, {.Folder = "acme",
                                           .Domain = "acme.com",
                                           .PATEnv = "ACME_PAT",
                                           .AnthropicKeyEnv = "ACME_ANTHROPIC",
                                           .OpenAIKeyEnv = "ACME_OPENAI",
                                           .GeminiKeyEnv = "ACME_UNSET"});
  ASSERT_TRUE(row.ok()) << row.error().message();
  std::string id = row->ID.String();
  auto pat = secrets->HeldKey(ctx, secrets::LabGitHubPAT(id));
  ASSERT_TRUE(pat.ok());
  EXPECT_EQ(pat->Environment.Reveal(), "ghp_token_value");
  EXPECT_FALSE(pat->Saved.Set());
  auto keys = secrets->GetProviderKeys(ctx, "lab", id);
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(keys->Keys.size(), 1u);
  EXPECT_EQ(keys->Keys.at(secrets::CredentialAnthropic).Environment.Reveal(), "sk-ant-environment");
  EXPECT_TRUE(backend->writes.empty());  // environment values never reach the keychain

  int empty_warnings = 0;
  for (const std::string& line : Lines()) {
    if (line.find("boot: roster lab credential env var is empty") != std::string::npos) {
      ++empty_warnings;
      EXPECT_THAT(line, HasSubstr("lab=" + id));
    }
  }
  EXPECT_EQ(empty_warnings, 2);  // ACME_OPENAI blank, ACME_UNSET unset
  for (const std::string& line : Lines()) EXPECT_THAT(line, Not(HasSubstr("ghp_token_value")));

  // A saved value beats the environment.
  ASSERT_THAT(secrets->Set(ctx, secrets::LabGitHubPAT(id), secrets::APIKey("ghp_saved")), IsOk());
  EXPECT_EQ(secrets->Get(ctx, secrets::LabGitHubPAT(id))->Reveal(), "ghp_saved");
}

TEST_F(LabTest, ApplyRosterLabOverAnUnsettledRowFails) {
  models::CreateLabParams deleting;
  deleting.Slug = stores::S("acme");
  deleting.LifecycleState = models::LifecycleDeleting;
  ASSERT_TRUE(set.Labs->Create(ctx, deleting).ok());
  env["ACME_PAT"] = "ghp";
  EXPECT_THAT(service->ApplyRosterLab(ctx, {.Folder = "acme", .PATEnv = "ACME_PAT"}),
              StatusIs(HasSubstr("laboratory record already exists")));
  EXPECT_TRUE(Lines().empty());  // nothing seeded
}

}  // namespace
}  // namespace ot::lab
