/*
 * Checks the catalog reader from YAML or JSON text to the decoded entries, with the exact error
 * lines and what is left in the output after a failure. Some tests decode a whole block through
 * DecodeCatalogs; others call ReadCatalog on one node to reach kinds or prior contents that a
 * block would not give. Entries refer to nodes of the parsed document, so each test keeps that
 * document alive while it reads or compares them.
 */
#include "core/engine/model/authoring/catalog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/emit.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"
#include "core/engine/model/authoring/test_util.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

using testing::ErrorLines;
using testing::Lines;

// The caller supplies `doc` because the decoded entries still point into it after this returns.
Status DecodeBlock(const char* text, yaml::Document& doc, std::map<std::string, RawCatalogDef>& out) {
  return testing::DecodeBlock(text, doc, out, DecodeCatalogs);
}

TEST(CatalogReader, Messages) {
  struct Case {
    const char* text;
    Lines lines;
  };
  const Case cases[] = {
      {"menu: data.jsonl\n",
       {"line 1: catalog: expected a sequence (inline entries) or a mapping ({file: path}), got a scalar node"}},
      {"menu: {file: \"\"}\n", {"line 1: catalog file reference: 'file' key is empty"}},
      {"menu:\n  file: a.jsonl\n  path: b\n", {"line 3: catalog: unknown field \"path\""}},
      {"menu:\n  path: b\n",
       {"line 2: catalog: unknown field \"path\"", "line 2: catalog file reference: 'file' key is empty"}},
      {"menu: {file: [a]}\n", {"line 1: catalog file reference: cannot unmarshal !!seq into string"}},
      {"menu:\n  path: b\n  file: {a: 1}\n",
       {"line 2: catalog: unknown field \"path\"",
        "line 3: catalog file reference: cannot unmarshal !!map into string"}},
      {"menu: [a]\n", {"line 1: cannot unmarshal !!str `a` into map[string]interface {}"}},
      {"menu: [{sku: A, tags: [x]}, {}]\n", {}},
      {"menu: {file: a.jsonl}\nstock: 3\n",
       {"line 2: catalog: expected a sequence (inline entries) or a mapping ({file: path}), got a scalar node"}},
  };
  for (const Case& c : cases) {
    yaml::Document doc;
    std::map<std::string, RawCatalogDef> out;
    EXPECT_EQ(ErrorLines(DecodeBlock(c.text, doc, out)), c.lines) << c.text;
  }
}

TEST(CatalogReader, NodeKindsWithoutAShape) {
  Result<yaml::Document> doc = yaml::Parse("\n[a]\n");
  ASSERT_TRUE(doc);
  RawCatalogDef def;
  EXPECT_EQ(
      ErrorLines(ReadCatalog(doc->root(), def)),
      Lines{"line 2: catalog: expected a sequence (inline entries) or a mapping ({file: path}), got a document node"});

  // Built by hand, so the alias reaches ReadCatalog directly; its line is set for the message to
  // show.
  yaml::Document built;
  yaml::Node& target = yaml::NewScalar(built, "x");
  target.set_anchor("a");
  yaml::Node& alias = yaml::NewAlias(built, target);
  alias.line = 4;
  EXPECT_EQ(
      ErrorLines(ReadCatalog(alias, def)),
      Lines{"line 4: catalog: expected a sequence (inline entries) or a mapping ({file: path}), got a alias node"});

  yaml::Node odd;
  // No enumerator has the value 3, so the switch matches no case and the return after it answers.
  odd.kind = static_cast<yaml::Kind>(3);
  odd.line = 7;
  EXPECT_EQ(ErrorLines(ReadCatalog(odd, def)), Lines{"line 7: catalog: unsupported YAML node kind 3"});
}

TEST(CatalogReader, ReadsBothForms) {
  yaml::Document doc;
  std::map<std::string, RawCatalogDef> out;
  ASSERT_THAT(DecodeBlock("menu:\n  - {sku: A-1, price: 4.5}\n  - {sku: B-2}\nstock: {file: stock.jsonl}\n", doc, out),
              IsOk());
  EXPECT_EQ(out["stock"].File, "stock.jsonl");
  EXPECT_TRUE(out["stock"].Entries.empty());
  const RawCatalogDef& menu = out["menu"];
  EXPECT_EQ(menu.File, "");
  ASSERT_EQ(menu.Entries.size(), 2u);
  EXPECT_EQ(menu.Entries[0].at("sku").node->value, "A-1");
  // The price keeps its node and resolved tag instead of becoming a C++ number.
  EXPECT_EQ(menu.Entries[0].at("price").node->tag, "!!float");
  EXPECT_EQ(menu.Entries[1].size(), 1u);
}

TEST(CatalogReader, FailureLeavesTheCatalogEmpty) {
  for (const char* text : {"- {sku: A}\n- b\n", "file: \"\"\n", "file: [a]\n", "x\n"}) {
    Result<yaml::Document> doc = yaml::Parse(text);
    ASSERT_TRUE(doc);
    // Starts with an old file name and entry, so the check fails if ReadCatalog does not reset its
    // output. The first text also has one good entry before the bad one, which must not survive.
    RawCatalogDef def{.File = "old.jsonl", .Entries = {{}}};
    EXPECT_FALSE(ReadCatalog(*doc->root().content[0], def).ok()) << text;
    EXPECT_EQ(def, RawCatalogDef{}) << text;
  }
}

TEST(CatalogReader, UnknownKeyKeepsTheFile) {
  Result<yaml::Document> doc = yaml::Parse("file: a.jsonl\nformat: jsonl\n");
  ASSERT_TRUE(doc);
  RawCatalogDef def;
  EXPECT_EQ(ErrorLines(ReadCatalog(*doc->root().content[0], def)), Lines{"line 2: catalog: unknown field \"format\""});
  // Unlike the failures above, an unknown key beside a valid `file` returns an error and still
  // fills File.
  EXPECT_EQ(def.File, "a.jsonl");
}

TEST(CatalogReader, JsonAndYamlDecodeAlike) {
  const char* yaml_text =
      "menu:\n  - sku: A-1\n    price: 4.5\n    tags: [hot, new]\n  - sku: B-2\n    stock: 3\n"
      "feed:\n  file: feed.jsonl\n";
  const char* json_text = R"({"menu": [{"sku": "A-1", "price": 4.5, "tags": ["hot", "new"]},
                                      {"sku": "B-2", "stock": 3}],
                             "feed": {"file": "feed.jsonl"}})";
  yaml::Document yaml_doc, json_doc;
  std::map<std::string, RawCatalogDef> from_yaml, from_json;
  ASSERT_THAT(DecodeBlock(yaml_text, yaml_doc, from_yaml), IsOk());
  ASSERT_THAT(DecodeBlock(json_text, json_doc, from_json), IsOk());
  // Compares the attributes by tree, so quoting, flow or block style and line numbers make no
  // difference.
  EXPECT_EQ(from_yaml, from_json);
  // Rules out the two maps being equal merely because both lack entries.
  ASSERT_EQ(from_yaml["menu"].Entries.size(), 2u);
}

}  // namespace
}  // namespace ot::authoring
