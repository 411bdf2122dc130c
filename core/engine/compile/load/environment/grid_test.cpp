/*
 * Feeds small environment texts through Compile and compares the findings it returns, word for
 * word and in order, together with fields of the resulting environment. Many tests loop over a
 * table of cases, and the text of the case is streamed into each check so that a failure names its
 * input. Refused input still yields an environment, so the tables state both what is reported and
 * what is left in place. Some size tests call SizeGrid and MapLines directly, where a full text
 * would be large or would hide the detail under test. A reworded message or a reordered conversion
 * step therefore needs its expected lines changed here too.
 */
#include "core/engine/compile/load/environment/grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/compile/load/environment/capped_problems.h"
#include "core/engine/compile/load/environment/test_util.h"

namespace ot::environment {
namespace {

using ::ot::testing::IsOk;

using testing::Cell;
using testing::Compile;
using testing::Compiled;
using testing::Int;
using testing::Lines;

// Checks the defaults, the accepted words and the refused ones for the three options that choose
// the kind of grid.
TEST(GridOptions, TypeBoundaryAndNeighbourhood) {
  struct Case {
    std::string text;
    Lines findings;
    spatial::Boundary boundary;
    spatial::Neighbourhood neighbourhood;
  };
  // The cases with an unsupported word expect the same boundary and neighbourhood as the first
  // case, which names neither: a refused option leaves the default in force. "torus" and "hex"
  // together give two findings, so the first refusal does not end the checks.
  const Case cases[] = {
      {"type: grid2d\nsize: [3, 3]\n", {}, spatial::Boundary::kBounded, spatial::Neighbourhood::kVonNeumann},
      {"type: grid2d\nsize: [3, 3]\nboundary: toroidal\nneighbourhood: moore\n",
       {},
       spatial::Boundary::kToroidal,
       spatial::Neighbourhood::kMoore},
      // Without a type the block is still a grid, and its topology keys are not refused.
      {"size: [3, 3]\ndirected: true\n",
       {"R1800 environment.type | environment type \"\" is not supported (supported: grid2d, topology)"},
       spatial::Boundary::kBounded,
       spatial::Neighbourhood::kVonNeumann},
      {"type: grid\nsize: [3, 3]\n",
       {"R1800 environment.type | environment type \"grid\" is not supported (supported: grid2d, topology)"},
       spatial::Boundary::kBounded,
       spatial::Neighbourhood::kVonNeumann},
      {"type: grid2d\nsize: [3, 3]\nboundary: torus\nneighbourhood: hex\n",
       {"R1800 environment.boundary | environment boundary \"torus\" is not supported (supported: bounded, "
        "toroidal)",
        "R1800 environment.neighbourhood | environment neighbourhood \"hex\" is not supported (supported: "
        "von_neumann, moore)"},
       spatial::Boundary::kBounded,
       spatial::Neighbourhood::kVonNeumann},
  };
  for (const Case& c : cases) {
    const Compiled got = Compile(c.text);
    // ASSERT ends the test here, since the lines below dereference env.
    ASSERT_NE(got.env, nullptr) << c.text;
    EXPECT_EQ(got.findings, c.findings) << c.text;
    EXPECT_EQ(got.env->Boundary, c.boundary) << c.text;
    EXPECT_EQ(got.env->Neighbourhood, c.neighbourhood) << c.text;
    // A null Graph shows that the block was read as a grid, including the cases whose type is
    // empty or unsupported.
    EXPECT_EQ(got.env->Graph, nullptr) << c.text;
  }
}

TEST(GridOptions, TopologyKeysAreRefusedInListOrder) {
  // The text names the five keys in exactly the reverse of the order in which the findings are
  // expected, so the test fails if findings follow the author's order instead of the fixed list.
  const Compiled got = Compile(
      "type: grid2d\nsize: [3, 3]\nweight: cost\nedge_attributes: {cost: {type: float}}\n"
      "edges: {generate: lattice}\nnodes: {layout: grid}\ndirected: true\n");
  EXPECT_EQ(got.findings,
            (Lines{"R1820 environment.directed | directed: belongs to a type: topology environment, and this one is "
                   "type: grid2d; a grid is sized by size: or map:",
                   "R1820 environment.nodes | nodes: belongs to a type: topology environment, and this one is type: "
                   "grid2d; a grid is sized by size: or map:",
                   "R1820 environment.edges | edges: belongs to a type: topology environment, and this one is type: "
                   "grid2d; a grid's cells neighbour by boundary: and neighbourhood:",
                   "R1820 environment.edge_attributes | edge_attributes: belongs to a type: topology environment, and "
                   "this one is type: grid2d; a grid has cells and layers, not edges",
                   "R1820 environment.weight | weight: belongs to a type: topology environment, and this one is "
                   "type: grid2d; every step on a grid costs 1"}));
  // A directed key set to false is treated like one left out, unlike the empty mapping below.
  EXPECT_TRUE(Compile("type: grid2d\nsize: [3, 3]\ndirected: false\n").findings.empty());
  // An empty mapping is given all the same.
  EXPECT_EQ(Compile("type: grid2d\nsize: [3, 3]\nedge_attributes: {}\n").findings,
            (Lines{"R1820 environment.edge_attributes | edge_attributes: belongs to a type: topology environment, "
                   "and this one is type: grid2d; a grid has cells and layers, not edges"}));
}

// Covers the ways to size a grid: a list alone, a map alone, both agreeing, both disagreeing, and
// neither.
TEST(GridSize, FromSizeOrMap) {
  // The expected rows and cols are checked for refused input as well, because later steps read
  // whatever SizeGrid left in the environment.
  struct Case {
    std::string text;
    Lines findings;
    int64_t rows;
    int64_t cols;
  };
  // What remains after a refusal depends on its cause. A malformed list without a map leaves 0 and
  // 0, a list over the cell limit leaves its own numbers, and a list that disagrees with the map
  // leaves the map's 4 and 5. The 4096×4096 case is exactly 16777216 cells, the largest count
  // accepted. Trailing line feeds in a map add no rows, so three rows of two stay 3×2.
  const Case cases[] = {
      {"type: grid2d\nsize: [3, 4]\n", {}, 3, 4},
      {"type: grid2d\nsize: [4096, 4096]\n", {}, 4096, 4096},
      {"type: grid2d\nmap: {legend: {'.': {}}, grid: \"..\\n..\\n..\\n\\n\\n\"}\n", {}, 3, 2},
      {"type: grid2d\nsize: [3, 2]\nmap: {legend: {'.': {}}, grid: \"..\\n..\\n..\"}\n", {}, 3, 2},
      {"type: grid2d\n",
       {"R1802 environment | environment map: the environment needs a map or a size: [rows, cols]"},
       0,
       0},
      {"type: grid2d\nsize: [0, 5]\n",
       {"R1802 environment.size | environment map: size [0 5] must be [rows, cols], both at least 1"},
       0,
       0},
      {"type: grid2d\nsize: [5]\n",
       {"R1802 environment.size | environment map: size [5] must be [rows, cols], both at least 1"},
       0,
       0},
      {"type: grid2d\nsize: [1, 2, 3]\n",
       {"R1802 environment.size | environment map: size [1 2 3] must be [rows, cols], both at least 1"},
       0,
       0},
      // An empty list is a size given, and refused; a null one is no size.
      {"type: grid2d\nsize: []\n",
       {"R1802 environment.size | environment map: size [] must be [rows, cols], both at least 1"},
       0,
       0},
      {"type: grid2d\nsize: ~\n",
       {"R1802 environment | environment map: the environment needs a map or a size: [rows, cols]"},
       0,
       0},
      // Sizes beyond 32 bits reach the cell limit instead of failing to decode.
      {"type: grid2d\nsize: [3000000000, 1]\n",
       {"R1802 environment.size | environment map: a 3000000000\u00d71 grid has more than the 16777216 cells an "
        "environment may hold"},
       3000000000,
       1},
      {"type: grid2d\nsize: [1, 9223372036854775807]\n",
       {"R1802 environment.size | environment map: a 1\u00d79223372036854775807 grid has more than the 16777216 "
        "cells an environment may hold"},
       1,
       INT64_MAX},
      // The size error hides the toroidal check.
      {"type: grid2d\nboundary: toroidal\nsize: [4096, 4097]\n",
       {"R1802 environment.size | environment map: a 4096\u00d74097 grid has more than the 16777216 cells an "
        "environment may hold"},
       4096,
       4097},
      {"type: grid2d\nboundary: toroidal\nsize: [2, 5]\n",
       {"R1810 environment.boundary | a toroidal grid needs at least 3 rows and 3 columns, so that no cell is its "
        "own neighbour; this one is 2\u00d75"},
       2,
       5},
      // The map's measure stays in force when the map is refused.
      {"type: grid2d\nmap: {legend: {'.': {}}, grid: \"...\\n..\\n...\"}\n",
       {"R1802 environment.map.grid[1] | environment map: row 1 is 2 characters wide, row 0 is 3: the map must be "
        "rectangular"},
       3,
       3},
      {"type: grid2d\nsize: [5, 5]\nmap: {legend: {'.': {}}, grid: \".....\\n.....\\n.....\\n.....\"}\n",
       {"R1802 environment.size | environment map: size [5 5] disagrees with the 4\u00d75 map"},
       4,
       5},
      {"type: grid2d\nmap: {legend: {'.': {}}, grid: \"\"}\n",
       {"R1802 environment.map.grid | environment map: the grid must contain at least one column"},
       1,
       0},
  };
  for (const Case& c : cases) {
    const Compiled got = Compile(c.text);
    ASSERT_NE(got.env, nullptr) << c.text;
    EXPECT_EQ(got.findings, c.findings) << c.text;
    EXPECT_EQ(got.env->Rows, c.rows) << c.text;
    EXPECT_EQ(got.env->Cols, c.cols) << c.text;
  }
}

// Without a size list the limit error has to point at the map's grid, the only source of the
// dimensions.
TEST(GridSize, MapBeyondTheCellLimitIsRefusedAtTheGrid) {
  const std::string row(4096, '.');
  // Each view refers to the same 4096-character string, so the big map costs little memory; row
  // must stay alive as long as lines is used.
  const std::vector<std::string_view> lines(4097, row);
  spatial::Environment env;
  // The empty first argument stands for an absent size, not for an empty list, which would be
  // refused.
  EXPECT_EQ(load::testing::FindingLines(SizeGrid({}, lines, env)),
            Lines{"R1802 environment.map.grid | environment map: a 4097\u00d74096 grid has more than the 16777216 "
                  "cells an environment may hold"});
  // A fresh environment keeps the first call's dimensions out of this one. 4096 rows of 4096 meet
  // the limit exactly and must pass, which pins the comparison as "more than" and not "at least".
  spatial::Environment exact;
  EXPECT_THAT(SizeGrid({}, std::vector<std::string_view>(4096, row), exact), IsOk());
}

// A map of many ragged rows would otherwise raise one diagnostic per row.
TEST(GridSize, RaggedRowsAreCappedWithACount) {
  // Row 0 becomes the odd one out below, which leaves kMapProblemLimit + 7 ragged rows: the
  // limit's worth are reported one by one, and the other 7 only as a number.
  std::vector<std::string_view> lines(kMapProblemLimit + 1 + 7, "x");
  // Widening row 0 alone makes every other row ragged, because row 0 sets the expected width.
  lines[0] = "xx";
  spatial::Environment env;
  const Lines findings = load::testing::FindingLines(SizeGrid({}, lines, env));
  // The limit's worth of row findings plus one closing count. ASSERT also keeps front() and back()
  // below from running on an empty list.
  ASSERT_EQ(findings.size(), static_cast<size_t>(kMapProblemLimit + 1));
  EXPECT_EQ(findings.front(),
            "R1802 environment.map.grid[1] | environment map: row 1 is 1 characters wide, row 0 is 2: the map must be "
            "rectangular");
  // The count is placed at the grid as a whole, as it speaks for several rows and not for one.
  EXPECT_EQ(findings.back(), "R1802 environment.map.grid | environment map: and 7 more rows like these");
}

TEST(GridSize, MapLinesKeepCarriageReturnsAndDropTrailingLineFeeds) {
  // Trimming stops at the first character from the end that is not a line feed, here the carriage
  // return after "cd".
  EXPECT_EQ(MapLines("ab\r\ncd\r\n\n"), (std::vector<std::string_view>{"ab\r", "cd\r"}));
  // One empty row, not an empty list: MeasureMap reads the first row without checking that there
  // is one.
  EXPECT_EQ(MapLines(""), (std::vector<std::string_view>{""}));
  // Blank lines at the start or in the middle are rows of width 0, so that a stray one shows up as
  // a ragged row instead of silently shifting the rows after it.
  EXPECT_EQ(MapLines("\n\na\n\nb"), (std::vector<std::string_view>{"", "", "a", "", "b"}));
}

// Follows five layers from text to their index, cells and authored init, one for each kind of init
// that is accepted: none, a float, an integer, an integer on a float layer, and an expression.
TEST(GridLayers, DeclaredInOrderAsConstants) {
  const Compiled got = Compile(
      "type: grid2d\nsize: [3, 4]\nlayers:\n  wall: {type: int}\n  food: {type: float, init: 0.5}\n"
      "  count: {type: int, init: 7}\n  scent: {type: float, init: 3}\n"
      "  trail: {type: float, init: {expr: \"cell.row * 0.1\"}}\n");
  // The streamed front() is evaluated only when the check fails, and then the list has an element.
  EXPECT_TRUE(got.findings.empty()) << got.findings.front();
  const spatial::Environment& env = *got.env;
  // The count is asserted first because the checks below index into Layers.
  ASSERT_EQ(env.Layers.size(), 5u);
  // The indexes follow the order of the text, not the alphabet: wall is 0 although food sorts
  // before it.
  EXPECT_EQ(env.LayerIndex, (std::map<std::string, spatial::LayerIdx, std::less<>>{
                                {"wall", 0}, {"food", 1}, {"count", 2}, {"scent", 3}, {"trail", 4}}));
  // A 3×4 grid has 12 cells, so 11 is the last one; a constant layer must answer for it as it does
  // for cell 0.
  EXPECT_EQ(Cell(env, "wall", 11), Int(0));
  EXPECT_EQ(Cell(env, "food", 11), (spatial::Number{.F = 0.5, .Float = true}));
  EXPECT_EQ(Cell(env, "count", 5), Int(7));
  // An integer init on a float layer fills both number fields, whereas the 0.5 above sets only F.
  EXPECT_EQ(Cell(env, "scent", 0), (spatial::Number{.I = 3, .F = 3.0, .Float = true}));
  // An expression is not evaluated at this point, so the layer holds 0 in the meantime.
  EXPECT_EQ(Cell(env, "trail", 0), (spatial::Number{.Float = true}));
  for (const spatial::Layer& layer : env.Layers) {
    // Each layer is one constant and not a value per cell, the expression layer included.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<spatial::ConstCells>>(layer.Cells)) << layer.Name;
  }
  // The default AuthoredInit means that no init was written, which keeps wall apart from a layer
  // with an explicit 0.
  EXPECT_EQ(env.Layers[0].InitAuthored, spatial::AuthoredInit{});
  EXPECT_EQ(env.Layers[1].InitAuthored, spatial::AuthoredInit{0.5});
  EXPECT_EQ(env.Layers[2].InitAuthored, spatial::AuthoredInit{int64_t{7}});
  EXPECT_EQ(env.Layers[4].InitAuthored, spatial::AuthoredInit{spatial::InitExpression{"cell.row * 0.1"}});
  EXPECT_FALSE(env.Layers[0].Float);
  EXPECT_TRUE(env.Layers[1].Float);
}

// A refused init is still kept as written, of its own kind, for the scenario view.
TEST(GridLayers, AuthoredInitKeepsItsKind) {
  const Compiled got = Compile(
      "type: grid2d\nsize: [2, 2]\nlayers:\n  a: {type: int, init: warm}\n  b: {type: int, init: \"3\"}\n"
      "  c: {type: int, init: {k: 1}}\n  d: {type: int, init: [1, 2]}\n  e: {type: int, init: true}\n");
  const spatial::Environment& env = *got.env;
  ASSERT_EQ(env.Layers.size(), 5u);
  EXPECT_EQ(env.Layers[0].InitAuthored, spatial::AuthoredInit{std::string("warm")});
  // The quoted "3" must stay a text and not turn into the integer 3, or the view would show
  // something the author did not write.
  EXPECT_EQ(env.Layers[1].InitAuthored, spatial::AuthoredInit{std::string("3")});
  // Mappings and lists are kept as their printed form, not as a structure.
  EXPECT_EQ(env.Layers[2].InitAuthored, spatial::AuthoredInit{spatial::InitComposite{"map[k:1]"}});
  EXPECT_EQ(env.Layers[3].InitAuthored, spatial::AuthoredInit{spatial::InitComposite{"[1 2]"}});
  EXPECT_EQ(env.Layers[4].InitAuthored, spatial::AuthoredInit{true});
}

// One bad layer per case, with the exact finding and whether the layer still exists afterwards.
TEST(GridLayers, Refusals) {
  struct Case {
    std::string layer;
    Lines findings;
    // False only where the type is missing or unsupported; with a bad init or the reserved name
    // the layer is still declared.
    bool declared;
  };
  // With type double the init x draws no second finding, since an unsupported type ends the
  // conversion. 2.5 on an int layer is refused rather than cut to 2. 1e400 is too large for a
  // double and arrives as +Inf. NaN on an int layer is reported as not finite, which shows that
  // this check comes before the one for int.
  const Case cases[] = {
      {"marker: {type: int}",
       {"R1801 environment.layers.marker | environment layer \"marker\": marker is the legend's reserved key, so no "
        "layer may take the name"},
       true},
      {"heat: {type: double, init: x}",
       {"R1801 environment.layers.heat.type | environment layer \"heat\": type \"double\" must be int or float"},
       false},
      {"heat: {init: 1}",
       {"R1801 environment.layers.heat.type | environment layer \"heat\": type \"\" must be int or float"},
       false},
      {"heat: {type: int, init: 2.5}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init 2.5 is a float, but the layer is "
        "int"},
       true},
      {"heat: {type: float, init: {expr: \"\"}}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init must be a number or { expr: "
        "\"<expression>\" }"},
       true},
      {"heat: {type: float, init: {expr: x, other: 1}}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init must be a number or { expr: "
        "\"<expression>\" }"},
       true},
      {"heat: {type: int, init: warm}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init warm is not a number"},
       true},
      {"heat: {type: int, init: \"3\"}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init 3 is not a number"},
       true},
      {"heat: {type: int, init: [1, 2]}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init [1 2] is not a number"},
       true},
      {"heat: {type: int, init: true}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init true is not a number"},
       true},
      // Infinities and NaN would spread through every cell that reads the layer.
      {"heat: {type: float, init: .inf}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init +Inf is not a finite number"},
       true},
      {"heat: {type: float, init: -.inf}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init -Inf is not a finite number"},
       true},
      {"heat: {type: float, init: .nan}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init NaN is not a finite number"},
       true},
      {"heat: {type: float, init: 1e400}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init +Inf is not a finite number"},
       true},
      {"heat: {type: int, init: .nan}",
       {"R1801 environment.layers.heat.init | environment layer \"heat\": init NaN is not a finite number"},
       true},
  };
  for (const Case& c : cases) {
    // The case's layer is the only one in the text, so the number of layers can only be 0 or 1.
    const std::string text = "type: grid2d\nsize: [2, 2]\nlayers:\n  " + c.layer + "\n";
    const Compiled got = Compile(text);
    EXPECT_EQ(got.findings, c.findings) << text;
    EXPECT_EQ(got.env->Layers.size(), c.declared ? 1u : 0u) << text;
    // A refused init leaves a usable layer holding 0.
    if (c.declared && c.layer.starts_with("heat")) {
      EXPECT_FALSE(Cell(*got.env, "heat", 0).NonZero()) << text;
    }
  }
}

