/*
 * Runs TreeFingerprint on real scratch folders that start from the same four-file tree. One test
 * rebuilds the hashed bytes by hand, one compares fingerprints after single changes, and the last
 * two cover entries the walk refuses and the ways the root itself may be given.
 */
#include "runtime/desktop/tree_fingerprint.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/fingerprint/fingerprint.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

namespace ot::desktop {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::ScratchDir;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

void WriteExamples(const ScratchDir& dir) {
  dir.Write("farm/scenario.yaml", "name: farm\n");
  dir.Write("farm/data/herd.csv", "id\n1\n");
  dir.Write("b.txt", "b");
  dir.Write("a/z.txt", "z");
}

std::string Print(const ScratchDir& dir) { return TreeFingerprint(dir.path().string()).value(); }

TEST(TreeFingerprint, TheDigestOfPathsSizesAndBytesInNameOrder) {
  ScratchDir dir("ot-fp");
  WriteExamples(dir);
  // "a/z.txt" before "b.txt" before "farm/...": each folder's entries by name, depth first.
  using namespace std::string_literals;
  // The s suffix keeps zero bytes that a C string would stop at, and the split literals keep "\0"
  // from joining a following digit into one octal escape. Sizes count line feeds: "id\n1\n" is 5
  // bytes and "name: farm\n" is 11.
  const std::string layout =
      "a/z.txt\0"s
      "1\0"s
      "z"s
      "b.txt\0"s
      "1\0"s
      "b"s
      "farm/data/herd.csv\0"s
      "5\0"s
      "id\n1\n"s
      "farm/scenario.yaml\0"s
      "11\0"s
      "name: farm\n"s;
  EXPECT_EQ(Print(dir), fingerprint::Sha256Hex(layout));
  EXPECT_EQ(Print(dir).size(), 64u);
}

TEST(TreeFingerprint, ChangesWithContentAndPlaceOnly) {
  ScratchDir base("ot-fp");
  WriteExamples(base);
  const std::string want = Print(base);
  struct Case {
    const char* name;
    void (*change)(const ScratchDir&);
    bool same;
  };
  // The first case shows that the root's own location stays out of the digest. The changed byte
  // leaves the size at 5, so only hashing the content can reveal it. An empty file still adds its
  // path and a size of 0, unlike an empty folder.
  const Case cases[] = {
      {"another tree with the same files", [](const ScratchDir&) {}, true},
      {"an empty folder added", [](const ScratchDir& d) { fs::create_directories(d / "farm/empty/deeper"); }, true},
      {"a file renamed", [](const ScratchDir& d) { fs::rename(d / "b.txt", d / "c.txt"); }, false},
      {"one byte changed", [](const ScratchDir& d) { d.Write("farm/data/herd.csv", "id\n2\n"); }, false},
      {"a file moved between folders", [](const ScratchDir& d) { fs::rename(d / "b.txt", d / "a/b.txt"); }, false},
      {"an empty file added", [](const ScratchDir& d) { d.Write("farm/empty.txt", ""); }, false},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh tree, so changes do not add up.
    ScratchDir other("ot-fp");
    WriteExamples(other);
    c.change(other);
    EXPECT_EQ(Print(other) == want, c.same) << c.name;
  }
}

TEST(TreeFingerprint, RefusesWhatCannotBeInstalled) {
  ScratchDir dir("ot-fp");
  WriteExamples(dir);
  fs::create_symlink(dir / "b.txt", dir / "farm/link.txt");
  // The walk names entries by the resolved root, so this exact match needs a scratch path without
  // links in it.
  EXPECT_THAT(TreeFingerprint(dir.path().string()), StatusIs((dir / "farm/link.txt").string() + " is a symbolic link"));
  // The walk stops at the first entry it refuses, so each one is removed before the next is
  // planted.
  fs::remove(dir / "farm/link.txt");
  fs::create_directory_symlink(dir / "a", dir / "farm/folder-link");
  EXPECT_THAT(TreeFingerprint(dir.path().string()),
              StatusIs((dir / "farm/folder-link").string() + " is a symbolic link"));
  fs::remove(dir / "farm/folder-link");
  ASSERT_EQ(::mkfifo((dir / "a/pipe").c_str(), 0600), 0);  // would block a reader forever
  EXPECT_THAT(TreeFingerprint(dir.path().string()), StatusIs((dir / "a/pipe").string() + " is not a regular file"));
}

TEST(TreeFingerprint, TheFolderItselfMayBeALinkButMustExist) {
  ScratchDir dir("ot-fp");
  WriteExamples(dir);
  const std::string want = Print(dir);
  ScratchDir other("ot-fp");
  fs::create_directory_symlink(dir.path(), other / "examples");
  // The digest holds only relative paths, so reaching the tree by another name gives the same
  // value.
  EXPECT_EQ(TreeFingerprint((other / "examples").string()).value(), want);
  EXPECT_THAT(TreeFingerprint((other / "missing").string()),
              StatusIs("lstat " + (other / "missing").string() + ": no such file or directory"));
  // The file exists and resolves, so it is the folder check that refuses it, not the lookup.
  EXPECT_THAT(TreeFingerprint((dir / "b.txt").string()), StatusIs(HasSubstr("is not a folder")));
}

}  // namespace
}  // namespace ot::desktop
