/*
 * Checks the emitter from both ends: text is parsed, emitted and parsed again, and trees made with
 * the builders are emitted and compared with exact text or read back. Difference is the tree
 * comparison behind the round-trip test, while TextCase tables drive the tests that expect exact
 * output. The remaining tests cover interleaved appends, block scalars with awkward line breaks,
 * and the errors for trees that can't be written. Builder tests keep their Document alive while
 * its nodes are in use, since it owns them.
 */
#include "base/yaml/emit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/yaml/parse.h"

namespace ot::yaml {
namespace {

// Where two trees differ (kinds, tags, explicit-tag bits, values, anchors, aliases, key order),
// as a path; empty when they agree. Positions and quoting styles are not compared.
std::string Difference(const Node& a, const Node& b, const std::string& path = "") {
  // Each message starts with the path and a colon, so a difference is never an empty string, even
  // at the root where the path itself is empty. A mismatch in the first item of a root's second
  // child is reported under "/1/0".
  if (a.kind != b.kind) return path + ": kind " + KindName(a.kind) + " vs " + KindName(b.kind);
  if (a.tag != b.tag) return path + ": tag " + std::string(a.tag) + " vs " + std::string(b.tag);
  if ((a.style & kTagged) != (b.style & kTagged)) return path + ": explicit tag differs";
  if (a.anchor() != b.anchor()) return path + ": anchor " + std::string(a.anchor()) + " vs " + std::string(b.anchor());
  // An alias is compared by name alone. Its target isn't followed, as the anchored node is
  // compared where it stands in the tree.
  if (a.kind == Kind::kAlias) {
    if (a.value != b.value) return path + ": alias " + std::string(a.value) + " vs " + std::string(b.value);
    return "";
  }
  if (a.value != b.value) return path + ": value \"" + std::string(a.value) + "\" vs \"" + std::string(b.value) + "\"";
  if (a.content.size() != b.content.size()) return path + ": child count differs";
  // The counts are equal by now, so one index serves both trees. The first difference found ends
  // the search.
  for (size_t i = 0; i < a.content.size(); ++i) {
    std::string diff = Difference(*a.content[i], *b.content[i], path + "/" + std::to_string(i));
    if (!diff.empty()) return diff;
  }
  return "";
}

TEST(Emit, RoundTripKeepsKindsTagsValuesAndOrder) {
  // Each entry is a whole document, chosen for what is easily lost on the way out: indicator
  // characters, control characters, trailing breaks, big numbers, explicit tags and collections as
  // keys. The last holds two runs of 200 characters with a space between them, where a width limit
  // could break the line.
  const std::vector<std::string> docs = {
      "a: 1\nb: two\nc: 3.5\nd: true\ne: null\nf: ~\ng:\n",
      "z: 1\na: 2\nm: 3\n",
      "'123': '123'\n\"true\": \"true\"\nempty: ''\nnull-ish: '~'\nhex: '0x1F'\nfloat: '1e3'\n",
      "words: [yes, no, on, off, y, n, Yes]\n",
      "dash: '-'\ncolon: ': x'\nhash: '#x'\nstar: '*x'\namp: '&x'\nbang: '!x'\npct: '%x'\nat: '@x'\n",
      "tick: '`x'\nbrace: '{x}'\nbracket: '[x]'\nquestion: '? x'\npipe: '|'\ngt: '>'\ncomma: 'a, b'\n",
      "key with spaces: value with spaces\n'key: colon': v\n'- dash key': v\n",
      "lead: ' x'\ntrail: 'x '\ntab: \"a\\tb\"\nnul: \"a\\0b\"\nbell: \"\\a\"\n",
      "literal: |\n  line one\n  line two\nkeep: |+\n  kept\n\nstrip: |-\n  stripped\n",
      "folded: >\n  folded\n  text\n\n  para\n",
      "multi: \"first\\nsecond\\n\\nthird\"\nends: \"x\\n\"\nonly: \"\\n\"\nspaces: \"a  \\n  b\"\n",
      "unicode: \"é 日本 🙂\"\n\"ключ\": значение\nzw: \"\\u200b\"\nbom: \"\\ufeff\"\n",
      "ints: [0, -7, 0o17, 0x1F, 18446744073709551615, 9223372036854775808]\n",
      "floats: [0.5, -1.25e-3, .inf, -.inf, .nan, 1e400]\n",
      "nested:\n  list:\n    - a\n    - - b\n      - c\n    - k: v\n      k2: [1, 2]\n  map: {x: {y: {z: 1}}}\n",
      "empties: {seq: [], map: {}}\nlist: [[], {}]\n",
      "base: &b {x: 1, y: 2}\nuse: *b\nscalar: &s text\nagain: *s\n",
      "tagged: !!str 123\nint: !!int \"42\"\ncustom: !thing value\nseq: !!seq [a]\nmap: !pt {x: 1}\n",
      "verbatim: !<tag:example.com,2000:x> v\n",
      "? [a, b]\n: complex key\n? {k: v}\n: map key\n",
      "merge:\n  <<: {a: 1}\n  b: 2\n",
      "- top\n- level\n- sequence\n",
      "plain top\n",
      "'123'\n",
      "[]\n",
      "long: " + std::string(200, 'x') + " " + std::string(200, 'y') + "\n",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    Result<Document> first = Parse(doc);
    ASSERT_TRUE(first) << first.error().message();
    Result<std::string> text = Emit(first->root());
    ASSERT_TRUE(text) << text.error().message();
    SCOPED_TRACE("emitted:\n" + *text);
    Result<Document> second = Parse(*text);
    ASSERT_TRUE(second) << second.error().message();
    // The trees are compared rather than the texts, because the output may be laid out
    // differently: a flow list such as `[a]` comes back in block style.
    EXPECT_EQ(Difference(first->root(), second->root()), "");
    // Emitting is stable: the emitted text emits to itself.
    Result<std::string> again = Emit(second->root());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, *text);
  }
}

// What `in` means depends on the test: YAML source for the one that parses it, the bare text of a
// scalar for those that build a node from it.
struct TextCase {
  std::string in;
  std::string out;
};

TEST(Emit, WritesBlockStyleAndQuotesOnlyWhatNeedsIt) {
  // In the `!!str 1` case the text stays plain because the tag is written out, and the tag rather
  // than the text then decides the type.
  const std::vector<TextCase> cases = {
      {"{a: 1, b: {c: [x, y]}}", "a: 1\nb:\n  c:\n  - x\n  - y\n"},
      {"{a: [], b: {}}", "a: []\nb: {}\n"},
      // Plain stays plain where it reads back the same; yes/no are strings in the core schema.
      {"[yes, No, 1_000, 0b1, plain text]", "- yes\n- No\n- 1_000\n- 0b1\n- plain text\n"},
      // Quoted text keeps its quotes.
      {"['a', \"b\", 'it''s']", "- 'a'\n- \"b\"\n- 'it''s'\n"},
      // Values and tags that plain text would change are quoted.
      {"[!!str 1, !!str ~]", "- !!str 1\n- !!str ~\n"},
      {"k: |\n  one\n  two\n", "k: |\n  one\n  two\n"},
      {"k: \"é 日本\"\n", "k: \"é 日本\"\n"},
      {"&a x", "&a x\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Document> doc = Parse(c.in);
    ASSERT_TRUE(doc) << doc.error().message();
    Result<std::string> text = Emit(doc->root());
    ASSERT_TRUE(text) << text.error().message();
    // The comparison is exact, so indentation, the choice of quotes and the final line feed all
    // count.
    EXPECT_EQ(*text, c.out);
  }
}

// The texts need quotes for two reasons. Some resolve to another type, such as "123" or "~";
// others would break the syntax, as "#x" would be a comment and "a: b" a mapping. "yes" stays
// plain because the core schema reads it as text.
TEST(Emit, PlainStringsThatReadAsAnotherTypeAreQuoted) {
  const std::vector<TextCase> cases = {
      {"123", "'123'\n"},   {"true", "'true'\n"}, {"", "''\n"},         {"~", "'~'\n"},   {"null", "'null'\n"},
      {"0x1F", "'0x1F'\n"}, {"1e3", "'1e3'\n"},   {".inf", "'.inf'\n"}, {"<<", "'<<'\n"}, {"-", "'-'\n"},
      {": x", "': x'\n"},   {"#x", "'#x'\n"},     {"a: b", "'a: b'\n"}, {"yes", "yes\n"}, {"x y", "x y\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.in);
    Document doc;
    Result<std::string> text = Emit(NewScalar(doc, c.in));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.out);
  }
}

// NewText also quotes what only YAML 1.1 readers would take for another type.
TEST(Emit, TextsQuoteWhatYAML11WouldResolve) {
  // "yesterday" shows that the word list is matched whole, not by prefix. A lone "-" isn't flagged
  // by NewText itself; its quotes come from Emit.
  const std::vector<TextCase> cases = {
      {"yes", "'yes'\n"},
      {"n", "'n'\n"},
      {"Off", "'Off'\n"},
      {"y", "'y'\n"},
      {"2024-05-01", "'2024-05-01'\n"},
      {"1:30", "'1:30'\n"},
      {"-.5", "'-.5'\n"},
      {"1_000", "'1_000'\n"},
      {"true", "'true'\n"},
      {"x", "x\n"},
      {"yesterday", "yesterday\n"},
      {"-", "'-'\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.in);
    Document doc;
    Result<std::string> text = Emit(NewText(doc, c.in));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.out);
  }
}

TEST(Emit, BuiltTreesWriteAndReadBack) {
  Document doc;
  Node& top = NewMapping(doc);
  Append(doc, top, NewScalar(doc, "count"), NewScalar(doc, "3", "!!int"));
  Append(doc, top, NewScalar(doc, "label"), NewScalar(doc, "123"));
  Append(doc, top, NewScalar(doc, "ratio"), NewScalar(doc, "0.5", "!!float"));
  Append(doc, top, NewScalar(doc, "none"), NewScalar(doc, "null", "!!null"));
  Node& shared = NewSequence(doc);
  // The anchor has to be in place before NewAlias runs below, which takes its name from it.
  shared.set_anchor("s");
  Append(doc, shared, NewScalar(doc, "true", "!!bool"));
  Node& block = NewScalar(doc, "multi\nline\n");
  // The text ends in exactly one line break, which is what a bare `|` keeps, so no chomping mark
  // is expected in the output.
  block.style = kLiteral;
  Append(doc, shared, block);
  Append(doc, top, NewScalar(doc, "list"), shared);
  Append(doc, top, NewScalar(doc, "again"), NewAlias(doc, shared));
  Node& tagged = NewScalar(doc, "42");
  // The two bits act separately: kTagged makes the tag appear and kDoubleQuoted keeps the quotes,
  // giving `!!str "42"`.
  tagged.style = kTagged | kDoubleQuoted;
  Append(doc, top, NewScalar(doc, "tagged"), tagged);
  Append(doc, top, NewScalar(doc, "empty"), NewSequence(doc));

  Result<std::string> text = Emit(top);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "count: 3\nlabel: '123'\nratio: 0.5\nnone: null\nlist: &s\n- true\n- |\n  multi\n  line\n"
            "again: *s\ntagged: !!str \"42\"\nempty: []\n");
  Result<Document> back = Parse(*text);
  ASSERT_TRUE(back) << back.error().message();
  // Parse returns a document node, so the mapping is its first child, although Emit was given the
  // bare mapping.
  const Node& read = *back->root().content[0];
  ASSERT_EQ(read.content.size(), top.content.size());
  // Only the top level is compared here; the exact text above already covers the nested items.
  for (size_t i = 0; i < top.content.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.content[i]->kind, top.content[i]->kind);
    EXPECT_EQ(read.content[i]->tag, top.content[i]->tag);
    EXPECT_EQ(read.content[i]->value, top.content[i]->value);
  }
  // Keys and values alternate, so pair n has its value at 2n + 1: "list" is pair 4 with its value
  // at 9, and "again" is pair 5 with its value at 11. The alias must point to that very node, not
  // to an equal one.
  EXPECT_EQ(read.content[11]->alias(), read.content[9]);
}

