/*
 * Checks map painting from the outside: each test compiles a whole YAML block, compares the
 * findings as text (rule, config path, message) and in most cases looks at the environment that
 * came back with them. Going through the full compile means sizing and layer declaration run
 * first, so their findings and their effect on painting show up here too. Palette tells a painted
 * layer from a constant one, and Cell reads a single value through either form.
 */
#include "core/engine/compile/load/environment/grid_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/compile/load/environment/capped_problems.h"
#include "core/engine/compile/load/environment/test_util.h"

namespace ot::environment {
namespace {

using testing::Cell;
using testing::Compile;
using testing::Compiled;
using testing::Int;
using testing::Lines;

// Null means that the layer is still a constant, which is how the tests see that nothing was
// painted into it. The pointer is owned by the layer, so the environment must stay alive while it
// is used.
const spatial::PaletteCells* Palette(const spatial::Environment& env, const std::string& layer) {
  const auto* cells = std::get_if<std::shared_ptr<spatial::PaletteCells>>(
      &env.Layers.at(static_cast<size_t>(env.LayerIndex.at(layer))).Cells);
  return cells == nullptr ? nullptr : cells->get();
}

// Layer positions follow the declared order (wall 0, food 1, depth 2), legend positions the byte
// order of the keys ("#" 0, "." 1, "N" 2), whatever order the text gives them in.
TEST(GridMap, PaintsLayersMarkersAndIndex) {
  const Compiled got = Compile(
      "type: grid2d\nlayers:\n  wall: {type: int}\n  food: {type: float, init: 0.5}\n  depth: {type: int, init: 4}\n"
      "map:\n  legend:\n    '.': {}\n    '#': {wall: 1, food: 0}\n    N: {marker: nest, food: 2}\n"
      "  grid: |\n    #.#\n    .N.\n    ##.\n");
  ASSERT_TRUE(got.findings.empty()) << got.findings.front();
  const spatial::Environment& env = *got.env;

  ASSERT_EQ(env.Legend.size(), 3u);
  EXPECT_EQ(env.Legend[0].Char, "#");
  EXPECT_EQ(env.Legend[0].Layers, (std::vector<spatial::LayerIdx>{1, 0}));  // food, wall: by name
  // The text gives food a plain 0, but the layer's type decides the form of the number, so a float
  // zero is stored.
  EXPECT_EQ(env.Legend[0].Values, (std::vector<spatial::Number>{{.Float = true}, Int(1)}));
  EXPECT_EQ(env.Legend[1].Char, ".");
  EXPECT_TRUE(env.Legend[1].Layers.empty());
  EXPECT_EQ(env.Legend[2].Char, "N");
  EXPECT_EQ(env.Legend[2].Marker, "nest");

  ASSERT_NE(env.MapIndex, nullptr);
  // Row by row: "#.#" is 0 1 0, ".N." is 1 2 1 and "##." is 0 0 1. The N at row 1, column 1 lands
  // at 1 * 3 + 1 = 4.
  EXPECT_EQ(env.MapIndex->Values, (std::vector<uint8_t>{0, 1, 0, 1, 2, 1, 0, 0, 1}));
  EXPECT_EQ(env.Markers.at("nest"), spatial::LocationID::FromGrid(1, 1));

  // A palette slot the entry does not set holds the layer's init.
  const spatial::PaletteCells* wall = Palette(env, "wall");
  ASSERT_NE(wall, nullptr);
  // Compares pointers: the palette must share the environment's index, not hold an equal copy of
  // it.
  EXPECT_EQ(wall->Index, env.MapIndex);
  EXPECT_EQ(wall->Values, (std::vector<spatial::Number>{Int(1), Int(0), Int(0)}));
  EXPECT_EQ(Cell(env, "food", 0), (spatial::Number{.Float = true}));
  EXPECT_EQ(Cell(env, "food", 1), (spatial::Number{.F = 0.5, .Float = true}));
  EXPECT_EQ(Cell(env, "food", 4), (spatial::Number{.I = 2, .F = 2, .Float = true}));
  // A layer no entry sets stays one constant.
  EXPECT_EQ(Palette(env, "depth"), nullptr);
  EXPECT_EQ(Cell(env, "depth", 8), Int(4));
}

// Invalid keys take no position and no palette slot: positions close up over the valid keys.
TEST(GridMap, InvalidKeysAreSkipped) {
  // Only "#" and "x" are valid, so they take positions 0 and 1, although the keys " " and "ab"
  // sort before them or between them.
  const Compiled got = Compile(
      "type: grid2d\nlayers:\n  wall: {type: int, init: 9}\n"
      "map: {legend: {' ': {}, '#': {wall: 1}, ab: {wall: 2}, x: {}, \u00e9: {}}, grid: \"#x\\nx#\"}\n");
  EXPECT_EQ(got.findings,
            (Lines{"R1802 environment.map.legend.\" \" | environment map: legend key \" \" must be one character "
                   "other than a space",
                   "R1802 environment.map.legend.\"ab\" | environment map: legend key \"ab\" must be one character "
                   "other than a space",
                   "R1802 environment.map.legend.\"\u00e9\" | environment map: legend key \"\u00e9\" is one "
                   "character of 2 bytes; a key must be one byte, an ASCII character other than a space, because the "
                   "map is read byte by byte"}));
  const spatial::Environment& env = *got.env;
  ASSERT_EQ(env.Legend.size(), 2u);
  EXPECT_EQ(env.MapIndex->Values, (std::vector<uint8_t>{0, 1, 1, 0}));
  // Two slots for five authored keys: "#" painted 1, "x" kept the init 9, and the 2 under the
  // refused key "ab" reached no slot.
  EXPECT_EQ(Palette(env, "wall")->Values, (std::vector<spatial::Number>{Int(1), Int(9)}));
}

// A bad value costs the entry that value alone. In the first case wall is refused for its 1.5,
// while food and the marker of the same entry are kept.
TEST(GridMap, EntryProblems) {
  struct Case {
    std::string entry;
    Lines findings;
    std::vector<spatial::LayerIdx> layers;  // what the entry keeps
    std::string marker;
  };
  // The expected layers are positions in declared order, food 0 and wall 1.
  const Case cases[] = {
      {"{wall: 1.5, food: 1.5, marker: gate}",
       {"R1802 environment.map.legend.\"#\".wall | environment map: legend '#', layer \"wall\": 1.5 is a float, but "
        "the layer is int"},
       {0},
       "gate"},
      {"{wall: high}",
       {"R1802 environment.map.legend.\"#\".wall | environment map: legend '#', layer \"wall\": high is not a "
        "number"},
       {},
       ""},
      // An infinity or NaN painted into a float layer would spread through every rule reading it.
      {"{food: .inf, wall: 1}",
       {"R1802 environment.map.legend.\"#\".food | environment map: legend '#', layer \"food\": +Inf is not a "
        "finite number"},
       {1},
       ""},
      {"{lava: 1, rock: 1}",
       {"R1802 environment.map.legend.\"#\".lava | environment map: legend '#' sets \"lava\", which is not a "
        "declared layer"},
       {},
       ""},
      {"{marker: 5}",
       {"R1802 environment.map.legend.\"#\".marker | environment map: legend '#': marker must be a name"},
       {},
       ""},
      {"{marker: ''}",
       {"R1802 environment.map.legend.\"#\".marker | environment map: legend '#': marker must be a name"},
       {},
       ""},
  };
  for (const Case& c : cases) {
    // rock is authored but refused, so the legend leaves it alone.
    const std::string text =
        "type: grid2d\nlayers:\n  food: {type: float}\n  wall: {type: int}\n  rock: {type: stone}\n"
        "map: {legend: {'#': " +
        c.entry + "}, grid: '#'}\n";
    Compiled got = Compile(text);
    // Stops the test before the erase below, which needs at least one finding.
    ASSERT_FALSE(got.findings.empty()) << text;
    // It comes first because ConvertGrid adds the layers' status ahead of the map's.
    got.findings.erase(got.findings.begin());  // rock's own refusal
    EXPECT_EQ(got.findings, c.findings) << text;
    // The entry exists even when all its values were refused, since "#" itself is a valid key and
    // must keep its position for the map.
    ASSERT_EQ(got.env->Legend.size(), 1u) << text;
    EXPECT_EQ(got.env->Legend[0].Layers, c.layers) << text;
    EXPECT_EQ(got.env->Legend[0].Marker, c.marker) << text;
  }
}

TEST(GridMap, CellProblems) {
  struct Case {
    std::string map;
    Lines findings;
  };
  // Rows and columns count from 0. In the carriage return case both rows are three bytes wide, so
  // the map is still rectangular and only the unknown character is reported. A marker may be
  // repeated by one character or by two that share its name; one that is never placed is reported
  // at its legend entry, as it has no row to point to.
  const Case cases[] = {
      {"{legend: {'.': {}}, grid: \". .\"}",
       {"R1802 environment.map.grid[0] | environment map: character ' ' at row 0, column 1 is not in the legend"}},
      {"{legend: {'.': {}}, grid: \"..\\r\\n..\\r\\n\"}",
       {"R1802 environment.map.grid[0] | environment map: character '\\r' at row 0, column 2 is not in the legend",
        "R1802 environment.map.grid[1] | environment map: character '\\r' at row 1, column 2 is not in the legend"}},
      {"{legend: {'.': {}, N: {marker: nest}}, grid: \"N.\\n.N\"}",
       {"R1802 environment.map.grid[1] | environment map: marker \"nest\" occurs more than once (again at row 1, "
        "column 1)"}},
      {"{legend: {'.': {}, A: {marker: nest}, B: {marker: nest}}, grid: \"AB\\n..\"}",
       {"R1802 environment.map.grid[0] | environment map: marker \"nest\" occurs more than once (again at row 0, "
        "column 1)"}},
      {"{legend: {'.': {}, N: {marker: nest}}, grid: \"..\\n..\"}",
       {"R1802 environment.map.legend.\"N\".marker | environment map: marker \"nest\" (character 'N') does not occur "
        "in the map"}},
  };
  for (const Case& c : cases) {
    const std::string text = "type: grid2d\nmap: " + c.map + "\n";
    EXPECT_EQ(Compile(text).findings, c.findings) << text;
  }
}

// A size that disagrees with the map turns painting off; the map is still read for its markers
// and its unknown characters.
TEST(GridMap, UnsizedMapPlacesMarkersButPaintsNothing) {
  // The map is 2×3 against a size of 5×5, so ApplyLegend runs with `paint` false.
  const Compiled got = Compile(
      "type: grid2d\nsize: [5, 5]\nlayers:\n  wall: {type: int, init: 3}\n"
      "map: {legend: {'#': {wall: 1}, N: {marker: nest}}, grid: \"#N?\\n###\"}\n");
  EXPECT_EQ(got.findings,
            (Lines{"R1802 environment.size | environment map: size [5 5] disagrees with the 2\u00d73 map",
                   "R1802 environment.map.grid[0] | environment map: character '?' at row 0, column 2 is not in the "
                   "legend"}));
  const spatial::Environment& env = *got.env;
  EXPECT_EQ(env.MapIndex, nullptr);
  EXPECT_EQ(Palette(env, "wall"), nullptr);
  // The map's first character is "#", which would set wall to 1; the init 3 shows that the value
  // was resolved but not painted.
  EXPECT_EQ(Cell(env, "wall", 0), Int(3));
  EXPECT_EQ(env.Markers.at("nest"), spatial::LocationID::FromGrid(0, 1));
  EXPECT_EQ(env.Legend.size(), 2u);
}

// A large map of unknown characters would otherwise raise one diagnostic per byte.
TEST(GridMap, CellProblemsAreCappedWithACount) {
  // 120 unknown characters in one row: the first 100 (columns 0 to 99) are reported one by one and
  // the other 20 become the count in the last finding. The column and the 20 are written out
  // below, so they change with the limit or the row length.
  const std::string row(static_cast<size_t>(kMapProblemLimit) + 20, '?');
  const Compiled got = Compile("type: grid2d\nmap: {legend: {'.': {}}, grid: \"" + row + "\"}\n");
  ASSERT_EQ(got.findings.size(), static_cast<size_t>(kMapProblemLimit + 1));
  EXPECT_EQ(got.findings[kMapProblemLimit - 1],
            "R1802 environment.map.grid[0] | environment map: character '?' at row 0, column 99 is not in the legend");
  EXPECT_EQ(got.findings.back(), "R1802 environment.map.grid | environment map: and 20 more cells like these");
}

// Bad legend keys, and bad values of one key, are capped together; a long key is echoed short.
TEST(GridMap, LegendProblemsAreCappedWithACount) {
  // Makes 121 problems: 60 undeclared layers under "#", one key of 200 bytes and 60 keys of two or
  // three bytes. With 100 reported, 21 are left for the count.
  std::string legend = "'#': {";
  for (int i = 0; i < 60; ++i) legend += "lava" + std::to_string(i) + ": 1, ";
  legend += "}, " + std::string(200, 'a') + ": {}, ";
  for (int i = 0; i < 60; ++i) legend += "k" + std::to_string(i) + ": {}, ";
  const Compiled got = Compile("type: grid2d\nmap: {legend: {" + legend + "}, grid: \"#\"}\n");
  ASSERT_EQ(got.findings.size(), static_cast<size_t>(kMapProblemLimit + 1));
  EXPECT_EQ(got.findings[0],
            "R1802 environment.map.legend.\"#\".lava0 | environment map: legend '#' sets \"lava0\", which is not a "
            "declared layer");
  // Keys are resolved in byte order, so the 60 problems of "#" take findings 0 to 59 and the long
  // key is next, ahead of the "k" keys. Both the path and the message show its first 64 bytes and
  // its full length.
  EXPECT_EQ(got.findings[60], "R1802 environment.map.legend.\"" + std::string(64, 'a') +
                                  "... (200 bytes)\" | environment map: legend key \"" + std::string(64, 'a') +
                                  "... (200 bytes)\" must be one character other than a space");
  EXPECT_EQ(got.findings.back(),
            "R1802 environment.map.legend | environment map: and 21 more legend entries like these");
}

}  // namespace
}  // namespace ot::environment
