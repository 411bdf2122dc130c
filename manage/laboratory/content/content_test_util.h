// A private temporary folder per test, so that staging left behind is seen.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"

namespace ot::content::testing {

// Folders end in "/", and the result is sorted because the iteration order is unspecified. A
// missing root gives an empty list, where the iterator would throw.
inline std::vector<std::string> Listing(const std::filesystem::path& root) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out.push_back(std::filesystem::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened reads as empty text.
inline std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets TMPDIR to a folder of the test's own for its lifetime.
class OwnTmpdir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("TMPDIR");
    // Copied at once, since setenv may invalidate the pointer from getenv. `had_` tells an unset
    // variable from an empty one.
    saved_ = saved != nullptr ? saved : "";
    had_ = saved != nullptr;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_)
      ::setenv("TMPDIR", saved_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  std::vector<std::string> Staged() const { return Listing(tmp_.path()); }

  // Both folders are made before SetUp changes TMPDIR, so inputs written to `dir_` do not show up
  // in Staged().
  ot::testing::ScratchDir tmp_{"ot-content-tmp"};
  ot::testing::ScratchDir dir_{"ot-content"};
  std::string saved_;
  bool had_ = false;
};

}  // namespace ot::content::testing
