#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "manage/laboratory/lab/lab_fixture_test.h"

namespace ot::lab {
namespace {

using ::ot::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LabSyncTest : public LabTest {
 protected:
  lab::Lab Configured(std::string_view repo, std::string_view bucket) {
    models::Lab acme = ReadyLab("acme", "acme.com");
    Force("labs", "repo = '" + std::string(repo) + "', bucket = '" + std::string(bucket) + "'", acme.ID.String());
    return service->NewLab(acme);
  }
  void SaveKey(const models::Lab& row, std::string_view json) {
    ASSERT_TRUE(service->SetGCSServiceAccount(row, Admin(), json).ok());
  }
};

TEST_F(LabSyncTest, MirrorFollowsBucketAndKey) {
  struct Case {
    const char* bucket;
    const char* key;
    const char* message;
    const char* ensured_bucket;
  };
  for (const Case& c : {Case{"", "", "no bucket configured", ""},
                        Case{"gs://acme-labs", "", "no GCS service account credential", ""},
                        Case{"gs://acme-labs", R"({"client_email":"sync@acme.iam"})", "", "acme-labs"},
                        Case{"acme-labs", R"({"client_email":"sync@acme.iam"})", "", "acme-labs"}}) {
    SCOPED_TRACE(std::string(c.bucket) + " / " + c.key);
    mirrors->ensured.clear();
    lab::Lab lab = Configured("", c.bucket);
    if (*c.key != 0) SaveKey(lab.Record(), c.key);
    mirrors->health = {.LastError = "last pass failed"};
    auto result = lab.Sync(ctx, Member("ada@acme.com"), std::nullopt);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->MirrorMsg, c.message);
    EXPECT_EQ(result->MirrorLastErr, "last pass failed");
    ASSERT_EQ(mirrors->ensured.size(), 1u);
    const MirrorRequest& req = mirrors->ensured[0];
    EXPECT_EQ(req.Bucket, c.ensured_bucket);
    EXPECT_EQ(req.Prefix, "dev-acme");
    EXPECT_EQ(req.Dir, FolderOf(lab.Record()));
    EXPECT_EQ(req.GCSKey, *c.ensured_bucket != 0 ? c.key : "");
    EXPECT_EQ(result->Mirror, *c.ensured_bucket != 0 ? MirrorStatus::kStarted : MirrorStatus::kNotConfigured);
    Force("labs", "slug = 'old-" + std::to_string(mirrors->requests.size()) + "'", lab.ID().String());
  }
}

TEST_F(LabSyncTest, PrefixDefaultsToTheDevEnvironment) {
  if (const char* named = std::getenv("OT_ENV"); named != nullptr && *named != 0) GTEST_SKIP() << "OT_ENV is set here";
  Dependencies deps = Deps();
  deps.Environment = "";
  auto unset = Build(deps);
  models::Lab acme = ReadyLab("acme", "acme.com");
  ASSERT_TRUE(unset->NewLab(acme).Sync(ctx, Member("ada@acme.com"), std::nullopt).ok());
  EXPECT_EQ(mirrors->ensured.back().Prefix, "dev-acme");
}

TEST_F(LabSyncTest, MovingContentStopsBeforeGit) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  Force("labs", "content_state = 'moving'", acme.ID.String());
  lab::Lab lab = service->NewLab(acme);
  EXPECT_THAT(lab.Sync(ctx, Member("ada@acme.com"), std::nullopt),
              StatusIs("laboratory content is moving, missing, or conflicting"));
  EXPECT_FALSE(std::filesystem::exists(FolderOf(acme) + "/dev"));
  EXPECT_TRUE(mirrors->ensured.empty());
}

