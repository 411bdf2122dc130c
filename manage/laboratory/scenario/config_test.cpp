// Replacing a scenario's config and renaming it: the staged check, the refusals, and the undo
// of every written file when a later step fails.
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// The herd scenario whose cows are read from a seed file.
std::string SeededHerd(std::string_view name = "herd") {
  std::string text(kHerd);
  // The counts are the lengths of the replaced texts: 10 for "name: herd" and 22 for the spawn
  // line with its newline. If kHerd loses either text, find returns npos and replace throws, so
  // the mismatch shows at once.
  text.replace(text.find("name: herd"), 10, "name: " + std::string(name));
  text.replace(text.find("    spawn: {seed: 20}\n"), 22, "    load_file: seed/cows.csv\n");
  return text;
}

class ConfigTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    Put("acme/dev/herd/herd.yaml", kHerd);
    Put("acme/dev/herd/theme.yaml", "fg: black\n");
    // Writes the model file up front, so that model_before holds real bytes for an undo to bring
    // back. Clearing the recorder then leaves only the events of the test itself.
    ASSERT_THAT(Herd().SemanticModel(ctx, OSIRegenerate{}), IsOk());
    model_before = Get("acme/dev/herd/herd.osi.yaml");
    recorder.Clear();
  }
  // Reads the stored row afresh, so a test can tell the database from the live object's own copy.
  models::Scenario Row() { return *set.Scenarios->GetByID(ctx, herd.ID); }
  std::string model_before;
};

TEST_F(ConfigTest, RenameChangesTheTextAndRowButNotTheFiles) {
  LiveScenario live = Herd();
  // The current name is accepted but changes nothing, so no event may follow.
  ASSERT_THAT(live.Rename(ctx, "herd"), IsOk());
  EXPECT_TRUE(recorder.With("changed").empty());

  // Each of these would be empty, a folder reference or more than one segment as a file name; the
  // backslash counts as a separator too.
  for (std::string_view bad : {"", ".", "..", "a/b", "a\\b"}) {
    Status refused = live.Rename(ctx, std::string(bad));
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(As<ValidationError>(refused.error()), nullptr);
    EXPECT_THAT(refused.error().message(),
                HasSubstr(printfmt::Sprintf("scenario name %q must be a non-empty single path segment", bad)));
  }
  EXPECT_EQ(Get("acme/dev/herd/herd.yaml"), kHerd);

  ASSERT_THAT(live.Rename(ctx, "cattle"), IsOk());
  EXPECT_EQ(live.Row.Name, "cattle");
  EXPECT_EQ(Row().Name, "cattle");
  EXPECT_THAT(Get("acme/dev/herd/herd.yaml"), HasSubstr("name: cattle\n"));
  EXPECT_FALSE(Exists("acme/dev/herd/cattle.yaml"));
  EXPECT_TRUE(Exists("acme/dev/herd/herd.osi.yaml"));
  // A rename announces the aspect "name", and just once, although it also rewrites the YAML.
  EXPECT_EQ(recorder.With("changed"), (std::vector<std::string>{"changed " + herd.ID.String() + " name"}));
}

TEST_F(ConfigTest, AConfigUpdateCannotChangeTheName) {
  LiveScenario live = Herd();
  std::string other(kHerd);
  other.replace(other.find("name: herd"), 10, "name: other");
  // Unsafe relaxes validation, not the name rule, so both values must give the same refusal.
  for (bool unsafe : {false, true}) {
    Status refused = live.UpdateConfig(ctx, ConfigUpdate{other, {}, unsafe});
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), HasSubstr(R"(config name "other" does not match scenario name "herd")"));
  }
  // Also a text that does not validate but still names another scenario.
  Status broken = live.UpdateConfig(
      ctx,
      ConfigUpdate{"type: ostrel_scenario\nname: other\nstate_machines: {Cow: {init_state: nowhere}}\n", {}, true});
  EXPECT_THAT(broken, StatusIs(HasSubstr("does not match scenario name")));
  EXPECT_EQ(Get("acme/dev/herd/herd.yaml"), kHerd);
  EXPECT_TRUE(recorder.With("changed").empty());
}

TEST_F(ConfigTest, UnsafeAcceptsAnInvalidTextAndMarksTheRow) {
  LiveScenario live = Herd();
  const std::string invalid = "type: ostrel_scenario\nname: herd\nstate_machines: {Cow: {init_state: nowhere}}\n";
  // The same text is refused without Unsafe and accepted with it on the next line, so the flag
  // alone makes the difference.
  EXPECT_NE(As<ValidationError>(live.UpdateConfig(ctx, ConfigUpdate{invalid, {}, false}).error()), nullptr);
  ASSERT_THAT(live.UpdateConfig(ctx, ConfigUpdate{invalid, {}, true}), IsOk());
  const models::Scenario row = Row();
  EXPECT_TRUE(row.Invalid);
  // The facts of the earlier valid text must be cleared, not carried along with the invalid one.
  EXPECT_EQ(row.ConfigFingerprint, "");
  EXPECT_EQ(row.MachineCount, 0);
  EXPECT_TRUE(row.CatalogFingerprints.empty());
  EXPECT_FALSE(row.Metadata.has_value());
  EXPECT_EQ(Get("acme/dev/herd/herd.yaml"), invalid);
  // No model is written for an invalid text, so the file from SetUp stays as it was.
  EXPECT_EQ(Get("acme/dev/herd/herd.osi.yaml"), model_before);
  EXPECT_EQ(recorder.With("changed"), (std::vector<std::string>{"changed " + herd.ID.String() + " config"}));
}

