/*
 * Checks decoding from YAML text or nodes into C++ values, mostly by running DecodeText on short
 * documents and comparing the filled values and the exact error text. The error tables go through
 * StrictError, which returns the message of a strict decode, and Unmarshal, which builds the
 * expected message from its lines. Flat and Parted describe the same keys with different storage,
 * so one serves as the yardstick for the other. The document stays in scope beside the target,
 * because kept nodes such as `extra` are pointers to its nodes. Trees built or extended by hand
 * cover states that parsing alone does not produce.
 */
#include "base/yaml/decode.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/emit.h"
#include "base/yaml/test_records.h"

// One record twice: flat, and with two of its members in a boxed part, for the decode to
// read both alike.
namespace ot::yaml::testing {
// Holds op and over inline; the part test takes its values and messages as the expected ones for
// Parted.
struct Flat {
  std::string name;
  std::string op;
  std::vector<std::string> over;
};
// The members that Parted keeps behind a Box, with the same names and types as in Flat.
struct FoldPart {
  std::string op;
  std::vector<std::string> over;
  bool operator==(const FoldPart&) const = default;
};
// The same data as Flat, but fold is empty until op or over supplies something, so has_value()
// must be tested before looking inside.
struct Parted {
  std::string name;
  Box<FoldPart> fold;
};
}  // namespace ot::yaml::testing

template <>
struct ot::yaml::Record<ot::yaml::testing::Flat> {
  using T = ot::yaml::testing::Flat;
  // Both records carry this one name because it appears in messages such as "field nope not found
  // in type testing.Fold"; with two names the comparison of messages would fail.
  static constexpr std::string_view kName = "testing.Fold";
  static constexpr auto kFields = std::tuple{Field("name", &T::name), Field("op", &T::op), Field("over", &T::over)};
};

template <>
struct ot::yaml::Record<ot::yaml::testing::Parted> {
  using T = ot::yaml::testing::Parted;
  using P = ot::yaml::testing::FoldPart;
  static constexpr std::string_view kName = "testing.Fold";
  // PartField takes the Box member first and then the member inside it. op and over therefore
  // remain keys of the same mapping as name, and the YAML has no `fold` key.
  static constexpr auto kFields =
      std::tuple{Field("name", &T::name), PartField("op", &T::fold, &P::op), PartField("over", &T::fold, &P::over)};
};

