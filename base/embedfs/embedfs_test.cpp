/*
 * Checks lookups, listings and folder tests against one small generated tree of five files, whose
 * names are chosen so that a folder "b" and a file "b.txt" nearly collide.
 */
#include "base/embedfs/embedfs.h"

#include <gtest/gtest.h>

namespace ot::embedfs::testing {
const Table& TestTree();
}

namespace ot::embedfs {
namespace {

using testing::TestTree;

TEST(Table, GeneratedFromFolderHoldsEveryFileByteForByte) {
  const Table& tree = TestTree();
  EXPECT_EQ(tree.Read("a.txt"), "A");
  EXPECT_EQ(tree.Read("b/one.txt"), "B1\n");
  // An empty file is found and has empty bytes, which differs from nullopt.
  EXPECT_EQ(tree.Read("b/c/empty"), "");
  EXPECT_EQ(tree.Read(".hidden"), "dot");
  EXPECT_EQ(tree.Read("b"), std::nullopt);  // a folder has no bytes
  EXPECT_EQ(tree.Read("missing"), std::nullopt);
  // Paths are matched exactly; a leading slash is not stripped.
  EXPECT_EQ(tree.Read("/a.txt"), std::nullopt);
}

TEST(Table, ListsChildrenInByteOrderWithFoldersOnce) {
  const Table& tree = TestTree();
  // "b" (a folder) and "b.txt" (a file) sort apart from the file paths "b.txt" < "b/one.txt".
  std::vector<DirEntry> top = tree.ReadDir("");
  std::vector<DirEntry> want = {{".hidden", false}, {"a.txt", false}, {"b", true}, {"b.txt", false}};
  EXPECT_EQ(top, want);
  std::vector<DirEntry> b = tree.ReadDir("b");
  std::vector<DirEntry> want_b = {{"c", true}, {"one.txt", false}};
  EXPECT_EQ(b, want_b);
  EXPECT_EQ(tree.ReadDir("b/"), want_b);
  // A file used as a folder becomes the prefix "a.txt/", which no path starts with.
  EXPECT_TRUE(tree.ReadDir("a.txt").empty());
  EXPECT_TRUE(tree.ReadDir("nope").empty());
}

TEST(Table, TellsFoldersFromFilesAndPrefixes) {
  const Table& tree = TestTree();
  EXPECT_TRUE(tree.IsDir(""));
  EXPECT_TRUE(tree.IsDir("b"));
  EXPECT_TRUE(tree.IsDir("b/c"));
  EXPECT_FALSE(tree.IsDir("a.txt"));
  EXPECT_FALSE(tree.IsDir("b/o"));  // a prefix of a name is no folder
  std::vector<std::string_view> under_b;
  for (const File& f : tree.Files("b")) under_b.push_back(f.Path);
  // Files descends into subfolders, whereas ReadDir stops at direct children.
  EXPECT_EQ(under_b, (std::vector<std::string_view>{"b/c/empty", "b/one.txt"}));
  EXPECT_EQ(tree.Files("").size(), 5u);
}

}  // namespace
}  // namespace ot::embedfs
