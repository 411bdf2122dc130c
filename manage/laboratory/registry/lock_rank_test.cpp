#include "manage/laboratory/registry/lock_rank.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// The held ranks themselves, checked in every build: Acquire aborts on a broken order whether
// or not the mutexes check, so each sequence runs in a child that must end as listed.
TEST(LockRankDeathTest, ReleasedLocksNoLongerCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Released, experimentMu no longer counts: load may be taken after it.
  EXPECT_EXIT(
      {
        Acquire(kExperimentMu);
        Release(kExperimentMu);
        Acquire(kLoad);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Released out of order (a unique_lock moved away), the newest lock of the rank is dropped
  // and the others still count.
  EXPECT_EXIT(
      {
        Acquire(kLoad);
        Acquire(kSwitching);
        Release(kLoad);
        Acquire(kExperimentMu);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_DEATH(
      {
        Acquire(kLoad);
        Acquire(kSwitching);
        Release(kLoad);
        Acquire(kSwitching);
      },
      "registry lock order broken: taking switching while holding switching");
  // Held, it still counts.
  EXPECT_DEATH(
      {
        Acquire(kExperimentMu);
        Acquire(kLoad);
      },
      "registry lock order broken: taking load while holding experimentMu");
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
