/*
 * One test makes two directories from the same prefix and checks that they are distinct, that the
 * first starts empty, takes a nested file byte for byte, and is gone with it once the scope
 * closes.
 */
#include "base/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ot::testing {
namespace {

TEST(ScratchDir, EachIsEmptyAndOwnAndGoneWithEverythingInIt) {
  std::filesystem::path kept;
  {
    ScratchDir a("ot-scratch");
    const ScratchDir b("ot-scratch");
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(std::filesystem::is_empty(a.path()));

    // The explicit length 3 carries the zero byte through; a view built from the literal alone
    // would end at "x".
    const std::filesystem::path file = a.Write("deep/er/file.txt", std::string_view("x\0y", 3));
    EXPECT_EQ(file, a / "deep/er/file.txt");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::string("x\0y", 3));
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace ot::testing
