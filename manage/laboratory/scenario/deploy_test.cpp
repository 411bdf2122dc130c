// Deploying folders, bundles, templates, copies and invalid drafts onto a workbench, and the
// undo of every step that can fail.
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// Deploys every kind of source through DeployTo and checks the outcome in three places: the
// scenarios table, the folders under the test root and the events in the recorder. SetUp supplies
// a second workbench, a source folder and a staging folder used as the temp root. Folders and Rows
// read disk and table back, so a test can show that a failed deployment left nothing in either.
// Failures are injected by step name through SetFaults, and the recorder is cleared partway
// through a test where only the later events count.
class DeployTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    // The fixture's row would take the slug "herd".
    ASSERT_THAT(set.Scenarios->DeleteLifecycle(ctx, herd.ID, models::LifecycleReady), IsOk());
    published = Workbench(lab, "published", models::WorkbenchPublished);
    Put("src/herd/herd.yaml", kHerd);
    Put("src/herd/notes.txt", "notes");
    // Staging lies inside the test root so that Folders("staging") can show whether a deployment
    // left temporary content behind.
    fs::create_directories(Root() + "/staging");
    service->SetTempRoot(Root() + "/staging");
  }
  DeploySource FolderSource() const { return AuthoredSource{content::DirectorySource{Root() + "/src/herd"}}; }
  Result<LiveScenario> DeployTo(const models::Workbench& wb, const DeploySource& source) {
    return service->Deploy(ctx, labscenario::Workbench{lab, wb}, source);
  }
  // Lists one level, files and folders alike. The result is sorted because directory_iterator has
  // no fixed order. A missing folder gives the same empty list as an empty one, so an empty result
  // does not prove that the folder exists.
  std::vector<std::string> Folders(std::string_view rel) const {
    std::vector<std::string> out;
    if (!fs::exists(Root() + "/" + std::string(rel))) return out;
    for (const auto& e : fs::directory_iterator(Root() + "/" + std::string(rel))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Fills in only slug, lifecycle state and lifecycle error; the other fields of each returned
  // scenario keep their defaults. Ordering by slug makes an index such as Rows()[0] predictable.
  std::vector<models::Scenario> Rows() {
    auto rows = db_->Query(ctx, "SELECT id FROM scenarios ORDER BY slug", {});
    std::vector<models::Scenario> out;
    for (const auto& r : rows.value_or(std::vector<backend::Row>{})) {
      auto row =
          db_->QueryRow(ctx, "SELECT slug, lifecycle_state, lifecycle_error FROM scenarios WHERE id = $1", {r.Text(0)});
      models::Scenario s;
      s.Slug = models::Slug(row->Text(0));
      s.LifecycleState = models::LifecycleState(row->Text(1));
      s.LifecycleError = row->Text(2);
      out.push_back(s);
    }
    return out;
  }
  // The bundle of a herd package that carries experiments with the given manifests' statuses.
  std::string HerdBundle(const std::vector<std::pair<std::string, std::string>>& experiments) {
    Put("bundle/herd/herd.yaml", kHerd);
    // The package is compiled here so that the manifest carries the fingerprint and machine count
    // of the very YAML it travels with.
    auto compiled = ostrel::CompileFile(Root() + "/bundle/herd/herd.yaml");
    EXPECT_TRUE(compiled.Config != nullptr);
    bundle::ScenarioManifest manifest;
    manifest.Name = "herd";
    manifest.ConfigFingerprint = compiled.Config->ConfigFingerprint;
    manifest.MachineCount = static_cast<int64_t>(compiled.Config->StateMachines.size());
    EXPECT_THAT(bundle::WriteScenarioManifest(Root() + "/bundle/herd", manifest), IsOk());
    for (const auto& [slug, status] : experiments) {
      fs::create_directories(Root() + "/bundle/herd/experiments/" + slug);
      bundle::ExperimentManifest e;
      e.ScenarioName = "herd";
      e.ConfigFingerprint = manifest.ConfigFingerprint;
      e.Status = status;
      EXPECT_THAT(bundle::WriteExperimentManifest(Root() + "/bundle/herd/experiments/" + slug, e), IsOk());
    }
    // The folder above herd is zipped, so herd is itself a folder within the zipped tree.
    auto bytes = bundle::ZipDirToBytes(Root() + "/bundle");
    EXPECT_THAT(bytes, IsOk());
    // The archive is already in memory. Removing the tree keeps the experiments of one call out of
    // the bundle built by the next.
    fs::remove_all(Root() + "/bundle");
    return bytes.value_or("");
  }

  models::Workbench published;
};

// The folder and the template go to dev, while the bundle goes to the published workbench: herd is
// already taken on dev by then, and the bundle would get a suffixed slug there.
TEST_F(DeployTest, FolderTemplateAndBundleDeployToReadyRows) {
  auto deployed = DeployTo(dev, FolderSource());
  ASSERT_THAT(deployed, IsOk());
  EXPECT_EQ(deployed->Row.LifecycleState, models::LifecycleReady);
  EXPECT_EQ(deployed->Row.Slug, S("herd"));
  EXPECT_EQ(deployed->Row.MachineCount, 1);
  EXPECT_FALSE(deployed->Row.ConfigFingerprint.empty());
  EXPECT_EQ(deployed->Permissions(), (models::Permissions{.Read = true, .Write = true}));
  // The source held only herd.yaml and notes.txt; the experiments folder and herd.osi.yaml are
  // added by the deployment.
  EXPECT_EQ(Folders("acme/dev/herd"),
            (std::vector<std::string>{"experiments", "herd.osi.yaml", "herd.yaml", "notes.txt"}));
  // Comparing the whole list fixes the order, opened before changed, and also rules out any
  // further event.
  EXPECT_EQ(recorder.Events(),
            (std::vector<std::string>{"opened herd", "changed " + deployed->Row.ID.String() + " created"}));

  auto coffee = DeployTo(dev, AuthoredSource{content::TemplateSource{"CoffeeShop"}});
  ASSERT_THAT(coffee, IsOk());
  EXPECT_TRUE(Exists("acme/dev/" + coffee->Row.Slug.String() + "/experiments"));

  // A bundle: its experiments become rows ("running" imported as "ready", a half-written one as
  // "error"); no manifest file stays behind.
  recorder.Clear();
  auto bundled = DeployTo(
      published, AuthoredSource{content::BundleSource{HerdBundle({{"default", "running"}, {"old", "creating"}})}});
  ASSERT_THAT(bundled, IsOk());
  EXPECT_EQ(bundled->Row.Slug, S("herd"));
  EXPECT_FALSE(Exists("acme/published/herd/scenario.json"));
  EXPECT_FALSE(Exists("acme/published/herd/experiments/default/experiment.json"));
  auto experiments = set.Experiments->ListByParentID(ctx, bundled->Row.ID);
  ASSERT_THAT(experiments, IsOk());
  std::map<std::string, std::string> statuses;
  for (const auto& e : *experiments) statuses[e.Slug.String()] = e.Status;
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"default", "ready"}, {"old", "error"}}));
  // The manifests carry Go's zero time, which no row time can hold: the rows get the import's.
  const auto hourAgo = std::chrono::system_clock::now() - std::chrono::hours(1);
  // The hour leaves room for a slow run, while a zero time in year 1 would still fall far below
  // the limit.
  for (const auto& e : *experiments) EXPECT_GT(e.CreatedAt, hourAgo) << e.Slug.String();
  // Checked last, so it covers the folder, template and bundle deployments together.
  EXPECT_TRUE(Folders("staging").empty());
}

