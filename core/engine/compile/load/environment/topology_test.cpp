/*
 * Compiles topology scenarios and checks the nodes step, the reading of CSV files, the layer
 * columns and the finished graph with its link tables. Most tests write files into a scenario
 * folder, compile a text that names them and compare the complete list of findings. The steps run
 * in order, nodes before edges, and a failure in the nodes keeps the edges from being converted,
 * so a test of a node problem sees no edge findings. The last test calls the two number parsers
 * directly.
 */
#include "core/engine/compile/load/environment/topology.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/fingerprint/fingerprint.h"
#include "core/engine/compile/load/environment/test_util.h"

namespace ot::environment {
namespace {

namespace fs = std::filesystem;
using testing::Cell;
using testing::Compiled;
using testing::Float;
using testing::Int;
using testing::Lines;

// Valid only over a grid layout. Tests with layout: coordinates append it too, and expect just
// their node findings because the edges step is not reached once the nodes have failed.
const std::string kLattice = "edges: {generate: lattice}\n";

class Topology : public testing::ScenarioFolderTest {};

std::string Nodes(const std::string& line) { return "R1817 environment.nodes | environment nodes: " + line; }

TEST_F(Topology, GridLayoutWithoutFile) {
  const Compiled got = Compile("type: topology\nname: town\nnodes: {layout: grid, size: [3, 4]}\n" + kLattice);
  ASSERT_EQ(got.findings, Lines{});
  const spatial::Graph& g = *got.env->Graph;
  EXPECT_EQ(got.env->Name, "town");
  // Nodes are numbered row by row, so an index is row * cols + col: "1:2" is 1*4 + 2 = 6 and "2:3"
  // is 2*4 + 3 = 11. X holds the column and Y the row, which is the reverse of the order in the
  // id.
  ASSERT_EQ(g.Nodes(), 12);
  EXPECT_EQ(g.Rows, 3);
  EXPECT_EQ(g.Cols, 4);
  EXPECT_EQ(g.IDs.front(), "0:0");
  EXPECT_EQ(g.IDs[6], "1:2");
  EXPECT_EQ(g.IDs.back(), "2:3");
  EXPECT_EQ(g.X[6], 2);
  EXPECT_EQ(g.Y[6], 1);
  EXPECT_EQ(g.NodeIndex.at("2:3"), 11);
  // With no weight: in the block, Weight stays at -1, which cannot be an index into Attrs.
  EXPECT_EQ(g.Weight, -1);
  // No file was read: the digest of nothing.
  EXPECT_EQ(g.Files, fingerprint::Fingerprint(""));
}

TEST_F(Topology, NodesBlockProblems) {
  struct Case {
    std::string nodes;
    std::string want;
  };
  // No n.csv is written here, and the case that names it expects only the size: problem, so the
  // block's keys are checked before a file is opened. A missing layout reads as the empty name,
  // and a missing size as the empty list. The last grid has 1025*1024 = 1049600 nodes, above the
  // limit of 1048576.
  const Case cases[] = {
      {"",
       "a type: topology environment needs nodes: {layout: coordinates, file: ...} or nodes: {layout: grid, size: "
       "[rows, cols]}"},
      {"nodes: {layout: coordinates, size: [2, 2], file: n.csv}\n",
       "size: belongs to layout: grid; under layout: coordinates the nodes are the rows of file:"},
      {"nodes: {layout: coordinates}\n", "layout: coordinates needs file:, a CSV with the columns id, x and y"},
      {"nodes: {layout: hex}\n", "layout \"hex\" is not supported (supported: coordinates, grid)"},
      {"nodes: {file: n.csv}\n", "layout \"\" is not supported (supported: coordinates, grid)"},
      {"nodes: {layout: grid, size: [0, 5]}\n", "layout: grid needs size: [rows, cols], both at least 1; got [0 5]"},
      {"nodes: {layout: grid, size: [5]}\n", "layout: grid needs size: [rows, cols], both at least 1; got [5]"},
      {"nodes: {layout: grid}\n", "layout: grid needs size: [rows, cols], both at least 1; got []"},
      {"nodes: {layout: grid, size: [1025, 1024]}\n",
       "a 1025\u00d71024 grid has more than the 1048576 nodes a topology may hold"},
  };
  for (const Case& c : cases) {
    const Compiled got = Compile("type: topology\n" + c.nodes + kLattice);
    EXPECT_EQ(got.findings, Lines{Nodes(c.want)}) << c.nodes;
    EXPECT_EQ(got.env->Graph, nullptr) << c.nodes;
  }
}

TEST_F(Topology, GridLayoutAtTheNodeLimit) {
  // 1024*1024 is exactly the node limit, so the limit itself is accepted. The plain lattice over
  // it has 2*1024*1023 = 2095104 edges, below the edge limit, so that check does not interfere.
  const Compiled got = Compile("type: topology\nnodes: {layout: grid, size: [1024, 1024]}\n" + kLattice);
  ASSERT_EQ(got.findings, Lines{});
  EXPECT_EQ(got.env->Graph->Nodes(), 1'048'576);
  EXPECT_EQ(got.env->Graph->IDs.back(), "1023:1023");
}

TEST_F(Topology, GridKeysAreRefusedBesideNodeProblems) {
  // The refused grid keys do not stop the nodes step, so both kinds of problem arrive in one
  // compile. The text has no edges block either, but nothing is said about it because the nodes
  // failed.
  const Compiled got = Compile("type: topology\nboundary: toroidal\nmap: {grid: \"..\"}\n");
  EXPECT_EQ(got.findings,
            (Lines{"R1820 environment.boundary | boundary: belongs to a type: grid2d environment, and this one is "
                   "type: topology; a generated lattice wraps with edges: {wrap: true}",
                   "R1820 environment.map | map: belongs to a type: grid2d environment, and this one is type: "
                   "topology; node layers are initialised by init: or by columns of the nodes file",
                   Nodes("a type: topology environment needs nodes: {layout: coordinates, file: ...} or nodes: "
                         "{layout: grid, size: [rows, cols]}")}));
  EXPECT_EQ(got.env->Graph, nullptr);
}

TEST_F(Topology, GridKeyAloneStillFailsTheTopology) {
  // Nodes and edges are valid here, so the refused key alone is what leaves Graph null.
  const Compiled got =
      Compile("type: topology\nmarkers: {den: [0, 0]}\nnodes: {layout: grid, size: [2, 2]}\n" + kLattice);
  EXPECT_EQ(got.findings, (Lines{"R1820 environment.markers | markers: belongs to a type: grid2d environment, and "
                                 "this one is type: topology; a node is named by its id: node(id)"}));
  EXPECT_EQ(got.env->Graph, nullptr);
}

// Given means written: an empty size list is a grid key all the same.
TEST_F(Topology, EmptyGridKeysAreGivenToo) {
  const Compiled got =
      Compile("type: topology\nsize: []\nmarkers: {}\nnodes: {layout: grid, size: [2, 2]}\n" + kLattice);
  EXPECT_EQ(got.findings,
            (Lines{"R1820 environment.size | size: belongs to a type: grid2d environment, and this one is type: "
                   "topology; a grid layout is sized by nodes: {layout: grid, size: [rows, cols]}",
                   "R1820 environment.markers | markers: belongs to a type: grid2d environment, and this one is type: "
                   "topology; a node is named by its id: node(id)"}));
}

TEST_F(Topology, CoordinatesFileAndDigest) {
  // The spaces test the trimming of names and cells, and the numbers test the accepted spellings:
  // 3e2 is read as 300 and +4 as 4.
  const std::string nodes = " id , x,y \nhome, 1.5 ,-2\nwork,3e2,+4\n";
  const std::string edges = "from,to\nhome,work\n";
  Write("nodes.csv", nodes);
  Write("edges.csv", edges);
  const Compiled got =
      Compile("type: topology\nnodes: {layout: coordinates, file: nodes.csv}\nedges: {file: edges.csv}\n");
  ASSERT_EQ(got.findings, Lines{});
  const spatial::Graph& g = *got.env->Graph;
  EXPECT_EQ(g.IDs, (std::vector<std::string>{"home", "work"}));
  EXPECT_EQ(g.X, (std::vector<double>{1.5, 300}));
  EXPECT_EQ(g.Y, (std::vector<double>{-2, 4}));
  // Rows and Cols stay 0 for a layout that is not a grid.
  EXPECT_EQ(g.Rows, 0);
  EXPECT_EQ(g.Cols, 0);
  // The digest runs over name, zero byte and raw content of each file, nodes before edges. The
  // untrimmed text goes in, so a change of spacing alone changes the input. The leading
  // std::string matters: it makes every + append to a string, where a bare literal plus '\0' would
  // be pointer arithmetic.
  EXPECT_EQ(g.Files, fingerprint::Fingerprint(std::string("nodes.csv") + '\0' + nodes + "edges.csv" + '\0' + edges));
}

TEST_F(Topology, ByteOrderMarkIsDroppedButDigested) {
  const std::string text = "id,x,y\na,0,0\nb,1,0\n";
  Write("plain.csv", text);
  // If the mark stayed in the text it would stick to the first header name, which would then no
  // longer be "id", and the file would be refused for lacking that column.
  Write("marked.csv", "\xEF\xBB\xBF" + text);
  const std::string tail = "edges: {file: e.csv}\n";
  Write("e.csv", "from,to\na,b\n");
  const Compiled plain = Compile("type: topology\nnodes: {layout: coordinates, file: plain.csv}\n" + tail);
  const Compiled marked = Compile("type: topology\nnodes: {layout: coordinates, file: marked.csv}\n" + tail);
  ASSERT_EQ(plain.findings, Lines{});
  ASSERT_EQ(marked.findings, Lines{});
  EXPECT_EQ(marked.env->Graph->IDs, plain.env->Graph->IDs);
  EXPECT_NE(marked.env->Graph->Files, plain.env->Graph->Files);
}

TEST_F(Topology, FileReadProblems) {
  Write("dup.csv", "id, id ,x,y\n");
  Write("noy.csv", "id,x,z\n");
  std::string wide = "id,x";
  // The header gets 2 + 25 + 1 = 28 columns. The message lists the first 20, id, x and c0 to c17,
  // and counts the other 8, so the 100-letter name is never printed.
  for (int i = 0; i < 25; ++i) wide += ",c" + std::to_string(i);
  Write("wide.csv", wide + "," + std::string(100, 'w') + "\n");
  Write("bad.csv", "id,x,y\na,1\n");
  // Blank lines do not count as a header, so a file of two newlines is reported as empty.
  Write("empty.csv", "\n\n");
  Write("data/nodes.csv", "id,x,y\na,0,0\n");
  fs::create_directories(folder_ / "dir.csv");
  struct Case {
    std::string file;
    std::string want;  // empty: the file is read
  };
  // A path is judged by where it ends up, not by whether it contains "..": data/../dup.csv stays
  // inside and gets as far as its header, where " id " and "id" clash after trimming, while
  // data/../../x.csv climbs out and is refused before reading.
  const Case cases[] = {
      {"../nodes.csv", "file \"../nodes.csv\" must be a relative path inside the scenario's directory"},
      {"/etc/passwd", "file \"/etc/passwd\" must be a relative path inside the scenario's directory"},
      {"data/../../x.csv", "file \"data/../../x.csv\" must be a relative path inside the scenario's directory"},
      {"data/../dup.csv", "file \"data/../dup.csv\" has two columns named \"id\""},
      {"noy.csv", "file \"noy.csv\" has no \"y\" column (its columns are id, x, z)"},
      // A long header is listed in part.
      {"wide.csv",
       "file \"wide.csv\" has no \"y\" column (its columns are id, x, c0, c1, c2, c3, c4, c5, c6, c7, c8, "
       "c9, c10, c11, c12, c13, c14, c15, c16, c17 and 8 more)"},
      {"bad.csv", "file \"bad.csv\" is not valid CSV: line 2: record has 2 fields, but the first record has 3"},
      {"empty.csv", "file \"empty.csv\" is empty: it needs a header row"},
      {"missing.csv", "file \"missing.csv\" cannot be read: no such file or directory"},
      {"dir.csv", "file \"dir.csv\" cannot be read: not a regular file"},
      {"data/nodes.csv", ""},
  };
  for (const Case& c : cases) {
    // The edges file is one without from and to columns, so reaching the edges step always leaves
    // a trace. A case that expects only its node finding therefore also shows that the edges were
    // not tried.
    const Compiled got = Compile("type: topology\nnodes: {layout: coordinates, file: \"" + c.file + "\"}\n" +
                                 "edges: {file: data/nodes.csv}\n");
    if (c.want.empty()) {
      // The nodes were read; the edges file, lacking from and to, is what fails.
      EXPECT_EQ(got.findings,
                Lines{"R1818 environment.edges | environment edges: file \"data/nodes.csv\" has no \"from\" column "
                      "(its columns are id, x, y)"})
          << c.file;
    } else {
      EXPECT_EQ(got.findings, Lines{Nodes(c.want)}) << c.file;
    }
  }
}

TEST_F(Topology, NoFileIsReadWithoutAFolderOrThroughALinkOut) {
  // The qualified call takes the folder as an argument, and the empty one stands for a scenario
  // that was not loaded from disk. The grid could place its nodes without the file, but a file
  // that is named must still be read.
  const Compiled bufferless =
      testing::Compile("type: topology\nnodes: {layout: grid, size: [2, 2], file: n.csv}\n" + kLattice, "");
  EXPECT_EQ(bufferless.findings,
            Lines{Nodes("file \"n.csv\" is read from the scenario's directory, and this scenario was loaded without "
                        "one")});

  // A link inside the folder that leads out of it is not followed.
  const fs::path outside = folder_.string() + "_outside.csv";
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the link is compiled.
  std::ofstream(outside) << "id,x,y\na,0,0\n";
  fs::create_symlink(outside, folder_ / "link.csv");
  const Compiled linked = Compile("type: topology\nnodes: {layout: coordinates, file: link.csv}\n" + kLattice);
  // The target lies beside the scenario folder, not in it, so the test removes it itself, and does
  // so before the check.
  fs::remove(outside);
  EXPECT_EQ(linked.findings, Lines{Nodes("file \"link.csv\" cannot be read: it leads outside the scenario's folder")});
}

TEST_F(Topology, CoordinateRowProblems) {
  Write("n.csv",
        "id,x,y\n"
        "a,0,0\n"
        "b,1,1\n"
        ",2,2\n"
        "a,3,3\n"
        "b,4,4\n"
        "c,inf,0\n"
        "d,0,NaN\n"
        "e,1e999,0\n"
        "f,x,\n");
  const Compiled got = Compile("type: topology\nnodes: {layout: coordinates, file: n.csv}\n" + kLattice);
  EXPECT_EQ(got.findings,
            (Lines{Nodes("n.csv line 4: a node needs an id"),
                   Nodes("n.csv line 5: node id \"a\" is already the id of line 2; ids are unique"),
                   Nodes("n.csv line 6: node id \"b\" is already the id of line 3; ids are unique"),
                   Nodes("n.csv line 7: node \"c\" needs coordinates: x \"inf\" and y \"0\" must both be finite "
                         "numbers"),
                   Nodes("n.csv line 8: node \"d\" needs coordinates: x \"0\" and y \"NaN\" must both be finite "
                         "numbers"),
                   Nodes("n.csv line 9: node \"e\" needs coordinates: x \"1e999\" and y \"0\" must both be finite "
                         "numbers"),
                   Nodes("n.csv line 10: node \"f\" needs coordinates: x \"x\" and y \"\" must both be finite "
                         "numbers")}));
  EXPECT_EQ(got.env->Graph, nullptr);
}

TEST_F(Topology, RowProblemsAreCappedAtTen) {
  std::string text = "id,x,y\n";
  for (int i = 0; i < 12; ++i) text += ",0,0\n";
  Write("n.csv", text);
  const Compiled got = Compile("type: topology\nnodes: {layout: coordinates, file: n.csv}\n" + kLattice);
  ASSERT_EQ(got.findings.size(), 11u);
  EXPECT_EQ(got.findings[9], Nodes("n.csv line 11: a node needs an id"));
  EXPECT_EQ(got.findings[10], Nodes("and 2 more rows like these"));
}

TEST_F(Topology, HeaderOnlyFile) {
  Write("n.csv", "id,x,y\n");
  const Compiled coordinates = Compile("type: topology\nnodes: {layout: coordinates, file: n.csv}\n" + kLattice);
  EXPECT_EQ(coordinates.findings, Lines{Nodes("file \"n.csv\" has no nodes")});
  Write("g.csv", "id\n");
  // With layout: grid the nodes come from size:, so a file without rows merely sets no layer
  // values. Under layout: coordinates the rows are the nodes, and none is an error.
  const Compiled grid = Compile("type: topology\nnodes: {layout: grid, size: [2, 2], file: g.csv}\n" + kLattice);
  EXPECT_EQ(grid.findings, Lines{});
}

TEST_F(Topology, CoordinatesFileOverTheNodeLimit) {
  std::string text = "id,x,y,junk\n";
  // The text comes to about 12.5 million bytes, so this one reservation saves the string from
  // growing step by step.
  text.reserve(16 << 20);
  // The bound is inclusive, which writes kNodeLimit + 1 rows, one more than is allowed.
  for (int64_t i = 0; i <= kNodeLimit; ++i) text += std::to_string(i) + ",0,0,\n";
  Write("n.csv", text);
  const Compiled got = Compile("type: topology\nnodes: {layout: coordinates, file: n.csv}\n" + kLattice);
  // The undeclared column does not end the step at once: the node count is still checked, and both
  // findings appear, header first.
  EXPECT_EQ(got.findings,
            (Lines{Nodes("file \"n.csv\" column \"junk\" is not a declared layer; beside id, x and y a column sets the "
                         "layer of its name"),
                   Nodes("file \"n.csv\" has 1048577 nodes, more than the 1048576 a topology may hold")}));
}

TEST_F(Topology, LayerColumns) {
  // A grid's file may name a node twice, unlike a coordinates file. Blank cells change nothing, so
  // 0:0 keeps food 2.5 from its first row, while its height goes from 7 to -3 because the later
  // row wins. Node 1:1 has only blanks and keeps the init values.
  Write("n.csv",
        "id,food,height\n"
        "0:0,2.5,7\n"
        "1:1,,\n"
        "0:0,,-3\n");
  const Compiled got = Compile(
      "type: topology\nlayers:\n  food: {type: float, init: 1}\n  height: {type: int, init: 4}\n"
      "  wall: {type: int, init: 9}\nnodes: {layout: grid, size: [2, 2], file: n.csv}\n" +
      kLattice);
  ASSERT_EQ(got.findings, Lines{});
  const spatial::Environment& env = *got.env;
  // A layer set by a column gets storage with a value for each node, of its own type. Wall has no
  // column and stays a constant.
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<spatial::FloatCells>>(env.Layers[0].Cells));
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<spatial::Int64Cells>>(env.Layers[1].Cells));
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<spatial::ConstCells>>(env.Layers[2].Cells));
  const std::vector<spatial::Number> food = {Float(2.5), Float(1), Float(1), Float(1)};
  const std::vector<int64_t> height = {-3, 4, 4, 4};
  for (int64_t n = 0; n < 4; ++n) {
    EXPECT_EQ(Cell(env, "food", n), food[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(Cell(env, "height", n).I, height[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(Cell(env, "wall", n), Int(9)) << n;
  }
}

TEST_F(Topology, LayerColumnProblems) {
  Write("cols.csv", "id,x,seed,colour\n");
  Write("vals.csv",
        "id,food,height\n"
        "5:5,1,1\n"
        "0:1,lots,1.5\n");
  const std::string layers =
      "layers:\n  food: {type: float}\n  height: {type: int}\n  seed: {type: int, init: {expr: \"1 + 1\"}}\n";
  const Compiled columns =
      Compile("type: topology\n" + layers + "nodes: {layout: grid, size: [3, 3], file: cols.csv}\n" + kLattice);
  // The header is checked column by column, and one bad column does not hide the next, so all
  // three problems appear in the order of the file.
  EXPECT_EQ(
      columns.findings,
      (Lines{Nodes("file \"cols.csv\" has a x column, but layout: grid places every node itself (x = col, y = "
                   "row)"),
             Nodes("layer \"seed\" is set by a column of file \"cols.csv\" and by init: { expr: ... }; give one"),
             Nodes("file \"cols.csv\" column \"colour\" is not a declared layer; beside id, x and y a column sets "
                   "the layer of its name")}));

  const Compiled values =
      Compile("type: topology\n" + layers + "nodes: {layout: grid, size: [3, 3], file: vals.csv}\n" + kLattice);
  // The unknown id 5:5 is reported twice because the rows are gone through once for each layer
  // column: the first two findings belong to food, the last two to height. The seed layer keeps
  // its expression without complaint, since this file has no column for it.
  EXPECT_EQ(values.findings,
            (Lines{Nodes("vals.csv line 2: \"5:5\" is not a node of the 3\u00d73 grid (its ids are row:col)"),
                   Nodes("vals.csv line 3: layer \"food\" value \"lots\" is not a finite number"),
                   Nodes("vals.csv line 2: \"5:5\" is not a node of the 3\u00d73 grid (its ids are row:col)"),
                   Nodes("vals.csv line 3: layer \"height\" is int, and \"1.5\" is not an integer")}));
  EXPECT_EQ(values.env->Graph, nullptr);
}

TEST_F(Topology, LayerProblemsFailTheTopology) {
  // Nodes and edges are fine, and the layer's finding has its own code and path, yet the graph is
  // still withheld.
  const Compiled got =
      Compile("type: topology\nlayers:\n  food: {type: double}\nnodes: {layout: grid, size: [2, 2]}\n" + kLattice);
  EXPECT_EQ(got.findings,
            Lines{"R1801 environment.layers.food.type | environment layer \"food\": type \"double\" must be int or "
                  "float"});
  EXPECT_EQ(got.env->Graph, nullptr);
}

TEST_F(Topology, LinksRunBothWaysOrAlongAndAgainst) {
  Write("n.csv", "id,x,y\na,0,0\nb,1,0\nc,2,0\n");
  Write("e.csv", "from,to\na,b\nc,a\nb,c\n");
  const std::string body = "nodes: {layout: coordinates, file: n.csv}\nedges: {file: e.csv}\n";

  const Compiled undirected = Compile("type: topology\n" + body);
  ASSERT_EQ(undirected.findings, Lines{});
  const spatial::Graph& u = *undirected.env->Graph;
  // In an undirected graph Out and In are equal, and each edge is entered at both of its ends,
  // giving 6 entries for 3 edges. The links of node n are the entries from Offsets[n] up to
  // Offsets[n + 1], so node b (1) owns entries 2 and 3.
  EXPECT_EQ(u.Out, u.In);
  EXPECT_EQ(u.Out->Offsets, (std::vector<int32_t>{0, 2, 4, 6}));
  // Node a: b by edge 0, c by edge 1; node b: a by 0, c by 2; node c: a by 1, b by 2.
  EXPECT_EQ(u.Out->Targets, (std::vector<int32_t>{1, 2, 0, 2, 0, 1}));
  EXPECT_EQ(u.Out->Edges, (std::vector<int32_t>{0, 1, 0, 2, 1, 2}));

  const Compiled directed = Compile("type: topology\ndirected: true\n" + body);
  ASSERT_EQ(directed.findings, Lines{});
  const spatial::Graph& d = *directed.env->Graph;
  // Directed edges appear once in each table. Out lists where a node's edges lead: a to b by edge
  // 0, b to c by edge 2, c to a by edge 1. In lists where they come from, so a has c by edge 1.
  // Edges keeps the position in the file, through which attributes are found.
  EXPECT_EQ(d.Out->Targets, (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(d.Out->Edges, (std::vector<int32_t>{0, 2, 1}));
  EXPECT_EQ(d.In->Targets, (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(d.In->Edges, (std::vector<int32_t>{1, 0, 2}));
}

TEST(TopologyNumbers, CoordinateAndInteger) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // An empty `want` means the text is refused. Underflow and overflow differ: 1e-400 becomes 0 and
  // is accepted, while 1e999 has no finite value. One leading plus is allowed, but not a plus
  // followed by a minus, and neither hexadecimal nor a decimal comma is read.
  const Case coordinates[] = {{"1.5", 1.5},  {"-2", -2},  {"+7", 7},         {"2e3", 2000}, {".5", 0.5},
                              {"1e-400", 0}, {"inf", {}}, {"-Infinity", {}}, {"nan", {}},   {"1e999", {}},
                              {"+-1", {}},   {"1,5", {}}, {"", {}},          {"0x10", {}}};
  for (const Case& c : coordinates) {
    const Result<double> got = Coordinate(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (c.want) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
  struct IntCase {
    std::string text;
    std::optional<int64_t> want;
  };
  // The largest int64 is accepted and the next integer refused, not wrapped or clamped. Spellings
  // of whole numbers as floats, 1.0 and 1e3, are refused too.
  const IntCase ints[] = {
      {"42", 42},  {"-7", -7}, {"+7", 7},  {"9223372036854775807", INT64_MAX}, {"9223372036854775808", {}}, {"1.0", {}},
      {"+-1", {}}, {"", {}},   {"1e3", {}}};
  for (const IntCase& c : ints) {
    const Result<int64_t> got = ParseInt64(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (c.want) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace ot::environment
