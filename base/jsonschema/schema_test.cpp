// Derivation as golden schemas, validation as a table of verdicts, and both checked by an
// independent validator (ajv) run through node.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/jsonrecord/parse.h"
#include "base/jsonschema/derive.h"
#include "base/jsonschema/schema.h"
#include "base/testing/golden.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

namespace ot::jsonschema_test {

// Used both as a direct member and as a vector element of Kinds, so nested records are derived
// along both routes.
struct Point {
  double X = 0;
  double Y = 0;
};
// Has a member for each kind of type that SchemaOf distinguishes, with integers of several widths
// and both signs because their bounds differ. Adding a listed member changes the golden text, and
// one without kOmitEmpty also changes the required lists expected below.
struct Kinds {
  std::string Text;
  bool Flag = false;
  int64_t Wide = 0;
  int Native = 0;
  int16_t Short = 0;
  uint8_t Byte = 0;
  uint32_t Count = 0;
  uint64_t Big = 0;
  double Ratio = 0;
  canonjson::Value Anything;
  std::vector<std::string> Names;
  std::array<int64_t, 3> Triple{};
  std::map<std::string, std::string> Labels;
  std::optional<int> Maybe;
  Point Where;
  std::vector<Point> Path;
  std::string Secret;  // not listed: left out of JSON
};
struct Tagged {
  std::string Kind;
  std::string Note;
};
struct Slugs {
  std::string Lab;
  std::string Scenario;
};
struct Passage {
  std::string Id;
  int64_t Line = 0;
};
// Combines a plain embedded record, an optional embedded one and an ordinary member, to show that
// all their members land in one flat object.
struct Lifted {
  Slugs Where;
  std::optional<Passage> Found;
  std::string Query;
};
// Reaches itself through a vector. Derivation looks at element types rather than values, so even a
// Node with no children cannot be derived.
struct Node {
  std::string Name;
  std::vector<Node> Children;
};
// Wraps Node in an optional, so that the repeated record is not the outermost one and the error
// has to name the inner record.
struct Holder {
  std::optional<Node> Root;
};
struct EnumOnNumber {
  int64_t N = 0;
};
struct KeyValueDescription {
  std::string X;
};
struct EmptyDescription {
  std::string X;
};

}  // namespace ot::jsonschema_test

