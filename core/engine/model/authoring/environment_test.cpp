/*
 * Checks the `environment` block's decode from text to record: the exact error lines, the recorded
 * key orders, the difference between absent, empty and zero values, and the agreement of YAML with
 * JSON. Most tests go through DecodeBlock, which takes the document from the caller because the
 * record's RawValue nodes point into it. The document therefore has to live as long as the record
 * is read.
 */
#include "core/engine/model/authoring/environment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"
#include "core/engine/model/authoring/test_util.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

using testing::ErrorLines;
using testing::Lines;

// Fixes the decoder to DecodeEnvironment, so these tests also cover the null handling and error
// joining that lie outside ReadEnvironment.
Status DecodeBlock(const char* text, yaml::Document& doc, RawEnvironment& out) {
  return testing::DecodeBlock(text, doc, out, DecodeEnvironment);
}

// The top value of a parsed text.
const yaml::Node& Top(const yaml::Document& doc) { return *doc.root().content[0]; }

// Compares whole lists of lines, so a missing, extra or reordered line fails the case, as does a
// changed type name such as `[]authoring.RawEnvRule`.
TEST(EnvironmentReader, Messages) {
  struct Case {
    const char* text;
    Lines lines;
  };
  const Case cases[] = {
      {"type: grid2d\ncolour: red\n", {"line 2: environment: unknown field \"colour\""}},
      {"layers:\n  wall: {type: int, colour: 1}\n", {"line 2: layer: unknown field \"colour\""}},
      {"map:\n  legend: {}\n  rows: 2\n", {"line 3: map: unknown field \"rows\""}},
      {"rules:\n  - {layer: a, rate: 2}\n", {"line 2: environment rule: unknown field \"rate\""}},
      {"nodes: {layout: grid, x: 1}\n", {"line 1: nodes: unknown field \"x\""}},
      {"edges: {generate: lattice, x: 1}\n", {"line 1: edges: unknown field \"x\""}},
      {"edge_attributes:\n  toll: {type: float, x: 1}\n", {"line 2: edge attribute: unknown field \"x\""}},
      {"directed: maybe\n", {"line 1: cannot unmarshal !!str `maybe` into bool"}},
      {"rules: {layer: a}\n", {"line 1: cannot unmarshal !!map into []authoring.RawEnvRule"}},
      {"layers: {wall: x}\n", {"line 1: cannot unmarshal !!str `x` into authoring.RawEnvLayer"}},
      {"map: x\n", {"line 1: cannot unmarshal !!str `x` into authoring.RawEnvMap"}},
      {"map: {grid: [a]}\n", {"line 1: cannot unmarshal !!seq into string"}},
      {"nodes: {size: [a, 2]}\n", {"line 1: cannot unmarshal !!str `a` into int"}},
      {"edges: {wrap: 3}\n", {"line 1: cannot unmarshal !!int `3` into bool"}},
      {"rules: [{respect_walls: often}]\n", {"line 1: cannot unmarshal !!str `often` into bool"}},
      {"[1]\n", {"line 1: cannot unmarshal !!seq into authoring.RawEnvironment"}},
      {"size: [a, 2]\ncolour: 1\n",
       {"line 2: environment: unknown field \"colour\"", "line 1: cannot unmarshal !!str `a` into int"}},
      {"colour: 1\nlayers:\n  wall: {type: [int], x: 1}\nweight: [a]\n",
       {"line 1: environment: unknown field \"colour\"", "line 3: layer: unknown field \"x\"",
        "line 3: cannot unmarshal !!seq into string", "line 4: cannot unmarshal !!seq into string"}},
      {"rules:\n  - {layer: a, set: x, decay: 0.1}\n  - {layer: b, diffuse: {expr: x}, every: param.n}\n", {}},
  };
  for (const Case& c : cases) {
    yaml::Document doc;
    RawEnvironment env;
    EXPECT_EQ(ErrorLines(DecodeBlock(c.text, doc, env)), c.lines) << c.text;
  }
}

// Calls the layer's reader directly, since the point is what `layer` holds after an error: the
// unknown key is reported, yet both known keys are filled.
TEST(EnvironmentReader, LayerWithUnknownKeyKeepsItsValues) {
  Result<yaml::Document> doc = yaml::Parse("type: float\ninit: {expr: \"cell.row\"}\ncolour: red\n");
  ASSERT_TRUE(doc);
  RawEnvLayer layer;
  EXPECT_EQ(ErrorLines(ReadEnvLayer(Top(*doc), layer)), Lines{"line 3: layer: unknown field \"colour\""});
  EXPECT_EQ(layer.Type, "float");
  ASSERT_NE(layer.Init.node, nullptr);
  EXPECT_EQ(layer.Init.node->kind, yaml::Kind::kMapping);
}