namespace ot::yaml {
namespace {

using ::ot::testing::IsOk;

using testing::Scenario;
using testing::State;

// The error text of a strict decode of `text` into a Scenario, or "" on success.
std::string StrictError(const std::string& text) {
  Document doc;
  Scenario scenario;
  // known_fields turns an unknown key into an error, which the rows about misspelt fields rely on.
  Status r = DecodeText(text, doc, scenario, {.known_fields = true});
  return r.ok() ? "" : r.error().message();
}

// Builds the message of a decode that collected type errors: the header, then each line on a row
// of its own, indented by two spaces, with no newline at the end.
std::string Unmarshal(std::initializer_list<std::string> lines) {
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

TEST(Decode, FillsEveryMemberKind) {
  const std::string text = R"(title: Valley
timing: {turn_duration: 1h, start_time: "08:00"}
states:
  - name: idle
    default_turns: 3
    seed: 18446744073709551615
    budget: -9223372036854775808
    rate: 2
    enabled: true
    tags: [a, 'b', "c"]
    timing: {turn_duration: 30m}
  - name: 123
    default_turns: 4.0
    rate: .5
    enabled: yes
    timing: ~
regions:
  north: {name: N}
fallback:
extra: [any, {kind: of}, node]
effects: {add: [x], remove: [y, z]}
weights: {b: 2, a: 0x1F}
)";
  Document doc;
  Scenario s;
  ASSERT_THAT(DecodeText(text, doc, s, {.known_fields = true}), IsOk());
  EXPECT_EQ(s.title, "Valley");
  EXPECT_EQ(s.timing.turn_duration, "1h");
  EXPECT_EQ(s.timing.start_time, "08:00");
  ASSERT_EQ(s.states.size(), 2u);
  const State& idle = s.states[0];
  EXPECT_EQ(idle.default_turns, 3);
  // This is 2^64-1, too large for int64, so it exercises the unsigned case of the conversion;
  // budget below sits at the lowest int64.
  EXPECT_EQ(idle.seed, 18446744073709551615u);
  EXPECT_EQ(idle.budget, INT64_MIN);
  // Written as the integer 2, which a double target accepts.
  EXPECT_EQ(idle.rate, 2.0);
  EXPECT_TRUE(idle.enabled);
  EXPECT_EQ(idle.tags, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(idle.timing.has_value());
  EXPECT_EQ(idle.timing->turn_duration, "30m");
  const State& second = s.states[1];
  EXPECT_EQ(second.name, "123");  // any scalar's text reads as a string
  // Written as 4.0: a float without a fraction fits an int target.
  EXPECT_EQ(second.default_turns, 4);
  EXPECT_EQ(second.rate, 0.5);
  EXPECT_TRUE(second.enabled);
  // `~` is a null, so the optional ends up empty; the bare `fallback:` checked below is a null
  // too.
  EXPECT_FALSE(second.timing.has_value());
  EXPECT_EQ(s.regions.at("north").name, "N");
  EXPECT_FALSE(s.fallback.has_value());
  ASSERT_NE(s.extra, nullptr);
  EXPECT_EQ(s.extra->kind, Kind::kSequence);
  EXPECT_EQ(s.extra->line, 20);
  EXPECT_EQ(s.effects.lists.add, std::vector<std::string>{"x"});
  EXPECT_EQ(s.effects.lists.remove, (std::vector<std::string>{"y", "z"}));
  // 0x1F is hexadecimal for 31. The order of the keys in the text does not matter, as std::map
  // sorts them.
  EXPECT_EQ(s.weights, (std::map<std::string, int>{{"a", 31}, {"b", 2}}));
}

// The targets are filled beforehand, so a decoder that merely skipped nulls would leave the old
// title, fallback and three states in place and fail here.
TEST(Decode, NullResetsTargets) {
  Scenario s;
  s.title = "old";
  s.fallback = testing::Timing{"1h", ""};
  s.states.resize(3);
  Result<Document> doc = Parse("title: ~\nfallback: null\nstates:\nweights: {a: }\n");
  ASSERT_TRUE(doc);
  ASSERT_THAT(Decode(doc->root(), s), IsOk());
  EXPECT_EQ(s.title, "");
  EXPECT_FALSE(s.fallback.has_value());
  EXPECT_TRUE(s.states.empty());
  // A null map value is not dropped as a null scalar in a list is: the key stays, with a zero
  // value.
  EXPECT_EQ(s.weights, (std::map<std::string, int>{{"a", 0}}));
}

// In a list, a null item is dropped where the items are records or scalars and keeps its place
// where an item may be empty (optionals, lists, kept nodes).
TEST(Decode, NullListItemsDropOrKeepTheirPlaceByItemType) {
  // Two nulls and two mappings: the list of records ends with 2 items, the lists of optionals and
  // of node pointers with all 4.
  Result<Document> doc = Parse("[~, {name: a}, null, {name: b}]");
  ASSERT_TRUE(doc);
  std::vector<testing::State> records;
  ASSERT_THAT(Decode(doc->root(), records), IsOk());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].name, "b");

  std::vector<std::optional<testing::Timing>> optionals;
  ASSERT_THAT(Decode(doc->root(), optionals), IsOk());
  EXPECT_EQ(optionals.size(), 4u);
  std::vector<const Node*> nodes;
  ASSERT_THAT(Decode(doc->root(), nodes), IsOk());
  EXPECT_EQ(nodes.size(), 4u);