namespace ot::jsonrecord {
using namespace ::ot::jsonschema_test;
// These specialisations must be declared before the Derive calls further down instantiate them,
// and they sit in jsonrecord because that is where the Record template lives.
template <>
struct Record<Point> {
  static constexpr std::string_view kName = "test.Point";
  static constexpr auto kFields = std::tuple{Field("x", &Point::X), Field("y", &Point::Y)};
};
template <>
struct Record<Kinds> {
  static constexpr std::string_view kName = "test.Kinds";
  // Three fields lack kOmitEmpty: text, triple and where. They are the ones that become required.
  // The description carries quotes, an ampersand and angle brackets so that the golden text shows
  // how such characters are written.
  static constexpr auto kFields = std::tuple{
      Field("text", &Kinds::Text).Describe("a text, with \"quotes\" & <marks>"),
      Field("flag", &Kinds::Flag, kOmitEmpty),
      Field("wide", &Kinds::Wide, kOmitEmpty),
      Field("native", &Kinds::Native, kOmitEmpty),
      Field("short", &Kinds::Short, kOmitEmpty),
      Field("byte", &Kinds::Byte, kOmitEmpty),
      Field("count", &Kinds::Count, kOmitEmpty),
      Field("big", &Kinds::Big, kOmitEmpty),
      Field("ratio", &Kinds::Ratio, kOmitEmpty),
      Field("anything", &Kinds::Anything, kOmitEmpty),
      Field("names", &Kinds::Names, kOmitEmpty),
      Field("triple", &Kinds::Triple),
      Field("labels", &Kinds::Labels, kOmitEmpty),
      Field("maybe", &Kinds::Maybe, kOmitEmpty),
      Field("where", &Kinds::Where),
      Field("path", &Kinds::Path, kOmitEmpty),
  };
};
template <>
struct Record<Tagged> {
  static constexpr std::string_view kName = "test.Tagged";
  // The space and the trailing comma are deliberate test input: the split gives four values,
  // "site", "docs", " app" with its space, and an empty one. The enum rows in Verdicts depend on
  // all four.
  static constexpr auto kFields =
      std::tuple{Field("kind", &Tagged::Kind).Enum("site,docs, app,"), Field("note", &Tagged::Note, kOmitEmpty)};
};
template <>
struct Record<Slugs> {
  static constexpr std::string_view kName = "test.Slugs";
  static constexpr auto kFields =
      std::tuple{Field("lab", &Slugs::Lab).Describe("the lab"), Field("scenario", &Slugs::Scenario, kOmitEmpty)};
};
template <>
struct Record<Passage> {
  static constexpr std::string_view kName = "test.Passage";
  static constexpr auto kFields = std::tuple{Field("id", &Passage::Id), Field("line", &Passage::Line)};
};
template <>
struct Record<Lifted> {
  static constexpr std::string_view kName = "test.Lifted";
  // The embedded fields have empty keys because AddMembers returns before using the key when it
  // lifts a record's members. Lifting does not relax requirements: id and line stay required
  // although Found is optional.
  static constexpr auto kFields = std::tuple{Field("", &Lifted::Where, kEmbedded), Field("", &Lifted::Found, kEmbedded),
                                             Field("query", &Lifted::Query, kOmitEmpty)};
};
template <>
struct Record<Node> {
  static constexpr std::string_view kName = "test.Node";
  static constexpr auto kFields = std::tuple{Field("name", &Node::Name), Field("children", &Node::Children)};
};
template <>
struct Record<Holder> {
  static constexpr std::string_view kName = "test.Holder";
  static constexpr auto kFields = std::tuple{Field("root", &Holder::Root)};
};
template <>
struct Record<EnumOnNumber> {
  static constexpr std::string_view kName = "test.EnumOnNumber";
  // Two well-formed values on an integer member, so the refusal comes from the member's type and
  // not from the text of the annotation.
  static constexpr auto kFields = std::tuple{Field("n", &EnumOnNumber::N).Enum("1,2")};
};
template <>
struct Record<KeyValueDescription> {
  static constexpr std::string_view kName = "test.KeyValueDescription";
  // Starts with a word directly followed by "=", the shape CheckDescription refuses; the same sign
  // after a space would pass.
  static constexpr auto kFields = std::tuple{Field("x", &KeyValueDescription::X).Describe("description=the x")};
};
template <>
struct Record<EmptyDescription> {
  static constexpr std::string_view kName = "test.EmptyDescription";
  static constexpr auto kFields = std::tuple{Field("x", &EmptyDescription::X).Describe("")};
};
}  // namespace ot::jsonrecord

