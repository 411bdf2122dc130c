/*
 * Checks the path builders from the bottom up: which names count as one segment, what tree the
 * builders produce, how a refused name spreads, and how paths are cleaned. The builders work on
 * text alone, so no folder has to exist.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/filesystem/filelayout/paths.h"

namespace ot::filelayout {
namespace {

using namespace std::string_literals;

TEST(LocalSegment, AcceptsOneNameOnly) {
  // Dots are refused just as the whole names "." and ".."; "..." and "a..b" are ordinary names.
  for (const std::string& ok : {"a"s, "..."s, ".hidden"s, "a..b"s, "café"s, "20260314-090503-t0000042-0123456789ab"s}) {
    EXPECT_TRUE(localSegment(ok)) << ok;
  }
  // The s suffix keeps the full length, so "\0"s is a single NUL byte and not a second empty
  // string.
  for (const std::string& bad : {""s, "."s, ".."s, "a/b"s, "a\\b"s, "/"s, "/abs"s, "x/"s, "a\0b"s, "\0"s}) {
    EXPECT_FALSE(localSegment(bad)) << bad;
  }
}

TEST(Paths, BuildTheLabTree) {
  EXPECT_EQ(ScenarioDir("/lab/", "traffic"), "/lab/traffic");
  EXPECT_EQ(ExperimentsDir("/lab", "traffic"), "/lab/traffic/experiments");
  EXPECT_EQ(ExperimentDir("/lab", "traffic", "e1"), "/lab/traffic/experiments/e1");
  EXPECT_EQ(CheckpointsDir("/lab", "traffic", "e1"), "/lab/traffic/experiments/e1/checkpoints");
  EXPECT_EQ(CheckpointDir("/lab", "traffic", "e1", "c1"), "/lab/traffic/experiments/e1/checkpoints/c1");
  EXPECT_EQ(ScenarioVizPath("/lab", "traffic"), "/lab/traffic/viz/index.html");
  EXPECT_EQ(ScenarioAssetsDir("/lab", "traffic"), "/lab/traffic/assets");
  // The root is cleaned along with the rest.
  EXPECT_EQ(ScenarioDir("lab//./x/../", "traffic"), "lab/traffic");
}

// A name that is not one local segment refuses its path and every path built on it.
TEST(Paths, RefuseNamesThatLeaveTheirFolder) {
  for (const std::string& bad : {".."s, "."s, "a/b"s, "a\\b"s, ""s, "../../etc"s, "x\0/../.."s}) {
    EXPECT_EQ(ScenarioDir("/lab", bad), "") << bad;
    // The empty scenario path must carry through: joining "experiments" onto it regardless would
    // give "/experiments", a folder at the file system's root.
    EXPECT_EQ(ExperimentsDir("/lab", bad), "") << bad;
    EXPECT_EQ(ExperimentDir("/lab", bad, "e1"), "") << bad;
    EXPECT_EQ(CheckpointsDir("/lab", bad, "e1"), "") << bad;
    EXPECT_EQ(CheckpointDir("/lab", bad, "e1", "c1"), "") << bad;
    EXPECT_EQ(ScenarioVizPath("/lab", bad), "") << bad;
    EXPECT_EQ(ScenarioAssetsDir("/lab", bad), "") << bad;

    // The same names one and two levels further down, below a valid scenario.
    EXPECT_EQ(ExperimentDir("/lab", "s", bad), "") << bad;
    EXPECT_EQ(CheckpointsDir("/lab", "s", bad), "") << bad;
    EXPECT_EQ(CheckpointDir("/lab", "s", bad, "c1"), "") << bad;
    EXPECT_EQ(CheckpointDir("/lab", "s", "e1", bad), "") << bad;
  }
  EXPECT_EQ(ScenarioDir("", "traffic"), "");
  EXPECT_EQ(CheckpointDir("", "s", "e1", "c1"), "");
}

TEST(CleanPath, ResolvesLexically) {
  const struct {
    const char* path;
    const char* clean;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b", "a/b"},
      {"./a/./b/", "a/b"},
      {"/../a", "/a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../x/../y", "../../y"},
      {"a/b/../../..", ".."},
      {"/a/b/../c/", "/a/c"},
      {"//a///b", "/a/b"},
      {"..a/b..", "..a/b.."},
  };
  // In "../../x/../y" the two leading ".." are kept and cannot be removed, x is added and taken
  // away by the next "..", and y follows, giving "../../y".
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
}

}  // namespace
}  // namespace ot::filelayout
