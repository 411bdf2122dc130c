/*
 * Drives Materialize and Validate with bundle archives and checks the package folder, the error
 * type and text, and that no staging stays behind. The fixture writes package folders under src/
 * of one scratch folder and zips that tree into memory. Staging goes to a second scratch folder
 * that TMPDIR points to, so Staged() lists what an import left. Packages add up under src/ within
 * a test, so a later Pack() still holds the earlier ones. The last test builds its archives with
 * libzip directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>

#include "base/testing/status_matchers.h"
#include "core/engine/compile/compile.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/content/content_test_util.h"

namespace ot::content {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Listing;

// Machine A is seeded inline and B from `load_file`. The text ends inside `state_machines`, so a
// caller can append another machine at two spaces of indentation, as the integrity test does with
// C.
std::string Shop(std::string_view load_file = "seed/b.csv") {
  return "type: ostrel_scenario\nname: Shop\ncatalog:\n  menu:\n    - {sku: tea, price: 2}\nstate_machines:\n"
         "  A:\n    init_state: S\n    spawn: {seed: 2}\n    states: {S: {terminal: true}}\n"
         "  B:\n    load_file: " +
         std::string(load_file) + "\n    init_state: T\n    states: {T: {terminal: true}}\n";
}

class BundleImport : public testing::OwnTmpdir {
 protected:
  // A package folder `folder` under src/ with its config and seed file, and a manifest that
  // agrees with its compile.
  fs::path Package(const std::string& folder, const std::string& config = Shop()) {
    const fs::path pkg = dir_ / "src" / folder;
    dir_.Write("src/" + folder + "/shop.yaml", config);
    dir_.Write("src/" + folder + "/seed/b.csv", "x\n1\n");
    compile::CompileResult r = compile::Compile(compile::FileSource{.Path = (pkg / "shop.yaml").string()});
    // The count of 2 fits Shop(). A config with another number of machines disagrees with this
    // manifest, which matters only if it compiles.
    bundle::ScenarioManifest m{.ID = "id", .Name = "Shop", .MachineCount = 2};
    // A refused config may give no Config at all. The manifest is then written without
    // fingerprints, which is enough for a test that expects validation to fail first.
    if (r.Config != nullptr) {
      m.ConfigFingerprint = r.Config->ConfigFingerprint;
      m.CatalogFingerprints = r.Config->CatalogFingerprints;
    }
    EXPECT_THAT(bundle::WriteScenarioManifest(pkg.string(), m), IsOk());
    return pkg;
  }
  // Zips src/ itself, so each package becomes a top-level folder of the archive, such as
  // Shop/scenario.json. A failed zip is recorded as a test failure and gives empty bytes.
  std::string Pack() {
    auto bytes = bundle::ZipDirToBytes((dir_ / "src").string());
    EXPECT_THAT(bytes, IsOk());
    return bytes ? *bytes : "";
  }
};

TEST_F(BundleImport, AgreeingBundleIsStagedAndCleanedUp) {
  Package("Shop");
  dir_.Write("src/README.txt", "top-level files are ignored");
  auto m = Materialize(BundleSource{Pack()});
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(fs::path(m->PkgDir).filename(), "Shop");
  // PkgDir sits one level below the staging folder, so clean-up has to remove the parent too; the
  // empty listing after Cleanup() checks that.
  EXPECT_TRUE(fs::path(m->PkgDir).parent_path().filename().string().starts_with("ot-deploy-bundle-"));
  EXPECT_THAT(Listing(m->PkgDir), ElementsAre("scenario.json", "seed/", "seed/b.csv", "shop.yaml"));
  EXPECT_EQ(m->Config->Name, "Shop");
  m->Cleanup();
  EXPECT_THAT(Staged(), IsEmpty());
  // Validate hands back no clean-up, so it has to remove its own staging before it returns.
  EXPECT_THAT(Validate(BundleSource{Pack()}), IsOk());
  EXPECT_THAT(Staged(), IsEmpty());
}

TEST_F(BundleImport, UnreadableBundlesAreMalformedWithoutTheStagingPath) {
  auto junk = Materialize(BundleSource{"PK but no zip"});
  ASSERT_FALSE(junk.has_value());
  EXPECT_NE(As<bundle::BundleMalformedError>(junk.error()), nullptr);
  EXPECT_EQ(junk.error().message(), "scenario bundle is malformed: not a readable .ostrel archive (expected a zip)");

  // Written without Package(), so the folder has a config but no scenario.json and does not count
  // as a package.
  dir_.Write("src/Shop/shop.yaml", Shop());
  auto none = Materialize(BundleSource{Pack()});
  EXPECT_THAT(none, StatusIs("scenario bundle is malformed: scenario bundle: archive contains no scenario package (a "
                             "folder with a scenario.json)"));

  // A manifest that cannot be read names its path inside the bundle only.
  dir_.Write("src/Shop/scenario.json/inner", "a folder where the manifest should be");
  auto unreadable = Materialize(BundleSource{Pack()});
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_NE(As<bundle::BundleMalformedError>(unreadable.error()), nullptr);
  EXPECT_THAT(
      unreadable.error().message(),
      ::testing::StartsWith("scenario bundle is malformed: reading scenario manifest: open Shop/scenario.json: "));
  // The manifest was opened under the staging folder, so its full path would show up here if the
  // prefix were not cut from the message.
  EXPECT_THAT(unreadable.error().message(), ::testing::Not(HasSubstr(tmp_.path().string())));
  EXPECT_THAT(Staged(), IsEmpty());
}

// Alpha also holds a config named Shop, which would be an integrity problem by itself. The
// malformed error shows that the number of packages is checked before that.
TEST_F(BundleImport, TwoPackagesAreNamedInTheError) {
  Package("Alpha");
  Package("Shop");
  EXPECT_THAT(Materialize(BundleSource{Pack()}),
              StatusIs("scenario bundle is malformed: scenario bundle: archive contains more than one scenario package "
                       "(\"Alpha\" and \"Shop\")"));
  EXPECT_THAT(Staged(), IsEmpty());
}

// `Nowhere` is not among the states, so the compile refuses the config. The folder name "Wrong"
// and the manifest's machine count contradict the config as well, yet the ValidationError must
// win.
TEST_F(BundleImport, InvalidConfigIsAValidationErrorBeforeIntegrity) {
  Package("Wrong",
          "type: ostrel_scenario\nname: Shop\nstate_machines:\n  A:\n    init_state: Nowhere\n    states: {S: {}}\n");
  auto m = Materialize(BundleSource{Pack()});
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(As<ValidationError>(m.error()), nullptr) << m.error().message();
  EXPECT_EQ(As<bundle::BundleIntegrityError>(m.error()), nullptr);
  EXPECT_THAT(Staged(), IsEmpty());
}

// One bundle that compiles but contradicts itself in nine ways, so that the whole list and its
// order are pinned. The folder is Pkg, the config says Shop and the manifest says Other.
TEST_F(BundleImport, IntegrityProblemsAreListedInOrder) {
  const fs::path pkg = dir_ / "src/Pkg";
  dir_.Write("src/Pkg/shop.yaml", Shop("data/b.csv") +
                                      "  C:\n    load_file: seed/empty.csv\n    init_state: U\n"
                                      "    states: {U: {terminal: true}}\n");
  // The file exists and has content, so the problem reported for machine B is its place outside
  // seed/, not its absence.
  dir_.Write("src/Pkg/data/b.csv", "x\n1\n");
  dir_.Write("src/Pkg/seed/empty.csv", "");
  // The experiment folder has a checkpoint but no experiment.json, which gives the last problem.
  dir_.Write("src/Pkg/experiments/default/checkpoints/c.zip", "never opened");
  ASSERT_THAT(bundle::WriteScenarioManifest(pkg.string(), {.Name = "Other",
                                                           .ConfigFingerprint = "0000000000000000",
                                                           .CatalogFingerprints = {{"menu", "ffff"}, {"gone", "1"}},
                                                           .MachineCount = 9}),
              IsOk());
  auto m = Materialize(BundleSource{Pack()});
  ASSERT_FALSE(m.has_value());
  const auto* integrity = As<bundle::BundleIntegrityError>(m.error());
  ASSERT_NE(integrity, nullptr) << m.error().message();
  const std::vector<std::string>& p = integrity->Problems;
  // Must stop the test on a wrong size, since p[0] to p[8] are read below.
  ASSERT_EQ(p.size(), 9u) << m.error().message();
  EXPECT_EQ(p[0], "config name \"Shop\" does not match package folder \"Pkg\"");
  EXPECT_EQ(p[1], "config name \"Shop\" does not match manifest name \"Other\"");
  EXPECT_THAT(p[2], ::testing::MatchesRegex("config fingerprint \"[0-9a-f]{16}\" does not match manifest fingerprint "
                                            "\"0000000000000000\""));
  // The manifest above names "menu" first, but the problems are expected in name order, "gone"
  // before "menu".
  EXPECT_EQ(p[3], "catalog \"gone\" present in manifest but absent from config");
  EXPECT_THAT(p[4], ::testing::StartsWith("catalog \"menu\" fingerprint \"ffff\" in manifest does not match "));
  // Machines A and B come from Shop() and C is appended, which makes 3.
  EXPECT_EQ(p[5], "config has 3 machine(s) but manifest records 9");
  EXPECT_EQ(p[6], "machine \"B\" load_file \"data/b.csv\" must reference a file under seed/");
  EXPECT_EQ(p[7],
            "machine \"C\" load_file \"seed/empty.csv\" is missing, empty or unreadable in the bundle (expected "
            "a valid seed file under seed/)");
  EXPECT_THAT(p[8], ::testing::StartsWith("carried experiment \"default\" is missing a readable experiment.json: "));
  EXPECT_THAT(m.error().message(), ::testing::StartsWith("scenario bundle failed integrity check (9 problem(s)):\n  "));
  EXPECT_THAT(Staged(), IsEmpty());
}

// The first archive puts a harmless entry before the escaping one, so a refusal halfway through
// must also clear what was already unpacked. The second holds a lone absolute path.
TEST_F(BundleImport, LinkEntriesAndEscapesNeverReachTheStaging) {
  for (const auto& entries : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"Shop/scenario.json", "{}"}, {"../evil", "x"}}, {{"/abs", "x"}}}) {
    // Built by hand: ZipDir never writes such names.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close gives up the archive's reference to the buffer. This extra reference keeps the
    // finished bytes readable afterwards; zip_source_free below releases it.
    zip_source_keep(buffer);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (const auto& [name, data] : entries) {
      // libzip does not copy the data here and reads it only in zip_close, so `entries` must live
      // until then.
      zip_file_add(za, name.c_str(), zip_source_buffer(za, data.data(), data.size(), 0), ZIP_FL_ENC_RAW);
    }
    zip_close(za);
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    // The position at the end of the buffer is the archive's size; it is known only after
    // zip_close has written the archive.
    std::string bytes(static_cast<size_t>(zip_source_tell(buffer)), '\0');
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    EXPECT_THAT(Materialize(BundleSource{bytes}),
                StatusIs("scenario bundle is malformed: not a readable .ostrel archive (expected a zip)"));
    EXPECT_FALSE(fs::exists(tmp_.path().parent_path() / "evil"));
  }
  // Written from a staging folder, "../evil" would land directly in the test's TMPDIR, so this
  // listing covers it too.
  EXPECT_THAT(Staged(), IsEmpty());
}

}  // namespace
}  // namespace ot::content
