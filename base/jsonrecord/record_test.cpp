/*
 * Checks the record codec through its public calls: Marshal, Unmarshal in lenient and strict mode,
 * and ForEachField. Two sample records carry the tests: Outer covers the ordinary member kinds,
 * and Page covers embedded records and a fixed array. Their field lists are specialized between
 * two anonymous namespaces and drive writing, reading and visiting alike, so a change to a list's
 * order or options changes the expected texts below. Failures are compared by their full message.
 */
#include "base/jsonrecord/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "base/testing/status_matchers.h"

namespace ot::jsonrecord {
namespace {

// Reached through both a list and an optional in Outer, so it exercises nested paths such as
// "items.weight".
struct Inner {
  std::string Label;
  double Weight = 0;
};

struct Outer {
  std::string Name;
  int64_t Count = 0;
  bool On = false;
  std::string Blob;
  std::vector<Inner> Items;
  std::map<std::string, double> Scores;
  std::optional<Inner> Extra;
  canonjson::Value Any;
};

struct Slugs {
  std::string Lab;
  std::string Scenario;
};
struct Passage {
  std::string Id;
  int64_t Line = 0;
};
// Two embedded records, one of them optional, lifted beside an own member.
struct Page {
  Slugs Where;
  std::optional<Passage> Found;
  std::string Message;
  // IsEmpty has no case for std::array and returns false, so kOmitEmpty on this field never drops
  // it: a default Page still writes "span":[0,0].
  std::array<int64_t, 2> Span{};
};

}  // namespace

// A specialization must sit in the namespace of the primary template, not in the anonymous one,
// and come before the first use of the record. Hence the anonymous namespace closes above and
// opens again below.
template <>
struct Record<Slugs> {
  static constexpr std::string_view kName = "test.Slugs";
  static constexpr auto kFields = std::tuple{Field("lab", &Slugs::Lab).Describe("the lab").Tooling("lab"),
                                             Field("scenario", &Slugs::Scenario, kOmitEmpty).Tooling("scenario")};
};
template <>
struct Record<Passage> {
  static constexpr std::string_view kName = "test.Passage";
  static constexpr auto kFields = std::tuple{Field("id", &Passage::Id), Field("line", &Passage::Line)};
};
template <>
struct Record<Page> {
  static constexpr std::string_view kName = "test.Page";
  // The embedded fields have empty keys because only the keys of the lifted records are used. List
  // order sets output order: lab, scenario, id, line, message, span.
  static constexpr auto kFields =
      std::tuple{Field("", &Page::Where, kEmbedded), Field("", &Page::Found, kEmbedded),
                 Field("message", &Page::Message, kOmitEmpty).Enum("a,b"), Field("span", &Page::Span, kOmitEmpty)};
};

template <>
struct Record<Inner> {
  static constexpr std::string_view kName = "test.Inner";
  static constexpr auto kFields =
      std::tuple{Field("label", &Inner::Label), Field("weight", &Inner::Weight, kOmitEmpty)};
};

template <>
struct Record<Outer> {
  static constexpr std::string_view kName = "test.Outer";
  // Only name and blob lack kOmitEmpty, so they are the two members a default Outer writes.
  static constexpr auto kFields = std::tuple{
      Field("name", &Outer::Name),
      Field("count", &Outer::Count, kOmitEmpty),
      Field("on", &Outer::On, kOmitEmpty),
      Field("blob", &Outer::Blob, kBase64),
      Field("items", &Outer::Items, kOmitEmpty),
      Field("scores", &Outer::Scores, kOmitEmpty),
      Field("extra", &Outer::Extra, kOmitEmpty),
      Field("any", &Outer::Any, kOmitEmpty),
  };
};

namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

TEST(Marshal, FieldOrderOmitEmptyAndGoEscapes) {
  EXPECT_EQ(*Marshal(Outer{}), R"({"name":"","blob":""})");

  Outer full;
  full.Name = "<a&b>\xff";
  full.Count = -3;
  full.On = true;
  // The length is passed because the first byte is zero; built from the bare literal, the string
  // would be empty. The bytes 00 01 fe split into the six-bit groups 0, 0, 7 and 62, which Base64
  // writes as AAH+.
  full.Blob = std::string("\x00\x01\xfe", 3);
  full.Items = {Inner{"x", 0.5}, Inner{"y", 0}};
  // Listed with z first to show that the output is sorted by key.
  full.Scores = {{"z", 1e21}, {"a", 1}};
  // An optional counts as empty only when it holds nothing, so a default Inner is still written,
  // as {"label":""}; its zero weight is dropped by its own kOmitEmpty.
  full.Extra = Inner{};
  full.Any = canonjson::Value{canonjson::Value::Object{{"k", canonjson::Value{2.0}}}};
  EXPECT_EQ(*Marshal(full), R"({"name":"\u003ca\u0026b\u003e\ufffd","count":-3,"on":true,"blob":"AAH+",)"
                            R"("items":[{"label":"x","weight":0.5},{"label":"y"}],"scores":{"a":1,"z":1e+21},)"
                            R"("extra":{"label":""},"any":{"k":2}})");
}

// The infinity sits inside a map, so the error must travel up through the map, the member list and
// Marshal.
TEST(Marshal, NonFiniteFloatFails) {
  Outer o;
  o.Scores = {{"bad", std::numeric_limits<double>::infinity()}};
  EXPECT_THAT(Marshal(o), StatusIs("json: unsupported value: +Inf"));
}

TEST(Unmarshal, RoundTripReachesTheSameText) {
  const std::string text = R"({"name":"n","count":7,"on":true,"blob":"aGk=","items":[{"label":"x","weight":2}],)"
                           R"("scores":{"b":0.25},"extra":{"label":"e"},"any":[1,"two",{"z":null,"a":[true]}]})";
  Outer o;
  ASSERT_THAT(Unmarshal(text, o), IsOk());
  EXPECT_EQ(o.Blob, "hi");
  EXPECT_EQ(o.Count, 7);
  ASSERT_TRUE(o.Extra.has_value());
  // The text differs from the input in one place: the object inside "any" comes back with its keys
  // sorted, a before z. The 1 in that list is held as a double, yet prints without a fraction.
  EXPECT_EQ(*Marshal(o), R"({"name":"n","count":7,"on":true,"blob":"aGk=","items":[{"label":"x","weight":2}],)"
                         R"("scores":{"b":0.25},"extra":{"label":"e"},"any":[1,"two",{"a":[true],"z":null}]})");
}

TEST(Unmarshal, KeysMatchWithoutCaseAndUnknownOnesAreIgnored) {
  Outer o;
  ASSERT_THAT(Unmarshal(R"({"NAME":"a","Count":2,"other":{"deep":[1]}})", o), IsOk());
  EXPECT_EQ(o.Name, "a");
  EXPECT_EQ(o.Count, 2);
  ASSERT_THAT(Unmarshal(R"({"name":"exact","NAME":"folded"})", o), IsOk());
  EXPECT_EQ(o.Name, "exact");
}

TEST(Unmarshal, StrictKindsAndNothingChangedOnFailure) {
  struct Case {
    const char* json;
    std::string want;
  };
  // List elements and map entries add nothing to the path: a bad weight in a list item is
  // "items.weight", without an index, and a bad map value is just "scores". The outermost value
  // has no path, so its message starts at "want".
  const Case cases[] = {
      {R"({"count":1.5})", "count: want an integer, got the number 1.5"},
      {R"({"count":1e2})", "count: want an integer, got the number 100"},
      {R"({"count":"1"})", "count: want an integer, got a string"},
      {R"({"name":5})", "name: want a string, got the number 5"},
      {R"({"on":1})", "on: want true or false, got the number 1"},
      {R"({"on":null,"name":[]})", "name: want a string, got a list"},
      {R"({"items":{}})", "items: want a list, got an object"},
      {R"({"items":[{"weight":"x"}]})", "items.weight: want a number, got a string"},
      {R"({"scores":{"a":"b"}})", "scores: want a number, got a string"},
      {R"({"blob":"not base64!"})", "blob: want Base64 text"},
      {R"([])", "want an object, got a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Outer o;
    // Values set beforehand show that decoding works on a copy, which replaces the destination
    // only on success.
    o.Name = "kept";
    o.Count = 9;
    EXPECT_THAT(Unmarshal(c.json, o), StatusIs(c.want));
    EXPECT_EQ(o.Name, "kept");
    EXPECT_EQ(o.Count, 9);
  }
}

TEST(Unmarshal, NullLeavesZeroValues) {
  Outer o;
  // Items and Extra are filled first so that null is seen to clear the list and reset the
  // optional. For name and count, null returns without writing, and they are already zero here.
  o.Items = {Inner{"x", 1}};
  o.Extra = Inner{};
  ASSERT_THAT(Unmarshal(R"({"name":null,"count":null,"items":null,"extra":null,"any":null})", o), IsOk());
  EXPECT_TRUE(o.Items.empty());
  EXPECT_FALSE(o.Extra.has_value());
  EXPECT_EQ(*Marshal(o), R"({"name":"","blob":""})");
}

TEST(Embedded, MembersAreLiftedAndAnAbsentOptionalWritesNone) {
  Page page;
  page.Where = Slugs{"l", ""};
  page.Message = "none found";
  EXPECT_EQ(*Marshal(page), R"({"lab":"l","message":"none found","span":[0,0]})");
  // Once the optional holds a Passage, id and line appear at its place in the list, between the
  // slugs and the message, which is now empty and left out.
  page.Found = Passage{"doc", 4};
  page.Message.clear();
  page.Span = {3, 9};
  EXPECT_EQ(*Marshal(page), R"({"lab":"l","id":"doc","line":4,"span":[3,9]})");

  Page read;
  ASSERT_THAT(Unmarshal(R"({"lab":"x","scenario":"s","message":"m"})", read), IsOk());
  EXPECT_EQ(read.Where.Lab, "x");
  EXPECT_EQ(read.Where.Scenario, "s");
  EXPECT_FALSE(read.Found.has_value());  // none of its members was there
  // One member of the embedded record is enough to create it: line is present, so Found is filled
  // and its id stays empty.
  ASSERT_THAT(Unmarshal(R"({"line":7,"span":[1,2,3]})", read), IsOk());
  ASSERT_TRUE(read.Found.has_value());
  EXPECT_EQ(read.Found->Line, 7);
  EXPECT_EQ(read.Span, (std::array<int64_t, 2>{1, 2}));  // extra elements dropped, as Go reads a fixed array
  ASSERT_THAT(Unmarshal(R"({"span":[5]})", read), IsOk());
  // The array is decoded into a fresh zeroed one, so the second element is 0 and not the 2 left
  // from the previous read.
  EXPECT_EQ(read.Span, (std::array<int64_t, 2>{5, 0}));
}

TEST(Strict, UnknownMembersAndFoldedKeysAreRefusedAtEveryDepth) {
  struct Case {
    const char* json;
    std::string want;  // empty: accepted
  };
  // In the first case id and line belong to the embedded Passage and still count as known, because
  // the key check looks into embedded records. "LAB" fails as unknown since strict keys compare
  // exactly. 1.0 parses as a float and is refused for an integer, though the message prints it as
  // 1.
  const Case cases[] = {
      {R"({"lab":"x","id":"d","line":1})", ""},
      {R"({"lab":"x","other":1})", "json: unknown field \"other\""},
      {R"({"LAB":"x"})", "json: unknown field \"LAB\""},
      {R"({"line":1.0})", "line: want an integer, got the number 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Page page;
    if (c.want.empty()) {
      EXPECT_THAT(Unmarshal(c.json, page, Members::kStrict), IsOk());
    } else {
      EXPECT_THAT(Unmarshal(c.json, page, Members::kStrict), StatusIs(c.want));
    }
  }
  Outer nested;
  // Each list item is decoded as a record with its own key check. The error names the bare key,
  // without the path "items".
  EXPECT_THAT(Unmarshal(R"({"items":[{"label":"x","colour":"red"}]})", nested, Members::kStrict),
              StatusIs("json: unknown field \"colour\""));
  EXPECT_THAT(Unmarshal(R"({"items":[{"label":"x","colour":"red"}]})", nested), IsOk());
}

TEST(ForEachField, VisitsLiftedMembersWithTheirAnnotations) {
  std::vector<std::string> seen;
  // The visit needs only the type, no Page object. The two embedded fields are not reported
  // themselves; line and span lack the "text" mark because they are not std::string members.
  ForEachField<Page>([&](const FieldView& f) {
    seen.push_back(std::string(f.key) + (f.text ? " text" : "") +
                   (f.tooling ? " bind=" + std::string(*f.tooling) : "") +
                   (f.description ? " about=" + std::string(*f.description) : "") +
                   (f.enum_values ? " enum=" + std::string(*f.enum_values) : ""));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"lab text bind=lab about=the lab", "scenario text bind=scenario", "id text",
                                            "line", "message text enum=a,b", "span"}));
}

}  // namespace
}  // namespace ot::jsonrecord
