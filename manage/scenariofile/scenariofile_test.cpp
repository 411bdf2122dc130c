/*
 * Exercises the choice, rewriting and pruning of a folder's config on real files in scratch
 * folders, and the renaming of its top-level name on plain strings. The folder tests set up files,
 * links or a marker, make a call, and then often compare the complete sorted listing, so that a
 * stray temporary file or a wrongly removed neighbour shows up. Exact error texts are part of what
 * is checked.
 */
#include "manage/scenariofile/scenariofile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

namespace ot::labscenariofile {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

// The smallest text these tests use as a config: the type line makes it count as one, and its
// exact bytes are what a rewrite must leave behind.
constexpr std::string_view kScenario = "type: ostrel_scenario\nname: Demo\n";

// Binary mode keeps line ends as they are, so contents compare byte for byte. A file that cannot
// be opened reads as an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// directory_iterator promises no order, so the names are sorted before they are compared with a
// list.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test has its own fixture object and with it a scratch folder of its own, so files from one
// test are not seen by the next.
class PackageFolder : public ::testing::Test {
 protected:
  ot::testing::ScratchDir dir_{"ot-scenariofile"};
  std::string Dir() const { return dir_.path().string(); }
};

TEST_F(PackageFolder, EmptyFolderGetsNamedConfigAndExactMarker) {
  ASSERT_THAT(Rewrite(Dir(), kScenario, "Demo"), IsOk());
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{".scenario-config", "Demo.yaml"}));
  EXPECT_EQ(Read(dir_ / "Demo.yaml"), kScenario);
  EXPECT_EQ(Read(dir_ / ".scenario-config"), "Demo.yaml");  // no line feed
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "Demo.yaml").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be 0644 and not the
  // 0600 a temporary file is created with.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(RecordedConfig(Dir()).value(), (dir_ / "Demo.yaml").string());
}

TEST_F(PackageFolder, ExistingConfigKeepsItsNameAndOtherYAMLSurvives) {
  dir_.Write("my-model.yml", "type: ostrel_scenario\nname: Old\n");
  dir_.Write("catalog.yaml", "- {sku: a}\n");
  dir_.Write("theme.yaml", "colours: {accent: red}\n");
  // The name "Other" is not used: my-model.yml declares the scenario type and is found first, so
  // it keeps its name and its .yml ending. The two other YAML files lack the type line, which is
  // why pruning leaves them.
  ASSERT_THAT(Rewrite(Dir(), kScenario, "Other"), IsOk());
  EXPECT_EQ(Read(dir_ / "my-model.yml"), kScenario);
  EXPECT_EQ(Read(dir_ / ".scenario-config"), "my-model.yml");
  EXPECT_EQ(Names(dir_.path()),
            (std::vector<std::string>{".scenario-config", "catalog.yaml", "my-model.yml", "theme.yaml"}));
}

TEST_F(PackageFolder, TwoConfigsFailTargetAndRewriteWritingNothing) {
  dir_.Write("a.yaml", kScenario);
  dir_.Write("b.yaml", kScenario);
  const std::string want =
      "scenario directory \"" + Dir() + "\" declares more than one scenario config (a.yaml and b.yaml)";
  EXPECT_THAT(ConfigTarget(Dir(), "Demo"), StatusIs(want));
  EXPECT_THAT(Rewrite(Dir(), "type: ostrel_scenario\nname: New\n", "Demo"), StatusIs(want));
  // No marker appears in the listing, because the target is settled before the marker is written.
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"a.yaml", "b.yaml"}));
  EXPECT_EQ(Read(dir_ / "a.yaml"), kScenario);
}

TEST_F(PackageFolder, MarkerFindsConfigWhoseTypeLineBroke) {
  // With "typ" in place of "type" the file no longer declares a scenario, so the search finds no
  // config and only the marker still leads to it. Without the marker the rewrite would create
  // Demo.yaml beside it.
  dir_.Write("model.yaml", "typ: ostrel_scenario\nname: Demo\n");
  dir_.Write(".scenario-config", "model.yaml");
  EXPECT_EQ(ConfigTarget(Dir(), "Demo").value(), (dir_ / "model.yaml").string());
  ASSERT_THAT(Rewrite(Dir(), kScenario, "Demo"), IsOk());
  EXPECT_EQ(Read(dir_ / "model.yaml"), kScenario);
  EXPECT_FALSE(fs::exists(dir_ / "Demo.yaml"));
}