  Result<Document> words = Parse("[x, ~, y]");
  ASSERT_TRUE(words);
  std::vector<std::string> texts;
  ASSERT_THAT(Decode(words->root(), texts), IsOk());
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "y"}));
}

// A boxed member decodes as an optional one: null leaves it empty, a mapping fills it, and a
// misfit reports the same line under the same type name.
TEST(Decode, BoxDecodesAsAnOptional) {
  const auto message = [](const Status& r) { return r.ok() ? std::string() : r.error().message(); };
  // The documents give a filled entry beside an empty one, a misfit beside a filled entry, and a
  // misfit alone.
  for (const char* text : {"a: {turn_duration: 1h}\nb: ~\n", "a: x\nb: {start_time: t}\n", "a: [1]\n"}) {
    SCOPED_TRACE(text);
    Document doc;
    std::map<std::string, Box<testing::Timing>> boxed;
    std::map<std::string, std::optional<testing::Timing>> optional;
    const Status boxed_status = DecodeText(text, doc, boxed);
    const Status optional_status = DecodeText(text, doc, optional);
    EXPECT_EQ(message(boxed_status), message(optional_status));
    ASSERT_EQ(boxed.size(), optional.size());
    for (const auto& [key, value] : optional) {
      const Box<testing::Timing>& box = boxed.at(key);
      // This is an ASSERT because the dereferences below need both sides to be filled.
      ASSERT_EQ(box.has_value(), value.has_value()) << key;
      if (!value) continue;
      EXPECT_EQ(box->turn_duration, value->turn_duration);
      EXPECT_EQ(box->start_time, value->start_time);
    }
  }
  // The box is named as Go names a pointer, with a star before the name of the type it holds.
  EXPECT_EQ(TypeName<Box<testing::Timing>>(), "*authoring.RawTimingConfig");
}

TEST(Box, CopiesDeeplyAndComparesByValue) {
  Box<std::string> a;
  // emplace() creates the value and returns a reference to it, so it can be assigned at once.
  a.emplace() = "x";
  // The copy must own a string of its own: writing "y" through b has to leave a at "x".
  Box<std::string> b = a;
  *b = "y";
  EXPECT_EQ(*a, "x");
  EXPECT_FALSE(a == b);
  *b = "x";
  EXPECT_TRUE(a == b);
  // An empty box differs from a filled one and equals another empty one.
  EXPECT_FALSE(a == Box<std::string>{});
  EXPECT_TRUE(Box<std::string>{} == Box<std::string>{});
  // Assigning an empty box clears b, again without touching a.
  b = Box<std::string>{};
  EXPECT_FALSE(b.has_value());
  EXPECT_EQ(*a, "x");
}

