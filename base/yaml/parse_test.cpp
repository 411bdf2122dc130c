/*
 * Parses short YAML and JSON texts and checks the resulting tree: positions, styles, tags,
 * aliases, key order, error texts and nesting limits. Most tests reach a node with At, whose path
 * joins mapping keys and sequence indexes with slashes, starting from the document node or from a
 * node below it. The last two tests cover ownership, namely that a parsed document does not need
 * the caller's text while a borrowed one points into it.
 */
#include "base/yaml/parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/yaml/test_paths.h"

namespace ot::yaml {
namespace {

using testing::At;

// The expected fields of the node at `path`. Line and column count from 1 and the column counts
// characters; the offsets count bytes from 0, and `end_offset` is one past the node's last byte.
struct PositionCase {
  std::string doc;
  std::string path;
  int line;
  int column;
  size_t offset;
  size_t end_offset;
  unsigned style;
  std::string tag;
  std::string value;
};

// Offsets span the node as written, quotes and block indicator included, while the value is
// decoded. In `a: 'q r'` the quotes sit at bytes 3 and 7, so the node runs from 3 to 8 although
// its value has three characters.
TEST(Parse, PositionsStylesAndTags) {
  const std::vector<PositionCase> cases = {
      {"key: value\n", "key", 1, 6, 5, 10, 0, "!!str", "value"},
      {"a: 'q r'\n", "a", 1, 4, 3, 8, kSingleQuoted, "!!str", "q r"},
      {"a: \"q\\tr\"\n", "a", 1, 4, 3, 9, kDoubleQuoted, "!!str", "q\tr"},
      {"a: |\n  text\n", "a", 1, 4, 3, 12, kLiteral, "!!str", "text\n"},
      {"a: >\n  folded\n  text\n", "a", 1, 4, 3, 21, kFolded, "!!str", "folded text\n"},
      {"a: [1, x]\n", "a/1", 1, 8, 7, 8, 0, "!!str", "x"},
      {"a: {b: 2}\n", "a/b", 1, 8, 7, 8, 0, "!!int", "2"},
      // Columns count characters; offsets count bytes (é 2, 日本 6, the emoji 4).
      {"[é, 日本, 🙂, x]", "0", 1, 2, 1, 3, 0, "!!str", "é"},
      {"[é, 日本, 🙂, x]", "1", 1, 5, 5, 11, 0, "!!str", "日本"},
      {"[é, 日本, 🙂, x]", "2", 1, 9, 13, 17, 0, "!!str", "🙂"},
      {"[é, 日本, 🙂, x]", "3", 1, 12, 19, 20, 0, "!!str", "x"},
      {"é: 1\nx: 2\n", "x", 2, 4, 9, 10, 0, "!!int", "2"},
      {"\xEF\xBB\xBF"
       "a: 1\n",
       "a", 1, 4, 6, 7, 0, "!!int", "1"},
      {"a: 1\r\nb: 2\r\n", "b", 2, 4, 9, 10, 0, "!!int", "2"},
      // Properties place a node at its first property.
      {"key: &a !!str value\n", "key", 1, 6, 5, 19, kTagged, "!!str", "value"},
      {"key: !!int \"3\"\n", "key", 1, 6, 5, 14, kTagged | kDoubleQuoted, "!!int", "3"},
      {"list:\n  - a\n  - b\n", "list/1", 3, 5, 16, 17, 0, "!!str", "b"},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.doc + " @ " + c.path);
    Result<Document> doc = Parse(c.doc);
    // Stops the whole test, since a failed parse has no tree for the lines below to read.
    ASSERT_TRUE(doc) << doc.error().message();
    const Node& node = At(doc->root(), c.path);
    EXPECT_EQ(node.line, c.line);
    EXPECT_EQ(node.column, c.column);
    EXPECT_EQ(node.offset, c.offset);
    EXPECT_EQ(node.end_offset, c.end_offset);
    EXPECT_EQ(node.style, c.style);
    EXPECT_EQ(node.tag, c.tag);
    EXPECT_EQ(node.value, c.value);
  }
}

TEST(Parse, CollectionsAndMarks) {
  Result<Document> doc = Parse("top:\n  list:\n    - a\n  flow: [1, 2]\n");
  ASSERT_TRUE(doc);
  const Node& root = doc->root();
  EXPECT_EQ(root.kind, Kind::kDocument);
  const Node& top = At(root, "top");
  EXPECT_EQ(top.kind, Kind::kMapping);
  EXPECT_EQ(top.tag, "!!map");
  EXPECT_EQ(top.line, 2);
  EXPECT_EQ(top.column, 3);
  const Node& list = At(root, "top/list");
  EXPECT_EQ(list.kind, Kind::kSequence);
  EXPECT_EQ(list.style, 0u);
  EXPECT_EQ(list.line, 3);
  EXPECT_EQ(list.column, 5);
  const Node& flow = At(root, "top/flow");
  EXPECT_EQ(flow.style, kFlow);
  EXPECT_EQ(flow.tag, "!!seq");
  // The first three lines take 5, 8 and 8 bytes and `  flow: ` takes 8 more, so the bracket is at
  // 29; the six bytes of `[1, 2]` end at 35.
  EXPECT_EQ(flow.offset, 29u);
  EXPECT_EQ(flow.end_offset, 35u);
  // libyaml's own marks are kept: character index, 0-based line and column.
  EXPECT_EQ(doc->StartMark(flow).index, 29u);
  EXPECT_EQ(doc->StartMark(flow).line, 3u);
  EXPECT_EQ(doc->StartMark(flow).column, 8u);
  EXPECT_EQ(doc->EndMark(flow).index, 35u);
}

TEST(Parse, MarksOfMultiByteTextStayInCharacters) {
  Result<Document> doc = Parse("- 日本: x\n");
  ASSERT_TRUE(doc);
  const Node& x = At(doc->root(), "0/日本");
  // Two characters of three bytes each precede x, so its byte offset 10 is four more than its
  // index 6. The mark's column counts from 0 and the node's from 1, hence 6 and 7.
  EXPECT_EQ(doc->StartMark(x).index, 6u);
  EXPECT_EQ(doc->StartMark(x).column, 6u);
  EXPECT_EQ(x.offset, 10u);
  EXPECT_EQ(x.column, 7);
}

TEST(Parse, AnchorsAndAliases) {
  Result<Document> doc = Parse("base: &b {speed: 2}\ncopy: *b\nlate: &b 3\nagain: *b\n");
  ASSERT_TRUE(doc);
  const Node& base = At(doc->root(), "base");
  EXPECT_EQ(base.anchor(), "b");
  EXPECT_EQ(base.column, 7);
  const Node& copy = At(doc->root(), "copy");
  EXPECT_EQ(copy.kind, Kind::kAlias);
  EXPECT_EQ(copy.value, "b");
  // Compares addresses: the alias points at the anchored node itself, not at an equal copy.
  EXPECT_EQ(copy.alias(), &base);
  EXPECT_EQ(copy.line, 2);
  EXPECT_EQ(copy.column, 7);
  // An anchor defined again names the later node from there on.
  EXPECT_EQ(At(doc->root(), "again").alias(), &At(doc->root(), "late"));
}

// Plain scalars get their tag from their text, while quotes or an explicit tag bypass that step,
// so `'~'` and `!!str 3` are strings. The two long numbers straddle the unsigned 64-bit limit: the
// largest such value is still an integer, and one more becomes a float. A core tag written in full
// is shortened to its `!!` form.
TEST(Parse, ResolvedTagsOfPlainScalars) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v: N", "!!str"},
      {"v: yes", "!!str"},
      {"v: 0o17", "!!int"},
      {"v: 0x1F", "!!int"},
      {"v: .inf", "!!float"},
      {"v: -.Inf", "!!float"},
      {"v: .NaN", "!!float"},
      {"v: ~", "!!null"},
      {"v:", "!!null"},
      {"v: 1_000", "!!str"},
      {"v: 0b1", "!!str"},
      {"v: 1.5e3", "!!float"},
      {"v: True", "!!bool"},
      {"v: '~'", "!!str"},
      {"v: !!str 3", "!!str"},
      {"v: !thing 3", "!thing"},
      {"v: 18446744073709551615", "!!int"},
      {"v: 18446744073709551616", "!!float"},
      {"v: !<tag:yaml.org,2002:int> 4", "!!int"},
  };
  for (const auto& [text, tag] : cases) {
    Result<Document> doc = Parse(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(At(doc->root(), "v").tag, tag) << text;
  }
  Result<Document> merge = Parse("<<: {a: 1}\n'<<': 2\n");
  ASSERT_TRUE(merge);
  // Keys and values alternate in a mapping's content, so indexes 0 and 2 are the two keys. Quoting
  // the second makes it an ordinary string rather than a merge key.
  const Node& map = *merge->root().content[0];
  EXPECT_EQ(map.content[0]->tag, "!!merge");
  EXPECT_EQ(map.content[2]->tag, "!!str");
}

