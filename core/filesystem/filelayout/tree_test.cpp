#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/scratch_dir.h"
#include "core/filesystem/filelayout/tree.h"

namespace ot::filelayout {
namespace {

namespace fs = std::filesystem;

// A scenario folder with files, an empty folder, runtime folders, and two links: one to a
// folder inside it and one to a folder outside it that holds a secret.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base_ / "scenario";
    fs::create_directories(root_ / "assets");
    fs::create_directories(root_ / "Zdir");
    fs::create_directories(root_ / "experiments" / "e1");
    fs::create_directories(root_ / "generations");
    fs::create_directories(base_ / "outside");
    Write(root_ / "b.txt", "hello");
    Write(root_ / "a.txt", "");
    Write(root_ / "assets" / "logo.png", "png");
    Write(root_ / "experiments" / "e1" / "model.duckdb", "db");
    Write(base_ / "outside" / "secret.txt", "secret");
    fs::create_directory_symlink("../outside", root_ / "link-out");
    fs::create_directory_symlink("assets", root_ / "link-in");
  }

  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  ot::testing::ScratchDir scratch_{"tree"};
  const fs::path& base_ = scratch_.path();
  fs::path root_;
};

TEST_F(TreeTest, ListsFoldersFirstAndNeverFollowsLinks) {
  const Result<std::vector<FileNode>> tree = readTree(root_.string(), "", false);
  ASSERT_TRUE(tree) << tree.error().message();
  // Links are entries that are not folders, sized by their own target text ("../outside" is
  // 10 bytes); nothing of the outside folder appears.
  const nlohmann::ordered_json want = nlohmann::ordered_json::parse(R"([
    {"name": "Zdir", "path": "Zdir", "is_dir": true},
    {"name": "assets", "path": "assets", "is_dir": true, "children": [
      {"name": "logo.png", "path": "assets/logo.png", "is_dir": false, "size": 3}]},
    {"name": "a.txt", "path": "a.txt", "is_dir": false},
    {"name": "b.txt", "path": "b.txt", "is_dir": false, "size": 5},
    {"name": "link-in", "path": "link-in", "is_dir": false, "size": 6},
    {"name": "link-out", "path": "link-out", "is_dir": false, "size": 10}
  ])");
  EXPECT_EQ(TreeJSON(*tree), want.dump());
  // Members keep the record's order: name, path, is_dir, size, children.
  EXPECT_EQ(TreeJSON(std::span(*tree).subspan(1, 1)),
            R"([{"name":"assets","path":"assets","is_dir":true,"children":[{"name":"logo.png","path":)"
            R"("assets/logo.png","is_dir":false,"size":3}]}])");
}

TEST_F(TreeTest, RuntimeFoldersOnRequestAndPrefixedPaths) {
  const Result<std::vector<FileNode>> tree = readTree(root_.string(), "", true);
  ASSERT_TRUE(tree) << tree.error().message();
  ASSERT_EQ(tree->size(), 8u);
  EXPECT_EQ((*tree)[2].Name, "experiments");
  EXPECT_EQ((*tree)[2].Children.at(0).Children.at(0).Path, "experiments/e1/model.duckdb");
  EXPECT_EQ((*tree)[3].Name, "generations");

  const Result<std::vector<FileNode>> assets = readTree((root_ / "assets").string(), "assets", false);
  ASSERT_TRUE(assets);
  ASSERT_EQ(assets->size(), 1u);
  EXPECT_EQ((*assets)[0].Path, "assets/logo.png");
}

TEST_F(TreeTest, MissingFolderIsEmptyOtherFailuresAreErrors) {
  const Result<std::vector<FileNode>> missing = readTree((root_ / "nope").string(), "", false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(TreeJSON(*missing), "[]");

  const Result<std::vector<FileNode>> file = readTree((root_ / "b.txt").string(), "", false);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message().find("Not a directory"), std::string::npos) << file.error().message();

  // The file layer would stop at the NUL and list another folder.
  const std::string with_nul = root_.string() + std::string("\0/../..", 7);
  EXPECT_FALSE(readTree(with_nul, "", false));
}

TEST(TreeJSON, ReplacesBytesThatAreNotUTF8) {
  const FileNode node{.Name = "a\xff", .Path = "a\xff", .IsDir = false, .Size = 1, .Children = {}};
  EXPECT_EQ(TreeJSON(std::span(&node, 1)), "[{\"name\":\"a\uFFFD\",\"path\":\"a\uFFFD\",\"is_dir\":false,\"size\":1}]");
}

}  // namespace
}  // namespace ot::filelayout