TEST(Emit, SequencesBuiltSideBySideKeepTheirOwnItems) {
  // Appends to two sequences interleave, so each one's array moves as it grows past the other's.
  Document doc;
  Node& evens = NewSequence(doc);
  Node& odds = NewSequence(doc);
  // The to_string result is gone when the statement ends, so the value checks below also rely on
  // the document keeping the text.
  for (int i = 0; i < 300; ++i) Append(doc, i % 2 == 0 ? evens : odds, NewScalar(doc, std::to_string(i), "!!int"));
  ASSERT_EQ(evens.content.size(), 150u);
  ASSERT_EQ(odds.content.size(), 150u);
  for (size_t i = 0; i < 150; ++i) {
    // The last index, 149, must hold 298 here and 299 in the other sequence.
    EXPECT_EQ(evens.content[i]->value, std::to_string(2 * i));
    EXPECT_EQ(odds.content[i]->value, std::to_string(2 * i + 1));
  }
}

TEST(Emit, BlockStylesHoldAnyTextOrGiveWayToQuotes) {
  const std::vector<std::string> texts = {
      "a\nb",      "a\nb\n", "a\nb\n\n",   " lead\nx\n", "trail \nx",         "\n",     "\nx", "x\n\n\n",
      "tab\tx\ny", "",       "é\n🙂\n", "- a\n- b\n", "# not a comment\n", "a\r\nb",
  };
  // 0u asks for no style at all, so Emit chooses. The casts give the braced list a single element
  // type, which the loop needs.
  for (unsigned style : {unsigned{kLiteral}, unsigned{kFolded}, 0u}) {
    for (const std::string& value : texts) {
      SCOPED_TRACE(printfmt::Quote(value) + " style " + std::to_string(style));
      Document doc;
      Node& top = NewMapping(doc);
      Node& scalar = NewScalar(doc, value);
      scalar.style = style;
      Append(doc, top, NewScalar(doc, "k"), scalar);
      // The second pair shows where the first scalar ends. If a block scalar took in too much or
      // lost its trailing breaks, the child count, the value or this "v" would no longer match.
      Append(doc, top, NewScalar(doc, "next"), NewScalar(doc, "v"));
      Result<std::string> text = Emit(top);
      ASSERT_TRUE(text) << text.error().message();
      Result<Document> back = Parse(*text);
      ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
      const Node& read = *back->root().content[0];
      ASSERT_EQ(read.content.size(), 4u) << *text;
      // Only the text and the tag must survive; a style that can't hold the text may be replaced.
      // The tag check matters for "", which would read back as null if written plain.
      EXPECT_EQ(read.content[1]->value, value) << *text;
      EXPECT_EQ(read.content[1]->tag, "!!str") << *text;
      EXPECT_EQ(read.content[3]->value, "v") << *text;
    }
  }
}

