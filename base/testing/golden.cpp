/*
 * Compares a test's output with a stored file, or replaces that file when the environment asks for
 * it.
 */
#include "base/testing/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ot::testing {

// Only presence counts, so the variable set to an empty value turns updating on too.
bool UpdatingGolden() { return std::getenv("OT_UPDATE_GOLDEN") != nullptr; }

void ExpectGolden(const std::string& path, std::string_view got) {
  if (UpdatingGolden()) {
    // Binary mode here and on reading keeps line ends byte for byte.
    std::ofstream out(path, std::ios::binary);
    out.write(got.data(), static_cast<std::streamsize>(got.size()));
    // Flushing brings out write errors before the skip returns from the function.
    ASSERT_TRUE(out.flush()) << "writing golden file " << path;
    GTEST_SKIP() << "rewrote golden file " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "reading golden file " << path << " (write it with scripts/test --update-golden)";
  std::ostringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "golden file " << path;
}

}  // namespace ot::testing
