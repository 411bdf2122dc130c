/*
 * Runs the archive, copy, atomic-write and removal functions against real files under a scratch
 * folder. Inputs are laid down with Put or, for archives that ZipDir would not produce, built by
 * Archive; results are read back with ReadAll and Listing. Refusals are checked in two halves: the
 * error text, often in full, and what is left on disk afterwards. Rewording a failure in the
 * library therefore breaks tests here.
 */
#include "core/filesystem/fsutil/fsutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

namespace ot::fsutil {
namespace {

using ::ot::testing::IsOk;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A file that cannot be opened reads as an empty string, so tests that expect absence ask
// fs::exists or Listing instead.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void Put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before any library call reads it. An existing file is truncated.
  std::ofstream(path, std::ios::binary) << content;
}

// Names everything under `dir` by relative path, folders with a trailing "/". The iterator's order
// is unspecified, so the names are sorted to allow exact comparison.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One fresh folder per test.
class FsutilTest : public ::testing::Test {
 protected:
  std::string P(const std::string& rel) const { return (root_ / rel).string(); }

  // An archive with entries named exactly as given (content = name), written with libzip so that
  // names ZipDir would never produce can be tried. `attributes` (optional) sets Unix modes.
  std::string Archive(const std::vector<std::string>& names, const std::vector<uint32_t>& modes = {}) {
    // The counter gives each archive of a test its own file, so an earlier one is not overwritten.
    std::string path = P("crafted-" + std::to_string(archives_++) + ".zip");
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(za, nullptr);
    for (size_t i = 0; i < names.size(); ++i) {
      // The last argument 0 leaves the buffer owned by the caller. libzip reads it only in
      // zip_close, so `names` must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(za, names[i].data(), names[i].size(), 0);
      zip_int64_t idx = zip_file_add(za, names[i].c_str(), src, ZIP_FL_ENC_RAW);
      EXPECT_GE(idx, 0) << names[i] << ": " << zip_strerror(za);
      // The Unix mode sits in the upper 16 bits of the attributes: S_IFLNK | 0777 is 0xA1FF and is
      // stored as 0xA1FF0000. Entries past the end of `modes` keep libzip's default.
      if (i < modes.size()) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, modes[i] << 16);
    }
    EXPECT_EQ(zip_close(za), 0);
    return path;
  }

  ot::testing::ScratchDir scratch_{"ot-fsutil"};
  // Refers into scratch_, and members are initialised in declaration order, so scratch_ must stay
  // declared first.
  const fs::path& root_ = scratch_.path();
  int archives_ = 0;
};

