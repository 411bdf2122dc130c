/*
 * Drives the edge steps of the topology conversion end to end: each test compiles a small scenario
 * text and compares the findings, then the compiled Graph. Scenarios come from two helpers, one
 * building a lattice over a grid layout and one writing an edges file beside the shared nodes
 * file. Expected findings are whole strings built by Edges and Attr, so the code, the path, the
 * wording and the order are all pinned. Graph is null when a problem was found, so tests assert
 * that the findings are empty before they read through it.
 */
#include "core/engine/compile/load/environment/topology_edges.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine/compile/load/environment/test_util.h"

namespace ot::environment {
namespace {

namespace fs = std::filesystem;
using testing::Compiled;
using testing::Lines;

using Ints = std::vector<int32_t>;

// Nodes a, b, c in n.csv beside every test's scenario.
class TopologyEdges : public testing::ScenarioFolderTest {
 protected:
  void SetUp() override {
    ScenarioFolderTest::SetUp();
    // The nodes take indices 0, 1 and 2 in row order, and the expected From and To values count by
    // them: the edge a,b is stored as From 0, To 1.
    Write("n.csv", "id,x,y\na,0,0\nb,1,0\nc,2,0\n");
  }

  // Nodes a, b, c from n.csv, and the edges of `file`.
  Compiled CompileFile(const std::string& file, const std::string& more = "") {
    // Each call overwrites e.csv, so one test can compile several edge files in turn. The text in
    // `more` lands at the top level of the block, after the edges line, so it has to be whole
    // lines such as "weight: cost\n".
    Write("e.csv", file);
    return Compile("type: topology\nnodes: {layout: coordinates, file: n.csv}\nedges: {file: e.csv}\n" + more);
  }
};

std::string Edges(const std::string& text) { return "R1818 environment.edges | environment edges: " + text; }
// The path tells the sources of a finding apart: "edges" for a column or cell of the file,
// "edge_attributes" for a declaration and "weight" for the attribute that paths cost.
std::string Attr(const std::string& path, const std::string& name, const std::string& text) {
  return "R1819 environment." + path + " | environment edge attribute \"" + name + "\": " + text;
}

// A topology over a grid layout with the given edges block.
std::string Lattice(const std::string& size, const std::string& edges, bool directed = false) {
  // `edges` is spliced into the braces straight after "lattice", so it is either empty or starts
  // with a comma: ", wrap: true" gives edges: {generate: lattice, wrap: true}. The text ends in a
  // newline, which lets a test append further top-level keys.
  return std::string("type: topology\n") + (directed ? "directed: true\n" : "") +
         "nodes: {layout: grid, size: " + size + "}\nedges: {generate: lattice" + edges + "}\n";
}

TEST_F(TopologyEdges, LatticeCounts) {
  struct Case {
    std::string size;
    std::string edges;
    bool directed;
    size_t want;
  };
  // On a 3 by 3 grid the plain lattice has 3*2 links along rows and 2*3 along columns, 12 in all.
  // Wrapping gives every node two links of its own, 9*2 = 18. Moore adds two diagonals in each of
  // the four 2 by 2 squares, 12 + 8 = 20, and with wrap it is 9*4 = 36. Directed doubles the 12 to
  // 24 unless direction: forward keeps one way. The 2 by 5 grid has 2*4 + 5 = 13.
  const Case cases[] = {
      {"[3, 3]", "", false, 12},
      {"[3, 3]", ", wrap: true", false, 18},
      {"[3, 3]", ", neighbourhood: moore", false, 20},
      {"[3, 3]", ", neighbourhood: moore, wrap: true", false, 36},
      {"[3, 3]", "", true, 24},
      {"[3, 3]", ", direction: forward", true, 12},
      {"[1, 1]", "", false, 0},
      {"[2, 5]", "", false, 13},
  };
  for (const Case& c : cases) {
    const Compiled got = Compile(Lattice(c.size, c.edges, c.directed));
    // A failed compile leaves Graph null, so the assertion has to stop the test before the next
    // line dereferences it.
    ASSERT_EQ(got.findings, Lines{}) << c.size << c.edges;
    EXPECT_EQ(got.env->Graph->From.size(), c.want) << c.size << c.edges;
  }
}

TEST_F(TopologyEdges, DirectedBothStoresEachPairTwice) {
  const Compiled got = Compile(Lattice("[2, 2]", "", true));
  ASSERT_EQ(got.findings, Lines{});
  const spatial::Graph& g = *got.env->Graph;
  // The order is part of what is checked. The four pairs come first in their forward sense (0-1,
  // 0-2, 1-3, 2-3), then the same four reversed in the same order, so edge i + 4 is edge i turned
  // round.
  EXPECT_EQ(g.From, (Ints{0, 0, 1, 2, 1, 2, 3, 3}));
  EXPECT_EQ(g.To, (Ints{1, 2, 3, 3, 0, 0, 1, 2}));
  EXPECT_FALSE(g.RandomDirection);
  EXPECT_FALSE(g.IndependentLinks);
}

TEST_F(TopologyEdges, DirectionFlags) {
  // The chance does not thin out the edges at compile time: all 24 directed links are stored, as
  // under direction: both, and 0.3 is only recorded in LinkChance beside the flag.
  const Compiled independent = Compile(Lattice("[3, 3]", ", direction: independent, chance: 0.3", true));
  ASSERT_EQ(independent.findings, Lines{});
  EXPECT_TRUE(independent.env->Graph->IndependentLinks);
  EXPECT_EQ(independent.env->Graph->LinkChance, 0.3);
  EXPECT_EQ(independent.env->Graph->From.size(), 24u);

  // A random direction stores each adjacent pair once, 12 edges instead of 24, and the flag marks
  // that the stored sense is not the final one.
  const Compiled random = Compile(Lattice("[3, 3]", ", direction: random", true));
  ASSERT_EQ(random.findings, Lines{});
  EXPECT_TRUE(random.env->Graph->RandomDirection);
  EXPECT_EQ(random.env->Graph->From.size(), 12u);
}

TEST_F(TopologyEdges, LatticeProblems) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Each text breaks one rule, so one finding is expected for each. The wrap case has two rows:
  // stepping down from row 1 returns to row 0, which is already its neighbour above, and the pair
  // would be linked twice. The 1024 by 1024 case needs 1048576*4 links, doubled by directed: true
  // to 8388608. Giving neither file: nor generate: draws the same message as giving both.
  const Case cases[] = {
      {Lattice("[3, 3]", ", direction: forward"),
       "direction: forward makes each link one-way, which needs directed: true"},
      {Lattice("[3, 3]", ", direction: independent", true),
       "direction: independent needs chance:, the probability from 0 to 1 that each directed link is present"},
      {Lattice("[3, 3]", ", chance: 0.5", true),
       "chance: is the link probability of direction: independent; direction: both links every adjacent pair"},
      {Lattice("[3, 3]", ", direction: independent, chance: 1.5", true),
       "chance: 1.5 is not a probability from 0 to 1"},
      {Lattice("[3, 3]", ", direction: independent, chance: many", true),
       "chance: many is not a probability from 0 to 1"},
      {Lattice("[2, 5]", ", wrap: true"),
       "wrap: true needs at least 3 rows and 3 columns, so that no two nodes are linked twice; the grid is 2\u00d75"},
      {Lattice("[3, 3]", ", neighbourhood: hex"),
       "neighbourhood \"hex\" is not supported (supported: von_neumann, moore)"},
      {Lattice("[3, 3]", ", direction: up"),
       "direction \"up\" is not supported (supported: both, forward, random, independent)"},
      {"type: topology\nnodes: {layout: grid, size: [3, 3]}\nedges: {generate: ring}\n",
       "generate \"ring\" is not supported (supported: lattice)"},
      {"type: topology\nnodes: {layout: coordinates, file: n.csv}\nedges: {generate: lattice}\n",
       "generate: lattice links the cells of a grid, so it needs nodes: {layout: grid}"},
      {Lattice("[1024, 1024]", ", neighbourhood: moore, wrap: true", true),
       "the lattice has 8388608 edges, more than the 4194304 a topology may hold"},
      {"type: topology\nnodes: {layout: grid, size: [3, 3]}\n",
       "a type: topology environment needs edges: {file: ...} or edges: {generate: lattice}"},
      {"type: topology\nnodes: {layout: grid, size: [3, 3]}\nedges: {generate: lattice, file: e.csv}\n",
       "give exactly one of file: and generate:"},
      {"type: topology\nnodes: {layout: grid, size: [3, 3]}\nedges: {wrap: true}\n",
       "give exactly one of file: and generate:"},
      {"type: topology\nnodes: {layout: grid, size: [3, 3]}\nedges: {file: e.csv, wrap: true}\n",
       "neighbourhood:, direction:, chance: and wrap: shape a generated lattice; an edges file lists every edge "
       "itself"},
  };
  for (const Case& c : cases) {
    const Compiled got = Compile(c.text);
    // Comparing with a list of one also proves that no follow-on finding is reported after the
    // first problem.
    EXPECT_EQ(got.findings, Lines{Edges(c.want)}) << c.text;
    EXPECT_EQ(got.env->Graph, nullptr) << c.text;
  }
}

TEST_F(TopologyEdges, LatticeAtTheEdgeLimit) {
  // The undirected moore lattice with wrap has four edges for each of its 1048576 nodes, 4194304
  // in all. That equals the limit exactly, so the limit itself must be accepted.
  const Compiled got = Compile(Lattice("[1024, 1024]", ", neighbourhood: moore, wrap: true"));
  ASSERT_EQ(got.findings, Lines{});
  EXPECT_EQ(got.env->Graph->From.size(), 4'194'304u);
}

TEST_F(TopologyEdges, FileEdgesAndAttributes) {
  // Header names and cells are trimmed, and a blank cell takes the attribute's default. Row a,b
  // has no lanes and gets 1, while row b,c has no cost and gets 4. The file's columns stand in the
  // opposite order to the declarations, which shows that they are matched by name.
  const Compiled got = CompileFile(" from , to ,cost,lanes\na,b,2.5,\nb , c,,3\n",
                                   "edge_attributes:\n  lanes: {type: int, default: 1}\n"
                                   "  cost: {type: float, default: 4}\nweight: cost\n");
  ASSERT_EQ(got.findings, Lines{});
  const spatial::Graph& g = *got.env->Graph;
  EXPECT_EQ(g.From, (Ints{0, 1}));
  EXPECT_EQ(g.To, (Ints{1, 2}));
  // Authored order: lanes before cost.
  ASSERT_EQ(g.Attrs.size(), 2u);
  EXPECT_EQ(g.Attrs[0].Name, "lanes");
  EXPECT_EQ(g.Attrs[0].Ints, (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(g.Attrs[0].Floats.empty());
  EXPECT_EQ(g.Attrs[1].Floats, (std::vector<double>{2.5, 4}));
  EXPECT_EQ(g.AttrIndex.at("cost"), 1);
  // Weight is a position in Attrs, not a name: cost was declared second, so it is 1, and Cost(0)
  // reads the first edge's 2.5 through it.
  EXPECT_EQ(g.Weight, 1);
  EXPECT_EQ(g.Cost(0), 2.5);

  // A file holding only its header gives a topology without edges.
  const Compiled empty = CompileFile("from,to\n");
  ASSERT_EQ(empty.findings, Lines{});
  EXPECT_TRUE(empty.env->Graph->From.empty());
}

TEST_F(TopologyEdges, UndeclaredColumnStopsBeforeTheRows) {
  // The row names an unknown node, zz, yet only the column is reported. A wrong header ends the
  // step before any row is looked at.
  const Compiled got = CompileFile("from,to,colour\na,zz,red\n");
  EXPECT_EQ(got.findings, Lines{Attr("edges", "colour",
                                     "file \"e.csv\" has this column, but it is not declared under edge_attributes:")});
}

TEST_F(TopologyEdges, RowProblems) {
  const Compiled got = CompileFile("from,to,cost,lanes\nzz,a,,\na,zz,,\nb,b,,\na,b,x,1.5\nb,a,,\n",
                                   "edge_attributes:\n  cost: {type: float}\n  lanes: {type: int}\n");
  EXPECT_EQ(got.findings,
            (Lines{Edges("e.csv line 2: from \"zz\" is not the id of a node"),
                   Edges("e.csv line 3: to \"zz\" is not the id of a node"),
                   Edges("e.csv line 4: an edge from node \"b\" to itself is not supported"),
                   // The bad cells kept their defaults, so line 6 repeats line 5.
                   Edges("e.csv line 6: a second edge from \"b\" to \"a\", the same in every attribute as line 5; "
                         "parallel edges must differ in an edge attribute"),
                   Attr("edges", "cost", "e.csv line 5: \"x\" is not a finite number"),
                   Attr("edges", "lanes", "e.csv line 5: the attribute is int, and \"1.5\" is not an integer")}));
  EXPECT_EQ(got.env->Graph, nullptr);
}

TEST_F(TopologyEdges, ParallelEdges) {
  struct Case {
    std::string file;
    bool directed;
    Lines want;
  };
  const std::string parallel =
      "e.csv line 3: a second edge from \"b\" to \"a\", the same in every attribute as line 2; parallel edges must "
      "differ in an edge attribute";
  // Without directed: true, a,b and b,a join the same pair, so the second needs a different
  // attribute value. With it they are two different edges and need none.
  const Case cases[] = {
      {"from,to\na,b\nb,a\n", false, {Edges(parallel)}},
      {"from,to\na,b\nb,a\n", true, {}},
      {"from,to,cost\na,b,1\nb,a,2\n", false, {}},
      // Floats compare by their shortest form: 0 and -0 differ, 1 and 1.0 do not.
      {"from,to,cost\na,b,0\nb,a,-0\n", false, {}},
      {"from,to,cost\na,b,1\nb,a,1.0\n", false, {Edges(parallel)}},
  };
  for (const Case& c : cases) {
    const Compiled got = CompileFile(
        c.file, std::string(c.directed ? "directed: true\n" : "") + "edge_attributes: {cost: {type: float}}\n");
    EXPECT_EQ(got.findings, c.want) << c.file << c.directed;
  }
}

TEST_F(TopologyEdges, AttributeProblems) {
  // Only `ok` is valid, so the other eight declarations give one finding each, in authored order.
  // A bad declaration does not hide those after it.
  const Compiled got = Compile(
      "type: topology\nnodes: {layout: grid, size: [2, 2]}\nedges: {generate: lattice}\n"
      "edge_attributes:\n  from: {type: int}\n  label: {type: string}\n  lanes: {type: int, default: 2.5}\n"
      "  ok: {type: int, default: 3}\n  whole: {type: int, default: 3.0}\n  word: {type: float, default: cheap}\n"
      "  list: {type: float, default: [1]}\n  inf: {type: float, default: .inf}\n  nan: {type: int, default: .nan}\n");
  // A default keeps its authored kind: 3.0 is a float, a text is no number, and neither an
  // infinity nor NaN may become the cost of every edge.
  EXPECT_EQ(got.findings,
            (Lines{Attr("edge_attributes", "from",
                        "from and to are the edges file's node columns, so no attribute may take the name"),
                   Attr("edge_attributes", "label", "type \"string\" must be int or float"),
                   Attr("edge_attributes", "lanes", "default 2.5 is a float, but the layer is int"),
                   Attr("edge_attributes", "whole", "default 3 is a float, but the layer is int"),
                   Attr("edge_attributes", "word", "default cheap is not a number"),
                   Attr("edge_attributes", "list", "default [1] is not a number"),
                   Attr("edge_attributes", "inf", "default +Inf is not a finite number"),
                   Attr("edge_attributes", "nan", "default NaN is not a finite number")}));
  EXPECT_EQ(got.env->Graph, nullptr);
}

// Integers keep every digit: a default above 2^53 is not rounded through a float.
TEST_F(TopologyEdges, IntegerDefaultsStayExact) {
  // The first default is 2^53 + 1, which a double cannot hold and would round to 9007199254740992.
  // The 1 by 2 grid has a single edge, so each attribute holds just one value.
  const Compiled got = Compile(Lattice("[1, 2]", "") +
                               "edge_attributes:\n  big: {type: int, default: 9007199254740993}\n"
                               "  max: {type: int, default: 9223372036854775807}\n");
  ASSERT_EQ(got.findings, Lines{});
  ASSERT_NE(got.env->Graph, nullptr);
  EXPECT_EQ(got.env->Graph->Attrs[0].Ints, (std::vector<int64_t>{9007199254740993}));
  EXPECT_EQ(got.env->Graph->Attrs[1].Ints, (std::vector<int64_t>{INT64_MAX}));
}

TEST_F(TopologyEdges, Weight) {
  const Compiled undeclared = Compile(Lattice("[2, 2]", "") + "weight: toll\n");
  EXPECT_EQ(undeclared.findings,
            Lines{Attr("weight", "toll", "weight: names it, but it is not declared under edge_attributes:")});

  // Every edge of a 4x4 lattice (24) has weight 0: ten are listed, the rest counted.
  const Compiled zero = Compile(Lattice("[4, 4]", "") + "edge_attributes: {toll: {type: int}}\nweight: toll\n");
  // The 24 findings are cut to ten plus one summary line, so 11 in all, and the summary counts the
  // remaining 14. Giving toll no default is what makes every value 0.
  ASSERT_EQ(zero.findings.size(), 11u);
  EXPECT_EQ(zero.findings[0], Attr("weight", "toll",
                                   "it is the weight, so every edge's value must be above 0, but the edge from "
                                   "\"0:0\" to \"0:1\" has 0"));
  EXPECT_EQ(zero.findings[10], Attr("weight", "toll", "and 14 more rows like these"));
  EXPECT_EQ(zero.env->Graph, nullptr);

  // The first edge's weight of 1 passes, so only the second is named, by node ids instead of by a
  // line of the file.
  const Compiled negative =
      CompileFile("from,to,toll\na,b,1\nb,c,-0.5\n", "edge_attributes: {toll: {type: float}}\nweight: toll\n");
  EXPECT_EQ(negative.findings, Lines{Attr("weight", "toll",
                                          "it is the weight, so every edge's value must be above 0, but the edge "
                                          "from \"b\" to \"c\" has -0.5")});
}

}  // namespace
}  // namespace ot::environment
