/*
 * Checks that an error passes unchanged between Status, Result and std::optional, and that
 * ErrorList gathers failures into one join. CheckQuarter and Half call each other's return shapes
 * through the macros, so both directions of early return are exercised.
 */
#include "base/errors/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors/error_list.h"
#include "base/testing/status_matchers.h"

namespace ot {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

Status CheckEven(int n) {
  if (n % 2 != 0) return Error::New("odd number");
  return {};
}

Result<int> Half(int n) {
  OT_RETURN_IF_ERROR(CheckEven(n));
  return n / 2;
}

Status CheckQuarter(int n) {
  OT_ASSIGN_OR_RETURN(int half, Half(n));
  // Only the failure matters here; the Result's value is dropped. For 6, half is 3, so this line
  // returns "odd number".
  OT_RETURN_IF_ERROR(Half(half));
  return {};
}

TEST(Status, EarlyReturnsCrossBetweenStatusAndResult) {
  EXPECT_THAT(CheckQuarter(8), IsOk());
  EXPECT_THAT(CheckQuarter(6), StatusIs("odd number"));
  EXPECT_THAT(Half(4), IsOk());
  EXPECT_EQ(Half(4).value(), 2);
  EXPECT_THAT(Half(3), StatusIs(::testing::HasSubstr("odd")));
  EXPECT_THAT(Status(Fail("from fail")), StatusIs("from fail"));
  EXPECT_THAT(Status(), ::testing::Not(StatusIs("anything")));
}

TEST(Status, BridgesToTheOlderShapesKeepTheError) {
  Error err = Error::New("kept");
  Status failed = std::optional<Error>(err);
  ASSERT_FALSE(failed.ok());
  // SameAs compares nodes, so this fails if the conversion rebuilt the error from its text.
  EXPECT_TRUE(failed.error().SameAs(err));
  EXPECT_TRUE(Status(std::optional<Error>()).ok());
  std::optional<Error> back = failed;
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->SameAs(err));
}

TEST(ErrorList, JoinsInOrderAndSkipsOkStatuses) {
  ErrorList errors;
  EXPECT_THAT(errors.Join(), IsOk());
  errors.Add(Error::New("first"));
  errors.Add(Status());
  errors.Add(Error::Join({Error::New("second"), Error::New("third")}));
  // Of three adds the ok status is skipped and the join counts once, leaving 2.
  EXPECT_EQ(errors.size(), 2u) << "a join added stays one entry";
  Status joined = errors.Join();
  EXPECT_THAT(joined, StatusIs("first\nsecond\nthird"));
  EXPECT_TRUE(joined.error().is_join());
}

}  // namespace
}  // namespace ot