TEST_F(FsutilTest, ZipIsByteIdenticalWhateverTheFileTimesAndModes) {
  Put(root_ / "src/a.txt", "alpha");
  Put(root_ / "src/a-b/x", "dash");
  // Larger than the 65,536-byte buffer of extractZipEntry, so extraction needs more than one pass
  // of its read loop.
  Put(root_ / "src/b/c.txt", std::string(100000, 'c'));
  // These folders hold no files and leave no entries, which is why "empty/" is absent from the
  // listing of the extracted tree below.
  fs::create_directories(root_ / "src/empty/deeper");
  ASSERT_THAT(ZipDir(P("src"), P("out/one.zip")), IsOk());

  // Different times and modes on the same content.
  struct timeval times[2] = {{1000, 0}, {1000, 0}};
  ::utimes(P("src/a.txt").c_str(), times);
  fs::permissions(root_ / "src/b/c.txt", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_THAT(ZipDir(P("src"), P("out/two.zip")), IsOk());
  EXPECT_EQ(ReadAll(root_ / "out/one.zip"), ReadAll(root_ / "out/two.zip"));
  // With the umask cleared, the file on disk shows the full mode it was created with; under a
  // usual umask of 022, 0666 would appear as 0644.
  mode_t saved = ::umask(0);
  ASSERT_THAT(ZipDir(P("src"), P("out/open.zip")), IsOk());
  ::umask(saved);
  EXPECT_EQ(fs::status(root_ / "out/open.zip").permissions(), static_cast<fs::perms>(0666));

  int code = 0;
  zip_t* za = zip_open(P("out/one.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(za, nullptr);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
    names.push_back(st.name);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
  }
  zip_discard(za);
  // Byte order of the whole relative path: "a-b/x" sorts before "a.txt" ('-' < '.').
  EXPECT_THAT(names, ElementsAre("a-b/x", "a.txt", "b/c.txt"));
  // The entry time is 1980-01-01 00:00:00 in MS-DOS form: time 0, date 0x0021, in the local header.
  std::string bytes = ReadAll(root_ / "out/one.zip");
  ASSERT_GT(bytes.size(), 14u);
  // Offset 10 follows the 4-byte signature and the 2-byte version, flags and method. Both fields
  // are little-endian, so date 0x0021 is stored as 21 00. The explicit length 4 matters: the
  // literal starts with a NUL and would otherwise give an empty string.
  EXPECT_EQ(bytes.substr(10, 4), std::string("\x00\x00\x21\x00", 4));

  ASSERT_THAT(UnzipToDir(P("out/one.zip"), P("back")), IsOk());
  EXPECT_THAT(Listing(root_ / "back"), ElementsAre("a-b/", "a-b/x", "a.txt", "b/", "b/c.txt"));
  EXPECT_EQ(ReadAll(root_ / "back/b/c.txt"), std::string(100000, 'c'));
}

// With no files to add, ZipDir goes through WriteEmptyArchive rather than libzip, so opening the
// result with libzip proves that the hand-written record is a readable archive.
TEST_F(FsutilTest, FolderOfEmptyFoldersZipsToAnArchiveWithoutEntries) {
  fs::create_directories(root_ / "src/x/y");
  ASSERT_THAT(ZipDir(P("src"), P("empty.zip")), IsOk());
  int code = 0;
  zip_t* za = zip_open(P("empty.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(za, nullptr) << code;
  EXPECT_EQ(zip_get_num_entries(za, 0), 0);
  zip_discard(za);
  ASSERT_THAT(UnzipToDir(P("empty.zip"), P("out")), IsOk());
  // Listing throws on a missing folder, so this also shows that the destination is made for an
  // archive without entries.
  EXPECT_TRUE(Listing(root_ / "out").empty());
}

TEST_F(FsutilTest, ALinkFailsZipBeforeTheArchiveExistsAndFailsCopyTree) {
  Put(root_ / "src/a.txt", "a");
  Put(root_ / "outside.txt", "secret");
  fs::create_symlink(root_ / "outside.txt", root_ / "src/link");
  auto zipped = ZipDir(P("src"), P("out/a.zip"));
  ASSERT_FALSE(zipped.ok());
  EXPECT_EQ(zipped.error().message(),
            "zip: walking \"" + P("src") + "\": \"" + P("src/link") + "\" is not a regular file (L---------)");
  // ZipDir finishes its walk before it makes the archive's parent, so not even "out" appears.
  // CopyTree copies while it walks, which is why the next part finds "a.txt" already copied.
  EXPECT_FALSE(fs::exists(root_ / "out"));

  auto copied = CopyTree(P("src"), P("copy"));
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().message(), "copying \"" + P("src/link") + "\": not a regular file (L---------)");
  EXPECT_EQ(ReadAll(root_ / "copy/a.txt"), "a");  // copied before the walk reached the link
}

TEST_F(FsutilTest, UnzipRefusesNamesThatLeaveOrBlurTheDestination) {
  struct Case {
    std::string name, message;
  };
  // "a/../b" would resolve inside the destination and is still refused: zipEntryTarget rejects any
  // ".." segment without resolving the path.
  const Case cases[] = {
      {"../b", "unzip: refusing entry \"../b\" that escapes the destination"},
      {"a/../../b", "unzip: refusing entry \"a/../../b\" that escapes the destination"},
      {"a/../b", "unzip: refusing entry \"a/../b\" that escapes the destination"},
      {"a/..", "unzip: refusing entry \"a/..\" that escapes the destination"},
      {"/x", "unzip: refusing absolute entry path \"/x\""},
      {".", "unzip: refusing non-canonical entry path \".\""},
      {"./a", "unzip: refusing non-canonical entry path \"./a\""},
      {"a//b", "unzip: refusing non-canonical entry path \"a//b\""},
      {"", "unzip: refusing empty entry name"},
  };
  for (const Case& c : cases) {
    std::string archive = Archive({c.name});
    // The destination lies one level below "dest" so that an entry climbing out is caught: "../b"
    // would land at dest/b and make the listing of "dest" longer than its one folder.
    std::string dest = P("dest/inner");
    auto done = UnzipToDir(archive, dest);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_TRUE(Listing(root_ / "dest").size() == 1) << c.name;  // only the empty destination
    EXPECT_FALSE(fs::exists(root_ / "b")) << c.name;
    fs::remove_all(root_ / "dest");
  }
}

// A name stored with a NUL byte reads as one name in libzip (the NUL a space) and as a shorter
// one in readers that stop at the NUL: refused before anything is written.
TEST_F(FsutilTest, UnzipRefusesAStoredNameHoldingANulByte) {
  // zip_file_add takes a C string and cannot be given a NUL, so "#" holds its place and is
  // overwritten afterwards. The replacement has the same length, which keeps the offsets in the
  // archive valid.
  std::string archive = Archive({"manifest.json#evil"});
  std::string bytes = ReadAll(archive);
  size_t patched = 0;
  for (size_t at = bytes.find("manifest.json#"); at != std::string::npos; at = bytes.find("manifest.json#", at + 1)) {
    bytes[at + 13] = '\0';
    ++patched;
  }
  // At least two, not exactly two: the entry's content equals its name, so content stored
  // uncompressed would match as well.
  ASSERT_GE(patched, 2u) << "the local header and the central directory each hold the name";
  Put(archive, bytes);
  auto done = UnzipToDir(archive, P("dest"));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), "unzip: \"" + archive + "\": the stored name of entry 0 holds a NUL byte");
  EXPECT_FALSE(fs::exists(root_ / "dest"));
}

TEST_F(FsutilTest, UnzipSkipsAFolderEntryForTheArchiveRoot) {
  // "./" names the destination itself; "./a" (a file) and "a/./" stay refused above and here.
  std::string archive = Archive({"./", "one"});
  ASSERT_THAT(UnzipToDir(archive, P("dest")), IsOk());
  EXPECT_THAT(Listing(root_ / "dest"), ElementsAre("one"));
  // NamesRootFolder accepts only "." segments, so "a/./" goes on to zipEntryTarget, which drops
  // the final slash, sees the segments "a" and "." and refuses the name as non-canonical.
  EXPECT_FALSE(UnzipToDir(Archive({"a/./"}), P("other")).ok());
}

TEST_F(FsutilTest, UnzipStopsAtTheFirstRefusedEntry) {
  std::string archive = Archive({"one", "two", "../three", "four", "five"});
  // Entries are extracted in index order, the order Archive added them: the third is refused, the
  // first two stay and the last two are not reached.
  auto done = UnzipToDir(archive, P("dest"));
  ASSERT_FALSE(done.ok());
  EXPECT_THAT(Listing(root_ / "dest"), ElementsAre("one", "two"));
}

TEST_F(FsutilTest, UnzipRefusesLinksAndArchivesPastTheirBounds) {
  std::string links = Archive({"fine", "evil"}, {S_IFREG | 0644, S_IFLNK | 0777});
  auto linked = UnzipToDir(links, P("links"));
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(), "unzip: refusing link entry \"evil\"");
  EXPECT_FALSE(fs::exists(root_ / "links/evil"));

  Put(root_ / "big/zeros", std::string(1 << 20, '\0'));  // 1 MiB that deflates to about 1 KiB
  ASSERT_THAT(ZipDir(P("big"), P("big.zip")), IsOk());
  EXPECT_LT(fs::file_size(root_ / "big.zip"), 8192u);
  // The declared 1,048,576 bytes already exceed the limit of 524,288, so the refusal comes from
  // summing declared sizes, before the destination is made.
  auto bomb = UnzipToDir(P("big.zip"), P("bomb"), UnzipLimits{.max_bytes = 512 * 1024});
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error().message(), "unzip: \"" + P("big.zip") + "\" expands past 524288 bytes");
  EXPECT_FALSE(fs::exists(root_ / "bomb/zeros"));
  // A total exactly equal to the limit passes, since only a larger one is refused.
  EXPECT_THAT(UnzipToDir(P("big.zip"), P("fits"), UnzipLimits{.max_bytes = 1 << 20}), IsOk());

  std::string many = Archive({"a", "b", "c"});
  auto counted = UnzipToDir(many, P("many"), UnzipLimits{.max_entries = 2});
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error().message(), "unzip: \"" + many + "\" has 3 entries, more than 2");
}