TEST(Parse, JsonKeepsKeyOrder) {
  Result<Document> doc = Parse(R"({"zeta": 1, "alpha": {"b": [true, null, 2.5]}, "mid": "s"})");
  ASSERT_TRUE(doc);
  const Node& top = *doc->root().content[0];
  // Three pairs make six entries, with the keys at the even indexes in the order written, not
  // sorted.
  ASSERT_EQ(top.content.size(), 6u);
  EXPECT_EQ(top.content[0]->value, "zeta");
  EXPECT_EQ(top.content[2]->value, "alpha");
  EXPECT_EQ(top.content[4]->value, "mid");
  EXPECT_EQ(top.style, kFlow);
  EXPECT_EQ(top.content[0]->style, kDoubleQuoted);
  EXPECT_EQ(At(top, "zeta").tag, "!!int");
  EXPECT_EQ(At(top, "alpha/b/0").tag, "!!bool");
  EXPECT_EQ(At(top, "alpha/b/1").tag, "!!null");
  EXPECT_EQ(At(top, "alpha/b/2").tag, "!!float");
  EXPECT_EQ(At(top, "mid").tag, "!!str");
}

TEST(Parse, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF"},
      {"# only a comment\n\n   \n", "EOF"},
      {"key: value\n  bad: x\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: [1, 2\nb: 3\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a: 'open\n", "yaml: line 2: found unexpected end of stream"},
      {"a: 1\n\tb: 2\n", "yaml: line 2: found a tab character that violates indentation"},
      {"a: 1\nb: \xff\n", "yaml: line 2: invalid leading UTF-8 octet"},
      {"a: 1\nb: *nope\n", "yaml: line 2: unknown anchor 'nope' referenced"},
      {"a: &x [1, *x]\n", "yaml: line 1: anchor 'x' value contains itself"},
      // Text after a first block that ends at a smaller indent is no new document.
      {"  type: x\nname: [unclosed", "yaml: line 2: did not find expected <document start>"},
      {"  type: x\nname: ok\n", "yaml: line 2: did not find expected <document start>"},
  };
  for (const auto& [text, message] : cases) {
    Result<Document> doc = Parse(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().message(), message) << text;
  }
}