// blocked_by names a layer, and the environment stores that layer's index.
TEST(GridBlockedBy, ResolvesToTheLayerIndex) {
  struct Case {
    std::string text;
    Lines findings;
    spatial::LayerIdx blocked_by;
  };
  // wall is deliberately the second layer: its index 1 cannot be mistaken for a default of 0 or
  // for the first layer.
  const std::string layers = "type: grid2d\nsize: [2, 2]\nlayers:\n  food: {type: float}\n  wall: {type: int}\n";
  // -1 stands for no blocking layer. It is expected both when the key is absent and when its name
  // does not resolve, so only the findings tell the two apart.
  const Case cases[] = {
      {layers + "blocked_by: wall\n", {}, 1},
      {layers, {}, -1},
      {layers + "blocked_by: rock\n",
       {"R1803 environment.blocked_by | environment blocked_by: \"rock\" is not a declared layer"},
       -1},
      // A layer that failed to declare is reported once, at its type.
      {"type: grid2d\nsize: [2, 2]\nlayers:\n  rock: {type: double}\nblocked_by: rock\n",
       {"R1801 environment.layers.rock.type | environment layer \"rock\": type \"double\" must be int or float"},
       -1},
  };
  for (const Case& c : cases) {
    const Compiled got = Compile(c.text);
    EXPECT_EQ(got.findings, c.findings) << c.text;
    EXPECT_EQ(got.env->BlockedBy, c.blocked_by) << c.text;
  }
}

