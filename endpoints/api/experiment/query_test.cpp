/*
 * Runs the query readers on requests built from literal query strings. Plain tests cover decoding,
 * flags and instance filters; paging and event filters use tables of named cases, where an empty
 * error text means that the case succeeds. Most inputs combine several edge cases in one string,
 * so changing one part can shift what the other expectations see.
 */
#include "endpoints/api/experiment/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"

namespace ot::experimentapi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Only the part after '?' matters to these tests; the path is a filler. The text goes in
// undecoded, so cases write their own escapes.
http::Request Get(std::string query) { return http::NewRequest("GET", "/x?" + query); }

TEST(QueryParams, KeepsEveryValueInOrderAndSkipsBadEscapes) {
  // One string covers a repeated key ("b"), an empty pair ("&&"), a key without '=' ("c"), an
  // invalid escape ("%zz"), an escaped key ("%41" is "A") and a plus sign read as a blank.
  Query q = QueryParams(Get("b=2&a=1&b=3&&c&d=%zz&%41=x+y"));
  EXPECT_THAT(q["b"], ElementsAre("2", "3"));
  EXPECT_THAT(q["a"], ElementsAre("1"));
  // Indexing a missing key would insert an empty list, which does not match a list of one empty
  // string, so the check still proves that "c" was kept.
  EXPECT_THAT(q["c"], ElementsAre(""));
  EXPECT_THAT(q["A"], ElementsAre("x y"));
  // Uses contains because q["d"] would create the very key that must be absent.
  EXPECT_FALSE(q.contains("d"));
}

struct PageCase {
  std::string name;
  std::string query;
  int64_t from;
  int64_t limit;
  std::string error;  // prefix; empty: succeeds
};

class QueryPageTest : public ::testing::TestWithParam<PageCase> {};

// Failing cases compare only the start of the message, so a case can leave out the reason that
// follows the parameter's name.
TEST_P(QueryPageTest, Reads) {
  const PageCase& c = GetParam();
  Result<Page> page = queryPage(Get(c.query));
  if (!c.error.empty()) {
    ASSERT_FALSE(page.ok());
    EXPECT_THAT(page.error().message(), StartsWith(c.error));
    return;
  }
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->From, c.from);
  EXPECT_EQ(page->Limit, c.limit);
}

// Integers outside the usable page range pass through unchanged: -3 stays -3 and 5000 stays 5000.
// In "from_read_before_limit" both values are bad and `_limit` stands first in the URL, yet the
// error names `_from`. The huge value has 20 digits, more than int64_t can hold, and must fail
// instead of wrapping. The last argument names each test after its case, so case names have to be
// unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryPageTest,
    ::testing::Values(
        PageCase{"absent", "", 0, 0, ""}, PageCase{"negative_from_left_to_experiment", "_from=-3", -3, 0, ""},
        PageCase{"large_limit_left_to_experiment", "_limit=5000&_from=7", 7, 5000, ""},
        PageCase{"from_not_a_number", "_from=abc", 0, 0, "invalid \"_from\" parameter: want an integer, got \"abc\""},
        PageCase{"from_read_before_limit", "_limit=x&_from=y", 0, 0, "invalid \"_from\" parameter: "},
        PageCase{"limit_not_a_number", "_limit=1.5", 0, 0, "invalid \"_limit\" parameter: "},
        PageCase{"huge_from", "_from=99999999999999999999", 0, 0,
                 "invalid \"_from\" parameter: want an integer from -9223372036854775808 to 9223372036854775807, got \"99999999999999999999\""}),
    [](const auto& param_info) { return param_info.param.name; });

// The fallback passed is the opposite of the expected answer, so a text that wrongly fell through
// to it would fail the test.
TEST(QueryBool, AcceptsTheParserTextsOnly) {
  for (std::string yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_THAT(queryBool(Get("x=" + yes), "x", false), ::testing::Optional(true)) << yes;
  }
  for (std::string no : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_THAT(queryBool(Get("x=" + no), "x", true), ::testing::Optional(false)) << no;
  }
  EXPECT_THAT(queryBool(Get(""), "x", true), ::testing::Optional(true));
  EXPECT_THAT(queryBool(Get("x="), "x", false), ::testing::Optional(false));
  // Matching is exact, so the mixed case of "tRue" is refused. "%00" decodes to one NUL character,
  // which is not empty and therefore does not give the fallback.
  for (std::string bad : {"yes", "on", "tRue", "%00"}) {
    Result<bool> got = queryBool(Get("x=" + bad), "x", false);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_THAT(got.error().message(), StartsWith("want true or false, got "));
  }
}

TEST(InstanceFilters, SplitsStatesAndMakesOnePredicatePerValue) {
  // States come from both `_state` values in request order, trimmed and without the empty parts.
  // Predicates follow the sorted keys, so both "age" bounds precede "tier", and the repeated
  // "tier" makes two predicates. `_from` and `_limit` leave no trace.
  Result<ostrel::InstanceFilters> f = instanceFilters(
      QueryParams(Get("_state=open,%20closed,,&_state=held&age.gte=30&age.lte=40&_from=2&_limit=9&tier=a&tier=b")));
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_THAT(f->States, ElementsAre("open", "closed", "held"));
  EXPECT_THAT(f->Predicates, ElementsAre(ostrel::FieldPredicate{"age", ostrel::FilterGte, "30"},
                                         ostrel::FieldPredicate{"age", ostrel::FilterLte, "40"},
                                         ostrel::FieldPredicate{"tier", ostrel::FilterEq, "a"},
                                         ostrel::FieldPredicate{"tier", ostrel::FilterEq, "b"}));
}

