/*
 * Pins the behaviour of the typed UUID ids at their borders: text, database columns, JSON, and use
 * as container keys. Static assertions check at compile time that the kinds do not mix. The tests
 * then feed text through the Parse functions, Scan and UnmarshalJSON, and compare what String
 * gives back with one canonical spelling. Failures are matched by message, so a change of wording
 * in the id code shows up here. The tests share only constants and can run in any order.
 */
#include "data/models/id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <type_traits>
#include <unordered_set>

#include "base/testing/status_matchers.h"

namespace ot::models {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// One kind of id can never stand where another is expected.
static_assert(!std::is_convertible_v<LabID, WorkbenchID>);
// With the check above, these go round the five kinds in a ring, one direction per neighbouring
// pair, rather than through every combination.
static_assert(!std::is_convertible_v<WorkbenchID, ScenarioID>);
static_assert(!std::is_convertible_v<ScenarioID, ExperimentID>);
static_assert(!std::is_convertible_v<ExperimentID, WorkflowSessionID>);
static_assert(!std::is_convertible_v<WorkflowSessionID, LabID>);
// Stricter than the checks above: an explicit constructor would get past is_convertible but not
// past is_constructible.
static_assert(!std::is_constructible_v<LabID, ScenarioID>);
static_assert(!std::is_assignable_v<LabID&, ExperimentID>);
// Text cannot become an id by construction, so it has to go through a parse function, which is
// able to report failure.
static_assert(!std::is_constructible_v<LabID, std::string>);
// An id is its sixteen UUID bytes and nothing more; a string member or a virtual function would
// break this.
static_assert(sizeof(LabID) == 16 && std::is_trivially_copyable_v<LabID>);

// The form String produces: lowercase, hyphenated, 36 characters.
constexpr const char* kCanonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(ParseID, EveryAcceptedFormGivesTheSameLowercaseID) {
  // Four layouts, told apart by length: 36 characters with hyphens, 32 without, 38 inside braces
  // or parentheses, and 45 with the nine-character urn prefix. Letter case is ignored throughout.
  const char* forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "6ba7b8109dad11d180b400c04fd430c8",
      "6BA7B8109DAD11D180B400C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "(6BA7B810-9dad-11d1-80b4-00c04fd430c8)",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    Result<LabID> id = ParseLabID(form);
    ASSERT_THAT(id, IsOk());
    EXPECT_EQ(id->String(), kCanonical);
    EXPECT_FALSE(id->IsZero());
    EXPECT_EQ(*id, *ParseLabID(kCanonical));
  }
}

TEST(ParseID, RefusalsNameTheKindTheInputAndTheReason) {
  struct Case {
    const char* text;
    std::string want;
  };
  // A zero UUID is reported without quoting the input; the other refusals quote it, with a newline
  // shown as an escape. The malformed cases mostly keep an accepted length, so they get past the
  // length check: "urx:uuid:" still makes 45 characters and fails on the prefix, and the "x" in
  // place of a hyphen still makes 36 and fails on the format.
  const Case cases[] = {
      {"00000000-0000-0000-0000-000000000000", "invalid scenario id: zero UUID"},
      {"00000000000000000000000000000000", "invalid scenario id: zero UUID"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8a",
       "invalid scenario id \"6ba7b810-9dad-11d1-80b4-00c04fd430c8a\": invalid UUID length: 37"},
      {"", "invalid scenario id \"\": invalid UUID length: 0"},
      {"urx:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       "invalid scenario id \"urx:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8\": invalid urn prefix: \"urx:uuid:\""},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8",
       "invalid scenario id \"6ba7b810x9dad-11d1-80b4-00c04fd430c8\": invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg",
       "invalid scenario id \"6ba7b810-9dad-11d1-80b4-00c04fd430cg\": invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430c+",
       "invalid scenario id \"6ba7b8109dad11d180b400c04fd430c+\": invalid UUID format"},
      {"{6ba7b810-9dad-11d1-80b4+00c04fd430c8}",
       "invalid scenario id \"{6ba7b810-9dad-11d1-80b4+00c04fd430c8}\": invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c\n",
       "invalid scenario id \"6ba7b810-9dad-11d1-80b4-00c04fd430c\\n\": invalid UUID format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseScenarioID(c.text), StatusIs(c.want));
  }
  // The same failure names a different kind here, so the wording follows the id type and not the
  // parser.
  EXPECT_THAT(ParseLabID("00000000-0000-0000-0000-000000000000"), StatusIs("invalid lab id: zero UUID"));
  EXPECT_THAT(ParseWorkflowSessionID("x"), StatusIs("invalid workflow session id \"x\": invalid UUID length: 1"));
}

