/*
 * Checks Environment on both of its forms, a grid of Rows x Cols and a topology backed by a Graph,
 * along with the cell storage it reads through. The helpers build the smallest space a test needs,
 * and each test then sets the fields it is about. Covered are the mapping between cells and
 * locations, Read for the storage kinds, the zero test, blocking, the copy onto a graph and the
 * export columns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model/spatial/environment.h"

namespace ot::spatial {
namespace {

LocationID At(int32_t row, int32_t col) { return LocationID::FromGrid(row, col); }

// Graph stays null, and that is what makes the result a grid; the boundary, neighbourhood and
// blocking layer keep their defaults.
std::unique_ptr<Environment> Grid(int64_t rows, int64_t cols) {
  auto env = std::make_unique<Environment>();
  env->Rows = rows;
  env->Cols = cols;
  return env;
}

// Builds n nodes named n0, n1 and so on, placed along the x axis, without edges. IDs and NodeIndex
// are filled together so that each id maps back to its own position.
std::shared_ptr<Graph> Nodes(int n) {
  auto graph = std::make_shared<Graph>();
  for (int i = 0; i < n; ++i) {
    graph->IDs.push_back("n" + std::to_string(i));
    graph->NodeIndex[graph->IDs.back()] = i;
    graph->X.push_back(i);
    graph->Y.push_back(0);
  }
  return graph;
}

TEST(Environment, GridShapeCountAndLocation) {
  auto env = Grid(3, 4);
  env->Boundary = Boundary::kToroidal;
  env->Neighbourhood = Neighbourhood::kMoore;
  EXPECT_EQ(env->Shape().Rows, 3);
  EXPECT_EQ(env->Shape().Cols, 4);
  EXPECT_EQ(env->Shape().Boundary, Boundary::kToroidal);
  EXPECT_EQ(env->Shape().Neighbourhood, Neighbourhood::kMoore);
  EXPECT_EQ(env->CellCount(), 12);
  EXPECT_EQ(env->Location(0), At(0, 0));
  // With 4 columns, cell 7 is row 7 / 4 = 1 and column 7 % 4 = 3.
  EXPECT_EQ(env->Location(7), At(1, 3));
  EXPECT_EQ(env->Location(11), At(2, 3));
  // Index must undo Location for every cell, which fails if the two disagree on row-major order.
  for (int64_t cell = 0; cell < env->CellCount(); ++cell) {
    EXPECT_EQ(env->Index(env->Location(cell)), cell);
  }
}

TEST(Environment, GridIndex) {
  const auto env = Grid(3, 4);
  struct Case {
    LocationID id;
    std::optional<int64_t> want;
  };
  // The grid's last cell, 2:3, is 2 * 4 + 3 = 11. The rejected cases step just past each edge: row
  // 3, column 4, row -1 and column -1. Without the column check 0:4 would pass as cell 4, which is
  // really 1:0.
  const Case cases[] = {
      {At(0, 0), 0},
      {At(2, 3), 11},
      {At(1, 2), 6},
      {At(3, 0), std::nullopt},
      {At(0, 4), std::nullopt},
      {At(-1, 0), std::nullopt},
      {At(0, -1), std::nullopt},
      {LocationID::Unplaced(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(env->Index(c.id), c.want) << c.id.String();
}

TEST(Environment, TopologyIndexCountAndLocation) {
  auto env = std::make_unique<Environment>();
  env->Graph = Nodes(3);
  // Rows and Cols are 0 here, so a count of 3 can only come from the graph.
  EXPECT_EQ(env->CellCount(), 3);
  EXPECT_EQ(env->Location(2), LocationID(2));
  EXPECT_EQ(env->Index(LocationID(0)), 0);
  EXPECT_EQ(env->Index(LocationID(2)), 2);
  // 3 equals the node count, the first value past the last node.
  EXPECT_EQ(env->Index(LocationID(3)), std::nullopt);
  EXPECT_EQ(env->Index(LocationID(-1)), std::nullopt);
  EXPECT_EQ(env->Index(LocationID::Unplaced()), std::nullopt);
}

TEST(Read, EveryStorageKind) {
  // Each entry is a palette position, not a cell value: cell 1 holds 2 and so reads the third
  // palette number, -9, while cell 2 holds 1 and reads 1.5.
  auto index = std::make_shared<MapIndex>(MapIndex{.Values = {0, 2, 1}});
  const Number palette_values[] = {Number{.I = 4}, Number{.F = 1.5, .Float = true}, Number{.I = -9}};
  struct Case {
    const char* name;
    Cells cells;
    int64_t i;
    Number want;
  };
  // Cells are packed 64 to a word, lowest bit first. Word 0 has only its top bit set, which is
  // cell 63, and word 1 has only bit 1, which is cell 64 + 1 = 65. The neighbours 62 and 64 must
  // read 0, so a shift that is off by one shows up on either side of the word border.
  BitCells bits{.Values = {uint64_t{1} << 63, 0b10}, .Count = 66};
  const Case cases[] = {
      {"absent", Cells{}, 5, Number{}},
      {"bit 63 of word 0", std::make_shared<BitCells>(bits), 63, Number{.I = 1}},
      {"bit 62 of word 0", std::make_shared<BitCells>(bits), 62, Number{.I = 0}},
      {"bit 1 of word 1", std::make_shared<BitCells>(bits), 65, Number{.I = 1}},
      {"bit 0 of word 1", std::make_shared<BitCells>(bits), 64, Number{.I = 0}},
      {"int8 sign-extends", std::make_shared<Int8Cells>(Int8Cells{.Values = {0, -128}}), 1, Number{.I = -128}},
      {"int16", std::make_shared<Int16Cells>(Int16Cells{.Values = {-30000}}), 0, Number{.I = -30000}},
      {"int32", std::make_shared<Int32Cells>(Int32Cells{.Values = {7, std::numeric_limits<int32_t>::min()}}), 1,
       Number{.I = std::numeric_limits<int32_t>::min()}},
      {"int64", std::make_shared<Int64Cells>(Int64Cells{.Values = {std::numeric_limits<int64_t>::max()}}), 0,
       Number{.I = std::numeric_limits<int64_t>::max()}},
      {"float", std::make_shared<FloatCells>(FloatCells{.Values = {0, -2.25}}), 1, Number{.F = -2.25, .Float = true}},
      {"palette via the map index",
       std::make_shared<PaletteCells>(
           PaletteCells{.Index = index, .Values = {std::begin(palette_values), std::end(palette_values)}}),
       1, Number{.I = -9}},
      {"palette float entry",
       std::make_shared<PaletteCells>(
           PaletteCells{.Index = index, .Values = {std::begin(palette_values), std::end(palette_values)}}),
       2, Number{.F = 1.5, .Float = true}},
      {"const", std::make_shared<ConstCells>(ConstCells{.Value = Number{.I = 5}}), 1000, Number{.I = 5}},
  };
  // The absent and const cases hold no list, so their cell numbers, 5 and 1000, have nothing to
  // run past.
  for (const Case& c : cases) EXPECT_EQ(Read(c.cells, c.i), c.want) << c.name;
}

TEST(Number, NonZero) {
  EXPECT_FALSE(Number{}.NonZero());
  EXPECT_TRUE(Number{.I = -1}.NonZero());
  EXPECT_FALSE((Number{.I = 3, .F = 0, .Float = true}.NonZero()));
  // Negative zero compares equal to zero, whereas NaN compares unequal to everything and therefore
  // counts as non-zero.
  EXPECT_FALSE((Number{.F = -0.0, .Float = true}.NonZero()));
  EXPECT_TRUE((Number{.F = std::nan(""), .Float = true}.NonZero()));
  EXPECT_FALSE((Number{.I = 0, .F = 2}.NonZero()));
}

TEST(Environment, Blocks) {
  auto env = Grid(1, 3);
  std::vector<Layer> layers = {
      Layer{.Name = "food", .Cells = std::make_shared<ConstCells>(ConstCells{.Value = Number{.I = 1}})},
      Layer{.Name = "wall", .Cells = std::make_shared<Int8Cells>(Int8Cells{.Values = {0, 1, -1}})},
  };
  // BlockedBy is still -1, so Blocks answers before it looks at the list, even though cell 1 of
  // the wall is set.
  EXPECT_FALSE(env->Blocks(layers, 1)) << "no blocking layer";
  // Position 1 is the wall. The food layer at position 0 is 1 in every cell, so reading the wrong
  // layer would make the next check on cell 0 fail.
  env->BlockedBy = 1;
  EXPECT_FALSE(env->Blocks(layers, 0));
  EXPECT_TRUE(env->Blocks(layers, 1));
  // A negative value blocks too, since the test is for non-zero and not for positive.
  EXPECT_TRUE(env->Blocks(layers, 2));
  // The caller's list decides, not the compiled one.
  std::vector<Layer> live = layers;
  // Only the copied list gets new storage, so the two lists now disagree on cells 0 and 1. The 0.5
  // also shows that a fraction blocks and is not first cut down to the integer 0.
  live[1].Cells = std::make_shared<FloatCells>(FloatCells{.Values = {0.5, 0, 0}});
  EXPECT_TRUE(env->Blocks(live, 0));
  EXPECT_FALSE(env->Blocks(live, 1));
  live[1].Cells = Cells{};
  EXPECT_FALSE(env->Blocks(live, 2)) << "absent storage reads as 0";
}

TEST(Environment, OnGraphCarriesTheDeclaredFields) {
  auto env = Grid(3, 4);
  env->Name = "park";
  env->Boundary = Boundary::kToroidal;
  env->Neighbourhood = Neighbourhood::kMoore;
  auto storage = std::make_shared<ConstCells>(ConstCells{.Value = Number{.I = 2}});
  env->Layers = {Layer{.Name = "wall", .Cells = storage}};
  env->LayerIndex = {{"wall", 0}};
  env->BlockedBy = 0;
  env->Markers = {{"gate", At(0, 1)}};
  // Legend, MapIndex and the derived adjacency are filled on the source so that finding them empty
  // or rebuilt on the result proves they were left behind.
  env->Legend = {LegendEntry{.Char = "#", .Layers = {0}, .Values = {Number{.I = 1}}}};
  env->MapIndex = std::make_shared<MapIndex>(MapIndex{.Values = std::vector<uint8_t>(12)});
  (void)env->Derivatives.Adjacent([] { return std::make_shared<const Adjacency>(); });

  const auto graph = Nodes(2);
  const auto out = env->OnGraph(graph);
  EXPECT_EQ(out->Name, "park");
  EXPECT_EQ(out->Graph, graph);
  EXPECT_EQ(out->Boundary, Boundary::kToroidal);
  EXPECT_EQ(out->Neighbourhood, Neighbourhood::kMoore);
  // ASSERT stops the test on a wrong size, before the lines below index the first layer.
  ASSERT_EQ(out->Layers.size(), 1u);
  EXPECT_EQ(out->Layers[0].Name, "wall");
  // Compares pointers, not contents: an equal but separate copy of the cells would fail.
  EXPECT_EQ(std::get<std::shared_ptr<ConstCells>>(out->Layers[0].Cells), storage) << "storage shared";
  EXPECT_EQ(out->LayerIndex, env->LayerIndex);
  EXPECT_EQ(out->BlockedBy, 0);
  EXPECT_EQ(out->Markers, env->Markers);
  EXPECT_EQ(out->Rows, 0);
  EXPECT_EQ(out->Cols, 0);
  EXPECT_TRUE(out->Legend.empty());
  EXPECT_EQ(out->MapIndex, nullptr);
  // The source had 3 x 4 = 12 cells; the result counts the two nodes of its graph instead.
  EXPECT_EQ(out->CellCount(), 2);
  // Fresh derivatives: the builder runs again for the new environment.
  int built = 0;
  (void)out->Derivatives.Adjacent([&] {
    ++built;
    return std::make_shared<const Adjacency>();
  });
  // Had the source's filled cache come along, the builder would not have run and the count would
  // be 0.
  EXPECT_EQ(built, 1);
}

TEST(Environment, ColumnsOfAGrid) {
  auto env = Grid(2, 2);
  env->Layers = {Layer{.Name = "wall"}, Layer{.Name = "scent", .Float = true}};
  // The empty name in the middle gets no column, yet Queen must keep Index 2, its machine
  // position, rather than the next free column number. Names are lowercased and spaces become
  // underscores.
  const std::vector<std::string> machines = {"Ant Colony", "", "Queen"};
  const ExportColumns got = env->Columns(machines);
  const std::vector<CellColumn> want = {
      {.Name = "row", .Key = true, .Kind = CellColumnKind::kRow},
      {.Name = "col", .Key = true, .Kind = CellColumnKind::kCol},
      {.Name = "wall", .Kind = CellColumnKind::kLayer, .Index = 0},
      {.Name = "scent", .Float = true, .Kind = CellColumnKind::kLayer, .Index = 1},
      {.Name = "occupants_ant_colony", .Kind = CellColumnKind::kOccupancy, .Index = 0},
      {.Name = "occupants_queen", .Kind = CellColumnKind::kOccupancy, .Index = 2},
  };
  EXPECT_EQ(got.Cells, want);
  // A grid has no edges to export, so that column list stays empty.
  EXPECT_TRUE(got.Edges.empty());
}

TEST(Environment, ColumnsOfATopology) {
  auto env = std::make_unique<Environment>();
  auto graph = Nodes(2);
  // Only the name and type of an attribute matter to the columns, so no values are filled in.
  graph->Attrs = {EdgeAttr{.Name = "length", .Float = true}, EdgeAttr{.Name = "lanes"}};
  env->Graph = graph;
  env->Layers = {Layer{.Name = "load"}};
  // The two spaces must give two underscores; runs are not collapsed.
  const std::vector<std::string> machines = {"", "Big  Truck"};
  const ExportColumns got = env->Columns(machines);
  const std::vector<CellColumn> cells = {
      {.Name = "node", .Key = true, .Text = true, .Kind = CellColumnKind::kNode},
      {.Name = "x", .Float = true, .Key = true, .Kind = CellColumnKind::kX},
      {.Name = "y", .Float = true, .Key = true, .Kind = CellColumnKind::kY},
      {.Name = "load", .Kind = CellColumnKind::kLayer, .Index = 0},
      {.Name = "occupants_big__truck", .Kind = CellColumnKind::kOccupancy, .Index = 1},
  };
  const std::vector<CellColumn> edges = {
      {.Name = "from", .Key = true, .Text = true, .Kind = CellColumnKind::kFrom},
      {.Name = "to", .Key = true, .Text = true, .Kind = CellColumnKind::kTo},
      {.Name = "length", .Float = true, .Kind = CellColumnKind::kEdgeAttr, .Index = 0},
      {.Name = "lanes", .Kind = CellColumnKind::kEdgeAttr, .Index = 1},
  };
  EXPECT_EQ(got.Cells, cells);
  EXPECT_EQ(got.Edges, edges);
}

TEST(Environment, ColumnsWithoutMachinesOrLayers) {
  const auto env = Grid(1, 1);
  const ExportColumns got = env->Columns({});
  // With no layers and no machines, the key columns still remain.
  ASSERT_EQ(got.Cells.size(), 2u);
  EXPECT_EQ(got.Cells[0].Name, "row");
  EXPECT_EQ(got.Cells[1].Name, "col");
}

}  // namespace
}  // namespace ot::spatial