// The keys are written out of alphabetical order on purpose. The maps would iterate as food,
// scent, wall and length, toll, so only a separately recorded order can give the expected lists.
TEST(EnvironmentReader, RecordsLayerAndEdgeAttributeOrder) {
  yaml::Document doc;
  RawEnvironment env;
  ASSERT_THAT(DecodeBlock("type: topology\nlayers:\n  wall: {type: int}\n  food: {type: float}\n"
                          "  scent: {type: float}\nedge_attributes:\n  toll: {type: float}\n  length: {type: int}\n",
                          doc, env),
              IsOk());
  EXPECT_EQ(env.LayerOrder(), (Lines{"wall", "food", "scent"}));
  EXPECT_EQ(env.EdgeAttributeOrder(), (Lines{"toll", "length"}));
  EXPECT_EQ(env.Layers.size(), 3u);
  EXPECT_EQ(env.EdgeAttributes->at("length").Type, "int");
}

TEST(EnvironmentReader, RecordsOrdersWhateverTheDecodeGives) {
  yaml::Document doc;
  RawEnvironment env;
  // Two values fail here, the `type` of layer `a` and `directed`, yet both orders must be
  // complete. They are read from the node, not from the decoded maps, so a failed entry still
  // keeps its place.
  EXPECT_FALSE(DecodeBlock("layers:\n  b: {type: int}\n  a: {type: [x]}\nedge_attributes: {z: {}, y: {}}\n"
                           "directed: maybe\n",
                           doc, env)
                   .ok());
  EXPECT_EQ(env.LayerOrder(), (Lines{"b", "a"}));
  EXPECT_EQ(env.EdgeAttributeOrder(), (Lines{"z", "y"}));
}

TEST(EnvironmentReader, OrdersAreEmptyWithoutMappings) {
  yaml::Document doc;
  RawEnvironment env;
  // Both keys are written but null, which is no mapping and no error either.
  ASSERT_THAT(DecodeBlock("type: grid2d\nlayers:\nedge_attributes:\n", doc, env), IsOk());
  EXPECT_TRUE(env.LayerOrder().empty());
  EXPECT_TRUE(env.EdgeAttributeOrder().empty());
}

// Whether a key was written decides whether it is refused, so an empty value is kept apart from
// an absent one, and values whose kind the compiler judges are kept as written.
TEST(EnvironmentReader, EmptyValuesStayApartFromAbsentOnes) {
  yaml::Document doc;
  RawEnvironment env;
  ASSERT_THAT(DecodeBlock("size: []\nedge_attributes: {}\nmarkers: {}\n", doc, env), IsOk());
  EXPECT_EQ(env.Size, std::vector<yaml::Int>{});
  EXPECT_EQ(env.EdgeAttributes, (std::map<std::string, RawEnvEdgeAttr>{}));
  EXPECT_EQ(env.Markers, (std::map<std::string, RawValue>{}));
  // Reuses `env` from the decode above, where all three optionals were set. They must be empty
  // afterwards, which shows that the reader replaces the record and does not merge into it. A null
  // `size` counts as not written.
  ASSERT_THAT(DecodeBlock("size: ~\nname: x\n", doc, env), IsOk());
  EXPECT_FALSE(env.Size.has_value());
  EXPECT_FALSE(env.EdgeAttributes.has_value());
  EXPECT_FALSE(env.Markers.has_value());

  // Values the reader must not judge: 3000000000 is beyond a 32-bit int, the second size is the
  // largest 64-bit one, `den: 3` is not a list, and `cheap` is no int although its attribute's
  // type is `int`. All of them decode.
  ASSERT_THAT(DecodeBlock("size: [3000000000, 9223372036854775807]\nmarkers: {den: 3}\n"
                          "edge_attributes: {toll: {type: int, default: cheap}}\n",
                          doc, env),
              IsOk());
  EXPECT_EQ(env.Size, (std::vector<yaml::Int>{3000000000, INT64_MAX}));
  EXPECT_EQ(env.Markers->at("den").node->value, "3");
  EXPECT_EQ(env.EdgeAttributes->at("toll").Default.node->value, "cheap");
}

TEST(EnvironmentReader, AbsentValuesStayApartFromZero) {
  yaml::Document doc;
  RawEnvironment env;
  ASSERT_THAT(DecodeBlock("edges: {generate: lattice, direction: independent, chance: 0}\n"
                          "rules:\n  - {layer: a, add: 1, every: 10, offset: 0}\n  - {layer: a, decay: 0.5}\n",
                          doc, env),
              IsOk());
  ASSERT_TRUE(env.Edges.has_value());
  // The node is what tells the cases apart: a written `chance: 0` has a node whose value is "0",
  // while an absent key leaves the pointer null.
  ASSERT_NE(env.Edges->Chance.node, nullptr);
  EXPECT_EQ(env.Edges->Chance.node->value, "0");
  ASSERT_EQ(env.Rules.size(), 2u);
  ASSERT_NE(env.Rules[0].Offset.node, nullptr);
  EXPECT_EQ(env.Rules[0].Offset.node->value, "0");
  // The second rule gives only `layer` and `decay`, so its other values must stay null and take
  // nothing from the rule before it.
  EXPECT_EQ(env.Rules[1].Every.node, nullptr);
  EXPECT_EQ(env.Rules[1].Offset.node, nullptr);
  EXPECT_EQ(env.Rules[1].Set.node, nullptr);
  EXPECT_FALSE(env.Map.has_value());
  EXPECT_FALSE(env.Nodes.has_value());

  // The same block without `chance`, decoded into a fresh record and document, gives the null node
  // that the written 0 is told apart from.
  RawEnvironment without;
  yaml::Document other;
  ASSERT_THAT(DecodeBlock("edges: {generate: lattice}\n", other, without), IsOk());
  EXPECT_EQ(without.Edges->Chance.node, nullptr);
}