TEST(IDValue, ZeroIDNeverReachesTheDatabaseOrJSON) {
  // A const object without an initialiser compiles only because the id gives its bytes a value by
  // default.
  const WorkbenchID zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.String(), "00000000-0000-0000-0000-000000000000");
  // String still formats a zero id, so it can be printed, while both ways of storing it fail.
  EXPECT_THAT(zero.Value(), StatusIs("invalid workbench id: zero UUID"));
  EXPECT_THAT(zero.MarshalJSON(), StatusIs("marshaling workbench id: zero UUID"));
  EXPECT_THAT(ExperimentID().MarshalJSON(), StatusIs("marshaling experiment id: zero UUID"));

  const WorkbenchID id = *ParseWorkbenchID(kCanonical);
  EXPECT_EQ(*id.Value(), kCanonical);
  EXPECT_EQ(*id.MarshalJSON(), std::string("\"") + kCanonical + "\"");
}

TEST(IDScan, TextOrBytesParseAndEverythingElseIsRefused) {
  WorkbenchID id;
  ASSERT_THAT(id.Scan(ColumnValue{std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")}), IsOk());
  EXPECT_EQ(id.String(), kCanonical);
  WorkbenchID from_bytes;
  // The bytes column holds the UUID as text, not as sixteen raw bytes.
  ASSERT_THAT(from_bytes.Scan(ColumnValue{ColumnBytes{kCanonical}}), IsOk());
  EXPECT_EQ(from_bytes, id);

  struct Case {
    ColumnValue value;
    std::string want;
  };
  // The first four cases have the wrong column type and fail as "scanning". The last two have an
  // accepted type with bad content, so they carry the parser's message instead.
  const Case cases[] = {
      {ColumnValue{}, "scanning workbench id from <nil>"},
      {ColumnValue{int64_t{7}}, "scanning workbench id from int64"},
      {ColumnValue{true}, "scanning workbench id from bool"},
      {ColumnValue{1.5}, "scanning workbench id from float64"},
      {ColumnValue{std::string("00000000-0000-0000-0000-000000000000")}, "invalid workbench id: zero UUID"},
      {ColumnValue{ColumnBytes{"abc"}}, "invalid workbench id \"abc\": invalid UUID length: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Starts from a non-zero id, so a scan that wrote before it failed would be noticed.
    WorkbenchID kept = id;
    EXPECT_THAT(kept.Scan(c.value), StatusIs(c.want));
    EXPECT_EQ(kept, id) << "a failed scan must leave the destination as it was";
  }
}

TEST(IDJSON, ReadsStringsAndRefusesOtherValues) {
  ExperimentID id;
  ASSERT_THAT(id.UnmarshalJSON("\"URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8\""), IsOk());
  EXPECT_EQ(id.String(), kCanonical);
  EXPECT_EQ(*id.MarshalJSON(), std::string("\"") + kCanonical + "\"");

  struct Case {
    const char* json;
    std::string want;
  };
  // JSON null reads as an empty string and so fails with length 0; it does not leave the id
  // silently unset.
  const Case cases[] = {
      {"null", "invalid experiment id \"\": invalid UUID length: 0"},
      {"42", "decoding experiment id: want a string, got the number 42"},
      {"{}", "decoding experiment id: want a string, got an object"},
      {"\"00000000-0000-0000-0000-000000000000\"", "invalid experiment id: zero UUID"},
      {"\"6ba7b810\"", "invalid experiment id \"6ba7b810\": invalid UUID length: 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ExperimentID kept = id;
    EXPECT_THAT(kept.UnmarshalJSON(c.json), StatusIs(c.want));
    EXPECT_EQ(kept, id);
  }
  // An unterminated string and a byte that is not valid UTF-8 are both refused as JSON, before any
  // UUID parsing. Only the start of the message is matched, since the rest is the JSON reader's
  // own wording.
  EXPECT_THAT(id.UnmarshalJSON("\"6ba7b810"), StatusIs(::testing::StartsWith("decoding experiment id: json: ")));
  EXPECT_THAT(id.UnmarshalJSON("\"\xff\""), StatusIs(::testing::StartsWith("decoding experiment id: json: ")));
}

TEST(IDValues, OrderAndHashAsKeys) {
  // The first two differ in the last byte and the third in the first byte. Comparing from the last
  // byte would put c, which ends in 00, before a.
  const LabID a = *ParseLabID("00000000-0000-0000-0000-000000000001");
  const LabID b = *ParseLabID("00000000-0000-0000-0000-000000000002");
  const LabID c = *ParseLabID("10000000-0000-0000-0000-000000000000");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  std::map<LabID, int> ordered{{c, 3}, {a, 1}, {b, 2}};
  EXPECT_EQ(ordered.begin()->first, a);
  // The braced spelling parses to the same value as a, so four insertions leave three elements;
  // this needs equal ids to have equal hashes.
  std::unordered_set<LabID> set{a, b, c, *ParseLabID("{00000000-0000-0000-0000-000000000001}")};
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace ot::models
