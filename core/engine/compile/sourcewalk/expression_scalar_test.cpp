/*
 * Checks the source maps of expression scalars against documents parsed by the real YAML reader.
 * Map parses a text, finds one entry and maps its value; the tests then compare the result with
 * byte offsets worked out by hand. ExpectConsistent adds checks that need no expected numbers, by
 * comparing the pieces with the text and sending offsets through Range and OffsetAt in both
 * directions. Other tests cover offsets inside escapes, the choice of keys, empty values and
 * decoded values that the text does not produce.
 */
#include "core/engine/compile/sourcewalk/expression_scalar.h"

#include <gtest/gtest.h>

#include "base/text/utf8.h"
#include "base/yaml/parse.h"
#include "core/engine/compile/sourcewalk/line_col.h"

namespace ot::sourcewalk {
namespace {

using provenance::RawRange;
using provenance::ScalarSource;
using provenance::ScalarSpan;
using Spans = std::optional<std::vector<ScalarSpan>>;

}  // namespace
}  // namespace ot::sourcewalk

namespace ot::provenance {
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must live in the
// namespace of the types they print. A failed comparison then shows spans in the same field order
// as the tables below.
void PrintTo(const ScalarSpan& s, std::ostream* os) {
  *os << "{" << s.From << ", " << s.To << ", " << s.RawFrom << ", " << s.RawTo << (s.Atomic ? ", atomic}" : "}");
}
void PrintTo(const RawRange& r, std::ostream* os) { *os << "[" << r.Start << ", " << r.End << ")"; }
}  // namespace ot::provenance