TEST_F(PackageFolder, MarkerThatIsNoSafeYAMLNameIsRefused) {
  struct Case {
    std::string marker, error;
  };
  // The markers fail for different reasons: a trailing line feed spoils the ending, .json is no
  // YAML ending, "../" leads out of the folder, and " .yaml" has a blank stem.
  const Case cases[] = {
      {"Demo.yaml\n", "scenario filename \"Demo.yaml\\n\" must end in .yaml or .yml"},
      {"Demo.json", "scenario filename \"Demo.json\" must end in .yaml or .yml"},
      {"../Demo.yaml", "invalid scenario filename \"../Demo.yaml\""},
      {" .yaml", "invalid scenario artifact name \" \": expected a safe nonempty filename component"},
  };
  for (const Case& c : cases) {
    dir_.Write(".scenario-config", c.marker);
    EXPECT_THAT(RecordedConfig(Dir()), StatusIs(c.error)) << c.marker;
    // A bad marker is not treated like a missing one: ConfigTarget passes the error on and does
    // not fall back to Demo.yaml.
    EXPECT_THAT(ConfigTarget(Dir(), "Demo"), StatusIs(c.error)) << c.marker;
  }
}

TEST_F(PackageFolder, MissingMarkerIsNotExistAndNameIsChecked) {
  auto missing = RecordedConfig(Dir());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error())) << missing.error().message();
  // With neither a config nor a marker, the given name decides the target. That is the only step
  // in which the name is checked, so "a/b" is refused here.
  EXPECT_EQ(ConfigTarget(Dir(), "Demo").value(), (dir_ / "Demo.yaml").string());
  EXPECT_THAT(ConfigTarget(Dir(), "a/b"),
              StatusIs("invalid scenario artifact name \"a/b\": expected a safe nonempty filename component"));
  EXPECT_THAT(Rewrite(Dir(), kScenario, "a/b"), StatusIs(HasSubstr("invalid scenario artifact name")));
  // The refusal comes before the marker is written, so the folder stays empty.
  EXPECT_TRUE(Names(dir_.path()).empty());
}

TEST_F(PackageFolder, TemporaryFileNeverSurvivesAFailedRename) {
  // The marker names a folder: the temporary file is written, then cannot replace it.
  fs::create_directory(dir_ / "Demo.yaml");
  // The folder called Demo.yaml is no regular file and so no config. The search finds nothing, the
  // marker supplies the target, and the failure comes only at the rename, when the temporary file
  // already exists.
  dir_.Write(".scenario-config", "Demo.yaml");
  EXPECT_THAT(Rewrite(Dir(), kScenario, "Demo"), StatusIs(HasSubstr("renaming into place: rename")));
  for (const std::string& name : Names(dir_.path())) EXPECT_FALSE(name.starts_with("config-")) << name;
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{".scenario-config", "Demo.yaml"}));
}

// Of the six entries beside the kept file's name, only old.yml and broken.yaml should go. The
// latter does not parse, yet its type line is enough to make it a config. notes.txt has that line
// but not the ending, and dir.yaml has the ending but is a folder.
TEST_F(PackageFolder, PruningRemovesOnlyOtherRegularConfigs) {
  fs::path keep = dir_.Write("model.yaml", kScenario);
  dir_.Write("old.yml", kScenario);
  dir_.Write("broken.yaml", "type: ostrel_scenario\nname: [\n");  // declares by its type line
  dir_.Write("catalog.yaml", "- {sku: a}\n");
  dir_.Write("notes.txt", "type: ostrel_scenario\n");
  fs::create_directory(dir_ / "dir.yaml");
  ASSERT_THAT(PruneOtherConfigs(Dir(), keep.string()), IsOk());
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"catalog.yaml", "dir.yaml", "model.yaml", "notes.txt"}));
  // The kept file is examined before anything is removed, so a missing one fails the call and
  // deletes nothing.
  EXPECT_THAT(PruneOtherConfigs(Dir(), (dir_ / "gone.yaml").string()), StatusIs(HasSubstr("stat")));
}