TEST_F(ConfigTest, ASeedFileGivenWithTheTextValidatesThroughTheStagedCopy) {
  LiveScenario live = Herd();
  // The text loads seed/cows.csv, which the scenario's folder does not have yet, so it can
  // validate only where the given file is already laid over a copy.
  ASSERT_THAT(live.UpdateConfig(ctx, ConfigUpdate{SeededHerd(), {{"seed/cows.csv", "ID,state\n,idle\n,grazing\n"}}}),
              IsOk());
  EXPECT_EQ(Get("acme/dev/herd/seed/cows.csv"), "ID,state\n,idle\n,grazing\n");
  EXPECT_EQ(Get("acme/dev/herd/herd.yaml"), SeededHerd());
  EXPECT_FALSE(Row().Invalid);
  EXPECT_NE(Row().ConfigFingerprint, herd.ConfigFingerprint);
}

TEST_F(ConfigTest, PackageFilesOutsideThePackageAreRefusedBeforeAnyWrite) {
  Put("outside/x.csv", "theirs");
  // Makes "seed/x.csv" look like a path inside the package while it leads outside, a case that
  // comparing path text alone would miss.
  fs::create_symlink(Root() + "/outside", Folder() + "/seed");
  LiveScenario live = Herd();
  for (std::string_view path : {"experiments/default/x.csv", "generations/x.csv", "seed/x.csv", "../x.csv", "/etc/x"}) {
    // A good file comes before the bad one. That theme.yaml stays black below shows that all paths
    // are checked before the first write.
    Status refused = live.UpdateConfig(
        ctx, ConfigUpdate{std::string(kHerd), {{"theme.yaml", "fg: red\n"}, {std::string(path), "x"}}});
    EXPECT_FALSE(refused.ok()) << path;
  }
  EXPECT_EQ(Get("acme/dev/herd/theme.yaml"), "fg: black\n");
  EXPECT_EQ(Get("outside/x.csv"), "theirs");
  EXPECT_FALSE(Exists("acme/dev/herd/experiments"));
  EXPECT_FALSE(Exists("acme/dev/herd/generations"));
}

// The row update fails last: every file comes back byte for byte, new files and the folders
// made for them are gone, and the model file holds its old bytes.
TEST_F(ConfigTest, AFailedRowUpdatePutsEveryFileBack) {
  service->SetFaults([](std::string_view step) -> std::optional<Error> {
    if (step == "update row") return Error::New("row busy");
    return std::nullopt;
  });
  LiveScenario live = Herd();
  // Another machine name, so that the model file changes too.
  std::string changed(kHerd);
  // Replaces the six characters of "  Cow:", indentation included, to keep the YAML's nesting.
  changed.replace(changed.find("  Cow:"), 6, "  Ox:");
  // One file is new, in a folder that does not exist yet, and one overwrites an existing file, so
  // both kinds of undo are exercised.
  Status failed = live.UpdateConfig(
      ctx, ConfigUpdate{changed, {{"seed/cows.csv", "ID,state\n,idle\n"}, {"theme.yaml", "fg: red\n"}}});
  ASSERT_FALSE(failed.ok());
  // The exact text matters: a failed restore would have added a "(restoring ...)" part to it.
  EXPECT_EQ(failed.error().message(), "updating scenario row: row busy");
  EXPECT_EQ(Get("acme/dev/herd/herd.yaml"), kHerd);
  EXPECT_EQ(Get("acme/dev/herd/theme.yaml"), "fg: black\n");
  EXPECT_FALSE(Exists("acme/dev/herd/seed"));
  EXPECT_EQ(Get("acme/dev/herd/herd.osi.yaml"), model_before);
  EXPECT_TRUE(recorder.With("changed").empty());
  // The same change without the fault writes a different model: the restore above undid it.
  service->SetFaults(nullptr);
  ASSERT_THAT(live.UpdateConfig(ctx, ConfigUpdate{changed}), IsOk());
  EXPECT_NE(Get("acme/dev/herd/herd.osi.yaml"), model_before);
  // With read permission only, even the unchanged herd text is refused.
  EXPECT_THAT(Herd({.Read = true}).UpdateConfig(ctx, ConfigUpdate{std::string(kHerd)}),
              StatusIs(models::ErrReadOnly.message()));
}

}  // namespace
}  // namespace ot::labscenario
