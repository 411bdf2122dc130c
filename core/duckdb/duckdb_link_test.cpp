/*
 * Checks that LibraryVersion succeeds and returns exactly the expected version, so a different
 * linked library fails here.
 */
#include "core/duckdb/duckdb_link.h"

#include <gtest/gtest.h>

namespace ot::duckdb {
namespace {

TEST(DuckDB, OpensInMemoryAndReportsItsVersion) {
  auto version = LibraryVersion();
  ASSERT_TRUE(version.has_value()) << version.error().message();
  EXPECT_EQ(*version, "v1.5.6");
}

}  // namespace
}  // namespace ot::duckdb