TEST(EnvironmentReader, NullBlockLeavesTheRecordEmpty) {
  yaml::Document doc;
  RawEnvironment env;
  // Stale content, so the test fails if a null node is skipped without clearing the record.
  env.Name = "old";
  ASSERT_THAT(DecodeBlock("~\n", doc, env), IsOk());
  EXPECT_EQ(env, RawEnvironment{});
}

// Each pair writes the same environment twice, once per grid2d and topology, so that between them
// nearly all fields are compared.
TEST(EnvironmentReader, JsonAndYamlDecodeAlike) {
  struct Case {
    const char* yaml_text;
    const char* json_text;
  };
  const Case cases[] = {
      {R"(name: Meadow
type: grid2d
boundary: toroidal
neighbourhood: moore
size: [3, 3]
layers:
  wall: {type: int}
  scent: {type: float, init: {expr: "cell.row * 0.5"}}
blocked_by: wall
map:
  legend:
    "#": {wall: 1}
    d: {scent: 2.5, marker: den}
  grid: "#d#\n...\n...\n"
rules:
  - {layer: scent, diffuse: 0.2, respect_walls: true}
  - {layer: scent, add: "1", where: "cell.col > 0", every: param.n, offset: 1}
markers: {gate: [0, param.col]}
)",
       R"({"name": "Meadow", "type": "grid2d", "boundary": "toroidal", "neighbourhood": "moore",
  "size": [3, 3],
  "layers": {"wall": {"type": "int"}, "scent": {"type": "float", "init": {"expr": "cell.row * 0.5"}}},
  "blocked_by": "wall",
  "map": {"legend": {"#": {"wall": 1}, "d": {"scent": 2.5, "marker": "den"}}, "grid": "#d#\n...\n...\n"},
  "rules": [{"layer": "scent", "diffuse": 0.2, "respect_walls": true},
            {"layer": "scent", "add": "1", "where": "cell.col > 0", "every": "param.n", "offset": 1}],
  "markers": {"gate": [0, "param.col"]}})"},
      {R"(type: topology
directed: true
layers: {load: {type: float, init: 1}}
nodes: {layout: grid, size: [4, 5], file: nodes.csv}
edges: {generate: lattice, neighbourhood: moore, direction: independent, wrap: true, chance: 0.3}
edge_attributes:
  toll: {type: float, default: 1.5}
  lanes: {type: int}
weight: toll
)",
       R"({"type": "topology", "directed": true, "layers": {"load": {"type": "float", "init": 1}},
  "nodes": {"layout": "grid", "size": [4, 5], "file": "nodes.csv"},
  "edges": {"generate": "lattice", "neighbourhood": "moore", "direction": "independent", "wrap": true,
            "chance": 0.3},
  "edge_attributes": {"toll": {"type": "float", "default": 1.5}, "lanes": {"type": "int"}},
  "weight": "toll"})"},
  };
  for (const Case& c : cases) {
    yaml::Document yaml_doc, json_doc;
    RawEnvironment from_yaml, from_json;
    ASSERT_THAT(DecodeBlock(c.yaml_text, yaml_doc, from_yaml), IsOk()) << c.yaml_text;
    ASSERT_THAT(DecodeBlock(c.json_text, json_doc, from_json), IsOk()) << c.json_text;
    // The two records point into different documents, so this equality rests on what the values
    // hold, not on node addresses.
    EXPECT_EQ(from_yaml, from_json) << c.yaml_text;
    // Without this, two records left empty would also compare equal and the case would prove
    // nothing.
    EXPECT_NE(from_yaml, RawEnvironment{});
  }
}

// Object keys in JSON keep their written order too, although the record's maps sort them. The
// entries are empty objects because only the keys matter here.
TEST(EnvironmentReader, JsonRecordsTheSameOrders) {
  yaml::Document doc;
  RawEnvironment env;
  ASSERT_THAT(DecodeBlock(R"({"layers": {"wall": {}, "food": {}, "scent": {}},
    "edge_attributes": {"toll": {}, "length": {}}})",
                          doc, env),
              IsOk());
  EXPECT_EQ(env.LayerOrder(), (Lines{"wall", "food", "scent"}));
  EXPECT_EQ(env.EdgeAttributeOrder(), (Lines{"toll", "length"}));
}

}  // namespace
}  // namespace ot::authoring
