/*
 * Packs, unpacks, searches and copies real folders on disk, and uses crafted archives for input
 * that the packer itself would not produce. The fixture points TMPDIR at a scratch folder of its
 * own for each test, which lets a test prove that temporary archives are removed on success and on
 * failure. Inputs and results live in a second scratch folder, so the two do not mix. The last
 * test needs no files and covers error texts and the parsing of export content.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/bundle/bundle_test_util.h"

namespace ot::bundle {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using testing::Craft;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Folders end in "/" so that an empty one can be told from a file. A missing root gives an empty
// list, which lets a test treat "not made" and "made but empty" alike.
std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened reads as an empty string, so compare with content that is not
// empty.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BundleArchive : public ::testing::Test {
 protected:
  // Every test stages in a temporary folder of its own, so leftovers are seen.
  void SetUp() override {
    // Saved before it is replaced. An empty value stands for "was not set", so TearDown then
    // removes the variable.
    saved_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmp_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", saved_tmp_.c_str(), 1);
  }
  std::vector<std::string> TmpEntries() const { return Listing(tmp_.path()); }

  ot::testing::ScratchDir dir_{"ot-bundle-test"};
  // Only the code under test writes here, so any entry found is a leftover.
  ot::testing::ScratchDir tmp_{"ot-bundle-tmp"};
  std::string saved_tmp_;
};

TEST_F(BundleArchive, PackingIsDeterministicWithFixedEntryFields) {
  dir_.Write("src/Shop/shop.yaml", "type: ostrel_scenario\nname: Shop\n");
  dir_.Write("src/Shop/.scenario-config", "shop.yaml");
  dir_.Write("src/Shop/seed/a.csv", "x\n1\n");
  dir_.Write("src/Shop/a-b", "dash");
  // Holds no file, so it must not appear among the packed names below.
  fs::create_directories(dir_ / "src/Shop/empty");
  // Differs from the fixed 0644 that is expected in the archive, which shows that the file's own
  // mode is not copied.
  fs::permissions(dir_ / "src/Shop/a-b", fs::perms(0600));
  auto first = ZipDirToBytes((dir_ / "src").string());
  ASSERT_THAT(first, IsOk());
  // Changes nothing but the file's time; equal bytes then show that the time does not reach the
  // archive.
  fs::last_write_time(dir_ / "src/Shop/shop.yaml", fs::file_time_type::clock::now() - std::chrono::hours(30));
  auto second = ZipDirToBytes((dir_ / "src").string());
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(TmpEntries().empty());  // the temporary archive is gone

  // Read back under a zone far from UTC: the fields are written as MS-DOS values, not through
  // the local time.
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  ::tzset();
  std::vector<testing::CentralRecord> records = testing::CentralDirectory(*first);
  ::unsetenv("TZ");
  ::tzset();
  std::vector<std::string> names;
  for (const auto& r : records) {
    names.push_back(r.name);
    EXPECT_EQ(r.method, ZIP_CM_DEFLATE) << r.name;
    EXPECT_EQ(r.time, 0) << r.name;
    // A DOS date keeps the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980
    // above them: 0x21 is 1 << 5 | 1, so month 1, day 1, year 0.
    EXPECT_EQ(r.date, 0x21) << r.name;  // 1980-01-01
    EXPECT_EQ(r.extra_length, 0) << r.name;
    // The high byte names the host system. It must say Unix for the upper 16 bits of the external
    // attributes to be read as a Unix mode, as the next check does.
    EXPECT_EQ(r.made_by >> 8, ZIP_OPSYS_UNIX) << r.name;
    EXPECT_EQ(r.external >> 16, S_IFREG | 0644u) << r.name;  // fixed, whatever the file's mode
  }
  // Byte order of the full paths: "." sorts before letters, and "seed" before "shop". The files
  // were written in another order.
  EXPECT_THAT(names, ElementsAre("Shop/.scenario-config", "Shop/a-b", "Shop/seed/a.csv", "Shop/shop.yaml"));

  // libzip reads it back entry for entry.
  ASSERT_THAT(UnzipBytesToDir(*first, (dir_ / "back").string()), IsOk());
  EXPECT_EQ(Read(dir_ / "back/Shop/seed/a.csv"), "x\n1\n");
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(BundleArchive, EmptyFolderPacksWithoutEntriesAndLinksFailPacking) {
  fs::create_directories(dir_ / "empty/sub");
  auto empty = ZipDirToBytes((dir_ / "empty").string());
  ASSERT_THAT(empty, IsOk());
  // No entries at all, not even for the subfolder, yet the result must still be an archive that
  // unpacks.
  EXPECT_TRUE(testing::CentralDirectory(*empty).empty());
  ASSERT_THAT(UnzipBytesToDir(*empty, (dir_ / "out").string()), IsOk());

  dir_.Write("linked/a.txt", "a");
  // Lies outside the packed folder; following the link would bring its content into the archive.
  dir_.Write("secret.txt", "s");
  fs::create_symlink(dir_ / "secret.txt", dir_ / "linked/link");
  EXPECT_THAT(ZipDirToBytes((dir_ / "linked").string()),
              StatusIs(HasSubstr("\"" + (dir_ / "linked/link").string() + "\" is not a regular file (L---------)")));
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(BundleArchive, UnpackRefusesEscapingLinkAndMalformedInputBeforeWritingIt) {
  struct Case {
    std::vector<testing::Entry> entries;
    std::string error;
    std::vector<std::string> left;  // what stays in the destination
  };
  // Entries are handled in order. In the first case "ok" is written before "../x" is refused and
  // therefore stays; in the others the refused entry comes first and nothing is left.
  const Case cases[] = {
      {{{"ok", "1"}, {"../x", "x"}}, "refusing entry \"../x\" that escapes the destination", {"ok"}},
      {{{"/x", "x"}}, "refusing absolute entry path \"/x\"", {}},
      {{{"a/../../x", "x"}}, "refusing entry \"a/../../x\" that escapes the destination", {}},
      {{{".", "x"}}, "refusing non-canonical entry path \".\"", {}},
      {{{"Pkg/link", "/etc/passwd", S_IFLNK | 0777}}, "refusing link entry \"Pkg/link\"", {}},
  };
  for (const Case& c : cases) {
    const fs::path dest = dir_ / "dest";
    EXPECT_THAT(UnzipBytesToDir(Craft(c.entries), dest.string()), StatusIs(HasSubstr(c.error))) << c.error;
    EXPECT_EQ(Listing(dest), c.left) << c.error;
    // From dest, both "../x" and "a/../../x" would land on this path.
    EXPECT_FALSE(fs::exists(dir_ / "x")) << c.error;
    // Each case needs a fresh destination, or the file left by the first would show up in the next
    // listing.
    fs::remove_all(dest);
  }
  // A folder entry for the root itself is skipped.
  ASSERT_THAT(UnzipBytesToDir(Craft({{"./", ""}, {"Pkg/a", "a"}}), (dir_ / "root").string()), IsOk());
  // "Pkg/" is listed although the archive has no entry for it: unpacking makes the parent folders
  // of a file.
  EXPECT_THAT(Listing(dir_ / "root"), ElementsAre("Pkg/", "Pkg/a"));
  EXPECT_THAT(UnzipBytesToDir("not a zip at all", (dir_ / "junk").string()),
              StatusIs(HasSubstr("extracting archive: unzip: opening")));
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(BundleArchive, UnpackBoundsDeclaredAndActualBytes) {
  // Declared sizes past the import bound: refused before the destination is made.
  std::string declared = Craft({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // Three entries of 3.75 GiB declare 11.25 GiB together, while each size still fits the 32-bit
  // field of the format.
  for (const auto& r : testing::CentralDirectory(declared))
    testing::DeclareSize(declared, r, 0xF0000000u);  // 3.75 GiB each
  EXPECT_THAT(UnzipBytesToDir(declared, (dir_ / "declared").string()),
              StatusIs(HasSubstr("expands past " + std::to_string(kImportLimits.max_bytes) + " bytes")));
  EXPECT_FALSE(fs::exists(dir_ / "declared"));

  // An entry that claims 100 bytes and inflates to 1 MiB: counted as it is written and stopped.
  std::string lying = Craft({{"zeros", std::string(1 << 20, '\0')}});
  // The declared 100 bytes are below the bound of 4096, so a check of declared sizes lets the
  // entry through and only counting the real output can stop it.
  testing::DeclareSize(lying, testing::CentralDirectory(lying)[0], 100);
  const fsutil::UnzipLimits lowered{.max_bytes = 4096, .max_entries = 10};
  EXPECT_THAT(UnzipBytesToDir(lying, (dir_ / "lying").string(), lowered), StatusIs(HasSubstr("expands past")));
  // The bytes written before the stop must be gone too, not left as a cut-off file.
  EXPECT_FALSE(fs::exists(dir_ / "lying/zeros"));

  // Honest sizes past a lowered bound stop as well.
  std::string honest = Craft({{"zeros", std::string(1 << 20, '\0')}});
  // Here the declared size is the true one, 1048576 bytes, against the same bound of 4096.
  EXPECT_THAT(UnzipBytesToDir(honest, (dir_ / "honest").string(), lowered), StatusIs(HasSubstr("expands past 4096")));
  EXPECT_FALSE(fs::exists(dir_ / "honest/zeros"));

  // Both entries are empty, so the byte bound of 10 cannot be what refuses them; only the entry
  // count can.
  std::string many = Craft({{"a", ""}, {"b", ""}});
  EXPECT_THAT(UnzipBytesToDir(many, (dir_ / "many").string(), fsutil::UnzipLimits{.max_bytes = 10, .max_entries = 1}),
              StatusIs(HasSubstr("has 2 entries, more than 1")));
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(BundleArchive, FindsTheOnePackageFolderWithAManifest) {
  dir_.Write("one/scenario.json", "{}");  // a manifest at the top level is no package
  dir_.Write("one/notes.txt", "x");
  // A folder without a manifest must be passed over, not reported as an error.
  fs::create_directories(dir_ / "one/Other");
  EXPECT_THAT(FindScenarioPackageDir((dir_ / "one").string()),
              StatusIs("scenario bundle: archive contains no scenario package (a folder with a scenario.json)"));
  dir_.Write("one/Shop/scenario.json", "{}");
  EXPECT_EQ(FindScenarioPackageDir((dir_ / "one").string()).value(), (dir_ / "one/Shop").string());
  // Made after Shop but named first in the error, because the search goes by sorted names.
  dir_.Write("one/Alpha/scenario.json", "{}");
  EXPECT_THAT(FindScenarioPackageDir((dir_ / "one").string()),
              StatusIs("scenario bundle: archive contains more than one scenario package (\"Alpha\" and \"Shop\")"));
  EXPECT_THAT(FindScenarioPackageDir((dir_ / "missing").string()),
              StatusIs(HasSubstr("scenario bundle: reading archive")));
}

TEST_F(BundleArchive, CopyScenarioDirLeavesOnlyTheTopLevelExperimentsOut) {
  dir_.Write("s/shop.yaml", "x");
  dir_.Write("s/experiments/default/model.duckdb", "db");
  dir_.Write("s/generations/g1/out.txt", "g");
  // Has the skipped name one level down, where it has to be kept.
  dir_.Write("s/docs/experiments/keep.md", "k");
  ASSERT_THAT(CopyScenarioDir((dir_ / "s").string(), (dir_ / "pkg/Shop").string()), IsOk());
  EXPECT_THAT(Listing(dir_ / "pkg/Shop"),
              ElementsAre("docs/", "docs/experiments/", "docs/experiments/keep.md", "generations/", "generations/g1/",
                          "generations/g1/out.txt", "shop.yaml"));
  // Added only after the good copy above, since a single link makes the whole copy fail. The
  // second copy goes to a new folder.
  fs::create_symlink(dir_ / "s/shop.yaml", dir_ / "s/alias.yaml");
  EXPECT_THAT(CopyScenarioDir((dir_ / "s").string(), (dir_ / "pkg2").string()),
              StatusIs(HasSubstr("is not a regular file")));
}

TEST_F(BundleArchive, CleanupKeepsTheFirstErrorAndRemovesTheFolder) {
  dir_.Write("stage/a/b", "x");
  // With an error already set, the folder must still be removed and the first text kept.
  Status result = Error::New("earlier");
  CleanupDir((dir_ / "stage").string(), result);
  EXPECT_THAT(result, StatusIs("earlier"));
  EXPECT_FALSE(fs::exists(dir_ / "stage"));
  Status fine;
  // The folder was not there to begin with, which counts as cleaned.
  CleanupDir((dir_ / "gone").string(), fine);
  EXPECT_THAT(fine, IsOk());
  // Returns nothing to check; the call only has to come back without throwing for a path that does
  // not exist.
  RemoveOrWarn((dir_ / "also-gone").string());
}

TEST(BundleErrors, TextsAndExportContent) {
  EXPECT_EQ((BundleMalformedError{"not a readable .ostrel archive (expected a zip)"}.Error()),
            "scenario bundle is malformed: not a readable .ostrel archive (expected a zip)");
  // The count in brackets comes from the list, and each problem stands on its own line, indented
  // by two spaces.
  EXPECT_EQ((BundleIntegrityError{{"a", "b"}}.Error()),
            "scenario bundle failed integrity check (2 problem(s)):\n  a\n  b");
  EXPECT_EQ(ParseExportContent(""), ExportContent::kDefault);
  EXPECT_EQ(ParseExportContent("checkpoint"), ExportContent::kCheckpoint);
  EXPECT_EQ(ParseExportContent("source-only"), ExportContent::kSourceOnly);
  // Matching is by exact case, and an unknown word gives no value and not the default; only the
  // empty text does that.
  EXPECT_EQ(ParseExportContent("Source-Only"), std::nullopt);
}

}  // namespace
}  // namespace ot::bundle