TEST_F(FsutilTest, ReadZipEntryReadsOneEntryInPlaceWithinItsLimit) {
  std::string archive = Archive({"manifest.json", "sub/x"});
  auto found = ReadZipEntry(archive, "manifest.json", 1024);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(*found, "manifest.json");
  EXPECT_EQ(*ReadZipEntry(archive, "sub/x", 1024), "sub/x");

  auto missing = ReadZipEntry(archive, "other", 1024);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open other: file does not exist");
  // The sentinel is still recognised under the "open other: " prefix, so callers can test for a
  // missing entry without comparing text.
  EXPECT_TRUE(Is(missing.error(), ErrZipEntryMissing));

  // The entry expands to the 13 bytes of its own name, more than the 4 allowed.
  auto capped = ReadZipEntry(archive, "manifest.json", 4);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().message(), "zip: entry \"manifest.json\" of \"" + archive + "\" is larger than 4 bytes");

  auto notZip = ReadZipEntry(P("absent.zip"), "manifest.json", 1024);
  ASSERT_FALSE(notZip.ok());
  EXPECT_THAT(notZip.error().message(), StartsWith("zip: opening "));
}

TEST_F(FsutilTest, AtomicWriteReplacesWholeOrLeavesTheTargetAlone) {
  std::string target = P("dir/target.txt");
  Put(target, "old");
  std::string seen;
  // The callback leaves a half-written file and then fails. Its error must come back without a
  // prefix, the target must keep "old", and the listing must show no leftover temporary file.
  auto failed = WriteFileAtomic(target, [&](const std::string& partial) -> Status {
    seen = partial;
    std::ofstream(partial) << "half";
    return Fail("disk full");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "disk full");
  EXPECT_THAT(fs::path(seen).filename().string(), MatchesRegex(R"(\.target\.txt\.ot-partial-[0-9]+\.tmp)"));
  EXPECT_EQ(fs::path(seen).parent_path(), root_ / "dir");
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_THAT(Listing(root_ / "dir"), ElementsAre("target.txt"));

  // A callback that reports success without creating its file is still a failure, and the error
  // names the temporary path. The random part of that path is why only the start and end of the
  // message are matched.
  auto never = WriteFileAtomic(target, [](const std::string&) -> Status { return {}; });
  ASSERT_FALSE(never.ok());
  EXPECT_THAT(never.error().message(), StartsWith("write " + target + ": open " + P("dir/.target.txt.ot-partial-")));
  EXPECT_THAT(never.error().message(), ::testing::EndsWith(".tmp: no such file or directory"));
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_THAT(Listing(root_ / "dir"), ElementsAre("target.txt"));

  mode_t saved = ::umask(0);
  ASSERT_THAT(WriteBytes(target, "new"), IsOk());
  std::istringstream stream("streamed");
  // Neither "deep" nor "deep/er" exists yet, so this also covers the creation of missing parents.
  ASSERT_THAT(WriteReader(P("deep/er/streamed.txt"), stream), IsOk());
  ::umask(saved);
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(ReadAll(root_ / "deep/er/streamed.txt"), "streamed");
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(root_ / "deep/er/streamed.txt").permissions(), static_cast<fs::perms>(0666));
  EXPECT_THAT(Listing(root_ / "dir"), ElementsAre("target.txt"));
}

