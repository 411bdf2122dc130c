// Stamps of dataset files.
#include "core/dataset/table.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/dataset/dataset_testing.h"

namespace ot::dataset {
namespace {

// A missing log and a missing dataset file are treated differently: the first gives zeros in the
// stamp, the second an error that names the path.
TEST(StampFile, GivesTheFileAndItsWriteAheadLog) {
  testing::TempDir dir;
  std::string path = dir.File("a.duckdb");
  // The temporary stream closes at the end of the statement, so all five bytes are written before
  // StampFile looks.
  std::ofstream(path) << "12345";
  auto stamp = StampFile(path);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 5);
  EXPECT_GT(stamp->mod_time, 0);
  EXPECT_EQ(stamp->wal_size, 0);
  EXPECT_EQ(stamp->wal_mod_time, 0);

  std::ofstream(path + ".wal") << "123";
  stamp = StampFile(path);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->wal_size, 3);
  EXPECT_GT(stamp->wal_mod_time, 0);

  auto missing = StampFile(dir.File("missing.duckdb"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("dataset " + dir.File("missing.duckdb") + ": "));
}

}  // namespace
}  // namespace ot::dataset