TEST_F(LabSyncTest, FailedGitSyncStillHandsBackTheCurrentRow) {
  struct Case {
    const char* repo;
    const char* error;
  };
  for (const Case& c : {Case{"/srv/labs/other-lab", "only https remotes are synced"},
                        Case{"file:///srv/labs/other-lab", "only https remotes are synced"},
                        Case{"http://u:secret@127.0.0.1:1/acme.git", "cloning http://127.0.0.1:1/acme.git: "}}) {
    SCOPED_TRACE(c.repo);
    lab::Lab lab = Configured(c.repo, "");
    Force("labs", "name = 'Renamed elsewhere'", lab.ID().String());
    auto result = lab.Sync(ctx, Member("ada@acme.com"), std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message(), HasSubstr("sync lab " + lab.ID().String() + ": "));
    EXPECT_THAT(result.error().message(), HasSubstr(c.error));
    EXPECT_THAT(result.error().message(), ::testing::Not(HasSubstr("secret")));
    EXPECT_EQ(lab.Record().Name, "Renamed elsewhere");
    EXPECT_TRUE(mirrors->ensured.empty());
    Force("labs", "slug = 'gone-" + std::to_string(reinterpret_cast<uintptr_t>(c.repo) % 1000) + "'", lab.ID().String());
  }
}

TEST_F(LabSyncTest, ResetToRemoteWaitsForLiveExperiments) {
  lab::Lab lab = Configured("https://git.example/acme.git", "");
  std::filesystem::create_directories(FolderOf(lab.Record()) + "/experiments/e1");
  std::vector<std::string> asked;
  Dependencies deps = Deps();
  deps.HoldExperimentsUnder = [&](const std::string& folder) -> Result<std::function<void()>> {
    asked.push_back(folder);
    return Fail(Error::New("experiment e1 is running"));
  };
  auto held = Build(deps);
  auto result = held->NewLab(lab.Record()).Sync(ctx, Member("ada@acme.com"), labsync::Reset::kToRemote);
  EXPECT_THAT(result, StatusIs("lab \"" + lab.ID().String() +
                               "\": a live experiment is using this lab; reset when it is at rest"));
  EXPECT_THAT(asked, ElementsAre(FolderOf(lab.Record())));
  EXPECT_TRUE(std::filesystem::exists(FolderOf(lab.Record()) + "/experiments/e1"));
}

TEST_F(LabSyncTest, ScenarioChangesBecomeScopeChanges) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  models::Workbench wb;
  wb.LabID = acme.ID;
  wb.Slug = stores::S("dev");
  models::Scenario sc;
  sc.Slug = stores::S("herd");
  labscenario::ContentTarget target{acme, wb, sc};
  auto rel = service->Layout().GitRelative(layout::ScenarioTarget{acme, wb, sc});
  ASSERT_TRUE(rel.ok()) << rel.error().message();
  const std::string folder = "/" + *rel + "/**";
  const std::string experiments = "/" + *rel + "/experiments/**";

  for (const labscenario::ContentChange& change :
       {labscenario::ContentChange{labscenario::Opened{target}}, labscenario::ContentChange{labscenario::ExperimentsOpened{target}},
        labscenario::ContentChange{labscenario::Removing{target}}, labscenario::ContentChange{labscenario::Removed{target}}}) {
    ASSERT_TRUE(service->SyncScenario(ctx, change).ok());
  }
  ASSERT_EQ(mirrors->scopes.size(), 4u);
  for (const auto& [lab_id, _] : mirrors->scopes) EXPECT_EQ(lab_id, acme.ID.String());
  auto opened = std::get<labsync::IncludePathDeferring>(mirrors->scopes[0].second);
  EXPECT_EQ(opened.Glob, folder);
  EXPECT_EQ(opened.Deferred, experiments);
  EXPECT_EQ(std::get<labsync::ReleaseDeferred>(mirrors->scopes[1].second).Glob, experiments);
  EXPECT_EQ(std::get<labsync::DeletingPath>(mirrors->scopes[2].second).Glob, folder);
  EXPECT_EQ(std::get<labsync::DeletedPath>(mirrors->scopes[3].second).Glob, folder);

  // The real scope set: the deferred experiments glob is released exactly by ExperimentsOpened.
  labsync::ScopeSet scope_set;
  ASSERT_TRUE(scope_set.Apply(mirrors->scopes[0].second).ok());
  EXPECT_THAT(scope_set.Paths().DeferredGlobs, ElementsAre(experiments));
  ASSERT_TRUE(scope_set.Apply(mirrors->scopes[1].second).ok());
  EXPECT_TRUE(scope_set.Paths().DeferredGlobs.empty());
}

}  // namespace
}  // namespace ot::lab