namespace ot::sourcewalk {
namespace {

// The first mapping entry (depth first, in document order) whose key text is `key`.
const yaml::Node* FindEntry(const yaml::Node& node, std::string_view key, const yaml::Node** value) {
  if (node.kind == yaml::Kind::kMapping) {
    // A mapping's content alternates keys and values, so the entry at i has its value at i + 1.
    for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
      if (node.content[i]->value == key) {
        *value = node.content[i + 1];
        return node.content[i];
      }
    }
  }
  // Nested nodes are searched only after this mapping's own keys, so an outer entry wins over one
  // with the same key inside an earlier value.
  for (const yaml::Node* child : node.content) {
    if (const yaml::Node* found = FindEntry(*child, key, value)) return found;
  }
  // The caller's value pointer stays as it was when nothing matches.
  return nullptr;
}

struct Mapped {
  std::string value;  // the decoded value the YAML reader gives
  std::optional<ScalarSource> source;
};

// Parses the text and maps the value under the key. GoogleTest's fatal assertions need a void
// function, so a failure here is recorded with EXPECT and an empty result without a source is
// returned.
Mapped Map(const std::string& text, std::string_view key = "expr") {
  auto doc = yaml::Parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  if (!doc) return {};
  const yaml::Node* value = nullptr;
  const yaml::Node* k = FindEntry(doc->root(), key, &value);
  EXPECT_NE(k, nullptr) << text;
  if (k == nullptr) return {};
  // The value is copied into a string because the parsed document ends with this call.
  return {std::string(value->value), ExpressionScalar(text, LineStarts(text), *k, *value)};
}

// Checks that the source describes the reader's value exactly: the pieces cover the value in
// order, every one-to-one piece holds the value's bytes, and offsets map back and forth
// consistently.
void ExpectConsistent(const std::string& text, const std::string& value, const ScalarSource& src) {
  SCOPED_TRACE(text);
  // These checks are fatal because the code below indexes and slices the text with the offsets
  // they bound.
  ASSERT_EQ(src.Length, static_cast<int64_t>(value.size()));
  ASSERT_LE(0, src.From);
  ASSERT_LE(src.From, src.To);
  ASSERT_LE(src.To, static_cast<int64_t>(text.size()));
  // Without spans the value must be a verbatim slice of the text, so both lengths and bytes have
  // to agree.
  if (!src.Spans) {
    EXPECT_EQ(src.To - src.From, src.Length);
    EXPECT_EQ(text.substr(src.From, src.Length), value);
  } else {
    int64_t decoded = 0;
    int64_t raw = src.From;
    ASSERT_FALSE(src.Spans->empty());
    for (const ScalarSpan& s : *src.Spans) {
      EXPECT_EQ(s.From, decoded) << "pieces must cover the value in order";
      EXPECT_LE(s.From, s.To);
      // Raw bytes may be left out between pieces. In the escaped line break case the break covers
      // bytes 8 to 10 and the next piece starts at 13, since the indentation between them adds
      // nothing to the value.
      EXPECT_LE(raw, s.RawFrom);
      EXPECT_LE(s.RawFrom, s.RawTo);
      EXPECT_LE(s.RawTo, src.To);
      // Equal lengths are what mark a piece as a byte-for-byte copy. A fold of three text bytes
      // into one space is not atomic either, but its lengths differ, so its bytes are not
      // compared.
      const bool one_to_one = s.To - s.From == s.RawTo - s.RawFrom;
      if (!s.Atomic && one_to_one) {
        EXPECT_EQ(text.substr(s.RawFrom, s.RawTo - s.RawFrom), value.substr(s.From, s.To - s.From));
      }
      // An atomic piece that yields value bytes was written as a backslash escape or as a doubled
      // single quote.
      if (s.Atomic && s.From < s.To) {
        const char first = text[s.RawFrom];
        EXPECT_TRUE(first == '\\' || (first == '\'' && text[s.RawFrom + 1] == '\''));
      }
      decoded = s.To;
      raw = s.RawFrom;
    }
    // Each piece had to start where the previous one ended, so reaching the full length here
    // proves that the pieces leave no part of the value out.
    EXPECT_EQ(decoded, src.Length);
  }
  // Back through Range and forward through OffsetAt: each character's bytes come from a text
  // range whose start maps back to the character, or to the start of the piece that holds it.
  for (size_t d = 0; d < value.size(); d += text::Utf8SequenceLength(value, d)) {
    const int64_t at = static_cast<int64_t>(d);
    // Steps go by whole characters, since a range over half of a multi-byte character could not be
    // compared with its escape.
    const int64_t next = at + static_cast<int64_t>(text::Utf8SequenceLength(value, d));
    const auto range = src.Range(at, next);
    ASSERT_TRUE(range.has_value()) << d;
    EXPECT_LE(src.From, range->Start) << d;
    EXPECT_LT(range->Start, range->End) << d;
    EXPECT_LE(range->End, src.To) << d;
    const auto back = src.OffsetAt(range->Start);
    ASSERT_TRUE(back.has_value()) << d;
    // Going back may land earlier than the character, but never after it.
    EXPECT_LE(*back, at) << d;
    if (!src.Spans) {
      EXPECT_EQ(*back, at);
      EXPECT_EQ(text.substr(range->Start, range->End - range->Start), value.substr(d, next - at));
    } else {
      for (const ScalarSpan& s : *src.Spans) {
        if (s.From <= at && at < s.To) {
          // A piece that is atomic or changes length maps as a unit, so an offset inside it
          // answers the start of the piece. In a byte-for-byte piece the answer is exact.
          const bool whole = s.Atomic || s.To - s.From != s.RawTo - s.RawFrom;
          EXPECT_EQ(*back, whole ? s.From : at) << d;
          if (!whole) {
            EXPECT_EQ(text.substr(range->Start, range->End - range->Start), value.substr(d, next - at));
          }
        }
      }
    }
    // An empty range is a single point, placed where the character's own text range starts.
    const auto point = src.Range(at, at);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->Start, point->End);
    EXPECT_EQ(point->Start, range->Start);
  }
  // Forward: every byte of the content maps into the value, never going backwards.
  int64_t last = 0;
  // The end offset is included because it is a valid position too: it maps to the value's length.
  for (int64_t raw = src.From; raw <= src.To; ++raw) {
    const auto offset = src.OffsetAt(raw);
    ASSERT_TRUE(offset.has_value()) << raw;
    EXPECT_GE(*offset, last) << raw;
    EXPECT_LE(*offset, src.Length) << raw;
    last = *offset;
  }
  EXPECT_EQ(src.OffsetAt(src.From), 0);
  EXPECT_EQ(src.OffsetAt(src.To), src.Length);
  // Offsets just outside the content have no answer. For a quoted scalar these are the opening
  // quote and the byte after the closing one.
  EXPECT_FALSE(src.OffsetAt(src.From - 1).has_value());
  EXPECT_FALSE(src.OffsetAt(src.To + 1).has_value());
}

// One text with its expected map. The from and to fields are byte offsets into the text, and
// absent spans mean that the value is expected to be a plain slice of it.
struct Case {
  const char* name;
  std::string text;
  std::string value;  // what the reader decodes
  int64_t from, to;
  Spans spans;
};