// Members of a boxed part decode as the same members inline would, with the same messages; the
// part is kept only when one of its keys gives it something.
TEST(Decode, PartFieldsDecodeAsInlineMembers) {
  const auto message = [](const Status& r) { return r.ok() ? std::string() : r.error().message(); };
  // `part` tells whether fold should exist afterwards. A null op with an empty over gives nothing,
  // and neither do two misfits, so no part is kept. An unknown key is reported while the good op
  // beside it stays, an op that arrives through a merge counts like a written one, and a repeated
  // key keeps the whole mapping from being decoded.
  const struct {
    const char* text;
    bool part;
  } cases[] = {
      {"name: n\n", false},
      {"name: n\nop: ~\nover: []\n", false},
      {"op: count\n", true},
      {"over: [a, b]\nop: sum\n", true},
      {"op: [1]\nover: x\n", false},
      {"op: x\nnope: 1\n", true},
      {"base: &b {op: max}\nname: n\n<<: *b\n", true},
      {"op: a\nop: b\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Document doc;
    testing::Flat flat;
    testing::Parted parted;
    const Status flat_status = DecodeText(c.text, doc, flat, {.known_fields = true});
    const Status parted_status = DecodeText(c.text, doc, parted, {.known_fields = true});
    // Flat's outcome is the expectation, so the messages need not be spelled out per case.
    EXPECT_EQ(message(parted_status), message(flat_status));
    EXPECT_EQ(parted.name, flat.name);
    ASSERT_EQ(parted.fold.has_value(), c.part);
    if (!c.part) continue;
    EXPECT_EQ(parted.fold->op, flat.op);
    EXPECT_EQ(parted.fold->over, flat.over);
  }
}

// yaml::Int reads the whole int64 range, as Go's int does, and is named "int" as Go names it.
TEST(Decode, GoIntIsSixtyFourBitsAndNamedInt) {
  Document doc;
  std::map<std::string, Int> out;
  // 3000000000 is above the 32-bit maximum of 2147483647, and b is INT64_MIN, so a 32-bit target
  // would refuse both.
  ASSERT_THAT(DecodeText("a: 3000000000\nb: -9223372036854775808\nc: 0x10\n", doc, out), IsOk());
  EXPECT_EQ(int64_t{out.at("a")}, 3000000000);
  EXPECT_EQ(int64_t{out.at("b")}, INT64_MIN);
  EXPECT_EQ(int64_t{out.at("c")}, 16);
  // b is now 2^63, one past INT64_MAX. Its 19 digits exceed the 10 bytes that are shown in full,
  // so the message keeps the first 7 and adds dots. 2.5 is refused because it has a fraction.
  Status r = DecodeText("a: x\nb: 9223372036854775808\nc: 2.5\n", doc, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), Unmarshal({"line 1: cannot unmarshal !!str `x` into int",
                                            "line 2: cannot unmarshal !!int `9223372...` into int",
                                            "line 3: cannot unmarshal !!float `2.5` into int"}));
}