// The parser reads one event past the first document and stops there, so a broken flow sequence or
// an undefined alias in a later document goes unnoticed.
TEST(Parse, OnlyTheFirstDocumentIsRead) {
  for (std::string text : {"a: 1\n---\n[unclosed\n", "a: 1\n...\n--- {{{\n", "---\na: 1\n---\nb: *undefined\n"}) {
    Result<Document> doc = Parse(text);
    ASSERT_TRUE(doc) << text << ": " << doc.error().message();
    EXPECT_EQ(At(doc->root(), "a").value, "1");
    EXPECT_EQ(doc->root().content[0]->content.size(), 2u);
  }
}

TEST(Parse, NestingDepthIsLimited) {
  // Exactly 100 open flow collections are still accepted, as the check refuses only a count above
  // the limit.
  std::string ok = std::string(kMaxFlowDepth, '[') + std::string(kMaxFlowDepth, ']');
  EXPECT_TRUE(Parse(ok));
  // Flow nesting is refused early, before the scanner's per-token cost grows with the depth.
  std::string deep = "a:\n  b: " + std::string(kMaxFlowDepth, '[') + "{x: " + std::string(200000, '[');
  // The brace is the 101st open flow collection, since sequences and mappings share one count. The
  // parse fails there, before the brackets that follow it become nodes.
  Result<Document> doc = Parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "yaml: line 2: exceeded max flow depth of 100");
  std::string block = "top:\n  ";
  // Each dash opens a sequence inside the one before. The mapping under `top` counts as a level
  // too, so with it 9999 sequences fit and the 10000th is refused.
  for (int i = 0; i < kMaxDepth; ++i) block += "- ";
  Result<Document> block_doc = Parse(block + "x\n");
  ASSERT_FALSE(block_doc);
  EXPECT_EQ(block_doc.error().message(), "yaml: line 2: exceeded max depth of 10000");
}

