/*
 * Checks the scratch rules on literal names, and that the names PartialPattern describes are ones
 * PartialFile recognises. That link matters because the two spell the marker separately.
 */
#include <gtest/gtest.h>

#include "core/filesystem/filelayout/scratch.h"

namespace ot::filelayout {
namespace {

TEST(PartialFile, RecognisesAtomicWriteTemporaries) {
  EXPECT_TRUE(PartialFile(".model.yaml.ot-partial-1234.tmp"));
  // The leading dot may be the marker's own, so an empty base name still matches.
  EXPECT_TRUE(PartialFile(".ot-partial-.tmp"));
  EXPECT_FALSE(PartialFile("model.yaml.ot-partial-1234.tmp"));  // not hidden
  EXPECT_FALSE(PartialFile(".model.yaml.ot-partial-1234"));     // no .tmp
  EXPECT_FALSE(PartialFile(".model.tmp"));                      // no marker
  // Long enough, with the right start and end, and refused for lack of the marker.
  EXPECT_FALSE(PartialFile(".tmp"));
}

TEST(PartialPattern, NamesAreRecognisedAsPartialFiles) {
  EXPECT_EQ(PartialPattern("model.yaml"), ".model.yaml.ot-partial-*.tmp");
  std::string name = PartialPattern("model.yaml");
  // Puts a number in place of "*", as a writer does.
  name.replace(name.find('*'), 1, "77");
  EXPECT_TRUE(PartialFile(name));
}

TEST(ExperimentScratch, ScratchAndContent) {
  const struct {
    const char* path;
    bool scratch;
  } cases[] = {
      {"checkpoints/x.zip", false},
      {"checkpoints/x/manifest.json", true},
      {"checkpoints/x", false},
      {"model.duckdb", false},
      {"model.duckdb.wal", true},
      {"model.duckdb.wal.1", true},
      {"model.duckdb.tmp", true},
      {"model.duckdb.backup.duckdb", false},
      {"notes/.a.ot-partial-9.tmp", true},
      {".a.ot-partial-9.tmp", true},
      {"semantic.json", false},
      {"data/model.duckdb.wal", false},  // only the first segment is a dataset file
  };
  // "model.duckdb.backup.duckdb" is content because nothing follows its last ".duckdb".
  for (const auto& c : cases) EXPECT_EQ(ExperimentScratch(c.path), c.scratch) << c.path;
}

}  // namespace
}  // namespace ot::filelayout