// Checks the placed markers along with the refusals, as one bad marker must not stop the others in
// the same block.
TEST(GridMarkers, PlacedOrRefused) {
  struct Case {
    std::string text;
    Lines findings;
    std::map<std::string, spatial::LocationID, std::less<>> markers;
  };
  // On the 3×4 grid [2, 3] is the last cell, while [2, -1] and [3, 0] lie just outside it. In the
  // nest case the map places the marker at its first N and refuses the second, and the separate
  // entry is refused as well, so the position that remains comes from the map. In the last case
  // "bad" is reported for its form, but "far" draws no finding.
  const Case cases[] = {
      {"size: [3, 4]\nmarkers: {den: [2, 3], gate: [0, 0]}\n",
       {},
       {{"den", spatial::LocationID::FromGrid(2, 3)}, {"gate", spatial::LocationID::FromGrid(0, 0)}}},
      {"size: [3, 4]\nmarkers: {a: [2, -1], b: [3, 0], c: [1.5, 2], d: [1, 2, 3], e: [x, 1], ok: [1, 1]}\n",
       {"R1822 environment.markers | environment markers: \"a\": [2, -1] is off the 3\u00d74 grid (rows and columns "
        "start at 0)",
        "R1822 environment.markers | environment markers: \"b\": [3, 0] is off the 3\u00d74 grid (rows and columns "
        "start at 0)",
        "R1822 environment.markers | environment markers: \"c\": [1.5 2] must be [row, col], two whole numbers",
        "R1822 environment.markers | environment markers: \"d\": [1 2 3] must be [row, col], two whole numbers",
        "R1822 environment.markers | environment markers: \"e\": [x 1] must be [row, col], two whole numbers"},
       {{"ok", spatial::LocationID::FromGrid(1, 1)}}},
      // A marker that is not a list is refused like any other malformed marker.
      {"size: [3, 4]\nmarkers: {a: 5, b: {row: 1}, c: x, ok: [0, 0]}\n",
       {"R1822 environment.markers | environment markers: \"a\": 5 must be [row, col], two whole numbers",
        "R1822 environment.markers | environment markers: \"b\": map[row:1] must be [row, col], two whole numbers",
        "R1822 environment.markers | environment markers: \"c\": x must be [row, col], two whole numbers"},
       {{"ok", spatial::LocationID::FromGrid(0, 0)}}},
      {"size: [3, 4]\nmarkers: {'': [0, 0]}\n",
       {"R1822 environment.markers | environment markers: \"\": a marker needs a name"},
       {}},
      {"size: [1, 2]\nmap: {legend: {N: {marker: nest}}, grid: NN}\nmarkers: {nest: [0, 0]}\n",
       {"R1802 environment.map.grid[0] | environment map: marker \"nest\" occurs more than once (again at row 0, "
        "column 1)",
        "R1822 environment.markers | environment markers: \"nest\": the map's legend also declares it; declare a "
        "marker in one place"},
       {{"nest", spatial::LocationID::FromGrid(0, 0)}}},
      // Without a size the form is still checked, but nothing is placed or range-tested.
      {"size: [0, 4]\nmarkers: {far: [9, 9], bad: [1]}\n",
       {"R1802 environment.size | environment map: size [0 4] must be [rows, cols], both at least 1",
        "R1822 environment.markers | environment markers: \"bad\": [1] must be [row, col], two whole numbers"},
       {}},
  };
  for (const Case& c : cases) {
    const Compiled got = Compile("type: grid2d\n" + c.text);
    EXPECT_EQ(got.findings, c.findings) << c.text;
    // The whole map is compared, so a refused marker that was placed anyway fails the test too.
    EXPECT_EQ(got.env->Markers, c.markers) << c.text;
  }
}