// Values view the document's own copy of the text, or a decoded copy where unescaping or
// folding changed them; both must outlive the caller's text and survive moving the document.
TEST(Parse, ValuesOutliveTheTextAndMovesOfTheDocument) {
  std::string text =
      "plain: some words\n"
      "folded plain: one\n  two\n"
      "single: 'it''s'\n"
      "double: \"tab\\there\"\n"
      "quoted as written: \"as is\"\n"
      "block: |\n  kept\n"
      "empty:\n"
      "anchored: &name value\n"
      "alias: *name\n";
  Result<Document> parsed = Parse(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Overwriting the bytes in place exposes a value that still views the caller's buffer; the next
  // line then replaces the text altogether.
  std::fill(text.begin(), text.end(), '#');
  text = std::string(4096, '%');
  // Covers move construction here and move assignment below, as either could leave values pointing
  // at storage that has moved.
  Document doc = std::move(*parsed);
  Document moved_again;
  moved_again = std::move(doc);
  const Node& root = moved_again.root();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"plain", "some words"}, {"folded plain", "one two"},    {"single", "it's"},
      {"double", "tab\there"}, {"quoted as written", "as is"}, {"block", "kept\n"},
      {"empty", ""},           {"anchored", "value"},          {"alias", "name"},
  };
  for (const auto& [path, value] : want) EXPECT_EQ(At(root, path).value, value) << path;
  EXPECT_TRUE(doc.empty());
}

// A borrowed text is viewed, not copied: values written as decoded point into it, and the
// tree and its marks are those of a copied parse.
TEST(Parse, BorrowedTextIsViewedInPlace) {
  const std::string text = "a: one\nb: [two, 'thr''ee']\nc: &x {d: 1}\ne: *x\n";
  Result<Document> borrowed = ParseBorrowed(text);
  Result<Document> copied = Parse(text);
  ASSERT_TRUE(borrowed && copied);
  const Node& one = At(borrowed->root(), "a");
  // Holds for a plain scalar, whose value begins at the node's offset, here byte 3; a quoted value
  // would begin one byte later.
  EXPECT_EQ(one.value.data(), text.data() + one.offset);
  // `b/1` needs its doubled quote decoded, so it cannot be a view of the text, yet it must match
  // the copied parse like the others.
  for (const std::string_view path : {"a", "b/0", "b/1", "c/d", "e"}) {
    const Node& b = At(borrowed->root(), path);
    const Node& c = At(copied->root(), path);
    EXPECT_EQ(b.value, c.value) << path;
    EXPECT_EQ(b.offset, c.offset) << path;
    EXPECT_EQ(b.end_offset, c.end_offset) << path;
    EXPECT_EQ(borrowed->EndMark(b).index, copied->EndMark(c).index) << path;
    EXPECT_EQ(borrowed->StartMark(b).column, copied->StartMark(c).column) << path;
  }
}

}  // namespace
}  // namespace ot::yaml
