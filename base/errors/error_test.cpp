/*
 * Checks the text and tree of each error shape, then lookups by sentinel and by payload type, then
 * the early-return macros. The lookups run on nested errors, so a match has to be found below the
 * top node. Half and Quarter exist to send a failure through two levels of return.
 */
#include "base/errors/error.h"

#include <gtest/gtest.h>

namespace ot {
namespace {

constexpr Sentinel kErrNotFound{"laboratory record not found"};
// Shares its text with kErrNotFound, so only a comparison by address tells the two apart.
constexpr Sentinel kErrOther{"laboratory record not found"};

struct CodedError {
  int code;
  std::string Error() const { return "code " + std::to_string(code); }
};

TEST(Error, TextsOfEachShape) {
  Error leaf = Error::New("bad input");
  Error wrapped = Error::Wrap(leaf, "opening the app database");
  Error joined = Error::Join({leaf, wrapped});
  EXPECT_EQ(leaf.message(), "bad input");
  EXPECT_EQ(wrapped.message(), "opening the app database: bad input");
  EXPECT_EQ(joined.message(), "bad input\nopening the app database: bad input");
  EXPECT_EQ(Error::Join({}).message(), "");
  EXPECT_TRUE(joined.is_join());
  ASSERT_EQ(joined.causes().size(), 2u);
  EXPECT_TRUE(joined.causes()[1].SameAs(wrapped));
}

TEST(Error, SentinelsCompareByIdentityThroughWrapsAndJoins) {
  // The sentinel sits two levels down, behind a sibling that does not match, so the search must go
  // on past "x".
  Error err = Error::Wrap(Error::Join({Error::New("x"), Error::From(kErrNotFound)}), "boot");
  EXPECT_TRUE(Is(err, kErrNotFound));
  EXPECT_FALSE(Is(err, kErrOther)) << "same text, different sentinel";
  EXPECT_FALSE(Is(Error::New("laboratory record not found"), kErrNotFound));
}

TEST(Error, TypedPayloadsAreFoundDepthFirst) {
  Error err = Error::Wrap(Error::Join({Error::Typed(LimitError{10}), Error::Typed(CodedError{7})}), "run");
  EXPECT_EQ(err.message(), "run: limit of 10 exceeded\ncode 7");
  const CodedError* coded = As<CodedError>(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->code, 7);
  ASSERT_NE(As<LimitError>(err), nullptr);
  EXPECT_EQ(As<LimitError>(err)->max, 10);
  EXPECT_EQ(As<LimitError>(Error::New("plain")), nullptr);
  EXPECT_EQ(PayloadOf<CodedError>(err), nullptr) << "the wrap itself carries no payload";
  // causes()[0] is the join inside the wrap, and its causes()[1] is the CodedError.
  ASSERT_NE(PayloadOf<CodedError>(err.causes()[0].causes()[1]), nullptr);
}

Result<int> Half(int n) {
  if (n % 2 != 0) return Fail("odd number");
  return n / 2;
}

Result<int> Quarter(int n) {
  OT_ASSIGN_OR_RETURN(int half, Half(n));
  // The macro names its temporary after the source line, so two uses in one scope must stay on
  // separate lines.
  OT_ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

TEST(Error, EarlyReturnHelpers) {
  EXPECT_EQ(Quarter(8).value(), 2);
  // 6 halves to 3, and the second Half refuses 3; 8 goes through 4 to 2.
  ASSERT_FALSE(Quarter(6).has_value());
  EXPECT_EQ(Quarter(6).error().message(), "odd number");
}

}  // namespace
}  // namespace ot
