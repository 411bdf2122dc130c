/*
 * Checks which bad slug is reported when several are given, and that target cases map to their
 * names, without any store.
 */
#include "manage/laboratory/access/access.h"

#include <gtest/gtest.h>

#include "data/models/slug.h"
#include "manage/laboratory/labidentity/labidentity.h"

namespace ot::access {
namespace {

TEST(AccessSlugs, ParsingStopsAtTheFirstBadSlug) {
  auto bad_lab = ParseScenarioSlugs("admin", "BAD WORKBENCH", "bad scenario");
  ASSERT_FALSE(bad_lab.ok());
  // The expected text comes from the lab parser itself, so the test fixes which slug fails first
  // and not the wording.
  EXPECT_EQ(bad_lab.error().message(), labidentity::ParseLabSlug("admin").error().message());
  auto bad_scenario = ParseScenarioSlugs("acme", "dev", "Bad Scenario");
  ASSERT_FALSE(bad_scenario.ok());
  EXPECT_EQ(bad_scenario.error().message(), models::ParseSlug("Bad Scenario").error().message());
  auto good = ParseScenarioSlugs("acme", "dev", "herd");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->Caller, auth::Principal{});
}

TEST(Targets, EveryCaseHasItsName) {
  EXPECT_EQ(TypeName(Target{}), "<nil>");
  EXPECT_EQ(TypeName(CallerOnly{}), "access.CallerOnly");
  EXPECT_EQ(TypeName(StoredScope{}), "access.StoredScope");
  // This is the last case, index 14: a name left out of the table would leave an empty string
  // here.
  EXPECT_EQ(TypeName(FriendlyExperimentRecord{}), "access.FriendlyExperimentRecord");
}

}  // namespace
}  // namespace ot::access
