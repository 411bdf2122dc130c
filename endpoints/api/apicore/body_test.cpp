/*
 * Pins down the limits and decoding rules of the body readers and the edge cases of the path and
 * query helpers. Requests are built in memory and answers caught by a Recorder, whose code stays 0
 * while nothing has been answered. Most cases sit in tables, so a new rule usually needs just one
 * more row.
 */
#include "endpoints/api/apicore/body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/recorder.h"

namespace {
// The defaults are neither zero nor empty, so a test can tell an untouched target from one that
// was cleared.
struct RunRequest {
  int64_t Steps = 10;
  std::string Mode = "fast";
};
}  // namespace

template <>
struct ot::jsonrecord::Record<RunRequest> {
  static constexpr std::string_view kName = "apicore.RunRequest";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("steps", &RunRequest::Steps), jsonrecord::Field("mode", &RunRequest::Mode)};
};

namespace ot::apicore {
namespace {

using ::testing::StartsWith;

// A JSON body of exactly `size` bytes: {"mode":"xxx..."}.
std::string BodyOfSize(size_t size) {
  // Head and tail take 9 + 2 = 11 bytes, so size must be at least 11; a smaller one would wrap the
  // unsigned subtraction into a huge length.
  std::string head = "{\"mode\":\"", tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(ReadJSONBody, LimitIsInclusive) {
  http::Recorder at_limit;
  RunRequest req;
  EXPECT_FALSE(ReadJSONBody(at_limit, http::NewRequest("POST", "/", BodyOfSize(65'536)), req));
  // 65,536 - 11 = 65,525 filler characters, which shows that the whole body was decoded and not
  // cut short.
  EXPECT_EQ(req.Mode.size(), 65'536u - 11);

  http::Recorder over;
  RunRequest untouched;
  EXPECT_TRUE(ReadJSONBody(over, http::NewRequest("POST", "/", BodyOfSize(65'537)), untouched));
  EXPECT_EQ(over.Code(), 413);
  EXPECT_THAT(over.Body(), StartsWith("{\"error\":\"request body too large: "));
  // The default is still there, so an oversized body is refused before decoding.
  EXPECT_EQ(untouched.Mode, "fast");
}

TEST(ReadJSONBody, DecodingRules) {
  struct Case {
    const char* name;
    std::string body;
    int status;  // 0: not answered
    // The values expected after the call, for refused bodies too.
    int64_t steps;
    std::string mode;
  } cases[] = {
      {"empty keeps defaults", "", 0, 10, "fast"},
      {"members without case", R"({"STEPS": 3, "Mode": "slow"})", 0, 3, "slow"},
      {"unknown members ignored", R"({"steps": 4, "colour": "red"})", 0, 4, "fast"},
      {"later duplicate wins", R"({"steps": 4, "steps": 5})", 0, 5, "fast"},
      {"white space around", " \n{\"steps\": 6}\n ", 0, 6, "fast"},
      {"truncated", "{", 400, 10, "fast"},
      {"text after the value", R"({"steps": 7} {})", 400, 10, "fast"},
      {"wrong kind", R"({"steps": "many"})", 400, 10, "fast"},
      {"not an object", "[1]", 400, 10, "fast"},
  };
  for (const Case& c : cases) {
    http::Recorder rec;
    RunRequest req;
    // The return value must agree with the recorder: true exactly when an answer was written.
    EXPECT_EQ(ReadJSONBody(rec, http::NewRequest("POST", "/", c.body), req), c.status != 0) << c.name;
    EXPECT_EQ(rec.Code(), c.status) << c.name;
    if (c.status == 400) {
      EXPECT_THAT(rec.Body(), StartsWith("{\"error\":\"decoding request body: ")) << c.name;
    }
    // Checked for the 400 rows as well. After {"steps": 7} {} the value must still be 10, so a
    // body refused for its trailing text may not leave the 7 behind.
    EXPECT_EQ(req.Steps, c.steps) << c.name;
    EXPECT_EQ(req.Mode, c.mode) << c.name;
  }
}

TEST(ReadBody, RouteLimits) {
  for (int64_t limit : {kJSONBodyLimit, kScenarioBodyLimit, kBundleBodyLimit}) {
    std::string body(static_cast<size_t>(limit), 'y');
    http::Recorder ok;
    // The view points into a temporary request that ends with this statement, so only its size may
    // be read afterwards, never its bytes.
    std::optional<std::string_view> got = ReadBody(ok, http::NewRequest("POST", "/", body), limit);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), body.size());
    EXPECT_EQ(ok.Code(), 0);
    // One byte more than the limit has to tip the same body into 413.
    body.push_back('y');
    http::Recorder over;
    EXPECT_FALSE(ReadBody(over, http::NewRequest("POST", "/", body), limit).has_value());
    EXPECT_EQ(over.Code(), 413);
  }
  // A negative limit acts as 0: an empty body still fits, a single byte does not.
  http::Recorder negative;
  EXPECT_TRUE(ReadBody(negative, http::NewRequest("POST", "/", ""), -5).has_value());
  EXPECT_FALSE(ReadBody(negative, http::NewRequest("POST", "/", "a"), -5).has_value());
}

// Dots are refused only when they are the whole name, so "a..b.txt" passes. The NUL row gives its
// length of 3, since a plain literal would end at the NUL and test just "a".
TEST(ValidPathID, Table) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"report.html", true},  {"a..b.txt", true},
      {"..hidden", true},     {"", false},
      {".", false},           {"..", false},
      {"/etc/passwd", false}, {"a/b", false},
      {"a\\b", false},        {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidPathID(c.text), c.valid) << c.text;
}

// Each row reads _limit with a fallback of 100, so a row that wants 100 proves that the fallback
// was used. %2B4 arrives as "+4" and gives 4.
TEST(QueryInt, Table) {
  struct Case {
    const char* target;
    int64_t want;
    bool error;
  } cases[] = {
      {"/p", 100, false},          {"/p?_limit=", 100, false},   {"/p?_limit=25", 25, false},
      {"/p?_limit=-3", -3, false}, {"/p?_limit=%2B4", 4, false}, {"/p?_limit=2&_limit=9", 2, false},
      {"/p?_limit=1.5", 0, true},  {"/p?_limit=ten", 0, true},   {"/p?_limit=-", 0, true},
      {"/p?_limit=+-4", 0, true},  {"/p?_limit=%205", 0, true},  {"/p?_limit=99999999999999999999", 0, true},
  };
  for (const Case& c : cases) {
    Result<int64_t> got = QueryInt(http::NewRequest("GET", c.target), "_limit", 100);
    EXPECT_EQ(!got.ok(), c.error) << c.target;
    // value_or(0) stands in for a failed result, which is why the error rows list 0.
    EXPECT_EQ(got.value_or(0), c.want) << c.target;
  }
  EXPECT_EQ(QueryInt(http::NewRequest("GET", "/p?n=ten"), "n", 0).error().message(),
            "want an integer, got \"ten\"");
}

}  // namespace
}  // namespace ot::apicore