// Pins the exact wording, line numbers and order of the errors of a strict decode, one document
// per row.
TEST(Decode, TypeErrorLines) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // Values of up to 10 bytes are quoted whole and longer ones cut to 7, so abcdefghij stays and
  // abcdefghijk becomes `abcdefg...`; sequences and mappings show only their tag. Repeats are
  // listed by the earlier key, then the later one, which puts both repeats of name ahead of seed.
  // Rows expecting a bare message end in a fatal error, which Finish returns in place of the
  // collected lines, so the abort row does not mention the misfit in title.
  const std::vector<Case> cases = {
      {"title: x\ntimng: {}\n", Unmarshal({"line 2: field timng not found in type authoring.RawScenario"})},
      {"states:\n  - default_turns: abc\n", Unmarshal({"line 2: cannot unmarshal !!str `abc` into int"})},
      {"states:\n  - default_turns: abcdefghijk\n",
       Unmarshal({"line 2: cannot unmarshal !!str `abcdefg...` into int"})},
      {"states:\n  - default_turns: abcdefghij\n", Unmarshal({"line 2: cannot unmarshal !!str `abcdefghij` into int"})},
      {"states:\n  - default_turns: 2.5\n", Unmarshal({"line 2: cannot unmarshal !!float `2.5` into int"})},
      {"states:\n  - default_turns: 3000000000\n", Unmarshal({"line 2: cannot unmarshal !!int `3000000000` into int"})},
      {"states:\n  - default_turns: !!int abc\n", Unmarshal({"line 2: cannot unmarshal !!int `abc` into int"})},
      {"states: [{seed: \"7\"}]\n", Unmarshal({"line 1: cannot unmarshal !!str `7` into uint64"})},
      {"states: [{seed: -1}]\n", Unmarshal({"line 1: cannot unmarshal !!int `-1` into uint64"})},
      {"states: [{budget: 9223372036854775808}]\n",
       Unmarshal({"line 1: cannot unmarshal !!int `9223372...` into int64"})},
      {"states: [{rate: fast}]\n", Unmarshal({"line 1: cannot unmarshal !!str `fast` into float64"})},
      {"states: [{enabled: maybe}]\n", Unmarshal({"line 1: cannot unmarshal !!str `maybe` into bool"})},
      {"states: [{enabled: 1}]\n", Unmarshal({"line 1: cannot unmarshal !!int `1` into bool"})},
      {"title: [a, b]\n", Unmarshal({"line 1: cannot unmarshal !!seq into string"})},
      {"title:\n  a: 1\n", Unmarshal({"line 2: cannot unmarshal !!map into string"})},
      {"states: {a: 1}\n", Unmarshal({"line 1: cannot unmarshal !!map into []authoring.RawState"})},
      {"regions: [1]\n", Unmarshal({"line 1: cannot unmarshal !!seq into map[string]authoring.RawState"})},
      {"timing: 5\n", Unmarshal({"line 1: cannot unmarshal !!int `5` into authoring.RawTimingConfig"})},
      {"fallback: soon\n", Unmarshal({"line 1: cannot unmarshal !!str `soon` into authoring.RawTimingConfig"})},
      {"weights: {a: x}\n", Unmarshal({"line 1: cannot unmarshal !!str `x` into int"})},
      {"? [k]\n: 1\n", Unmarshal({"line 1: cannot unmarshal !!seq into string"})},
      {"- 1\n", Unmarshal({"line 1: cannot unmarshal !!seq into authoring.RawScenario"})},
      {"just text\n", Unmarshal({"line 1: cannot unmarshal !!str `just text` into authoring.RawScenario"})},
      // Several problems come back together, in document order, nested ones included.
      {"title: [x]\nstates:\n  - name: a\n    colour: red\n    default_turns: many\n  - seed: -2\nbogus: 1\n",
       Unmarshal({"line 1: cannot unmarshal !!seq into string",
                  "line 4: field colour not found in type authoring.RawState",
                  "line 5: cannot unmarshal !!str `many` into int", "line 6: cannot unmarshal !!int `-2` into uint64",
                  "line 7: field bogus not found in type authoring.RawScenario"})},
      // Repeated keys: the mapping is not decoded, other problems are still reported.
      {"title: a\nweights: {x: 1}\ntitle: b\nstates: 3\n",
       Unmarshal({"line 3: mapping key \"title\" already defined at line 1"})},
      {"regions:\n  r: {name: a, seed: 1, name: b, seed: 2, name: c}\ntitle: [x]\n",
       Unmarshal({"line 2: mapping key \"name\" already defined at line 2",
                  "line 2: mapping key \"name\" already defined at line 2",
                  "line 2: mapping key \"seed\" already defined at line 2",
                  "line 3: cannot unmarshal !!seq into string"})},
      {"weights:\n  \"a\\tb\": 1\n  \"a\\tb\": 2\n",
       Unmarshal({"line 3: mapping key \"a\\tb\" already defined at line 2"})},
      // A mapping too large for comparing pairs: repeats are still reported by their first key.
      {"weights: {a0: 1, a1: 1, a2: 1, a3: 1, a4: 1, a5: 1, a6: 1, a7: 1, a8: 1, a9: 1, a10: 1, a11: 1,"
       " a12: 1, a13: 1, a14: 1, a15: 1, a16: 1, a17: 1, a3: 2, a1: 3, a3: 4}\n",
       Unmarshal({"line 1: mapping key \"a1\" already defined at line 1",
                  "line 1: mapping key \"a3\" already defined at line 1",
                  "line 1: mapping key \"a3\" already defined at line 1"})},
      // The custom reader's own type errors join the others; its nested decode is not strict
      // but it checks its keys itself.
      {"effects: 5\ntitle: [x]\n",
       Unmarshal({"line 1: effects must be a mapping, not a scalar", "line 2: cannot unmarshal !!seq into string"})},
      {"effects:\n  add: x\n  boom: 1\n  remove: [1]\n",
       Unmarshal({"line 3: effects: unknown field \"boom\"", "line 2: cannot unmarshal !!str `x` into []string"})},
      // A reader's other errors abort the decode and come back unchanged.
      {"title: [x]\neffects: abort\nweights: {a: x}\n", "effects: reader gave up"},
      {"regions:\n  a:\n    <<: 5\n", "yaml: map merge requires map or sequence of maps as the value"},
      {"regions:\n  a:\n    <<: [{name: x}, 5]\n", "yaml: map merge requires map or sequence of maps as the value"},
  };
  for (const Case& c : cases) {
    // The document is printed on failure, since all rows share this one assertion and would
    // otherwise be hard to tell apart.
    EXPECT_EQ(StrictError(c.doc), c.error) << c.doc;
  }
}