TEST(Emit, RejectsTreesItCannotWrite) {
  Document doc;
  Node& odd = NewMapping(doc);
  // This uses the one-item Append on a mapping, which leaves a key without a value.
  Append(doc, odd, NewScalar(doc, "key"));
  // This node has no children, so it serves two cases: on its own it lacks its single value, and
  // inside `holder` it is refused for its position before its children are looked at.
  Node& document = doc.NewNode();
  document.kind = Kind::kDocument;
  Node& holder = NewSequence(doc);
  Append(doc, holder, document);
  Node& bad_anchor = NewScalar(doc, "x");
  // The builders accept this anchor. The space is rejected only by libyaml while emitting, so the
  // expected message is libyaml's own text after the "yaml: " prefix.
  bad_anchor.set_anchor("a b");

  // The node is borrowed from `doc`, which outlives the table.
  struct Case {
    const Node* node;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&NewScalar(doc, "abc", "!!int"), "yaml: cannot write untagged !!int scalar \"abc\" without its tag"},
      {&NewScalar(doc, "", "!!bool"), "yaml: cannot write untagged !!bool scalar \"\" without its tag"},
      {&odd, "yaml: mapping with an odd number of children"},
      {&document, "yaml: document node without a single value"},
      {&holder, "yaml: document node inside a collection"},
      {&bad_anchor, "yaml: anchor value must contain alphanumerical characters only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<std::string> text = Emit(*c.node);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().message(), c.message);
  }
}

}  // namespace
}  // namespace ot::yaml
