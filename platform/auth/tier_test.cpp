/*
 * Pins the tier table, the exact-name rule of ParseTier and the reading of tiers from JSON. The
 * expected names and limits are written out again here, so a change to the table must be made in
 * both places.
 */
#include "platform/auth/tier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::auth {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

TEST(Tier, TableOfNamesAndLimits) {
  struct Case {
    int value;
    const char* name;
    int max_turns;
    int max_seed_count;
  };
  // -1 and 5 lie just outside the known range and must give the "unknown" row.
  const Case cases[] = {
      {0, "anonymous", 1000, 500}, {1, "free", 1100, 550},     {2, "pro", 1200, 600},     {3, "internal", 0, 0},
      {4, "admin", 0, 0},          {-1, "unknown", 1000, 500}, {5, "unknown", 1000, 500}, {9, "unknown", 1000, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Tier tier(c.value);
    EXPECT_EQ(tier.String(), c.name);
    EXPECT_EQ(tier.MaxTurns(), c.max_turns);
    EXPECT_EQ(tier.MaxSeedCount(), c.max_seed_count);
    EXPECT_EQ(*tier.MarshalJSON(), std::string("\"") + c.name + "\"");
  }
  // Tiers are compared by value, so their order is part of the contract.
  EXPECT_LT(TierAnonymous, TierFree);
  EXPECT_LT(TierPro, TierInternal);
  EXPECT_LT(TierInternal, TierAdmin);
}

TEST(ParseTier, OnlyExactNames) {
  EXPECT_EQ(ParseTier("anonymous"), TierAnonymous);
  EXPECT_EQ(ParseTier("free"), TierFree);
  EXPECT_EQ(ParseTier("pro"), TierPro);
  EXPECT_EQ(ParseTier("internal"), TierInternal);
  EXPECT_EQ(ParseTier("admin"), TierAdmin);
  // "unknown" is a name String can give, yet it does not parse to a tier of its own.
  for (const char* text : {"Pro", "pro ", " pro", "PRO", "", "unknown", "superuser"}) {
    EXPECT_EQ(ParseTier(text), TierAnonymous) << text;
  }
}

TEST(TierJSON, UnknownNamesReadAsAnonymousAndOtherValuesFail) {
  struct Case {
    const char* json;
    Tier want;
  };
  const Case cases[] = {
      {"\"free\"", TierFree},           {"\"pro\"", TierPro},
      {"\"internal\"", TierInternal},   {"\"admin\"", TierAdmin},
      {"\"anonymous\"", TierAnonymous}, {"\"Admin\"", TierAnonymous},
      {"\"unknown\"", TierAnonymous},   {"null", TierAnonymous},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Starting from pro and not the default shows that an anonymous result was really assigned,
    // since a fresh Tier is anonymous already.
    Tier tier = TierPro;
    ASSERT_THAT(tier.UnmarshalJSON(c.json), IsOk());
    EXPECT_EQ(tier, c.want);
  }
  Tier tier = TierPro;
  EXPECT_THAT(tier.UnmarshalJSON("4"), StatusIs("want a string, got the number 4"));
  EXPECT_THAT(tier.UnmarshalJSON("\"admin"), StatusIs(::testing::StartsWith("json: ")));
  // Both failed reads must leave the earlier value in place.
  EXPECT_EQ(tier, TierPro);
}

}  // namespace
}  // namespace ot::auth
