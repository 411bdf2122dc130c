/*
 * Checks the paths, keys and URL forms that the layout code composes against literal expected
 * strings. Small builders make records that carry little more than a slug, and Text turns a result
 * or its error into one string, so a table can list successes and refusals side by side. Most
 * tests share one resolver and touch no disk, since composing is purely lexical. The last test
 * builds a real folder with a link in it, to show where composing ends and the checked reading of
 * files begins.
 */
#include "manage/laboratory/layout/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files/read_file.h"

namespace ot::layout {
namespace {

using ::testing::HasSubstr;

// The slug is built directly from the text, without the parsing that would refuse it, so values
// such as "a/b" or ".." reach the resolver's own checks. The other fields keep their defaults.
models::Lab LabNamed(std::string slug) {
  models::Lab lab;
  lab.Slug = models::Slug(std::move(slug));
  return lab;
}
models::Workbench WorkbenchNamed(std::string slug) {
  models::Workbench workbench;
  workbench.Slug = models::Slug(std::move(slug));
  return workbench;
}
models::Scenario ScenarioNamed(std::string slug) {
  models::Scenario scenario;
  scenario.Slug = models::Slug(std::move(slug));
  return scenario;
}
// name_at_seed matters just to ExperimentConfig, which makes a file name of it; the folder tests
// can leave the default.
models::Experiment ExperimentNamed(std::string slug, std::string name_at_seed = "Traffic") {
  models::Experiment experiment;
  experiment.Slug = models::Slug(std::move(slug));
  experiment.ScenarioNameAtSeed = std::move(name_at_seed);
  return experiment;
}
ScenarioTarget Scenario(std::string lab, std::string workbench, std::string scenario) {
  return {LabNamed(std::move(lab)), WorkbenchNamed(std::move(workbench)), ScenarioNamed(std::move(scenario))};
}

// The prefix keeps a failure from passing for a path, and it matters most where the expected
// success is the empty string, as for the lab's own Git path.
std::string Text(const Result<std::string>& result) {
  return result.ok() ? *result : "ERROR " + result.error().message();
}

// The trailing slash is deliberate input: results must begin "/labs/acme", not "/labs//acme",
// which shows that the root is cleaned.
const Resolver resolver("/labs/", "dev");

TEST(Resolver, ComposesFoldersAndNamesTheFirstUnsafeSlug) {
  // Carries its parents' slugs itself, without their records, and must give the same folder as the
  // full ExperimentTarget.
  models::ResolvedExperiment resolved;
  resolved.Slug = models::Slug("e1");
  resolved.LabSlug = models::Slug("acme");
  resolved.WorkbenchSlug = models::Slug("dev");
  resolved.ScenarioSlug = models::Slug("s");
  struct Case {
    std::string what;
    Target target;
    std::string want;
  };
  // In "lab first" both slugs are unsafe and the error names the lab, which fixes the
  // outer-to-inner order of checks. The NUL case passes the length 3, because without it the
  // string would end at the NUL and be a plain "..". Messages quote the slug with escapes: the
  // slug a\b is printed as a\\b, hence the four backslashes in the C++ literal.
  const Case cases[] = {
      {"lab", LabTarget{LabNamed("acme")}, "/labs/acme"},
      {"workbench", WorkbenchTarget{LabNamed("acme"), WorkbenchNamed("dev")}, "/labs/acme/dev"},
      {"scenario", Scenario("acme", "dev", "s"), "/labs/acme/dev/s"},
      {"experiment",
       ExperimentTarget{LabNamed("acme"), WorkbenchNamed("dev"), ScenarioNamed("s"), ExperimentNamed("e1")},
       "/labs/acme/dev/s/experiments/e1"},
      {"resolved experiment", ResolvedExperimentTarget{resolved}, "/labs/acme/dev/s/experiments/e1"},
      {"lab first", WorkbenchTarget{LabNamed("a/b"), WorkbenchNamed("..")},
       "ERROR laboratory layout: unsafe lab row slug \"a/b\""},
      {"workbench dot", WorkbenchTarget{LabNamed("acme"), WorkbenchNamed(".")},
       "ERROR laboratory layout: unsafe workbench row slug \".\""},
      {"empty scenario", Scenario("acme", "dev", ""), "ERROR laboratory layout: unsafe scenario row slug \"\""},
      {"backslash", Scenario("acme", "dev", "a\\b"), "ERROR laboratory layout: unsafe scenario row slug \"a\\\\b\""},
      {"NUL", Scenario("acme", std::string("..\0", 3), "s"),
       "ERROR laboratory layout: unsafe workbench row slug \"..\\x00\""},
      {"control", Scenario("acme", "dev", "s\n"), "ERROR laboratory layout: unsafe scenario row slug \"s\\n\""},
      {"experiment slug",
       ExperimentTarget{LabNamed("acme"), WorkbenchNamed("dev"), ScenarioNamed("s"), ExperimentNamed("..")},
       "ERROR laboratory layout: unsafe experiment row slug \"..\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(resolver.ContentRoot(c.target)), c.want) << c.what;
  // A root that is itself "/" must not yield "//acme".
  EXPECT_EQ(Text(Resolver("/", "dev").ContentRoot(LabTarget{LabNamed("acme")})), "/acme");
}

TEST(Resolver, MoveDestinationReplacesTheInnermostSlug) {
  const ScenarioTarget s = Scenario("acme", "dev", "a");
  EXPECT_EQ(Text(resolver.MoveDestination(MoveScenario{s.Lab, s.Workbench, s.Scenario, models::Slug("b")})),
            "/labs/acme/dev/b");
  // The new slug is checked like a stored one. Joined unchecked, "/labs/acme/dev/.." would mean
  // the workbench's parent, "/labs/acme".
  EXPECT_EQ(Text(resolver.MoveDestination(MoveScenario{s.Lab, s.Workbench, s.Scenario, models::Slug("..")})),
            "ERROR laboratory layout: unsafe scenario row slug \"..\"");
  EXPECT_EQ(Text(resolver.MoveDestination(MoveWorkbench{s.Lab, s.Workbench, models::Slug("mine")})), "/labs/acme/mine");
  EXPECT_EQ(Text(resolver.MoveDestination(MoveLab{s.Lab, models::Slug("beta")})), "/labs/beta");
}

TEST(Resolver, ScenarioFilePathStaysInTheScenarioAndOutOfRuntimeFolders) {
  const ScenarioTarget s = Scenario("acme", "dev", "s");
  const std::string contained = "ERROR laboratory layout: scenario file path must be relative and contained";
  struct Case {
    std::string path;
    std::string want;
  };
  // The checks have to see the cleaned path: "a/../../x" becomes "../x" and escapes, and
  // "docs/../generations/y" becomes "generations/y" and is runtime-owned, though neither shows it
  // in its first segment. The length 13 keeps the text after the NUL in the string. "\x7f" is DEL,
  // a control character. Runtime names are matched by case, so "Experiments/x" passes. The empty
  // path is refused, while "." means the folder itself.
  const Case cases[] = {
      {"", contained},
      {"/x", contained},
      {"../x", contained},
      {"a/../../x", contained},
      {"..", contained},
      {std::string("seed\0/../../x", 13), contained},
      {"seed/\x7f", contained},
      {"experiments/e1/x.yaml", "ERROR laboratory layout: experiments is runtime-owned"},
      {"./experiments", "ERROR laboratory layout: experiments is runtime-owned"},
      {"docs/../generations/y", "ERROR laboratory layout: generations is runtime-owned"},
      {"generations", "ERROR laboratory layout: generations is runtime-owned"},
      {"Experiments/x", "/labs/acme/dev/s/Experiments/x"},
      {"seed/people.csv", "/labs/acme/dev/s/seed/people.csv"},
      {"seed//./a.csv", "/labs/acme/dev/s/seed/a.csv"},
      {".", "/labs/acme/dev/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(resolver.ScenarioFilePath(s, RelativeScenarioFile{c.path})), c.want) << c.path;
  }
  // The file path is valid here, so the refusal can come only from the target's slug.
  EXPECT_EQ(Text(resolver.ScenarioFilePath(Scenario("..", "dev", "s"), RelativeScenarioFile{"a"})),
            "ERROR laboratory layout: unsafe lab row slug \"..\"");
}

TEST(Resolver, NamedFilesRefuseUnsafeNames) {
  const ScenarioTarget s = Scenario("acme", "dev", "s");
  // The space in the name is intended: a config name is one path segment, not a slug, and spaces
  // are allowed in it.
  const ExperimentTarget e{s.Lab, s.Workbench, s.Scenario, ExperimentNamed("e1", "Traffic Model")};
  EXPECT_EQ(resolver.ScenarioViz(s), "/labs/acme/dev/s/viz/index.html");
  EXPECT_EQ(resolver.ScenarioDocumentsSpec(s), "/labs/acme/dev/s/documents.yaml");
  EXPECT_EQ(resolver.ScenarioDocumentsDir(s), "/labs/acme/dev/s/documents");
  EXPECT_EQ(resolver.ScenarioAssets(s), "/labs/acme/dev/s/assets");
  // These operations return no Result, so an empty string is the sole sign of refusal; a caller
  // must test for it before joining anything to it.
  EXPECT_EQ(resolver.ScenarioViz(Scenario("acme", "..", "..")), "");
  EXPECT_EQ(ScenarioOverviewRelative(s), "docs/s.md");

  EXPECT_EQ(Text(resolver.ScenarioEntityDocument(s, "Person")), "/labs/acme/dev/s/documents/Person.yaml");
  EXPECT_EQ(Text(resolver.ScenarioEntityDocument(s, "../x")),
            "ERROR laboratory layout: unsafe entity document name \"../x\"");
  EXPECT_EQ(Text(resolver.CheckpointZip(e, "c1")), "/labs/acme/dev/s/experiments/e1/checkpoints/c1.zip");
  EXPECT_EQ(Text(resolver.CheckpointZip(e, "..")), "ERROR laboratory layout: unsafe checkpoint id \"..\"");
  EXPECT_EQ(Text(resolver.ExperimentConfig(e)), "/labs/acme/dev/s/experiments/e1/Traffic Model.yaml");
  // The name recorded at seed time becomes a file name. Unchecked, "../../x" under experiments/e1
  // would resolve to "/labs/acme/dev/s/x.yaml", outside the experiment's folder, and "" would give
  // a file called ".yaml".
  for (std::string bad : {"../../x", "a/b", "", "x\n"}) {
    ExperimentTarget hostile = e;
    hostile.Experiment.ScenarioNameAtSeed = bad;
    EXPECT_THAT(Text(resolver.ExperimentConfig(hostile)), HasSubstr("laboratory layout: unsafe experiment config name"))
        << bad;
  }
}

TEST(Resolver, GitPathsAndObjectKeysAreInsideTheLab) {
  const ScenarioTarget s = Scenario("local", "dev", "s");
  const ExperimentTarget e{s.Lab, s.Workbench, s.Scenario, ExperimentNamed("default")};
  // Here the empty string is a success, the lab folder relative to itself, unlike the empty
  // refusal of ScenarioViz.
  EXPECT_EQ(Text(resolver.GitRelative(LabTarget{s.Lab})), "");
  EXPECT_EQ(Text(resolver.GitRelative(s)), "dev/s");
  // The two "dev" parts have different origins: the first is the resolver's environment, joined to
  // the lab slug as "dev-local", and the second is the workbench.
  EXPECT_EQ(Text(resolver.ObjectKey(e)), "dev-local/dev/s/experiments/default");
  EXPECT_EQ(Text(resolver.ObjectKey(LabTarget{s.Lab})), "dev-local");
  // Changing the environment changes the prefix, and the root folder does not appear in the key.
  EXPECT_EQ(Text(Resolver("/labs", "prod").ObjectKey(WorkbenchTarget{s.Lab, s.Workbench})), "prod-local/dev");

  models::ResolvedExperiment resolved;
  // The parent slugs stay unset, yet the expected error speaks of the target and not of a slug:
  // this kind is refused here although ContentRoot accepts it.
  resolved.Slug = models::Slug("e1");
  EXPECT_EQ(Text(resolver.GitRelative(ResolvedExperimentTarget{resolved})), "ERROR laboratory layout: unknown target");
  EXPECT_EQ(Text(resolver.ObjectKey(ResolvedExperimentTarget{resolved})), "ERROR laboratory layout: unknown target");
  // The slug error keeps its full text behind the added "deriving Git path" context, so the layout
  // prefix appears twice.
  EXPECT_EQ(Text(resolver.GitRelative(Scenario("local", "dev", ".."))),
            "ERROR laboratory layout: deriving Git path: laboratory layout: unsafe scenario row slug \"..\"");
}

TEST(UrlPaths, EscapeEachSegment) {
  EXPECT_EQ(StudioPath(Scenario("acme", "dev", "s.v2")), "/acme/dev/s.v2/");
  EXPECT_EQ(ScenarioRESTPath(Scenario("acme", "dev", "s.v2")), "/scenarios/acme/dev/s.v2");
  // The URL helpers escape where the folder operations refuse: "x/y" turns into "x%2Fy" and stays
  // one segment. Escaping works on bytes, so the é, two bytes in UTF-8, becomes %C3%A9.
  EXPECT_EQ(ScenarioRESTPath(Scenario("a b", "x/y", "caf\u00e9?")), "/scenarios/a%20b/x%2Fy/caf%C3%A9%3F");
  EXPECT_EQ(PathSegmentEscape("a:b@c;d,e"), "a:b@c%3Bd%2Ce");
}

// The resolver composes paths lexically; a link inside a scenario folder is the reader's
// concern, and the one reader of scenario files refuses a link that leads out.
TEST(Resolver, ScenarioFilesAreReadInsideTheirFolder) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/layout-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const Resolver local(root, "dev");
  const ScenarioTarget s = Scenario("acme", "dev", "s");
  const std::string folder = *local.ContentRoot(s);
  std::filesystem::create_directories(folder);
  // The link's target lies outside the scenario folder but under the temporary root, so the
  // removal at the end takes both.
  std::ofstream(root + "/secret") << "outside";
  std::filesystem::create_symlink(root + "/secret", folder + "/seed.csv");
  // The resolver returns the path of the link itself and does not notice where it leads.
  ASSERT_EQ(Text(local.ScenarioFilePath(s, RelativeScenarioFile{"seed.csv"})), folder + "/seed.csv");
  // The folder is passed apart from the name, which gives the reader a boundary to hold the
  // resolved link against.
  auto read = files::ReadFileInFolder(folder, "seed.csv");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "it leads outside the scenario's folder");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ot::layout