// The error carries its lines as data: AsTypeErrors hands them out without the header and
// indentation that message() shows.
TEST(Decode, TypeErrorsArePayloads) {
  Document doc;
  Scenario s;
  // Both members are misfits. The second line proves that decoding continued after title, and the
  // bad entry of weights is not stored.
  Status r = DecodeText("title: [x]\nweights: {a: b}\n", doc, s);
  ASSERT_FALSE(r.ok());
  const TypeErrors* errors = AsTypeErrors(r.error());
  // An ASSERT, because `errors` is dereferenced next and would be null for an error of another
  // type.
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->lines, (std::vector<std::string>{"line 1: cannot unmarshal !!seq into string",
                                                     "line 2: cannot unmarshal !!str `b` into int"}));
  EXPECT_EQ(r.error().type_name(), "*yaml.TypeError");
  // Decoding went on past the problems.
  EXPECT_TRUE(s.weights.empty());
  // The options are left out here and the default is not strict, so the unknown key is passed
  // over.
  Status unknown = DecodeText("colour: red\n", doc, s);
  EXPECT_THAT(unknown, IsOk()) << "unknown keys are fine when not strict";
}

TEST(Decode, SyntaxErrorsAndEmptyInputComeFromTheParser) {
  EXPECT_EQ(StrictError(""), "EOF");
  EXPECT_EQ(StrictError("title: 'x\n"), "yaml: line 2: found unexpected end of stream");
  // Only the first document of the text is decoded: the unfinished list after `---` causes no
  // error.
  EXPECT_EQ(StrictError("title: x\n---\ntitle: [\n"), "");
}

TEST(Decode, BoolWordsOfYaml11ForBoolTargetsOnly) {
  for (std::string word : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"}) {
    Document doc;
    Scenario s;
    // name receives the same word to show that the target decides: a bool member reads `yes` as
    // true, while a string member keeps the text as written.
    ASSERT_THAT(DecodeText("states: [{enabled: " + word + ", name: " + word + "}]", doc, s), IsOk()) << word;
    EXPECT_TRUE(s.states.at(0).enabled) << word;
    EXPECT_EQ(s.states.at(0).name, word);
  }
  for (std::string word : {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"}) {
    Document doc;
    Scenario s;
    s.states.resize(1);
    ASSERT_THAT(DecodeText("states: [{enabled: " + word + "}]", doc, s), IsOk()) << word;
    EXPECT_FALSE(s.states.at(0).enabled) << word;
  }
  // Only the listed spellings count, so a mixed case such as yES remains a string and is refused.
  EXPECT_EQ(StrictError("states: [{enabled: yES}]"), Unmarshal({"line 1: cannot unmarshal !!str `yES` into bool"}));
}

TEST(Decode, MergeKeys) {
  // A mapping's own keys beat merged ones wherever `<<` stands: south has it before name, east
  // after. Within a list the earlier mapping wins key by key, not as a whole, so west takes seed 1
  // from the first and rate 1.5 from the second. weights shows the same rule for a map target,
  // where b ends as 3.
  const std::string text = R"(regions:
  north: &north {name: N, default_turns: 3, tags: [a]}
  south:
    <<: *north
    name: S
  east:
    name: E
    <<: [*north, {seed: 9, name: ignored, default_turns: 5}]
  west:
    <<: [{seed: 1}, {seed: 2, rate: 1.5}]
weights:
  <<: {a: 1, b: 2}
  b: 3
)";
  Document doc;
  Scenario s;
  ASSERT_THAT(DecodeText(text, doc, s, {.known_fields = true}), IsOk());
  const State& south = s.regions.at("south");
  EXPECT_EQ(south.name, "S");
  EXPECT_EQ(south.default_turns, 3);
  EXPECT_EQ(south.tags, std::vector<std::string>{"a"});
  const State& east = s.regions.at("east");
  EXPECT_EQ(east.name, "E");
  EXPECT_EQ(east.default_turns, 3);  // the first mapping of the list wins over later ones
  // north sets no seed, so the second mapping supplies it, even though its name and default_turns
  // lose.
  EXPECT_EQ(east.seed, 9u);
  const State& west = s.regions.at("west");
  EXPECT_EQ(west.seed, 1u);
  EXPECT_EQ(west.rate, 1.5);
  EXPECT_EQ(s.weights, (std::map<std::string, int>{{"a", 1}, {"b", 3}}));
}

