/*
 * Fills a graph's edge side from the authored block in three steps that build on each other.
 * DeclareAttributes registers the attributes, ConvertEdges then fills From, To and one value per
 * edge and attribute from a lattice or a file, and CheckWeight last tests the weight's values over
 * the finished edges. The nodes must already be in place: a lattice reads Rows and Cols, and a
 * file's ids are looked up in NodeIndex. A failed step may leave the graph partly filled, so its
 * content counts only when the returned Status is ok.
 */
#include "core/engine/compile/load/environment/topology_edges.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/environment/decoded_value.h"
#include "core/engine/compile/load/environment/layers.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/compile/load/environment/topology_edge_set.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/spatial/links.h"

namespace ot::environment {
namespace {

using provenance::ConfigPath;

constexpr std::array<std::string_view, 2> kNeighbourhoods = {"von_neumann", "moore"};
constexpr std::array<std::string_view, 4> kDirections = {"both", "forward", "random", "independent"};

template <size_t N>
bool OneOf(std::string_view value, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

template <size_t N>
std::string JoinNames(const std::array<std::string_view, N>& names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

Error EdgesViolation(std::string text) {
  return issue::Violation{ruleEnvEdges, ConfigPath::Environment().Property("edges"), {std::move(text)}}.AsError();
}

// The default of a declared attribute, in the attribute's kind.
spatial::Number DefaultOf(const authoring::RawEnvironment& block, const spatial::EdgeAttr& attr) {
  // DeclareAttributes admits only attributes whose default passed this same conversion, so the
  // zero fallback is just a guard. The at() call relies on the same thing: a name in graph.Attrs
  // came from this block's map.
  const Result<spatial::Number> value = LayerValue(attr.Float, Decode(block.EdgeAttributes->at(attr.Name).Default));
  return value.value_or(spatial::Number{.Float = attr.Float});
}

// Every attribute gets `edges` copies of its default in the list of its kind.
void SizeAttributes(const authoring::RawEnvironment& block, spatial::Graph& graph, size_t edges) {
  // The list of the other kind is emptied, so an attribute has values only where its Float flag
  // points. Afterwards any edge id below the count can be written by index.
  for (spatial::EdgeAttr& attr : graph.Attrs) {
    const spatial::Number value = DefaultOf(block, attr);
    if (attr.Float) {
      attr.Floats.assign(edges, value.F);
      attr.Ints.clear();
    } else {
      attr.Ints.assign(edges, value.I);
      attr.Floats.clear();
    }
  }
}

// The number of pairs spatialalgo::LatticePairs gives, counted before any is made.
int64_t LatticePairCount(int64_t rows, int64_t cols, bool moore, bool wrap) {
  // With wrap every cell owns 2 links, or 4 with diagonals, so a 3×4 grid has 24 or 48. Without it
  // the borders lose some: 3×4 gives 3*3 + 2*4 = 17 pairs, and moore adds two diagonals for each
  // of the 2*3 inner squares, making 29.
  if (wrap) return (moore ? 4 : 2) * rows * cols;
  int64_t pairs = rows * (cols - 1) + (rows - 1) * cols;
  if (moore) pairs += 2 * (rows - 1) * (cols - 1);
  return pairs;
}

// The edges of a generated lattice over the grid layout; stops at the first failed check.
Status GenerateLattice(const authoring::RawEnvEdges& edges, spatial::Graph& graph) {
  using std::string_view_literals::operator""sv;
  // An omitted key takes its default here, and the checks below use the resolved value, while the
  // two "not supported" messages echo the authored text.
  const std::string_view neighbourhood = edges.Neighbourhood.empty() ? "von_neumann"sv : edges.Neighbourhood;
  const std::string_view direction = edges.Direction.empty() ? "both"sv : edges.Direction;
  if (edges.Generate != "lattice") {
    return EdgesViolation(printfmt::Sprintf("generate %q is not supported (supported: %s)", edges.Generate, "lattice"));
  }
  // Zero columns is how a graph without a grid layout shows itself here.
  if (graph.Cols == 0) {
    return EdgesViolation("generate: lattice links the cells of a grid, so it needs nodes: {layout: grid}");
  }
  if (!OneOf(neighbourhood, kNeighbourhoods)) {
    return EdgesViolation(printfmt::Sprintf("neighbourhood %q is not supported (supported: %s)", edges.Neighbourhood,
                                         JoinNames(kNeighbourhoods)));
  }
  if (!OneOf(direction, kDirections)) {
    return EdgesViolation(
        printfmt::Sprintf("direction %q is not supported (supported: %s)", edges.Direction, JoinNames(kDirections)));
  }
  // Past this check an undirected graph can only have direction both, so the later steps need not
  // handle one-way links on it.
  if (direction != "both" && !graph.Directed) {
    return EdgesViolation(
        printfmt::Sprintf("direction: %s makes each link one-way, which needs directed: true", direction));
  }
  const bool independent = direction == "independent";
  const bool has_chance = Given(edges.Chance);
  if (independent && !has_chance) {
    return EdgesViolation(
        "direction: independent needs chance:, the probability from 0 to 1 that each directed link is present");
  }
  // Together with the check before it, this makes chance: present exactly when the direction is
  // independent, so the value decoded below belongs to that mode alone.
  if (!independent && has_chance) {
    return EdgesViolation(printfmt::Sprintf(
        "chance: is the link probability of direction: independent; direction: %s links every adjacent pair",
        direction));
  }
  double chance = 0;
  if (has_chance) {
    const DecodedValue value = Decode(edges.Chance);
    // A whole number such as chance: 1 may decode as an integer, so both kinds are accepted. Any
    // other kind becomes NaN and is refused by the range check below, with the authored value in
    // the message.
    if (const int64_t* i = std::get_if<int64_t>(&value))
      chance = static_cast<double>(*i);
    else if (const double* f = std::get_if<double>(&value))
      chance = *f;
    else
      chance = NAN;
    // Written so that NaN fails too.
    if (!(chance >= 0 && chance <= 1)) {
      return EdgesViolation(printfmt::Sprintf("chance: %v is not a probability from 0 to 1", Printable(edges.Chance)));
    }
  }
  // With only 2 columns, the wrapped step from the last column leads to the first, which is
  // already its direct neighbour, so the same pair would come up twice.
  if (edges.Wrap && (graph.Rows < 3 || graph.Cols < 3)) {
    return EdgesViolation(printfmt::Sprintf(
        "wrap: true needs at least 3 rows and 3 columns, so that no two nodes are linked twice; the grid is %d\u00d7%d",
        graph.Rows, graph.Cols));
  }

  const bool moore = neighbourhood == "moore";
  // A directed graph takes a two-way link as two edges, one each way.
  const bool twice = graph.Directed && (direction == "both" || independent);
  // A 1024×1024 moore grid with wrap has 4,194,304 pairs, exactly the limit; it passes undirected,
  // but a directed two-way lattice doubles it to 8,388,608 and is refused.
  const int64_t count = LatticePairCount(graph.Rows, graph.Cols, moore, edges.Wrap) * (twice ? 2 : 1);
  // Counted before the pairs are made, so that a refused lattice allocates nothing.
  if (count > kEdgeLimit) {
    return EdgesViolation(
        printfmt::Sprintf("the lattice has %d edges, more than the %d a topology may hold", count, kEdgeLimit));
  }
  auto [from, to] = spatialalgo::LatticePairs(
      graph.Rows, graph.Cols, moore ? spatial::Neighbourhood::kMoore : spatial::Neighbourhood::kVonNeumann, edges.Wrap);
  if (twice) {
    // Edge P + k is edge k reversed.
    const size_t pairs = from.size();
    from.reserve(2 * pairs);
    to.reserve(2 * pairs);
    // The bound is the pair count taken before the loop, because both lists grow while it runs.
    // With 17 pairs, edge 0 from a to b gets its reverse, b to a, as edge 17.
    for (size_t k = 0; k < pairs; ++k) {
      from.push_back(to[k]);
      to.push_back(from[k]);
    }
  }
  // The graph is written only from here on, after every check has passed, so a refused lattice
  // leaves its edges and link settings as they were.
  graph.From = std::move(from);
  graph.To = std::move(to);
  graph.RandomDirection = direction == "random";
  graph.IndependentLinks = independent;
  graph.LinkChance = independent ? chance : 0;
  return {};
}

// One cell of an attribute column into edge `edge`; an empty cell keeps the default.
Status SetAttribute(spatial::EdgeAttr& attr, size_t edge, std::string_view text) {
  // SizeAttributes has already put the default in this place, so returning without a write is
  // enough. The same holds for a cell that fails to parse: the default stays and the caller
  // records the problem.
  if (text.empty()) return {};
  if (attr.Float) {
    const Result<double> value = Coordinate(text);
    if (!value) return Error::New(printfmt::Sprintf("%q is not a finite number", Echo(text)));
    attr.Floats[edge] = *value;
  } else {
    const Result<int64_t> value = ParseInt64(text);
    if (!value) return Error::New(printfmt::Sprintf("the attribute is int, and %q is not an integer", Echo(text)));
    attr.Ints[edge] = *value;
  }
  return {};
}

// The edges of the file, one per data row, with their attribute values.
Status ReadEdges(const Table& table, const authoring::RawEnvironment& block, spatial::Graph& graph) {
  const ConfigPath path = ConfigPath::Environment().Property("edges");
  RowErrors edge_problems(ruleEnvEdges, path);
  RowErrors attribute_problems(ruleEnvEdgeAttr, path);
  // Edge problems come before attribute problems whatever row they were found in, and each group
  // has its own limit of kept messages. With no problems the result is ok.
  auto joined = [&] {
    ErrorList all;
    all.Add(edge_problems.Join());
    all.Add(attribute_problems.Join());
    return all.Join();
  };

  struct BoundColumn {
    size_t column = 0;
    size_t attr = 0;
  };
  // Matching columns to attributes once, by position, spares the row loop a name lookup for every
  // cell. An attribute without a column is not an error; its edges all keep the default.
  std::vector<BoundColumn> bound;
  for (size_t col = 0; col < table.header().size(); ++col) {
    const std::string& name = table.header()[col];
    if (name == "from" || name == "to") continue;
    if (const auto found = graph.AttrIndex.find(name); found != graph.AttrIndex.end()) {
      bound.push_back({col, static_cast<size_t>(found->second)});
      continue;
    }
    // The leading argument must be set before Add, since it names the attribute that the message
    // is about.
    attribute_problems.SetLeading({Echo(name)});
    attribute_problems.Add(
        printfmt::Sprintf("file %q has this column, but it is not declared under edge_attributes:", table.name()));
  }
  const size_t rows = table.Rows();
  if (static_cast<int64_t>(rows) > kEdgeLimit) {
    edge_problems.Add(
        printfmt::Sprintf("file %q has %d edges, more than the %d a topology may hold", table.name(), rows, kEdgeLimit));
  }
  // Header and size problems end the work before anything is allocated per row. This also keeps
  // the row count within what EdgeSet accepts, as the edge limit of 2^22 is below its own maximum.
  if (!edge_problems.empty() || !attribute_problems.empty()) return joined();

  // The columns must have their full length before the loop, because SetAttribute writes by row
  // number and EdgeSet reads the same positions.
  SizeAttributes(block, graph, rows);
  graph.From.assign(rows, 0);
  graph.To.assign(rows, 0);
  // ReadTable was asked for both columns and fails without them, so these lookups have a value.
  const size_t from_col = *table.Column("from");
  const size_t to_col = *table.Column("to");
  EdgeSet seen(graph, rows);  // edge ids are row numbers
  for (size_t r = 0; r < rows; ++r) {
    const std::string_view from = table.Cell(r, from_col);
    const std::string_view to = table.Cell(r, to_col);
    const auto a = graph.NodeIndex.find(from);
    if (a == graph.NodeIndex.end()) {
      edge_problems.Add(printfmt::Sprintf("%s: from %q is not the id of a node", table.Line(r), Echo(from)));
      // A row with a bad end is skipped whole: its attribute cells go unchecked and it never
      // enters the set of seen edges. Its nodes stay 0, which does no harm because the recorded
      // problem makes the result an error.
      continue;
    }
    const auto b = graph.NodeIndex.find(to);
    if (b == graph.NodeIndex.end()) {
      edge_problems.Add(printfmt::Sprintf("%s: to %q is not the id of a node", table.Line(r), Echo(to)));
      continue;
    }
    // Node indexes are compared rather than cell texts, as the index is what the graph stores.
    if (a->second == b->second) {
      edge_problems.Add(
          printfmt::Sprintf("%s: an edge from node %q to itself is not supported", table.Line(r), Echo(from)));
      continue;
    }
    graph.From[r] = a->second;
    graph.To[r] = b->second;
    for (const BoundColumn& column : bound) {
      spatial::EdgeAttr& attr = graph.Attrs[column.attr];
      if (Status err = SetAttribute(attr, r, table.Cell(r, column.column)); !err.ok()) {
        attribute_problems.SetLeading({attr.Name});
        attribute_problems.Add(printfmt::Sprintf("%s: %v", table.Line(r), err.error().message()));
      }
    }
    if (const int64_t first = seen.FirstOrAdd(r); first >= 0) {
      edge_problems.Add(printfmt::Sprintf(
          "%s: a second edge from %q to %q, the same in every attribute as line %d; parallel edges must differ in an "
          "edge attribute",
          table.Line(r), Echo(from), Echo(to), first + 2));
    }
  }
  return joined();
}

}  // namespace

Status DeclareAttributes(const authoring::RawEnvironment& block, spatial::Graph& graph) {
  if (!block.EdgeAttributes.has_value()) return {};
  const std::map<std::string, authoring::RawEnvEdgeAttr>& attributes = *block.EdgeAttributes;
  std::vector<std::string> names = block.EdgeAttributeOrder();
  // If the recorded order does not have as many names as the map, it cannot cover each attribute
  // once, and name order is used instead. The order matters because it decides each attribute's
  // index.
  if (names.size() != attributes.size()) {
    names.clear();
    for (const auto& [name, attr] : attributes) names.push_back(name);  // the map is in name order
  }
  const ConfigPath path = ConfigPath::Environment().Property("edge_attributes");
  ErrorList errors;
  for (const std::string& name : names) {
    const auto authored = attributes.find(name);
    if (authored == attributes.end()) continue;
    // Problems are collected rather than returned at once, so one attribute can report both a bad
    // type and a reserved name, and the later attributes are still checked.
    auto refuse = [&](std::string text) {
      errors.Add(issue::Violation{ruleEnvEdgeAttr, path, {name, std::move(text)}}.AsError());
    };
    const bool typed = authored->second.Type == "int" || authored->second.Type == "float";
    const bool is_float = authored->second.Type == "float";
    bool declared = typed;
    if (!typed) refuse(printfmt::Sprintf("type %q must be int or float", authored->second.Type));
    if (name == "from" || name == "to") {
      refuse("from and to are the edges file's node columns, so no attribute may take the name");
      declared = false;
    }
    // A default can only be judged against a known kind, so it is left unchecked when the type is
    // wrong.
    if (typed) {
      if (const Result<spatial::Number> value = LayerValue(is_float, Decode(authored->second.Default)); !value) {
        refuse("default " + value.error().message());
        declared = false;
      }
    }
    if (!declared) continue;
    // The index is taken before the push, so it equals the position the attribute is about to get:
    // after two accepted attributes the next one gets 2. Refused attributes take no index and
    // leave no gap.
    graph.AttrIndex[name] = static_cast<spatial::AttrIdx>(graph.Attrs.size());
    graph.Attrs.push_back(spatial::EdgeAttr{.Name = name, .Float = is_float});
  }
  return errors.Join();
}

Status ConvertEdges(const authoring::RawEnvironment& block, spatial::Graph& graph, std::string_view folder,
                    FileDigest& digest) {
  if (!block.Edges.has_value()) {
    return EdgesViolation("a type: topology environment needs edges: {file: ...} or edges: {generate: lattice}");
  }
  const authoring::RawEnvEdges& edges = *block.Edges;
  // Equal emptiness means that both keys were given or neither was, and both cases are refused.
  if (edges.File.empty() == edges.Generate.empty()) return EdgesViolation("give exactly one of file: and generate:");
  if (!edges.Generate.empty()) {
    if (Status err = GenerateLattice(edges, graph); !err.ok()) return err;
    // Sizing has to wait for the lattice, whose edge count is known only now and includes the
    // reversed copies. A lattice has no cells to read, so every edge carries the declared
    // defaults.
    SizeAttributes(block, graph, graph.From.size());
    return {};
  }
  // Lattice keys beside a file are refused rather than ignored, so an author is not left thinking
  // that they had an effect.
  if (!edges.Neighbourhood.empty() || !edges.Direction.empty() || edges.Wrap || Given(edges.Chance)) {
    return EdgesViolation(
        "neighbourhood:, direction:, chance: and wrap: shape a generated lattice; an edges file lists every edge "
        "itself");
  }
  static constexpr std::string_view kRequired[] = {"from", "to"};
  Result<Table> table = ReadTable(edges.File, folder, digest, kRequired);
  // ReadTable returns the bare problem text, which becomes a violation at environment.edges here.
  if (!table) return EdgesViolation(table.error().message());
  return ReadEdges(*table, block, graph);
}

Status CheckWeight(const authoring::RawEnvironment& block, spatial::Graph& graph) {
  if (block.Weight.empty()) return {};
  const ConfigPath path = ConfigPath::Environment().Property("weight");
  const auto found = graph.AttrIndex.find(block.Weight);
  if (found == graph.AttrIndex.end()) {
    return issue::Violation{
        ruleEnvEdgeAttr, path, {block.Weight, "weight: names it, but it is not declared under edge_attributes:"}}
        .AsError();
  }
  // The weight is recorded before the loop below asks the graph for edge costs.
  graph.Weight = found->second;
  const spatial::EdgeAttr& attr = graph.Attrs[static_cast<size_t>(found->second)];
  RowErrors problems(ruleEnvEdgeAttr, path);
  problems.SetLeading({block.Weight});
  // Edges left at the default are tested too, so a weight attribute with default 0 fails for each
  // edge that the file gives no value. A graph without edges passes.
  for (size_t e = 0; e < graph.From.size(); ++e) {
    // Written so that a NaN weight fails too.
    if (graph.Cost(static_cast<int64_t>(e)) > 0) continue;
    const spatial::Number value = attr.Value(static_cast<int64_t>(e));
    problems.Add(printfmt::Sprintf(
        "it is the weight, so every edge's value must be above 0, but the edge from %q to %q has %v",
        Echo(graph.IDs[static_cast<size_t>(graph.From[e])]), Echo(graph.IDs[static_cast<size_t>(graph.To[e])]),
        value.Float ? printfmt::Arg(value.F) : printfmt::Arg(value.I)));
  }
  return problems.Join();
}

}  // namespace ot::environment
