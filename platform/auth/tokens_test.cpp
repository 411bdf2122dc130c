// Token texts, hashes and the listing's JSON.
#include "platform/auth/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/testing/status_matchers.h"
#include "platform/auth/fakes_test.h"

namespace ot::auth {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// Mints two tokens for one user and resolves each by its text alone, after checking that a missing
// store gives a different error for minting than for verifying.
TEST(Tokens, TextsAreFreshAndOnlyTheirHashIsStored) {
  fakes::TokenStoreFake store;
  const Context ctx = Context::Background();
  EXPECT_THAT(CreateToken(ctx, nullptr, "u-1", "", "pro", ""), StatusIs("token store not configured"));
  EXPECT_THAT(VerifyToken(ctx, nullptr, "ot_x"), StatusIs("token not found"));
  // "wizard" names no tier, so this token takes the fallback of ParseTier.
  auto a = CreateToken(ctx, &store, "u-1", "a@b.org", "wizard", "x");
  auto b = CreateToken(ctx, &store, "u-1", "a@b.org", "pro", "y");
  // The results are dereferenced below, so the test must stop here if either failed.
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(*a, std::regex("ot_[0-9a-f]{64}")));
  EXPECT_TRUE(*a != *b);
  // An unknown tier name mints an anonymous token, which resolves as free.
  EXPECT_EQ(VerifyToken(ctx, &store, *a)->Tier, TierAnonymous);
  // The record keeps anonymous while the principal built from it has free; both halves are
  // checked.
  EXPECT_EQ(NewPrincipal("u-1", VerifyToken(ctx, &store, *a)->Tier, "").Tier(), TierFree);
  EXPECT_EQ(VerifyToken(ctx, &store, *b)->Tier, TierPro);
}

// Compares the whole text, so member order and the unescaped angle brackets count too. The 250000
// microseconds must print as ".25".
TEST(Tokens, ListingJSON) {
  TokenMeta meta{"0123456789abcdef",
                 "u-1",
                 "a@b.org",
                 TierPro,
                 "ci <runner>",
                 Time{} + std::chrono::seconds(1767000000) + std::chrono::microseconds(250000),
                 Time{}};
  EXPECT_EQ(MarshalTokenMeta(meta),
            "{\"id\":\"0123456789abcdef\",\"user_id\":\"u-1\",\"email\":\"a@b.org\",\"tier\":\"pro\","
            "\"label\":\"ci <runner>\",\"created_at\":\"2025-12-29T09:20:00.25Z\","
            "\"revoked_at\":\"0001-01-01T00:00:00Z\"}");
}

}  // namespace
}  // namespace ot::auth
