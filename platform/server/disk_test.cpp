/*
 * Runs InspectFolder on real files in a scratch directory and checks the record it fills. One test
 * gives it paths that are not folders; the other builds a lab tree with file sizes small enough to
 * add up by hand.
 */
#include "platform/server/disk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/scratch_dir.h"

namespace ot::server {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is closed and has its final size when the call returns.
void Write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(InspectFolder, AMissingFolderShowsNothingButItsAbsence) {
  ot::testing::ScratchDir scratch;
  LabDiskInfo info;
  InspectFolder((scratch.path() / "gone").string(), info);
  EXPECT_FALSE(info.Exists);
  EXPECT_EQ(info.FileCount, 0);
  EXPECT_EQ(info.TotalBytes, 0);
  EXPECT_FALSE(info.HasGit);
  EXPECT_FALSE(info.BisyncCache.has_value());
  EXPECT_TRUE(info.TopEntries.empty());
  // A file where the folder should be is no folder either.
  Write(scratch.path() / "file", "x");
  InspectFolder((scratch.path() / "file").string(), info);
  EXPECT_FALSE(info.Exists);
}

TEST(InspectFolder, CountsEveryFileButListsTwentyRuntimeFolders) {
  ot::testing::ScratchDir scratch;
  const fs::path lab = scratch.path() / "lab";
  for (int i = 0; i < 25; ++i) {
    // i / 10 spreads the runs over bench0 (0 to 9), bench1 (10 to 19) and bench2 (20 to 24), which
    // keeps the top level short.
    const fs::path deep = lab / ("bench" + std::to_string(i / 10)) / ("s" + std::to_string(i)) / "experiments";
    Write(deep / "run.duckdb", "12345");
  }
  Write(lab / "generations" / "g.json", "{}");
  Write(lab / ".git" / "HEAD", "ref");
  Write(lab / ".ot-gcs-sync" / "state.lst", "abc");
  // A link is counted as itself and never followed.
  const fs::path outside = scratch.path() / "outside";
  Write(outside / "big", std::string(1000, 'x'));
  fs::create_directory_symlink(outside, lab / "linked");

  LabDiskInfo info;
  InspectFolder(lab.string(), info);
  ASSERT_TRUE(info.Exists);
  EXPECT_TRUE(info.HasGit);
  // 25 runs, g.json, HEAD, state.lst and the link itself; following the link would add a file.
  EXPECT_EQ(info.FileCount, 25 + 1 + 1 + 1 + 1);
  const int64_t link_size = static_cast<int64_t>(outside.string().size());
  // The files give 125 + 2 + 3 + 3 = 133 bytes; the link adds the length of its target path, not
  // the 1000 bytes behind it.
  EXPECT_EQ(info.TotalBytes, 25 * 5 + 2 + 3 + 3 + link_size);
  ASSERT_EQ(info.ArtifactPaths.size(), kMaxArtifactPaths);
  EXPECT_EQ(info.ArtifactPaths.front(), "bench0/s0/experiments");
  ASSERT_TRUE(info.BisyncCache.has_value());
  EXPECT_TRUE(info.BisyncCache->Exists);
  ASSERT_EQ(info.BisyncCache->Files.size(), 1u);
  EXPECT_EQ(info.BisyncCache->Files[0].Name, "state.lst");
  EXPECT_EQ(info.BisyncCache->Files[0].Size, 3);
  std::vector<std::string> top;
  for (const DiskEntry& entry : info.TopEntries) top.push_back(entry.Name);
  EXPECT_THAT(top, ::testing::ElementsAre(".git", ".ot-gcs-sync", "bench0", "bench1", "bench2", "generations", "linked"));
  EXPECT_FALSE(info.TopEntries.back().IsDir);
  EXPECT_FALSE(info.TopEntries.front().ModTime.empty());
}

}  // namespace
}  // namespace ot::server
