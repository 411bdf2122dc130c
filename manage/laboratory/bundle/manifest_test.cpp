/*
 * Checks the manifests as text and as files, then the verification of carried experiments on
 * folders built on disk. The encoding tests compare whole JSON texts, so a change in member order,
 * indent or omission shows up there; the decoding tests feed literal JSON and look at the values
 * or the refusal. The fixture builds a package named Shop in a scratch folder, with manifests and
 * checkpoint archives added or left out per test, and VerifyBundleExperiments then runs on the
 * result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files/read_file.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/engine/checkpointzip/meta.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/laboratory/bundle/bundle.h"

namespace ot::bundle {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Reads in binary mode so that the check for a final line break sees the file's exact bytes.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Manifests, WrittenInMemberOrderWithSortedMapsAndNoFinalLineBreak) {
  ScenarioManifest m;
  m.ID = "11111111-2222-3333-4444-555555555555";
  m.Name = "Shop";
  m.ConfigFingerprint = "0123456789abcdef";
  // Listed as zeta, alpha; the expected text has alpha first because std::map sorts its keys.
  m.CatalogFingerprints = {{"zeta", "z"}, {"alpha", "a"}};
  m.MachineCount = 3;
  // Tagline and the other unset members are missing from the expected metadata block; the tags
  // keep their given order.
  m.Meta = Metadata{.DisplayName = "The Shop", .Tags = {"retail", "demo"}};
  m.DeployedAt = *timetext::ParseRFC3339("2026-03-01T10:00:00.5Z");
  m.Invalid = true;
  EXPECT_EQ(EncodeScenarioManifest(m), R"({
  "id": "11111111-2222-3333-4444-555555555555",
  "name": "Shop",
  "config_fingerprint": "0123456789abcdef",
  "catalog_fingerprints": {
    "alpha": "a",
    "zeta": "z"
  },
  "machine_count": 3,
  "metadata": {
    "display_name": "The Shop",
    "tags": [
      "retail",
      "demo"
    ]
  },
  "deployed_at": "2026-03-01T10:00:00.5Z",
  "invalid": true
})");
  // A valid, present scenario: no flags, no maps, and the zero time still written.
  EXPECT_EQ(EncodeScenarioManifest(ScenarioManifest{.Name = "S"}), R"({
  "id": "",
  "name": "S",
  "config_fingerprint": "",
  "machine_count": 0,
  "deployed_at": "0001-01-01T00:00:00Z"
})");
  // The unset catalog fingerprints and the false NotFound leave no trace in the text below.
  ExperimentManifest e{.ID = "e", .ScenarioName = "Shop", .ConfigFingerprint = "f", .SeedCount = 7, .Status = "ready"};
  e.CreatedAt = *timetext::ParseRFC3339("2026-03-01T10:00:00Z");
  EXPECT_EQ(EncodeExperimentManifest(e), R"({
  "id": "e",
  "scenario_name": "Shop",
  "config_fingerprint": "f",
  "seed_count": 7,
  "status": "ready",
  "created_at": "2026-03-01T10:00:00Z"
})");
}

TEST(Manifests, RoundTripThroughFilesWithMode0644) {
  ot::testing::ScratchDir dir{"ot-manifest"};
  ScenarioManifest m{.ID = "i", .Name = "Shop", .CatalogFingerprints = {{"menu", "m"}}, .MachineCount = 2};
  m.Meta = Metadata{.Author = "A"};
  m.NotFound = true;
  ASSERT_THAT(WriteScenarioManifest(dir.path().string(), m), IsOk());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "scenario.json").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(Read(dir / "scenario.json").ends_with("\n"));
  // The defaulted equality compares all members, so the metadata block and the unset time must
  // come back as well.
  EXPECT_EQ(ReadScenarioManifest(dir.path().string()).value(), m);

  ExperimentManifest e{.ID = "x", .ScenarioName = "Shop", .SeedCount = 3, .Status = "error"};
  ASSERT_THAT(WriteExperimentManifest(dir.path().string(), e), IsOk());
  EXPECT_EQ(ReadExperimentManifest(dir.path().string()).value(), e);

  ot::testing::ScratchDir empty{"ot-manifest-empty"};
  EXPECT_THAT(ReadScenarioManifest(empty.path().string()), StatusIs(HasSubstr("reading scenario manifest: open")));
  auto missing = ReadExperimentManifest(empty.path().string());
  ASSERT_FALSE(missing.has_value());
  // The cause has to be found behind the added "open ..." text, so this fails if ReadManifest
  // stops wrapping with %w.
  EXPECT_TRUE(Is(missing.error(), files::ErrMissing)) << missing.error().message();
}

TEST(Manifests, ReadMatchesMembersWithoutCaseAndIgnoresUnknownOnes) {
  auto m = DecodeScenarioManifest(
      R"({"ID":"i","Name":"Shop","Machine_Count":4,"extra":{"deep":[1,2]},"METADATA":{"Tagline":"t"},"deployed_at":"2026-01-02T03:04:05+01:00"})");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->ID, "i");
  EXPECT_EQ(m->Name, "Shop");
  EXPECT_EQ(m->MachineCount, 4);
  ASSERT_TRUE(m->Meta.has_value());
  EXPECT_EQ(m->Meta->Tagline, "t");
  // The offset from the text is kept; converting to UTC would give 02:04:05Z.
  EXPECT_EQ(timetext::FormatRFC3339(m->DeployedAt), "2026-01-02T03:04:05+01:00");
  EXPECT_EQ(DecodeScenarioManifest("{}")->DeployedAt, ZeroTime());
}

TEST(Manifests, BadInputIsAnErrorNeverAThrow) {
  // Each case is one member, named for the scenario manifest and the experiment manifest.
  struct Case {
    const char* scenario;
    const char* experiment;
  };
  // The counts must be whole and fit int64_t: 1.5 and 1e30 fail, and so does 99999999999999999999,
  // as the limit is about 9.2e18. A quoted "3" is not converted to a number. The byte \xff never
  // occurs in UTF-8 and \xc0\xaf is an overlong form of a slash; month 13 is no date, and "null x"
  // has text after a complete value.
  const Case cases[] = {
      {R"({"machine_count":1.5})", R"({"seed_count":1.5})"},
      {R"({"machine_count":1e30})", R"({"seed_count":1e30})"},
      {R"({"machine_count":99999999999999999999})", R"({"seed_count":-99999999999999999999})"},
      {R"({"machine_count":"3"})", R"({"seed_count":"3"})"},
      {R"({"name":7})", R"({"scenario_name":[]})"},
      {R"({"catalog_fingerprints":{"a":1}})", R"({"catalog_fingerprints":["a"]})"},
      {R"({"metadata":{"tags":"x"}})", R"({"status":{}})"},
      {R"({"deployed_at":"yesterday"})", R"({"created_at":"2026-13-01T00:00:00Z"})"},
      {"{\"name\":\"\xff\xfe\"}", "{\"status\":\"\xc0\xaf\"}"},
      {"[1,2", "{"},
      {"", "null x"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(DecodeScenarioManifest(c.scenario).has_value()) << c.scenario;
    EXPECT_FALSE(DecodeExperimentManifest(c.experiment).has_value()) << c.experiment;
  }
  // An encoded text that is not UTF-8 is written, not thrown.
  EXPECT_THAT(EncodeScenarioManifest(ScenarioManifest{.Name = "\xff"}), HasSubstr("\"name\": \"\xEF\xBF\xBD\""));
}

// Builds the package folder Shop with the experiments and checkpoint archives a test asks for. A
// fatal ASSERT inside a helper leaves only the helper, so the test body itself runs on.
class CarriedExperiments : public ::testing::Test {
 protected:
  std::string Pkg() const { return (dir_ / "Shop").string(); }
  void Experiment(const std::string& slug, const ExperimentManifest& m) {
    fs::create_directories(dir_ / "Shop/experiments" / slug);
    ASSERT_THAT(WriteExperimentManifest((dir_ / "Shop/experiments" / slug).string(), m), IsOk());
  }
  // A checkpoint archive whose description states `version`.
  void Checkpoint(const std::string& slug, const std::string& name, int64_t version) {
    // Beside Shop, not inside it, so the folder being zipped is not part of the package under
    // verification.
    const fs::path staging = dir_ / ("cp-" + slug + "-" + name);
    fs::create_directories(staging);
    ASSERT_THAT(checkpointzip::WriteMeta(staging.string(), {.ZipFormatVersion = version,
                                                            .ScenarioName = "Shop",
                                                            .ConfigFingerprint = "f",
                                                            .Turn = 3,
                                                            .ConfigFile = "config.yaml"}),
                IsOk());
    const fs::path target = dir_ / "Shop/experiments" / slug / "checkpoints" / name;
    fs::create_directories(target.parent_path());
    ASSERT_THAT(fsutil::ZipDir(staging.string(), target.string()), IsOk());
  }
  // Passes each check in CheckManifest: a usable scenario name, a known status and a count not
  // below zero.
  ExperimentManifest Good() const { return {.ID = "e", .ScenarioName = "Shop", .SeedCount = 5, .Status = "ready"}; }

  // googletest makes a new fixture object for each test, so each starts with a scratch folder of
  // its own.
  ot::testing::ScratchDir dir_{"ot-carried"};
};

TEST_F(CarriedExperiments, NoneCarriedHasNoProblems) {
  fs::create_directories(dir_ / "Shop");
  EXPECT_THAT(VerifyBundleExperiments(Pkg()), IsEmpty());
  dir_.Write("Shop/experiments/stray.txt", "files directly under experiments are ignored");
  Experiment("default", Good());
  // Format version 1 is accepted; the next test uses 2 to get a refusal.
  Checkpoint("default", "cp-1.zip", 1);
  dir_.Write("Shop/experiments/default/checkpoints/notes.txt", "not examined");
  // This cp-1 is a folder beside cp-1.zip; only regular files directly in checkpoints are opened.
  dir_.Write("Shop/experiments/default/checkpoints/cp-1/garbage.zip", "an unpacked folder is not examined");
  EXPECT_THAT(VerifyBundleExperiments(Pkg()), IsEmpty());
}

TEST_F(CarriedExperiments, EachProblemIsNamedOnceInOrder) {
  // "alpha" has no manifest: one problem, and its broken checkpoint is never opened.
  dir_.Write("Shop/experiments/alpha/checkpoints/broken.zip", "not a zip");
  // "beta" carries a checkpoint of another archive format and a corrupt one.
  Experiment("beta", Good());
  // v2.zip sorts before zz.zip, which fixes the order of beta's two problems.
  Checkpoint("beta", "v2.zip", 2);
  dir_.Write("Shop/experiments/beta/checkpoints/zz.zip", "not a zip");
  dir_.Write("Shop/experiments/beta/checkpoints/zz.ZIP", "case counts: not examined");
  // "gamma" names a path as its scenario, an unknown status and a negative seed count.
  Experiment("gamma", {.ScenarioName = "../x", .SeedCount = -1, .Status = "done"});
  std::vector<std::string> problems = VerifyBundleExperiments(Pkg());
  // One for alpha, two for beta's archives and three for gamma, whose checks do not stop at the
  // first failure. ASSERT, because the indexing below needs all six.
  ASSERT_EQ(problems.size(), 6u) << ::testing::PrintToString(problems);
  EXPECT_THAT(problems[0], HasSubstr("carried experiment \"alpha\" is missing a readable experiment.json: "));
  EXPECT_THAT(problems[1], HasSubstr("carried experiment \"beta\" checkpoint \"v2.zip\": "));
  EXPECT_THAT(problems[1], HasSubstr("2"));
  EXPECT_THAT(problems[2], HasSubstr("carried experiment \"beta\" checkpoint \"zz.zip\": extracting checkpoint zip: "));
  EXPECT_THAT(problems[3],
              HasSubstr("carried experiment \"gamma\": scenario name \"../x\": invalid scenario artifact name"));
  EXPECT_EQ(problems[4],
            "carried experiment \"gamma\": status \"done\" is not one of creating, ready, running, error, deleting");
  EXPECT_EQ(problems[5], "carried experiment \"gamma\": seed_count -1 is negative");
}

TEST_F(CarriedExperiments, UnreadableManifestCountsAsMissing) {
  fs::create_directories(dir_ / "Shop/experiments/a");
  // Valid JSON with a fractional count: the file can be read, and decoding refuses it.
  dir_.Write("Shop/experiments/a/experiment.json", R"({"seed_count": 1.5})");
  fs::create_directories(dir_ / "Shop/experiments/b");
  // Reading follows no link, even one that stays inside the package.
  fs::create_symlink(dir_ / "Shop/experiments/a/experiment.json", dir_ / "Shop/experiments/b/experiment.json");
  std::vector<std::string> problems = VerifyBundleExperiments(Pkg());
  ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
  EXPECT_THAT(problems[0], HasSubstr("\"a\" is missing a readable experiment.json: decoding experiment manifest"));
  EXPECT_THAT(problems[1], HasSubstr("\"b\" is missing a readable experiment.json"));
}

}  // namespace
}  // namespace ot::bundle