// Offsets follow from the prefix: `expr: ` takes six bytes, so plain content starts at 6 and
// quoted content at 7, while `expr: |` with its line feed takes eight, so content indented by two
// starts at 10. In `expr: 'it''s'` the letters `it` are bytes 7 to 9, the doubled quote 9 to 11
// gives one value byte, `s` is byte 11 and the closing quote is at 12.
TEST(ExpressionScalar, Styles) {
  const Case cases[] = {
      {"plain", "expr: a + b\n", "a + b", 6, 11, std::nullopt},
      {"plain before a comment", "expr: a  # note\n", "a", 6, 7, std::nullopt},
      {"plain multi-byte", "expr: \xC3\xA9 + \xE6\x97\xA5\n", "\xC3\xA9 + \xE6\x97\xA5", 6, 14, std::nullopt},
      {"plain on two lines", "expr: a +\n  b\n", "a + b", 6, 13,
       Spans({{0, 3, 6, 9, false}, {3, 4, 9, 12, false}, {4, 5, 12, 13, false}})},
      {"plain with a blank line", "expr: a\n\n  b\n", "a\nb", 6, 12,
       Spans({{0, 1, 6, 7, false}, {1, 2, 7, 11, false}, {2, 3, 11, 12, false}})},
      {"plain multi-byte on two lines", "expr: \xC3\xA9\n  \xC3\xBC x\n", "\xC3\xA9 \xC3\xBC x", 6, 15,
       Spans({{0, 2, 6, 8, false}, {2, 3, 8, 11, false}, {3, 7, 11, 15, false}})},
      {"single quoted", "expr: 'a b'\n", "a b", 7, 10, std::nullopt},
      {"single quoted, doubled quote", "expr: 'it''s'\n", "it's", 7, 12,
       Spans({{0, 2, 7, 9, false}, {2, 3, 9, 11, true}, {3, 4, 11, 12, false}})},
      {"single quoted on two lines", "expr: 'a\n  b'\n", "a b", 7, 12,
       Spans({{0, 1, 7, 8, false}, {1, 2, 8, 11, false}, {2, 3, 11, 12, false}})},
      {"double quoted", "expr: \"\xC3\xA9 \xC3\xBC\"\n", "\xC3\xA9 \xC3\xBC", 7, 12, std::nullopt},
      {"double quoted, tab escape", "expr: \"x\\ty\"\n", "x\ty", 7, 11,
       Spans({{0, 1, 7, 8, false}, {1, 2, 8, 10, true}, {2, 3, 10, 11, false}})},
      {"double quoted, escapes", "expr: \"\\x41\\u00e9\\U0001F600\\n\"\n", "A\xC3\xA9\xF0\x9F\x98\x80\n", 7, 29,
       Spans({{0, 1, 7, 11, true}, {1, 3, 11, 17, true}, {3, 7, 17, 27, true}, {7, 8, 27, 29, true}})},
      {"double quoted, quote and backslash", "expr: \"a\\\"\\\\b\"\n", "a\"\\b", 7, 13,
       Spans({{0, 1, 7, 8, false}, {1, 2, 8, 10, true}, {2, 3, 10, 12, true}, {3, 4, 12, 13, false}})},
      {"double quoted, escaped line break", "expr: \"a\\\n   b\"\n", "ab", 7, 14,
       Spans({{0, 1, 7, 8, false}, {1, 1, 8, 10, true}, {1, 2, 13, 14, false}})},
      {"double quoted, escaped line break before a blank line", "expr: \"a\\\n\n  b\"\n", "a\nb", 7, 14,
       Spans({{0, 1, 7, 8, false}, {1, 1, 8, 10, true}, {1, 2, 9, 13, false}, {2, 3, 13, 14, false}})},
      {"double quoted, folded lines", "expr: \"a\n  b\n\n  c\"\n", "a b\nc", 7, 17,
       Spans({{0, 1, 7, 8, false},
              {1, 2, 8, 11, false},
              {2, 3, 11, 12, false},
              {3, 4, 12, 16, false},
              {4, 5, 16, 17, false}})},
      {"literal, clip", "expr: |\n  a\n  b\n", "a\nb\n", 10, 16,
       Spans({{0, 1, 10, 11, false}, {1, 2, 11, 14, false}, {2, 4, 14, 16, false}})},
      {"literal, clip, trailing blank lines", "expr: |\n  a\n\n\nx: 1\n", "a\n", 10, 14,
       Spans({{0, 1, 10, 11, false}, {1, 2, 11, 14, false}})},
      {"literal, strip", "expr: |-\n  a\n  b\n\n", "a\nb", 11, 16,
       Spans({{0, 1, 11, 12, false}, {1, 2, 12, 15, false}, {2, 3, 15, 16, false}})},
      {"literal, keep", "expr: |+\n  a\n\n", "a\n\n", 11, 14, std::nullopt},
      {"literal, keep, indented", "expr: |+\n  a\n  b\n\n", "a\nb\n\n", 11, 18,
       Spans({{0, 1, 11, 12, false}, {1, 2, 12, 15, false}, {2, 5, 15, 18, false}})},
      {"literal, last line without a break", "expr: |\n  a", "a", 10, 11, std::nullopt},
      {"literal, explicit indentation", "expr: |2\n   a\n", " a\n", 11, 14, std::nullopt},
      {"literal, only blank lines", "expr: |\n\nx: 1\n", "", 8, 8, std::nullopt},
      {"literal, multi-byte", "expr: |\n  \xC3\xA9\n  \xE6\x97\xA5\n", "\xC3\xA9\n\xE6\x97\xA5\n", 10, 19,
       Spans({{0, 2, 10, 12, false}, {2, 3, 12, 15, false}, {3, 7, 15, 19, false}})},
      {"folded, clip", "expr: >\n  a\n  b\n\n  c\n", "a b\nc\n", 10, 21,
       Spans({{0, 1, 10, 11, false},
              {1, 2, 11, 14, false},
              {2, 3, 14, 15, false},
              {3, 4, 15, 19, false},
              {4, 6, 19, 21, false}})},
      {"folded, leading blank line", "expr: >\n\n  a\n  b\n", "\na b\n", 8, 17,
       Spans({{0, 1, 8, 11, false}, {1, 2, 11, 12, false}, {2, 3, 12, 15, false}, {3, 5, 15, 17, false}})},
      {"folded, strip", "expr: >-\n  a\n  b\n", "a b", 11, 16,
       Spans({{0, 1, 11, 12, false}, {1, 2, 12, 15, false}, {2, 3, 15, 16, false}})},
      {"folded, keep", "expr: >+\n  a\n  b\n\n", "a b\n\n", 11, 18,
       Spans({{0, 1, 11, 12, false}, {1, 2, 12, 15, false}, {2, 5, 15, 18, false}})},
      {"folded, more-indented line", "expr: >\n  a\n    b\n  c\n", "a\n  b\nc\n", 10, 22,
       Spans({{0, 1, 10, 11, false},
              {1, 2, 11, 14, false},
              {2, 5, 14, 17, false},
              {5, 6, 17, 20, false},
              {6, 8, 20, 22, false}})},
      {"nested block", "m:\n  expr: |\n    a\n  x: 1\n", "a\n", 17, 19, std::nullopt},
      {"block in a list item", "actions:\n  - expr: |\n      a\n", "a\n", 27, 29, std::nullopt},
      {"flow mapping", "{expr: a + b, x: 1}\n", "a + b", 7, 12, std::nullopt},
      {"anchor and tag", "expr: &e !!str \"x\\ty\"\n", "x\ty", 16, 20,
       Spans({{0, 1, 16, 17, false}, {1, 2, 17, 19, true}, {2, 3, 19, 20, false}})},
      {"property then comment", "expr: &e # why\n  a + b\n", "a + b", 17, 22, std::nullopt},
      {"carriage returns", "expr: \"a\r\n  b\"\r\n", "a b", 7, 13,
       Spans({{0, 1, 7, 8, false}, {1, 2, 8, 12, false}, {2, 3, 12, 13, false}})},
      {"literal with carriage returns", "expr: |\r\n  a\r\n  b\r\n", "a\nb\n", 11, 19,
       Spans({{0, 1, 11, 12, false}, {1, 2, 12, 16, false}, {2, 3, 16, 17, false}, {3, 4, 17, 19, false}})},
      {"empty double quoted", "expr: \"\"\n", "", 7, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mapped m = Map(c.text);
    // The reader's value is checked first, so that a wrong expectation about decoding is not taken
    // for a mapping failure.
    ASSERT_EQ(m.value, c.value);
    ASSERT_TRUE(m.source.has_value());
    EXPECT_EQ(m.source->From, c.from);
    EXPECT_EQ(m.source->To, c.to);
    EXPECT_EQ(m.source->Length, static_cast<int64_t>(c.value.size()));
    EXPECT_EQ(m.source->Spans, c.spans);
    ExpectConsistent(c.text, m.value, *m.source);
  }
}

// The four escapes take 4, 6, 10 and 2 text bytes and decode to 1, 2, 4 and 1 value bytes. They
// therefore start at text bytes 7, 11, 17 and 27 and at value bytes 0, 1, 3 and 7.
TEST(ExpressionScalar, OffsetsThroughEscapes) {
  const std::string text = "expr: \"\\x41\\u00e9\\U0001F600\\n\"\n";
  const Mapped m = Map(text);
  ASSERT_TRUE(m.source.has_value());
  const ScalarSource& src = *m.source;
  // Pairs of text offset and value offset. Offsets 13 and 16 lie inside the second escape and both
  // answer its start, 1; offset 29 is the closing quote and answers the full length, 8.
  const std::pair<int64_t, int64_t> offsets[] = {
      {7, 0}, {9, 0}, {11, 1}, {13, 1}, {16, 1}, {17, 3}, {20, 3}, {27, 7}, {28, 7}, {29, 8},
  };
  for (const auto& [raw, want] : offsets) EXPECT_EQ(src.OffsetAt(raw), want) << raw;
  struct RangeCase {
    int64_t from, to;
    RawRange want;
  };
  // A range that touches part of an escape widens to the whole of it: value bytes 4 to 5 lie
  // within the third character and give text bytes 17 to 27. Empty ranges stay points.
  const RangeCase ranges[] = {
      {0, 8, {7, 29}},  {1, 3, {11, 17}}, {2, 3, {11, 17}},  // from inside é: the whole escape
      {3, 7, {17, 27}}, {4, 5, {17, 27}}, {7, 8, {27, 29}}, {3, 3, {17, 17}}, {8, 8, {29, 29}},
  };
  for (const RangeCase& c : ranges) EXPECT_EQ(src.Range(c.from, c.to), c.want) << c.from << ".." << c.to;
}

TEST(ExpressionScalar, OnlyExpressionKeys) {
  struct KeyCase {
    std::string text;
    std::string key;
    bool mapped;
  };
  // Keys are compared exactly, so `Expr` is refused. An accepted key is not enough on its own, as
  // the list, mapping and alias cases show.
  const KeyCase cases[] = {
      {"at: a\n", "at", true},
      {"to: a\n", "to", true},
      {"add: a\n", "add", true},
      {"set: a\n", "set", true},
      {"expr: a\n", "expr", true},
      {"where: a\n", "where", true},
      {"direction: a\n", "direction", true},
      {"value: a + b\n", "value", false},
      {"Expr: a\n", "Expr", false},
      {"where: [a, b]\n", "where", false},  // not a scalar
      {"expr: {a: 1}\n", "expr", false},
      {"x: &v a\nexpr: *v\n", "expr", false},  // an alias
  };
  for (const KeyCase& c : cases) {
    const Mapped m = Map(c.text, c.key);
    EXPECT_EQ(m.source.has_value(), c.mapped) << c.text;
  }
}

// An empty plain value is complete before any text is read, so its content is an empty span at one
// point. The same emptiness behind an anchor or tag gives no source, while quotes give the content
// a definite place again.
TEST(ExpressionScalar, EmptyPlainValue) {
  const Mapped bare = Map("expr:\nnext: 1\n");
  ASSERT_TRUE(bare.source.has_value());
  EXPECT_EQ(bare.source->From, bare.source->To);
  EXPECT_EQ(bare.source->Length, 0);
  EXPECT_FALSE(bare.source->Spans.has_value());

  EXPECT_FALSE(Map("expr: &a\nnext: 1\n").source.has_value());
  EXPECT_FALSE(Map("expr: !!str\nnext: 1\n").source.has_value());
  EXPECT_TRUE(Map("expr: &a ''\nnext: 1\n").source.has_value());  // quoted: not plain
}

// Keeps the text and position but swaps in decoded values that the bytes cannot yield, which are
// `a`, a tab and `b`.
TEST(ExpressionScalar, ValueTheTextCannotReproduce) {
  const std::string text = "expr: \"a\\tb\"\n";
  auto doc = yaml::Parse(text);
  ASSERT_TRUE(doc.has_value());
  const yaml::Node* value = nullptr;
  const yaml::Node* key = FindEntry(doc->root(), "expr", &value);
  ASSERT_NE(key, nullptr);
  const auto starts = LineStarts(text);
  // The values fail at different points. The first has a byte left over at the closing quote, and
  // the second runs out before the text's `b`. With `ab` the escape is matched to `b`, and the
  // literal `b` after it finds no value left.
  for (const std::string wrong : {"a\tbc", "a\t", "x\tb", "ab", ""}) {
    yaml::Node changed = *value;
    changed.value = wrong;
    EXPECT_FALSE(ExpressionScalar(text, starts, *key, changed).has_value()) << wrong;
  }
  // An unchanged copy still maps, which shows that the failures above come from the value and not
  // from copying the node.
  yaml::Node same = *value;
  EXPECT_TRUE(ExpressionScalar(text, starts, *key, same).has_value());
}

}  // namespace
}  // namespace ot::sourcewalk
