/*
 * Checks how each kind of source becomes a package folder with a compiled config, through
 * Materialize and Validate, and how bad input is refused. The tests write their input under dir_
 * when they need a folder, while staging folders appear directly under tmp_. Every test of the
 * Sources fixture ends by expecting Staged() to be empty, so a path that forgets its clean-up
 * fails there, whether it succeeded or was refused. A Materialized result has to be inspected
 * before its Cleanup is called, because that removes the staged folder. RecoverName works on text
 * alone and is tested without the fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/status_matchers.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/content/content_test_util.h"
#include "manage/laboratory/content/rules.h"

namespace ot::content {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Listing;
using testing::Read;

// Builds the smallest config these tests need: machine A with a single terminal state S. The text
// ends inside the state_machines map, so extra_machine continues that map and must be indented by
// two spaces, as in "  B:\n    load_file: ...".
std::string Scenario(std::string_view name, std::string_view extra_machine = "") {
  std::string text =
      "type: ostrel_scenario\nname: " + std::string(name) +
      "\nstate_machines:\n  A:\n    init_state: S\n    spawn: {seed: 2}\n    states: {S: {terminal: true}}\n";
  return text + std::string(extra_machine);
}

// The YAML itself is well formed, but init_state names a state that the states map does not hold.
// The failure therefore comes from compiling and not from parsing, which is why a partial config
// can accompany it.
constexpr std::string_view kInvalid =
    "type: ostrel_scenario\nname: Bad\nstate_machines:\n  A:\n    init_state: Nowhere\n    states: {S: {}}\n";

const ValidationError* AsValidation(const Error& err) { return As<ValidationError>(err); }

class Sources : public testing::OwnTmpdir {};

// The folder name is compared with the name inside the config, not with the file name: folder Shop
// and name Shop agree, although the file is shop.yaml.
TEST_F(Sources, DirectoryNamedLikeItsConfigIsUsedInPlace) {
  dir_.Write("Shop/shop.yaml", Scenario("Shop"));
  auto m = Materialize(DirectorySource{(dir_ / "Shop").string()});
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->PkgDir, (dir_ / "Shop").string());
  EXPECT_EQ(m->Config->Name, "Shop");
  m->Cleanup();
  EXPECT_TRUE(fs::exists(dir_ / "Shop/shop.yaml"));  // a directory source's clean-up does nothing
  EXPECT_THAT(Staged(), IsEmpty());
}

// Folder shop and config name Shop differ only in the case of one letter, which is enough for a
// refusal even on a file system that ignores case.
TEST_F(Sources, DirectoryWhoseNameDiffersByCaseIsP1601AndCopiesNothing) {
  dir_.Write("shop/shop.yaml", Scenario("Shop"));
  auto m = Materialize(DirectorySource{(dir_ / "shop").string()});
  ASSERT_FALSE(m.has_value());
  const ValidationError* v = AsValidation(m.error());
  ASSERT_NE(v, nullptr) << m.error().message();
  ASSERT_EQ(v->Issues.size(), 1u);
  EXPECT_EQ(v->Issues[0].Rule->Code, "P1601");
  EXPECT_EQ(v->Issues[0].Message, "config name \"Shop\" does not match package folder \"shop\"");
  // A name mismatch carries no partial config, unlike the compile failure in
  // ConfigFailuresLeaveNoStaging.
  EXPECT_EQ(v->Partial, nullptr);
  EXPECT_EQ(m.error().message(),
            "config validation failed with 1 issue(s):\n  config name \"Shop\" does not match package folder \"shop\"");
  EXPECT_THAT(Staged(), IsEmpty());
  // The author's folder must come out of the refusal as it went in, neither renamed nor given
  // extra files.
  EXPECT_THAT(Listing(dir_.path()), ElementsAre("shop/", "shop/shop.yaml"));
}

TEST_F(Sources, ConfigTextIsStagedUnderItsName) {
  auto m = Materialize(ConfigSource{Scenario("Demo")});
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(fs::path(m->PkgDir).parent_path(), tmp_.path());
  // The staging name ends in a random suffix, so only its prefix can be compared.
  EXPECT_TRUE(fs::path(m->PkgDir).filename().string().starts_with("ot-deploy-config-"));
  EXPECT_THAT(Listing(m->PkgDir), ElementsAre("Demo.yaml"));
  EXPECT_EQ(m->Config->SourceFilename, "Demo.yaml");
  m->Cleanup();
  // A second call must do nothing, since a holder may clean up on more than one path.
  m->Cleanup();
  EXPECT_THAT(Staged(), IsEmpty());
}

TEST_F(Sources, ConfigFailuresLeaveNoStaging) {
  auto invalid = Materialize(ConfigSource{std::string(kInvalid)});
  ASSERT_FALSE(invalid.has_value());
  const ValidationError* v = AsValidation(invalid.error());
  ASSERT_NE(v, nullptr) << invalid.error().message();
  EXPECT_FALSE(v->Issues.empty());
  // The compiler got far enough to build a config, and the error hands it on beside the issues.
  EXPECT_NE(v->Partial, nullptr);
  EXPECT_THAT(invalid.error().message(), HasSubstr("config validation failed with "));

  // The name may validate as text; it cannot name a file.
  auto slash = Materialize(ConfigSource{Scenario("a/b")});
  // Demo was staged as Demo.yaml, so a name such as a/b would point into a subfolder a. The
  // refusal comes when the file name is formed, and the staging folder has to be gone afterwards.
  EXPECT_THAT(slash, StatusIs("deploy config: invalid scenario artifact name \"a/b\": expected a safe nonempty "
                              "filename component"));
  EXPECT_THAT(Staged(), IsEmpty());
}

TEST_F(Sources, BlankTemplateIsOneFileNamedForMyNewScenario) {
  // The empty id and "blank" both select the blank template and must give the same result.
  for (const char* id : {"", "blank"}) {
    auto m = Materialize(TemplateSource{id});
    ASSERT_THAT(m, IsOk()) << id;
    EXPECT_THAT(Listing(m->PkgDir), ElementsAre("my-new-scenario.yaml")) << id;
    EXPECT_EQ(Read(fs::path(m->PkgDir) / "my-new-scenario.yaml"), BlankConfig());
    EXPECT_EQ(m->Config->Name, "MyNewScenario");
    EXPECT_EQ(m->Config->SourceFilename, "my-new-scenario.yaml");
    // The staged folder is read back as an ordinary directory source, which has to happen before
    // Cleanup deletes it.
    auto validated = Validate(DirectorySource{m->PkgDir});
    EXPECT_THAT(validated, IsOk());
    m->Cleanup();
  }
  EXPECT_THAT(Staged(), IsEmpty());
}

// A packaged template lies one level deeper than a staged config: ot-template-XXXXXX/CoffeeShop.
// The inner folder carries the config's name, and clean-up has to remove the outer one as well.
TEST_F(Sources, PackagedTemplateIsExtractedAndValidated) {
  auto m = Materialize(TemplateSource{"CoffeeShop"});
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(fs::path(m->PkgDir).filename(), "CoffeeShop");
  EXPECT_TRUE(fs::path(m->PkgDir).parent_path().filename().string().starts_with("ot-template-"));
  EXPECT_EQ(m->Config->Name, "CoffeeShop");
  m->Cleanup();
  // Template ids are matched by exact case, so coffeeshop does not find CoffeeShop.
  auto unknown = Materialize(TemplateSource{"coffeeshop"});
  EXPECT_THAT(unknown, StatusIs("unknown scenario template \"coffeeshop\": file does not exist"));
  // Validate removes what it staged before it returns, so there is no Cleanup for the caller to
  // run here.
  auto validated = Validate(TemplateSource{"WidgetFactory"});
  ASSERT_THAT(validated, IsOk());
  EXPECT_EQ(validated->Config->Name, "WidgetFactory");
  EXPECT_THAT(Staged(), IsEmpty());
}

// Machine B loads seed/b.csv, which exists only as an auxiliary file of the package. The files
// must be on disk before the config is compiled, or the seed could not be read.
TEST_F(Sources, PackageFilesAreWrittenAndTheConfigCompiledAgainstThem) {
  const std::string config =
      Scenario("Pkg", "  B:\n    load_file: seed/b.csv\n    init_state: T\n    states: {T: {terminal: true}}\n");
  auto m = Materialize(PackageSource{config, {{"seed/b.csv", "x\n1\n2\n"}, {"docs/index.html", "<p>"}}});
  ASSERT_THAT(m, IsOk());
  EXPECT_THAT(Listing(m->PkgDir), ElementsAre("Pkg.yaml", "docs/", "docs/index.html", "seed/", "seed/b.csv"));
  // Seeding is keyed by machine index: A is 0 and B, appended after it, is 1.
  EXPECT_TRUE(std::holds_alternative<model::SeedFromFile>(m->Config->Seeding.at(1)));
  m->Cleanup();
  EXPECT_THAT(Staged(), IsEmpty());
}

TEST_F(Sources, PackagePathsThatEscapeOrEnterRuntimeFoldersAreRefusedBeforeValidation) {
  struct Case {
    std::string path, error;
  };
  // Paths are judged after cleaning. "a/.." cleans to the package root itself, which is no file,
  // and "seed/../experiments/x" becomes experiments/x, whose first folder belongs to the runtime.
  // The case with a NUL is built with an explicit length of 5, because a plain C string would end
  // after the two dots.
  const Case cases[] = {
      {"../x", "deploy package: auxiliary path \"../x\" escapes the package"},
      {"/etc/x", "deploy package: auxiliary path \"/etc/x\" escapes the package"},
      {"a/../../x", "deploy package: auxiliary path \"a/../../x\" escapes the package"},
      {"", "deploy package: auxiliary path \"\" escapes the package"},
      {".", "deploy package: auxiliary path \".\" escapes the package"},
      {"a/..", "deploy package: auxiliary path \"a/..\" escapes the package"},
      {std::string("..\0/x", 5), "deploy package: auxiliary path \"..\\x00/x\" escapes the package"},
      {"seed/a\n.csv", "deploy package: auxiliary path \"seed/a\\n.csv\" escapes the package"},
      {"experiments/default/experiment.json", "laboratory layout: experiments is runtime-owned"},
      {"./generations/g1/x", "laboratory layout: generations is runtime-owned"},
      {"seed/../experiments/x", "laboratory layout: experiments is runtime-owned"},
  };
  for (const Case& c : cases) {
    // The config is invalid too: the path's refusal comes first.
    auto m = Materialize(PackageSource{std::string(kInvalid), {{"ok.txt", "fine"}, {c.path, "x"}}});
    // The acceptable ok.txt stands first in the list, yet nothing may stay staged once the second
    // path is refused.
    EXPECT_THAT(m, StatusIs(c.error)) << c.path;
    // CleanPackagePath alone gives the same text, so Materialize must pass its error on without a
    // prefix.
    EXPECT_EQ(CleanPackagePath(c.path).error().message(), c.error) << c.path;
  }
  // Doubled slashes and "." segments are dropped instead of refused.
  EXPECT_EQ(CleanPackagePath("seed//a/./b.csv").value(), "seed/a/b.csv");
  // Runtime folders are matched as whole segments, so a longer name that merely begins with
  // experiments is allowed.
  EXPECT_EQ(CleanPackagePath("experimentsX/a").value(), "experimentsX/a");
  EXPECT_THAT(Staged(), IsEmpty());
}

TEST_F(Sources, ASecondDeclaringYAMLReceivesTheConfigOrTwoFail) {
  // model.yml already declares a scenario, so the config text replaces its content and no Pkg.yaml
  // is added beside it.
  auto one = Materialize(PackageSource{Scenario("Pkg"), {{"model.yml", "type: ostrel_scenario\nname: Old\n"}}});
  ASSERT_THAT(one, IsOk());
  EXPECT_THAT(Listing(one->PkgDir), ElementsAre("model.yml"));
  EXPECT_EQ(Read(fs::path(one->PkgDir) / "model.yml"), Scenario("Pkg"));
  EXPECT_EQ(one->Config->SourceFilename, "model.yml");
  one->Cleanup();

  // With two declaring files there is no single place for the config, so the package is refused
  // instead of one being picked.
  auto two = Materialize(
      PackageSource{Scenario("Pkg"),
                    {{"a.yaml", "type: ostrel_scenario\nname: A\n"}, {"b.yaml", "type: ostrel_scenario\nname: B\n"}}});
  // The message is matched in two pieces because the staging folder's random name stands between
  // them.
  EXPECT_THAT(two, StatusIs(::testing::AllOf(HasSubstr("deploy package: scenario directory "),
                                             HasSubstr("declares more than one scenario config (a.yaml and b.yaml)"))));
  EXPECT_THAT(Staged(), IsEmpty());
}

TEST_F(Sources, BufferIsStagedWithoutRuntimeFoldersAndKeepsItsConfigName) {
  dir_.Write("live/my-model.yaml", Scenario("Live"));
  dir_.Write("live/seed/b.csv", "x\n1\n");
  dir_.Write("live/experiments/default/model.duckdb", "db");
  dir_.Write("live/experiments/default/model.duckdb.wal", "wal");
  dir_.Write("live/generations/g/out.txt", "g");
  dir_.Write("live/docs/experiments/notes.md", "a package folder named experiments deeper down is kept");
  // The edited text adds a machine that reads seed/b.csv, so the copied folder must include the
  // seed for the compile to find it.
  const std::string edited =
      Scenario("Live", "  B:\n    load_file: seed/b.csv\n    init_state: T\n    states: {T: {terminal: true}}\n");
  auto m = Materialize(BufferSource{edited, (dir_ / "live").string()});
  ASSERT_THAT(m, IsOk());
  // Only the top-level experiments and generations folders are left out; docs/experiments stays.
  EXPECT_THAT(Listing(m->PkgDir), ElementsAre("docs/", "docs/experiments/", "docs/experiments/notes.md",
                                              "my-model.yaml", "seed/", "seed/b.csv"));
  // The edit lands in the copy of my-model.yaml, not in a new file named after the scenario.
  EXPECT_EQ(Read(fs::path(m->PkgDir) / "my-model.yaml"), edited);
  EXPECT_EQ(Read(dir_ / "live/my-model.yaml"), Scenario("Live"));  // the source folder is untouched
  m->Cleanup();

  // One link is enough to refuse the whole folder, even though its target is a regular file inside
  // the same package.
  fs::create_symlink(dir_ / "live/seed/b.csv", dir_ / "live/alias.csv");
  EXPECT_THAT(Materialize(BufferSource{edited, (dir_ / "live").string()}),
              StatusIs(HasSubstr("deploy buffer: staging package directory: ")));
  EXPECT_THAT(Staged(), IsEmpty());
}

TEST_F(Sources, ValidateOfEachCase) {
  dir_.Write("V/v.yaml", Scenario("V"));
  EXPECT_THAT(Validate(DirectorySource{(dir_ / "V").string()}), IsOk());
  EXPECT_THAT(Validate(DirectorySource{(dir_ / "V/v.yaml").string()}), IsOk());  // a file is used directly
  // The path is examined before any compile, so a missing folder is reported by the failed stat.
  EXPECT_THAT(Validate(DirectorySource{(dir_ / "missing").string()}), StatusIs(HasSubstr("stat ")));
  EXPECT_THAT(Validate(ConfigSource{Scenario("X")}), IsOk());
  auto invalid = Validate(ConfigSource{std::string(kInvalid)});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_NE(AsValidation(invalid.error()), nullptr);
  // Editing buffers are refused by both entry points, each with its own message.
  EXPECT_THAT(Validate(EditingBufferConfig{"id", "x"}),
              StatusIs("validate authored content: editing buffer requires a workbench scenario context"));
  EXPECT_THAT(Materialize(EditingBufferConfig{"id", "x"}),
              StatusIs("deploy: an EditingBufferConfig is validated in place (ValidateScenario), not deployed"));
  // A default-constructed Source holds std::monostate, the variant's empty case.
  EXPECT_THAT(Materialize(Source{}), StatusIs("deploy: nil scenario source"));
  // The config never mentions seed/x.csv: an unused auxiliary file is not an error.
  EXPECT_THAT(Validate(PackageSource{Scenario("P"), {{"seed/x.csv", "a\n1\n"}}}), IsOk());
  EXPECT_THAT(Staged(), IsEmpty());
}

// RecoverName gives an empty string for whatever cannot serve as one path segment, and reports no
// error.
TEST(RecoverName, OnlyOneSafeSegment) {
  struct Case {
    std::string text, want;
  };
  // Trimming follows decoding: '  Shop  ' gives Shop, and a name of blanks alone is left empty.
  // The case written a\\b holds a single backslash, which is refused like the slash in a/b.
  const Case cases[] = {
      {"name: Shop\n", "Shop"},
      {"name: '  Shop  '\n", "Shop"},
      {"name: Shop\nstate_machines: [broken\n", ""},  // a syntax error decodes nothing
      {"name: [Shop]\n", ""},
      {"name: a/b\n", ""},
      {"name: '..'\n", ""},
      {"name: '.'\n", ""},
      {"name: '   '\n", ""},
      {"name: a\\b\n", ""},
      {"[not a mapping", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RecoverName(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace ot::content