TEST_F(PackageFolder, LinksAreNeitherConfigsNorPruned) {
  // alias.yml -> model.yaml is the same file as the kept config: following it would rename the
  // link over the config and lose it.
  fs::path keep = dir_.Write("model.yaml", kScenario);
  fs::create_symlink("model.yaml", dir_ / "alias.yml");
  ot::testing::ScratchDir outside{"ot-outside"};
  fs::path foreign = outside.Write("foreign.yaml", kScenario);
  fs::create_symlink(foreign, dir_ / "foreign.yaml");
  // Had either link counted as a config, this would have failed with the error for more than one
  // config.
  EXPECT_EQ(FindConfig(Dir()).value(), keep.string());
  ASSERT_THAT(PruneOtherConfigs(Dir(), keep.string()), IsOk());
  EXPECT_EQ(Read(keep), kScenario);
  EXPECT_TRUE(fs::is_symlink(dir_ / "alias.yml"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "foreign.yaml"));
  EXPECT_EQ(Read(foreign), kScenario);

  // A folder whose only "config" is a link to a file outside gets a config of its own.
  fs::remove(keep);
  fs::remove(dir_ / "alias.yml");
  // Only the link foreign.yaml is left now. The rewrite neither takes it as the target nor writes
  // through it, so the outside file keeps its text.
  ASSERT_THAT(Rewrite(Dir(), kScenario, "Demo"), IsOk());
  EXPECT_TRUE(fs::exists(dir_ / "Demo.yaml"));
  EXPECT_EQ(Read(foreign), kScenario);
}

TEST_F(PackageFolder, SameFileUnderAnotherSpellingIsRenamedToTheKeptName) {
  // A case-insensitive volume lists Model.YAML for the kept model.yaml; a hard link gives the
  // same device and inode under another name here. It must be renamed, never removed as a
  // superseded config (which on such a volume deletes the kept file). Renaming one link of a
  // file onto another link of it leaves both on this volume, as POSIX says.
  fs::path keep = dir_.Write("model.yaml", kScenario);
  fs::create_hard_link(keep, dir_ / "Model.YAML");
  ASSERT_THAT(PruneOtherConfigs(Dir(), keep.string()), IsOk());
  EXPECT_EQ(Read(keep), kScenario);
  EXPECT_EQ(Read(dir_ / "Model.YAML"), kScenario);
}

TEST(SetName, ReplacesOnlyFirstColumnNameLines) {
  // The indented "name: inner" belongs to a machine and must stay. The comment "# the shop" goes,
  // because the whole first-column line is replaced.
  const std::string text =
      "# header\ntype: ostrel_scenario\nname: Old  # the shop\nstate_machines:\n  A:\n    name: inner\n"
      "    states: {S: {terminal: true}}\n";
  const std::string want =
      "# header\ntype: ostrel_scenario\nname: New Shop\nstate_machines:\n  A:\n    name: inner\n"
      "    states: {S: {terminal: true}}\n";
  EXPECT_EQ(SetName(text, "New Shop").value(), want);
  EXPECT_EQ(SetName("name: a\r\nx: 1", "b").value(), "name: b\nx: 1");  // the line runs to its line feed
  // A bare true would read back as a boolean and a bare "x: y" as a mapping, so both names are
  // quoted to stay strings.
  EXPECT_EQ(SetName("name: a", "true").value(), "name: 'true'");        // quoted where YAML needs it
  EXPECT_EQ(SetName("name: a\n", "x: y").value(), "name: 'x: y'\n");
}

TEST(SetName, RefusesWhatItCannotReplaceInPlace) {
  EXPECT_THAT(SetName("state_machines:\n  A:\n    name: inner\n", "X"), StatusIs("config has no top-level name field"));
  EXPECT_THAT(SetName("", "X"), StatusIs("config has no top-level name field"));
  // A name on the next line or folded over two would leave its continuation behind.
  EXPECT_THAT(SetName("name:\n  Old\ntype: ostrel_scenario\n", "New"), StatusIs(HasSubstr("top-level name")));
  // Replacing just the first line would leave "name: New" above the indented Old and Shop. YAML
  // joins these into "New Old Shop", which is not the name asked for, so the read-back check
  // refuses it.
  EXPECT_THAT(SetName("name: >\n  Old\n  Shop\n", "New"), StatusIs(HasSubstr("top-level name")));
}

TEST(IsYAMLName, IgnoresCase) {
  for (const char* name : {"a.yaml", "A.YML", "b.Yaml"}) EXPECT_TRUE(IsYAMLName(name)) << name;
  // The first name has the form of Rewrite's temporary file, which must not pass for a config
  // while it exists. The bare "yaml" shows that the dot is required.
  for (const char* name : {"config-1.yaml.tmp", "a.json", "yaml"}) EXPECT_FALSE(IsYAMLName(name)) << name;
}

}  // namespace
}  // namespace ot::labscenariofile