// One text with a fault in nearly every step shows that a refusal in one step does not keep the
// later ones from running.
TEST(GridConversion, ReportsEveryStepInOrder) {
  // The text puts the map after the layers and the boundary before the neighbourhood, while the
  // findings come in the order of the conversion steps. The map's two rows of five give a usable
  // 2×5 size in spite of its bad legend key, so the toroidal check and the marker range check both
  // have numbers to work with.
  const Compiled got = Compile(
      "name: field\ntype: grid2d\nboundary: toroidal\nneighbourhood: hex\ndirected: true\n"
      "layers:\n  heat: {type: double}\n"
      "map: {legend: {'.': {}, ab: {}}, grid: \".....\\n.....\"}\n"
      "markers: {far: [9, 9]}\nblocked_by: rock\n");
  EXPECT_EQ(got.findings,
            (Lines{"R1800 environment.neighbourhood | environment neighbourhood \"hex\" is not supported (supported: "
                   "von_neumann, moore)",
                   "R1820 environment.directed | directed: belongs to a type: topology environment, and this one is "
                   "type: grid2d; a grid is sized by size: or map:",
                   "R1810 environment.boundary | a toroidal grid needs at least 3 rows and 3 columns, so that no cell "
                   "is its own neighbour; this one is 2\u00d75",
                   "R1801 environment.layers.heat.type | environment layer \"heat\": type \"double\" must be int or "
                   "float",
                   "R1802 environment.map.legend.\"ab\" | environment map: legend key \"ab\" must be one character "
                   "other than a space",
                   "R1822 environment.markers | environment markers: \"far\": [9, 9] is off the 2\u00d75 grid (rows "
                   "and columns start at 0)",
                   "R1803 environment.blocked_by | environment blocked_by: \"rock\" is not a declared layer"}));
  // The name is kept although the block has errors.
  EXPECT_EQ(got.env->Name, "field");
}

// The same entry point must take the other branch for a topology: a 2×2 layout gives four nodes in
// the graph, and the grid's row count stays 0.
TEST(Convert, ATopologyBlockIsAGraphNotAGrid) {
  const Compiled got = Compile("type: topology\nnodes: {layout: grid, size: [2, 2]}\nedges: {generate: lattice}\n");
  ASSERT_NE(got.env, nullptr);
  EXPECT_TRUE(got.findings.empty()) << ::testing::PrintToString(got.findings);
  // The check below reads through Graph, so a null one has to end the test here.
  ASSERT_NE(got.env->Graph, nullptr);
  EXPECT_EQ(got.env->Graph->IDs.size(), 4u);
  EXPECT_EQ(got.env->Rows, 0);
}

}  // namespace
}  // namespace ot::environment