namespace ot::jsonschema {
namespace {

using namespace ::ot::jsonschema_test;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
namespace fs = std::filesystem;

// A failed derivation is recorded as a test failure and yields an empty text, so the caller
// carries on without dereferencing an error.
template <class T>
std::string Derived() {
  Result<Schema> schema = Derive<T>();
  EXPECT_TRUE(schema.ok()) << schema.error().message();
  return schema.ok() ? ToJSON(*schema) : "";
}

TEST(Derive, GoldenSchemas) {
  std::string got;
  // Each entry becomes its name, its schema on the next line and a blank line. The order of this
  // list is part of the golden text.
  for (auto [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"kinds", Derived<Kinds>()}, {"tagged", Derived<Tagged>()}, {"lifted", Derived<Lifted>()}}) {
    got += name + "\n" + text + "\n\n";
  }
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/derived.golden", got);
}

TEST(Derive, RequiredFollowsOmitEmptyAndEveryRecordIsClosed) {
  Schema kinds = *Derive<Kinds>();
  // Required keeps the order in which the fields are declared, so the comparison is on an ordered
  // list.
  EXPECT_EQ(kinds.Required, (std::vector<std::string>{"text", "triple", "where"}));
  EXPECT_TRUE(kinds.Closed);
  // Returns a reference into kinds, which outlives the lambda. An unknown name records a failure
  // and returns a static empty schema, since a local one would dangle.
  const auto property = [&](std::string_view name) -> const Schema& {
    for (const Property& p : kinds.Properties) {
      if (p.Name == name) return p.Value;
    }
    ADD_FAILURE() << "no property " << name;
    static const Schema none;
    return none;
  };
  EXPECT_TRUE(property("where").Closed);
  EXPECT_TRUE(property("path").Items->Closed);
  // These are the limits of a 32-bit int; being narrower than 64 bits is what gives the member a
  // range at all.
  EXPECT_EQ(property("native").Minimum, -2147483648);
  EXPECT_EQ(property("native").Maximum, 2147483647);
  // A signed 64-bit member gets no bounds. An unsigned one gets minimum 0 but no maximum, because
  // its largest value does not fit the int64_t that Maximum holds.
  EXPECT_FALSE(property("wide").Minimum.has_value());
  EXPECT_EQ(property("big").Minimum, 0);
  EXPECT_FALSE(property("big").Maximum.has_value());
  EXPECT_EQ(property("triple").MinItems, 3);
  EXPECT_EQ(property("triple").MaxItems, 3);
  // Secret is a struct member missing from kFields, and derivation sees just the listed fields.
  for (const Property& p : kinds.Properties) EXPECT_NE(p.Name, "secret");
}

TEST(Derive, DefinitionFaultsAreErrors) {
  // The open list holds test.Holder and then test.Node when the children's element type leads to
  // test.Node again; the match is on the record's kName.
  EXPECT_THAT(Derive<Holder>(), StatusIs("record test.Node holds itself; a schema cannot be derived for it"));
  EXPECT_THAT(Derive<EnumOnNumber>(), StatusIs("field n has enum tag \"1,2\"; want values on a string"));
  EXPECT_THAT(Derive<KeyValueDescription>(),
              StatusIs("field x has description \"description=the x\"; want a description, not key=value"));
  EXPECT_THAT(Derive<EmptyDescription>(), StatusIs("field x has an empty description"));
}

TEST(ToJSON, CopiesAreIndependent) {
  Schema a = *Derive<Slugs>();
  // Copying duplicates the Properties and Required vectors, while Items and Values would be shared
  // pointers to const. Clearing the vectors of b therefore leaves a as it was.
  Schema b = a;
  b.Properties.clear();
  b.Required.clear();
  EXPECT_EQ(ToJSON(a), Derived<Slugs>());
  // With nothing in it, "properties" is still written for a closed node, but "required" is
  // dropped.
  EXPECT_EQ(ToJSON(b), R"({"type":"object","properties":{},"additionalProperties":false})");
}

// A schema for one keyword at a time, written by hand.
Schema Typed(std::vector<std::string> types) {
  Schema s;
  s.Types = std::move(types);
  return s;
}

// The instance is kept as JSON text because one test parses it and another pastes it unchanged
// into the cases for ajv. The message is compared in full, and is unused when valid is true.
struct Verdict {
  std::string name;
  Schema schema;
  std::string instance;
  bool valid;
  std::string message;  // ours, when it fails
};

// Builds the table that both Validate tests read, so a row added here is checked against its
// expected message and also against ajv.
std::vector<Verdict> Verdicts() {
  // Both bounds are inclusive: the rows accept -2 and 255.0 and refuse -3 and 256. The float row
  // takes the floating-point path of Compare.
  Schema ranged = Typed({"integer"});
  ranged.Minimum = -2;
  ranged.Maximum = 255;
  Schema sized = Typed({"array"});
  sized.MinItems = 1;
  sized.MaxItems = 2;
  sized.Items = std::make_shared<const Schema>(Typed({"string"}));
  // Closed stays false, so members are checked against Values and any name is admitted.
  Schema map = Typed({"object"});
  map.Values = std::make_shared<const Schema>(Typed({"string"}));
  Schema described = Typed({"string"});
  described.Description = "only words";
  const Schema kinds = *Derive<Kinds>();
  const Schema tagged = *Derive<Tagged>();
  const Schema lifted = *Derive<Lifted>();
  // The smallest value that Kinds accepts, with just its three required members. Most other record
  // rows spell out the same members and add or spoil one, so that a single rule decides the
  // verdict.
  const std::string kinds_min = R"({"text":"t","triple":[1,2,3],"where":{"x":0,"y":0}})";
  // Rows fail for one reason each, since Validate stops at the first failure. In map_bad_value the
  // key a/b~ shows up as /a~1b~0, which covers both pointer escapes. In lifted_required the
  // missing names follow declared order across the embedded records: lab, id, line.
  return {
      {"any_takes_null", Schema{}, "null", true, ""},
      {"string", Typed({"string"}), R"("x")", true, ""},
      {"string_not_number", Typed({"string"}), "1", false,
       "validating root: type: 1 has type \"integer\", want string"},
      {"boolean", Typed({"boolean"}), "true", true, ""},
      {"integer_integral_float", Typed({"integer"}), "1.0", true, ""},
      {"integer_exponent", Typed({"integer"}), "1e2", true, ""},
      {"integer_fraction", Typed({"integer"}), "1.5", false,
       "validating root: type: 1.5 has type \"number\", want integer"},
      {"number_takes_integer", Typed({"number"}), "3", true, ""},
      {"null_or_array_null", Typed({"null", "array"}), "null", true, ""},
      {"null_or_array_object", Typed({"null", "array"}), "{}", false,
       "validating root: type: {} has type \"object\", want null or array"},
      {"described_string", described, R"("w")", true, ""},
      {"minimum_edge", ranged, "-2", true, ""},
      {"below_minimum", ranged, "-3", false, "validating root: minimum: -3 is less than -2"},
      {"maximum_edge", ranged, "255.0", true, ""},
      {"above_maximum", ranged, "256", false, "validating root: maximum: 256 is greater than 255"},
      {"items_ok", sized, R"(["a","b"])", true, ""},
      {"too_few_items", sized, "[]", false, "validating root: minItems: 0 items, want at least 1"},
      {"too_many_items", sized, R"(["a","b","c"])", false, "validating root: maxItems: 3 items, want at most 2"},
      {"bad_item", sized, R"(["a",2])", false, "validating /1: type: 2 has type \"integer\", want string"},
      {"map_values", map, R"({"a":"b","c/d":"e"})", true, ""},
      {"map_bad_value", map, R"({"a/b~":1})", false, "validating /a~1b~0: type: 1 has type \"integer\", want string"},
      {"record_minimal", kinds, kinds_min, true, ""},
      {"record_missing", kinds, R"({"text":"t"})", false,
       "validating root: required: missing properties: [\"triple\" \"where\"]"},
      {"record_unknown", kinds, R"({"text":"t","triple":[1,2,3],"where":{"x":0,"y":0},"lab":"x"})", false,
       "validating root: additionalProperties: unexpected property \"lab\""},
      {"record_nested_unknown", kinds, R"({"text":"t","triple":[1,2,3],"where":{"x":0,"y":0,"z":1}})", false,
       "validating /where: additionalProperties: unexpected property \"z\""},
      {"record_narrow_range", kinds, R"({"text":"t","triple":[1,2,3],"where":{"x":0,"y":0},"short":40000})", false,
       "validating /short: maximum: 40000 is greater than 32767"},
      {"record_unsigned", kinds, R"({"text":"t","triple":[1,2,3],"where":{"x":0,"y":0},"count":-1})", false,
       "validating /count: minimum: -1 is less than 0"},
      {"record_fixed_array", kinds, R"({"text":"t","triple":[1,2],"where":{"x":0,"y":0}})", false,
       "validating /triple: minItems: 2 items, want at least 3"},
      {"record_null_map", kinds, R"({"text":"t","triple":[1,2,3],"where":{"x":0,"y":0},"labels":null})", true, ""},
      {"record_null_list", kinds, R"({"text":"t","triple":[1,2,3],"where":{"x":0,"y":0},"names":null})", true, ""},
      {"record_any_member", kinds, R"({"text":"t","triple":[1,2,3],"where":{"x":0,"y":0},"anything":[{}]})", true, ""},
      {"not_an_object", kinds, "[]", false, "validating root: type: [] has type \"array\", want object"},
      {"enum_listed", tagged, R"({"kind":" app"})", true, ""},
      {"enum_empty_piece", tagged, R"({"kind":""})", true, ""},
      {"enum_untrimmed", tagged, R"({"kind":"app"})", false,
       "validating /kind: enum: \"app\" is not one of [\"site\" \"docs\" \" app\" \"\"]"},
      {"lifted_members", lifted, R"({"lab":"l","id":"d","line":3})", true, ""},
      {"lifted_required", lifted, R"({"query":"q"})", false,
       "validating root: required: missing properties: [\"lab\" \"id\" \"line\"]"},
  };
}

TEST(Validate, TableOfVerdicts) {
  for (const Verdict& v : Verdicts()) {
    SCOPED_TRACE(v.name);
    Result<canonjson::Value> instance = jsonrecord::Parse(v.instance);
    // Stops the whole test if an instance is not valid JSON, as there is then no value to
    // validate; a wrong verdict further down is recorded and the loop goes on.
    ASSERT_TRUE(instance.ok()) << instance.error().message();
    if (v.valid) {
      EXPECT_THAT(Validate(v.schema, *instance), IsOk());
    } else {
      EXPECT_THAT(Validate(v.schema, *instance), StatusIs(v.message));
    }
  }
}

// Our verdicts and derived schemas, handed to ajv: it must accept every schema under the
// 2020-12 meta-schema and in strict mode, and reach the same verdict on every instance.
TEST(Validate, AgreesWithAnIndependentValidator) {
  // A missing tool fails the test instead of skipping it, so the comparison cannot silently go
  // unrun.
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed (" << OT_NODE << "); run scripts/setup";
  ASSERT_TRUE(fs::exists(fs::path(OT_DEPS_DIR) / "npm" / "schema-checks" / "node_modules" / "ajv"))
      << "ajv is not installed under " << OT_DEPS_DIR << "; run scripts/setup";
  std::string cases = "[";
  for (const Verdict& v : Verdicts()) {
    // Records what Validate says, not the verdict expected by the table; TableOfVerdicts ties
    // those two together. The parse result is dereferenced directly, so each instance must be
    // valid JSON.
    const bool ours = Validate(v.schema, *jsonrecord::Parse(v.instance)).ok();
    // The text starts as "[", so a size above 1 means a case has already been added and a comma is
    // due. Names go in unescaped and must stay free of quotes and backslashes; schema and instance
    // are JSON already and go in without quotes.
    cases += std::string(cases.size() > 1 ? "," : "") + R"({"name":")" + v.name + R"(","schema":)" + ToJSON(v.schema) +
             R"(,"instance":)" + v.instance + R"(,"valid":)" + (ours ? "true" : "false") + "}";
  }
  cases += "]";
  ot::testing::ScratchDir dir{"ot-jsonschema-ajv"};
  const fs::path file = dir.Write("cases.json", cases);
  // The script receives the dependency directory first and the file of cases second, each in
  // single quotes so that a space in a path does not split it.
  const std::string command = std::string(OT_NODE) + " '" + OT_TESTDATA_DIR + "/check_with_ajv.cjs' '" + OT_DEPS_DIR +
                              "' '" + file.string() + "'";
  // A zero status counts as agreement on every case; otherwise the failure shows the command,
  // which names the script and the cases file.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace ot::jsonschema
