/*
 * Checks the source walk's three results: declaration order, source map and element index. The
 * golden tests read an input from OT_TESTDATA_DIR, flatten the whole WalkResult to ordered JSON
 * through Dump, and compare that text with a stored file. The other tests walk the same inputs
 * without an index, or short inline texts, and assert on single values such as a position or a
 * detail line.
 */
#include "core/engine/compile/sourcewalk/walk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/testing/golden.h"
#include "base/yaml/parse.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::sourcewalk {
namespace {

using nlohmann::ordered_json;
using provenance::ConfigPath;

// A file that cannot be opened yields an empty string, not an error. Binary mode keeps line
// endings as stored, so the byte offsets in the dump match the file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ordered_json PosJson(const provenance::Position& p) { return ordered_json::array({p.Line, p.Col}); }

ordered_json ScalarJson(const provenance::ScalarSource& s) {
  ordered_json j = {{"from", s.From}, {"to", s.To}, {"length", s.Length}};
  // The key is left out when no spans are set, so the dump tells that apart from a list that is
  // present but empty.
  if (s.Spans) {
    ordered_json spans = ordered_json::array();
    for (const auto& sp : *s.Spans) {
      spans.push_back(
          {{"from", sp.From}, {"to", sp.To}, {"raw_from", sp.RawFrom}, {"raw_to", sp.RawTo}, {"atomic", sp.Atomic}});
    }
    j["spans"] = spans;
  }
  return j;
}

ordered_json Dump(const WalkResult& r) {
  ordered_json order = {{"taxonomy", r.order.Taxonomy},
                        {"state_machines", r.order.StateMachines},
                        {"states", ordered_json::object()},
                        {"policy_tables", r.order.PolicyTables}};
  for (const auto& [machine, states] : r.order.States) order["states"][machine] = states;
  ordered_json source = ordered_json::object();
  for (const auto& [key, entry] : r.source.entries()) source[key] = PosJson(entry.Pos);
  ordered_json index = ordered_json::array();
  for (const auto& e : r.index.elements()) {
    ordered_json path = ordered_json::array();
    // Index::Path gives an element's breadcrumb; dumping it in full pins the parent links that the
    // walker's steps produced.
    for (const auto& c : r.index.Path(e)) path.push_back(ordered_json::array({c.Concept, c.Name, c.Index, c.Position}));
    ordered_json el = {{"pos", PosJson(e.Pos)}, {"name_pos", PosJson(e.NamePos)},
                       {"concept", e.Concept},  {"name", e.Name},
                       {"index", e.Index},      {"path", path}};
    if (!e.Detail.empty()) {
      ordered_json detail = ordered_json::array();
      for (const auto& d : e.Detail) {
        ordered_json dj = {{"key", d.Key},     {"value", d.Value},      {"depth", d.Depth},
                           {"index", d.Index}, {"key_byte", d.KeyByte}, {"value_byte", d.ValueByte}};
        if (d.Scalar) dj["scalar"] = ScalarJson(*d.Scalar);
        detail.push_back(dj);
      }
      el["detail"] = detail;
    }
    index.push_back(el);
  }
  return {{"order", order}, {"source", source}, {"index", index}};
}

// Compares the walk of testdata/<input> with testdata/<golden> (rewritten by
// scripts/test --update-golden).
void CheckGolden(const std::string& input, const std::string& golden) {
  const std::string dir = OT_TESTDATA_DIR;
  const std::string text = ReadFile(dir + "/" + input);
  // A missing input stops here; walking empty text would only give empty results.
  ASSERT_FALSE(text.empty()) << input;
  const std::string got = Dump(Walk(text)).dump(1) + "\n";
  ot::testing::ExpectGolden(dir + "/" + golden, got);
}

TEST(Walk, GoldenBlockScenario) { CheckGolden("walk_block.yaml", "walk_block.golden.json"); }
TEST(Walk, GoldenFlowJson) { CheckGolden("walk_flow.json", "walk_flow.golden.json"); }
TEST(Walk, GoldenNullActionItem) { CheckGolden("walk_null_action.yaml", "walk_null_action.golden.json"); }
TEST(Walk, GoldenGridAndEscapes) { CheckGolden("walk_grid.yaml", "walk_grid.golden.json"); }

// A walk without its element index records the same order and source map.
TEST(Walk, WithoutTheIndexTheRestIsTheSame) {
  const std::string dir = OT_TESTDATA_DIR;
  for (const char* input : {"walk_block.yaml", "walk_flow.json", "walk_null_action.yaml", "walk_grid.yaml"}) {
    SCOPED_TRACE(input);
    const std::string text = ReadFile(dir + "/" + input);
    auto doc = yaml::Parse(text);
    ASSERT_TRUE(doc.has_value());
    const WalkResult full = Walk(text, *doc);
    // With Index false the walker holds a null index, so Recording() turns every element down,
    // while the calls that fill the source map still run.
    const WalkResult bare = Walk(text, *doc, {.Index = false});
    EXPECT_TRUE(bare.index.elements().empty());
    ordered_json want = Dump(full);
    ordered_json got = Dump(bare);
    want.erase("index");
    got.erase("index");
    EXPECT_EQ(got, want);
  }
}

// The unclosed bracket makes the parse fail, and Walk(text) then returns a default WalkResult.
TEST(Walk, NotYamlGivesEmptyResults) {
  const WalkResult r = Walk("state_machines: [unclosed\n");
  EXPECT_TRUE(r.order.StateMachines.empty());
  EXPECT_TRUE(r.order.States.empty());
  EXPECT_TRUE(r.source.entries().empty());
  EXPECT_TRUE(r.index.elements().empty());
}

TEST(Walk, RepeatedMachineLaterWins) {
  const WalkResult r = Walk(
      "state_machines:\n"
      "  A:\n"
      "    states: {X: {}}\n"
      "  B:\n"
      "    states: [1]\n"
      "  A:\n"
      "    states: {Y: {}, Z: {}}\n");
  // The order list keeps both occurrences of A, while States is keyed by name: the later A
  // replaces X with Y and Z, and B, whose states are a list, gets no entry.
  EXPECT_EQ(r.order.StateMachines, (std::vector<std::string>{"A", "B", "A"}));
  ASSERT_EQ(r.order.States.size(), 1u);
  EXPECT_EQ(r.order.States.at("A"), (std::vector<std::string>{"Y", "Z"}));
  EXPECT_EQ(r.source.Lookup(ConfigPath::Machine("A")), (provenance::Position{6, 3}));
}

TEST(Walk, DetailsStopAfter64Items) {
  std::string text = "metadata:\n  tags: [";
  for (int i = 0; i < 70; ++i) text += (i ? ", " : "") + std::to_string(i);
  text += "]\n";
  const WalkResult r = Walk(text);
  ASSERT_EQ(r.index.elements().size(), 1u);
  const auto& detail = r.index.elements()[0].Detail;
  ASSERT_EQ(detail.size(), 1u + 64 + 1);  // the tags line, 64 items, the summary
  EXPECT_EQ(detail[64].Value, "63");
  EXPECT_EQ(detail[65].Value, "… 6 more");
  EXPECT_EQ(detail[65].Index, -1);
}

TEST(Walk, DetailsStopBelowDepthSix) {
  const WalkResult r = Walk("metadata: {a: {b: {c: {d: {e: {f: {g: {h: 1}}}}}}}}\n");
  ASSERT_EQ(r.index.elements().size(), 1u);
  const auto& detail = r.index.elements()[0].Detail;
  // Unlike a long list, a cut by depth adds no summary line.
  ASSERT_EQ(detail.size(), 7u);  // a..g at depths 0..6; h would be depth 7
  EXPECT_EQ(detail.back().Key, "g");
  EXPECT_EQ(detail.back().Depth, 6);
}

TEST(Walk, QuotedGridHasNoRowElements) {
  const WalkResult r = Walk("environment:\n  map:\n    grid: \"ab\\ncd\"\n");
  for (const auto& e : r.index.elements()) EXPECT_NE(e.Concept, "grid_row");
  const auto grid = ConfigPath::Environment().Map();
  EXPECT_EQ(r.source.Lookup(grid.Grid(0)), (provenance::Position{3, 11}));
  EXPECT_EQ(r.source.Lookup(grid.Grid(1)), (provenance::Position{3, 11}));
}

}  // namespace
}  // namespace ot::sourcewalk