TEST_F(FsutilTest, CopyTreeSkipsWhatThePredicateNames) {
  Put(root_ / "src/keep.txt", "k");
  Put(root_ / "src/b/ignored.txt", "i");
  Put(root_ / "src/b/kept.txt", "kb");
  Put(root_ / "src/skip-me/x.txt", "x");
  fs::create_directories(root_ / "src/empty");
  std::vector<std::string> asked;
  auto copied = CopyTree(P("src"), P("dst"), [&](std::string_view rel) {
    asked.emplace_back(rel);
    return rel == "skip-me" || rel == "b/ignored.txt";
  });
  ASSERT_THAT(copied, IsOk());
  EXPECT_THAT(Listing(root_ / "dst"), ElementsAre("b/", "b/kept.txt", "empty/", "keep.txt"));
  // The predicate is not asked about the root, nor about "skip-me/x.txt", because refusing a
  // folder prunes everything under it. The order is the walk's byte order, with a folder's
  // contents directly after the folder.
  EXPECT_THAT(asked, ElementsAre("b", "b/ignored.txt", "b/kept.txt", "empty", "keep.txt", "skip-me"));

  ASSERT_THAT(CopyFile(P("src/keep.txt"), P("new/parents/keep.txt")), IsOk());
  EXPECT_EQ(ReadAll(root_ / "new/parents/keep.txt"), "k");
  auto missing = CopyFile(P("src/none"), P("x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "copy: opening \"" + P("src/none") + "\": open " + P("src/none") + ": no such file or directory");
}

TEST_F(FsutilTest, RemoveIfPresent) {
  EXPECT_THAT(RemoveIfPresent(P("never-there")), IsOk());
  Put(root_ / "full/file", "x");
  // A folder that still holds a file must fail and keep its content; once the file is gone, the
  // same call succeeds.
  EXPECT_FALSE(RemoveIfPresent(P("full")).ok());
  EXPECT_THAT(RemoveIfPresent(P("full/file")), IsOk());
  EXPECT_FALSE(fs::exists(root_ / "full/file"));
  EXPECT_THAT(RemoveIfPresent(P("full")), IsOk());
}

}  // namespace
}  // namespace ot::fsutil
