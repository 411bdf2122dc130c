#include "manage/laboratory/registry/lock_rank.h"

#include <gtest/gtest.h>

#include <vector>

namespace ot::registry::lockrank {
namespace {

TEST(LockRank, TheOrderIsLoadSwitchingExperimentMuThenLeaves) {
  struct Case {
    std::vector<Rank> held;
    Rank next;
    std::string violation;  // empty: allowed
  };
  const std::vector<Case> cases = {
      {{}, kLoad, ""},
      {{kLoad}, kSwitching, ""},
      {{kLoad, kSwitching}, kExperimentMu, ""},
      {{kLoad}, kLeaf, ""},  // openMu under load
      {{kLoad, kSwitching, kExperimentMu}, kLeaf, ""},
      {{kLoad}, kLoad, "taking load while holding load"},
      {{kExperimentMu}, kLoad, "taking load while holding experimentMu"},
      {{kExperimentMu}, kSwitching, "taking switching while holding experimentMu"},
      {{kLeaf}, kExperimentMu, "taking experimentMu while holding a leaf mutex"},
      {{kLeaf}, kLeaf, "taking a leaf mutex while holding a leaf mutex"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = Violation(c.held, c.next);
    EXPECT_EQ(got.value_or(""), c.violation) << Name(c.next);
  }
}

TEST(LockRank, ReleasedLocksNoLongerCount) {
  Mutex<kExperimentMu> mu;
  Mutex<kLoad> load;
  { std::lock_guard lock(mu); }
  std::lock_guard later(load);  // would abort, when checked, if experimentMu still counted
  SUCCEED();
}

TEST(LockRankDeathTest, ABrokenOrderAbortsWhenChecked) {
  if (!kChecked) GTEST_SKIP() << "lock order checks are off in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Mutex<kExperimentMu> mu;
        Mutex<kLoad> load;
        std::lock_guard outer(mu);
        std::lock_guard inner(load);
      },
      "registry lock order broken: taking load while holding experimentMu");
}

}  // namespace
}  // namespace ot::registry::lockrank
