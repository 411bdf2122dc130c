/*
 * Tests slugs at the points where text becomes one: ParseSlug, the Value and Scan pair used for
 * database columns, and ScanOptional for nullable columns. Refusals are compared with the complete
 * message that Refusal builds, so the pattern and the limit quoted in it are fixed too. The scan
 * tests reuse one destination across calls, which shows that a failure leaves the last good value
 * in place.
 */
#include "data/models/slug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"

namespace ot::models {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// `quoted` must already carry its quotation marks and escapes as %q prints them, since nothing is
// added here.
std::string Refusal(std::string_view quoted) {
  return std::string("invalid slug ") + std::string(quoted) +
         ": must match ^[a-z0-9]+(?:[.-][a-z0-9]+)*$ and contain at most 63 characters";
}

TEST(ParseSlug, AcceptsRunsJoinedBySingleSeparators) {
  // The run of 63 letters is the longest slug accepted; "0" shows that a single digit is enough.
  for (const std::string& text : std::vector<std::string>{"a", "a.b-c", "r2.d4", "0", "v1.2.3", std::string(63, 'x')}) {
    SCOPED_TRACE(text);
    Result<Slug> slug = ParseSlug(text);
    ASSERT_THAT(slug, IsOk());
    EXPECT_EQ(slug->String(), text);
    EXPECT_EQ(*slug->Value(), text);
  }
}

TEST(ParseSlug, RefusesEverythingElseWithOneMessage) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  // The last case holds two bytes outside the ASCII set, so the pattern refuses it, yet %q prints
  // them as one readable letter. The line break, by contrast, appears escaped.
  const Case cases[] = {
      {"", "\"\""},
      {"-a", "\"-a\""},
      {"a-", "\"a-\""},
      {"a..b", "\"a..b\""},
      {"a-.b", "\"a-.b\""},
      {"A", "\"A\""},
      {"a_b", "\"a_b\""},
      {"a b", "\"a b\""},
      {"a\n", "\"a\\n\""},
      {".a", "\".a\""},
      {"caf\xc3\xa9", "\"café\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_THAT(ParseSlug(c.text), StatusIs(Refusal(c.quoted)));
  }
  // These 64 letters fit the pattern, so the length limit alone refuses them.
  const std::string long_slug(64, 'a');
  EXPECT_THAT(ParseSlug(long_slug), StatusIs(Refusal("\"" + long_slug + "\"")));
}

TEST(SlugSQL, InvalidSlugsNeitherLeaveNorEnter) {
  // The constructor does not check its text, so a bad slug can exist in memory; Value parses it
  // again and returns the error.
  EXPECT_THAT(Slug("Bad Slug").Value(), StatusIs(Refusal("\"Bad Slug\"")));
  EXPECT_THAT(Slug().Value(), StatusIs(Refusal("\"\"")));

  Slug slug = *ParseSlug("kept");
  ASSERT_THAT(slug.Scan(ColumnValue{std::string("lab.one")}), IsOk());
  EXPECT_EQ(slug.String(), "lab.one");
  ASSERT_THAT(slug.Scan(ColumnValue{ColumnBytes{"lab-two"}}), IsOk());
  EXPECT_EQ(slug.String(), "lab-two");

  struct Case {
    ColumnValue value;
    std::string want;
  };
  // The first three cases fail on the column's type, before any parsing; the last two have a
  // readable type and fail in ParseSlug, one as text and one as bytes.
  const Case cases[] = {
      {ColumnValue{}, "scanning slug from <nil>"},
      {ColumnValue{int64_t{3}}, "scanning slug from int64"},
      {ColumnValue{false}, "scanning slug from bool"},
      {ColumnValue{std::string("UPPER")}, Refusal("\"UPPER\"")},
      {ColumnValue{ColumnBytes{"a..b"}}, Refusal("\"a..b\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_THAT(slug.Scan(c.value), StatusIs(c.want));
    EXPECT_EQ(slug.String(), "lab-two") << "a failed scan must leave the slug as it was";
  }
}

// A function that takes the adapters, as the database client does.
template <SQLParameter P>
Result<std::string> Bind(const P& p) {
  return p.Value();
}
// Checked at compile time: changing the signature of Value or Scan stops the build here.
static_assert(SQLParameter<Slug> && SQLScanner<Slug>);

TEST(SlugSQL, AdapterFailsBeforeAnyStatementRuns) {
  EXPECT_THAT(Bind(Slug("a_b")), StatusIs(Refusal("\"a_b\"")));
  EXPECT_EQ(*Bind(Slug("a-b")), "a-b");
}

TEST(SlugSQL, NullableColumnsScanThroughAnOptional) {
  std::optional<Slug> pending = *ParseSlug("old");
  ASSERT_THAT(ScanOptional(ColumnValue{std::string("new")}, pending), IsOk());
  EXPECT_EQ(pending->String(), "new");
  // ScanOptional scans into a fresh value, so the failure leaves "new" in the holder; the NULL
  // below is what empties it.
  EXPECT_THAT(ScanOptional(ColumnValue{std::string("Bad")}, pending), StatusIs(Refusal("\"Bad\"")));
  EXPECT_EQ(pending->String(), "new");
  ASSERT_THAT(ScanOptional(ColumnValue{}, pending), IsOk());
  EXPECT_FALSE(pending.has_value());
}

}  // namespace
}  // namespace ot::models
