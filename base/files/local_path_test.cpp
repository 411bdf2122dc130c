/*
 * Runs a table of names through IsLocalReference, printing the name on a mismatch.
 */
#include "base/files/local_path.h"

#include <gtest/gtest.h>

#include <string>

namespace ot::files {
namespace {

TEST(IsLocalReference, KeepsNamesInsideTheFolder) {
  struct Case {
    std::string name;
    bool local;
  };
  // The last name passes its length, 5, because a bare literal would end at the NUL.
  const Case cases[] = {
      {"menu.jsonl", true},
      {"data/menu.jsonl", true},
      {"a/../b.jsonl", true},
      {"./x.csv", true},
      {"", false},
      {"../b.jsonl", false},
      {"a/../../b.jsonl", false},
      {"/b.jsonl", false},
      {std::string("..\0/x", 5), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalReference(c.name), c.local) << c.name;
}

}  // namespace
}  // namespace ot::files