TEST(Decode, AliasesDecodeAsTheirTarget) {
  Document doc;
  Scenario s;
  // The aliases land in three kinds of target: an optional record, a list item that repeats the
  // one before it, and a kept node.
  ASSERT_THAT(DecodeText("timing: &t {turn_duration: 1h}\nfallback: *t\nstates: [&s {name: a}, *s]\nextra: *t\n", doc,
                         s, {.known_fields = true}),
              IsOk());
  ASSERT_TRUE(s.fallback.has_value());
  EXPECT_EQ(s.fallback->turn_duration, "1h");
  ASSERT_EQ(s.states.size(), 2u);
  EXPECT_EQ(s.states[1].name, "a");
  // An opaque node is kept as written: the alias itself.
  ASSERT_NE(s.extra, nullptr);
  EXPECT_EQ(s.extra->kind, Kind::kAlias);
  // The target mapping has one key and one value, which content stores as two entries.
  EXPECT_EQ(s.extra->alias()->content.size(), 2u);
}

TEST(Decode, CycleBuiltByHandIsRefused) {
  // The parser never builds cycles; a tree made by hand may.
  Document doc;
  // seq gets an alias as its item, and that alias points back to seq, which closes the loop.
  Node& seq = NewSequence(doc);
  Node alias;
  alias.value = "loop";
  alias.set_alias(&seq);
  Append(doc, seq, alias);
  // The nested lists give each turn round the loop a sequence target, so the decode comes to an
  // alias it is already expanding and EnterAlias refuses it. The message takes `loop` from
  // alias.value.
  std::vector<std::vector<std::vector<std::string>>> out;
  Status r = Decode(alias, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: anchor 'loop' value contains itself");
}

TEST(Decode, RepeatedKeysOfBuiltMappingsAreFound) {
  // The parser marks the mappings whose keys it found distinct; a tree made by hand, or a parsed
  // mapping a builder appended to, is compared when decoded.
  Document doc;
  Node& built = NewMapping(doc);
  Append(doc, built, NewScalar(doc, "a"), NewScalar(doc, "1", "!!int"));
  Append(doc, built, NewScalar(doc, "a"), NewScalar(doc, "2", "!!int"));
  std::map<std::string, int> weights;
  Status r = Decode(built, weights);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: unmarshal errors:\n  line 0: mapping key \"a\" already defined at line 0");

  Result<Document> parsed = Parse("{a: 1}\n");
  ASSERT_TRUE(parsed.has_value());
  // The root is the document node, and its first child is the mapping {a: 1}.
  Node& top = const_cast<Node&>(*parsed->root().content[0]);  // to append, as a builder may
  // The parser found this mapping free of repeats. That mark must no longer hold after the append,
  // or CheckDuplicateKeys would return at once and miss the second a.
  Append(*parsed, top, NewScalar(*parsed, "a"), NewScalar(*parsed, "2", "!!int"));
  r = Decode(top, weights);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: unmarshal errors:\n  line 0: mapping key \"a\" already defined at line 1");
}

}  // namespace
}  // namespace ot::yaml