TEST_F(DeployTest, ASecondDeploymentGetsASuffixedSlugExceptOnThePublishedWorkbench) {
  ASSERT_THAT(DeployTo(dev, FolderSource()), IsOk());
  auto second = DeployTo(dev, FolderSource());
  ASSERT_THAT(second, IsOk());
  // The suffix is eight lowercase hex digits, as in herd-0a1b2c3d.
  EXPECT_THAT(second->Row.Slug.String(), ::testing::MatchesRegex("herd-[0-9a-f]{8}"));

  // Succeeds although dev already has a herd: slugs are taken per workbench, not per lab.
  ASSERT_THAT(DeployTo(published, FolderSource()), IsOk());
  recorder.Clear();
  auto refused = DeployTo(published, FolderSource());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), models::ErrAlreadyExists));
  EXPECT_EQ(refused.error().message(),
            "laboratory record already exists: the published workbench already has a scenario herd");
  // The refusal comes before anything is announced, so not even an "opened" event appears.
  EXPECT_TRUE(recorder.Events().empty());
}

TEST_F(DeployTest, AStrayFolderWithoutARowIsLeftAloneUnderASuffixedSlug) {
  // Creates a folder that no row knows of, so the slug is free in the table but taken on disk.
  Put("acme/dev/herd/mine.txt", "keep");
  auto deployed = DeployTo(dev, FolderSource());
  ASSERT_THAT(deployed, IsOk());
  EXPECT_NE(deployed->Row.Slug, S("herd"));
  // Only mine.txt is there: the deployment neither merged its files into the stray folder nor
  // cleared it.
  EXPECT_EQ(Folders("acme/dev/herd"), (std::vector<std::string>{"mine.txt"}));
  // A single row means that no attempt under the plain slug left one behind.
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(DeployTest, AnInvalidDraftDeploysAsWrittenWithoutAModel) {
  auto draft = DeployTo(dev, InvalidDraftSource{"broken", "type: ostrel_scenario\nname: broken\nstate_machines: 7\n"});
  ASSERT_THAT(draft, IsOk());
  EXPECT_TRUE(draft->Row.Invalid);
  EXPECT_EQ(draft->Row.ConfigFingerprint, "");
  EXPECT_EQ(draft->Row.MachineCount, 0);
  // The text is kept byte for byte, even though it does not compile.
  EXPECT_EQ(Get("acme/dev/broken/broken.yaml"), "type: ostrel_scenario\nname: broken\nstate_machines: 7\n");
  // There is no broken.osi.yaml, since an invalid draft has no model, but the experiments folder
  // is still made.
  EXPECT_EQ(Folders("acme/dev/broken"), (std::vector<std::string>{"broken.yaml", "experiments"}));
  // The draft's name becomes both folder and file name, as in broken/broken.yaml, so it has to be
  // one path segment. The cases cover the empty name, the two dot names, both kinds of slash and a
  // path that climbs out.
  for (std::string_view bad : {"", ".", "..", "a/b", "a\\b", "../../etc"}) {
    auto refused = DeployTo(dev, InvalidDraftSource{std::string(bad), "x"});
    EXPECT_THAT(refused, StatusIs(HasSubstr("must be a non-empty single path segment"))) << bad;
  }
  EXPECT_TRUE(Folders("staging").empty());
}

// The model file cannot be written (a folder holds its name): the deployment still succeeds.
TEST_F(DeployTest, AFailedSemanticModelWriteOnlyWarns) {
  // This folder is copied along with the package and then occupies the path where the model file
  // would be written.
  fs::create_directories(Root() + "/src/herd/herd.osi.yaml");
  auto deployed = DeployTo(dev, FolderSource());
  ASSERT_THAT(deployed, IsOk());
  EXPECT_TRUE(fs::is_directory(Folder() + "/herd.osi.yaml"));
  EXPECT_EQ(deployed->Row.LifecycleState, models::LifecycleReady);
}

TEST_F(DeployTest, RefusedSourcesLeaveNothing) {
  // The initial state names a state that the machine does not declare, so the package fails
  // validation.
  Put("src/bad/bad.yaml", "type: ostrel_scenario\nname: bad\nstate_machines: {Cow: {init_state: nowhere}}\n");
  auto refused = DeployTo(dev, AuthoredSource{content::DirectorySource{Root() + "/src/bad"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(As<ValidationError>(refused.error()), nullptr);
  EXPECT_THAT(DeployTo(dev, DeploySource{}), StatusIs("scenario: unknown deploy source"));
  // A carried experiment folder whose name is no slug fails the import.
  auto bad_slug = DeployTo(dev, AuthoredSource{content::BundleSource{HerdBundle({{"Not_A_Slug", "ready"}})}});
  ASSERT_FALSE(bad_slug.ok());
  EXPECT_THAT(bad_slug.error().message(), HasSubstr("Not_A_Slug"));
  // These checks follow three refusals, an invalid package, an empty source and a bad experiment
  // name, and so hold for all of them.
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(Folders("acme/dev").empty());
  EXPECT_TRUE(recorder.With("opened").empty());
  // A workbench in a move.
  Force("workbenches", "content_state = 'moving', pending_slug = 'elsewhere'", dev.ID.String());
  // Only the stored row was changed; dev still holds the values from before the move. The refusal
  // therefore depends on the service looking at the stored state.
  EXPECT_THAT(DeployTo(dev, FolderSource()), StatusIs(models::ErrContentNotMutable.message()));
}

// A failure at each step of the undo table, and what it leaves.
TEST_F(DeployTest, EveryFailedStepIsUndone) {
  // The step is compared with the name the service passes to the fault hook, and the error is the
  // exact final message. The name only labels a failed expectation.
  struct Case {
    std::string name;
    std::string step;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"row_creation", "create row", "boom"},
      {"scenario_folder", "create folder", "deploy scenario content: creating scenario row destination: boom"},
      {"experiments_folder", "experiments folder",
       "deploy scenario content: creating scenario experiments folder: boom"},
      {"lifecycle", "transition", "deploy scenario lifecycle: boom"},
  };
  for (const Case& c : cases) {
    // Each round replaces the hook, so exactly one step fails per deployment.
    service->SetFaults([&](std::string_view step) -> std::optional<Error> {
      if (step == c.step) return Error::New("boom");
      return std::nullopt;
    });
    auto failed = DeployTo(dev, FolderSource());
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error().message(), c.error) << c.name;
    // Checked in every round, because a leftover row or folder would push the next deployment to a
    // suffixed slug and blur which step left it.
    EXPECT_TRUE(Rows().empty()) << c.name;
    EXPECT_TRUE(Folders("acme/dev").empty()) << c.name;
  }
  EXPECT_TRUE(recorder.With("opened").empty());
  EXPECT_TRUE(recorder.With("changed").empty());
}

// A row that cannot be deleted stays "creating" with its error, nothing retries, and the
// recovery removes it; a folder that cannot be removed keeps row and folder.
TEST_F(DeployTest, AKeptRowIsLeftForTheRecovery) {
  // Two faults work together: the folder step fails first, and then the undo fails to delete the
  // row.
  service->SetFaults([](std::string_view step) -> std::optional<Error> {
    if (step == "create folder" || step == "delete row") return Error::New("boom");
    return std::nullopt;
  });
  auto failed = DeployTo(dev, FolderSource());
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), HasSubstr("the deployment's row was kept"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Slug, S("herd"));  // no retry under another slug
  EXPECT_EQ(rows[0].LifecycleState, models::LifecycleCreating);
  // The row stores the bare cause, while the returned error also says that the row was kept.
  EXPECT_EQ(rows[0].LifecycleError, "boom");
  service->SetFaults(nullptr);
  ASSERT_THAT(service->Recover(ctx), IsOk());
  // The recovery must also free the slug here, since the next deployment is expected in
  // acme/dev/herd again.
  EXPECT_TRUE(Rows().empty());

  // The folder removal of a later failure fails: row and folder stay for the recovery.
  service->SetFaults([](std::string_view step) -> std::optional<Error> {
    if (step == "transition") return Error::New("boom");
    return std::nullopt;
  });
  // This replacement stays in force for the rest of the test on this service, so the template
  // deployment further down meets the same failing removal.
  service->SetRemoveAll([](const std::string&) -> Status { return Fail("unlinkat: busy"); });
  auto kept = DeployTo(dev, FolderSource());
  ASSERT_FALSE(kept.ok());
  EXPECT_THAT(kept.error().message(), HasSubstr("rollback scenario row: "));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].LifecycleState, models::LifecycleCreating);
  EXPECT_TRUE(Exists("acme/dev/herd/herd.yaml"));
  // A failed removal of a half-installed folder keeps the row too.
  service->SetFaults([](std::string_view step) -> std::optional<Error> {
    if (step == "experiments folder") return Error::New("boom");
    return std::nullopt;
  });
  auto half = DeployTo(dev, AuthoredSource{content::TemplateSource{"CoffeeShop"}});
  ASSERT_FALSE(half.ok());
  EXPECT_TRUE(Is(half.error(), ErrRowKept));
  EXPECT_EQ(Rows().size(), 2u);
  // A new service has neither the injected faults nor the failing removal, much as after a
  // restart, so its recovery can clear both kept rows and their folders.
  auto fresh = NewService(Deps());
  ASSERT_THAT(fresh->Recover(ctx), IsOk());
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(Folders("acme/dev").empty());
}