TEST(InstanceFilters, KeepsValuesAsWrittenAndSkipsWhatTheRouteReadsItself) {
  // The value decodes to a leading blank, then a, a quote, a semicolon, a percent sign and an
  // underscore. All of it must reach the predicate untouched, with nothing trimmed or escaped on
  // the way.
  Result<ostrel::InstanceFilters> f =
      instanceFilters(QueryParams(Get("name=%20a%22%3B%25_&exclude_system_columns=1")), {"exclude_system_columns"});
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_THAT(f->Predicates, ElementsAre(ostrel::FieldPredicate{"name", ostrel::FilterEq, " a\";%_"}));
  // The export reads it as a filter on a field of that name.
  f = instanceFilters(QueryParams(Get("exclude_system_columns=1")));
  ASSERT_TRUE(f.ok());
  EXPECT_THAT(f->Predicates, ElementsAre(ostrel::FieldPredicate{"exclude_system_columns", ostrel::FilterEq, "1"}));
}

TEST(InstanceFilters, RefusesUnknownOperatorSuffixes) {
  // "a.b.gte" is refused although it ends in a known suffix, so field names with a dot of their
  // own cannot be filtered. The third key decodes to x, a quote, a dot and a semicolon.
  for (std::string key : {"age.between", "a.b.gte", "x%22.%3B"}) {
    Result<ostrel::InstanceFilters> f = instanceFilters(QueryParams(Get(key + "=1")));
    ASSERT_FALSE(f.ok()) << key;
    EXPECT_TRUE(Is(f.error(), ostrel::ErrInvalidFilter));
    EXPECT_THAT(f.error().message(), HasSubstr("has unknown operator suffix"));
    EXPECT_THAT(f.error().message(), HasSubstr("(use .gte or .lte)"));
  }
}

struct EventCase {
  std::string name;
  std::string query;
  ostrel::EventFilters want;
  std::string error;  // whole message; empty: succeeds
};

class EventFiltersTest : public ::testing::TestWithParam<EventCase> {};

// Each failure must also wrap the invalid-filter error, since callers tell kinds of error apart by
// that and not by the message. Fields are compared one by one, so a mismatch shows which one
// differs.
TEST_P(EventFiltersTest, Parses) {
  const EventCase& c = GetParam();
  Result<ostrel::EventFilters> got = parseEventFilters(QueryParams(Get(c.query)));
  if (!c.error.empty()) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_TRUE(Is(got.error(), ostrel::ErrInvalidFilter));
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->EntityType, c.want.EntityType);
  EXPECT_EQ(got->ActionType, c.want.ActionType);
  EXPECT_EQ(got->EventName, c.want.EventName);
  EXPECT_EQ(got->TimestampOp, c.want.TimestampOp);
  EXPECT_EQ(got->TimestampValue, c.want.TimestampValue);
}

// The blank "timestamp" beside "timestamp.lte" is skipped before it is counted, leaving one
// condition. Two filled ones fail even when they form a sensible range or carry the same date,
// because names are counted and values are not compared. In "quoted_name" the decoded quote and
// NUL appear escaped in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventFiltersTest,
    ::testing::Values(
        EventCase{"none", "_from=1&_limit=2&_order=newest", {}, ""},
        EventCase{"last_value_trimmed",
                  "entity_type=A&entity_type=%20Customer%20&action_type=set&event=open",
                  {.EntityType = "Customer", .ActionType = "set", .EventName = "open"},
                  ""},
        EventCase{"blank_filters_nothing", "entity_type=%20%20&timestamp=%20", {}, ""},
        EventCase{"timestamp_at_least",
                  "timestamp.gte=2024-01-02",
                  {.TimestampOp = ostrel::FilterGte, .TimestampValue = "2024-01-02"},
                  ""},
        EventCase{"blank_bound_beside_another",
                  "timestamp.lte=2024-01-02&timestamp=",
                  {.TimestampOp = ostrel::FilterLte, .TimestampValue = "2024-01-02"},
                  ""},
        EventCase{"misspelt", "entity=Customer", {}, "invalid instance filter: unknown event filter \"entity\""},
        EventCase{"quoted_name", "a%22%00b=1", {}, "invalid instance filter: unknown event filter \"a\\\"\\x00b\""},
        EventCase{"two_time_bounds",
                  "timestamp.gte=2024-01-01&timestamp.lte=2024-02-01",
                  {},
                  "invalid instance filter: give one of timestamp, timestamp.gte and timestamp.lte"},
        EventCase{"equality_and_bound",
                  "timestamp=2024-01-01&timestamp.gte=2024-01-01",
                  {},
                  "invalid instance filter: give one of timestamp, timestamp.gte and timestamp.lte"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace ot::experimentapi