TEST_F(DeployTest, ACopyTakesThePackageButNoRuntimeContent) {
  auto source = DeployTo(dev, FolderSource());
  ASSERT_THAT(source, IsOk());
  // The database file and the generations folder are written straight into the deployed source,
  // giving the copy runtime content to leave out.
  Put("acme/dev/herd/experiments/default/herd.duckdb", "live");
  Put("acme/dev/herd/generations/g1/x", "gen");
  // A copy source without a scenario and one without read permission get the same "not found"
  // answer.
  EXPECT_THAT(DeployTo(published, CopySource{}), StatusIs(models::ErrNotFound.message()));
  LiveScenario reader = Live(source->Row, {.Read = false});
  EXPECT_THAT(DeployTo(published, CopySource{reader}), StatusIs(models::ErrNotFound.message()));
  recorder.Clear();
  auto copy = DeployTo(published, CopySource{*source});
  ASSERT_THAT(copy, IsOk());
  // The copy waits on the source scenario before any other event is recorded.
  EXPECT_EQ(recorder.Events().front(), "await " + source->Row.ID.String());
  EXPECT_EQ(Folders("acme/published/herd"),
            (std::vector<std::string>{"experiments", "herd.osi.yaml", "herd.yaml", "notes.txt"}));
  EXPECT_TRUE(Folders("acme/published/herd/experiments").empty());
  // Optional matches only a successful listing, so a failed query cannot pass for an empty one.
  EXPECT_THAT(set.Experiments->ListByParentID(ctx, copy->Row.ID), ::testing::Optional(::testing::IsEmpty()));
  EXPECT_TRUE(Folders("staging").empty());
}

}  // namespace
}  // namespace ot::labscenario
