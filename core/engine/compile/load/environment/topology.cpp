/*
 * Turns a topology environment block into a linked graph of nodes and edges. ConvertTopology
 * drives the work: layers are declared first, then nodes are laid out as a grid or read from a CSV
 * file, whose further columns are painted onto the declared layers; attributes, edges and the
 * weight follow. ReadTable parses a CSV, feeds its raw bytes to the shared FileDigest and returns
 * a Table with trimmed cells. Row problems gather in RowErrors, so one run can report many of
 * them. The graph is put into the environment only after all steps succeeded, whereas layers are
 * changed in place along the way.
 */
#include "core/engine/compile/load/environment/topology.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "base/files/local_path.h"
#include "base/files/read_file.h"
#include "base/fingerprint/fingerprint.h"
#include "base/text/number.h"
#include "base/text/shorten.h"
#include "core/engine/compile/load/environment/layers.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/compile/load/environment/topology_edges.h"
#include "core/engine/compile/load/environment/type_keys.h"
#include "core/engine/model/authoring/field.h"
#include "core/engine/spatial/links.h"

namespace ot::environment {
namespace {

using provenance::ConfigPath;

// ReadTable strips this before parsing. TrimSpace does not remove it, so it would otherwise stick
// to the first column name, and a file starting with id would be refused for having no id column.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A topology's nodes and edges come from its own keys, so the grid's keys are refused.
Status CheckGridKeys(const authoring::RawEnvironment& block) {
  // The last field says whether the block gives the key. Keys tested with empty() count as absent
  // when given empty; the optional ones count as given whenever they hold a value.
  const ForeignKey keys[] = {
      {"boundary", "a generated lattice wraps with edges: {wrap: true}", !block.Boundary.empty()},
      {"neighbourhood", "a generated lattice takes it under edges:", !block.Neighbourhood.empty()},
      {"size", "a grid layout is sized by nodes: {layout: grid, size: [rows, cols]}", block.Size.has_value()},
      {"map", "node layers are initialised by init: or by columns of the nodes file", block.Map.has_value()},
      {"blocked_by", "a topology has no walls: leave out the edge", !block.BlockedBy.empty()},
      {"markers", "a node is named by its id: node(id)", block.Markers.has_value()},
  };
  return RefuseKeys("grid2d", "topology", keys);
}

// The most column names a message lists; a header may have a million.
constexpr size_t kListedColumns = 20;

// "a, b, c", each name shortened, the list cut after kListedColumns names ("and 7 more").
std::string JoinNames(std::span<const std::string> names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < kListedColumns; ++i) {
    if (!text.empty()) text += ", ";
    text += Echo(names[i]);
  }
  if (names.size() > kListedColumns) text += printfmt::Sprintf(" and %d more", names.size() - kListedColumns);
  return text;
}

Error NodesViolation(std::string text) {
  return issue::Violation{ruleEnvNodes, ConfigPath::Environment().Property("nodes"), {std::move(text)}}.AsError();
}

// The nodes of a `layout: grid`: node i is row i / cols, column i mod cols, id "row:col",
// placed at x = column, y = row.
Status LayOutGrid(const authoring::RawEnvNodes& nodes, spatial::Graph& graph) {
  // The count is tested first, so the indexing after it never runs on a list that is missing or
  // too short.
  if (nodes.Size.size() != 2 || nodes.Size[0] < 1 || nodes.Size[1] < 1) {
    printfmt::Arg::List size;
    for (int64_t n : nodes.Size) size.emplace_back(n);
    return NodesViolation(
        printfmt::Sprintf("layout: grid needs size: [rows, cols], both at least 1; got %v", printfmt::Arg(std::move(size))));
  }
  // For whole numbers, rows > limit / cols holds exactly when rows * cols > limit. With a limit of
  // 10 and 3 columns, 10 / 3 is 3: 3 rows (9 nodes) pass and 4 rows (12 nodes) are refused. The
  // division needs cols to be at least 1, which the check above ensures.
  const int64_t rows = nodes.Size[0];
  const int64_t cols = nodes.Size[1];
  // Divided rather than multiplied, so that no product can overflow.
  if (rows > kNodeLimit / cols) {
    return NodesViolation(
        printfmt::Sprintf("a %d\u00d7%d grid has more than the %d nodes a topology may hold", rows, cols, kNodeLimit));
  }
  graph.Rows = static_cast<int32_t>(rows);
  // Cols is at least 1 from here on, and ReadNodes takes a nonzero Cols as the sign of a grid
  // layout.
  graph.Cols = static_cast<int32_t>(cols);
  const auto count = static_cast<size_t>(rows * cols);
  graph.IDs.reserve(count);
  graph.X.reserve(count);
  graph.Y.reserve(count);
  graph.NodeIndex.reserve(count);
  // Nodes are numbered row by row. In a 2 by 3 grid, node 5 is row 5 / 3 = 1 and column 5 % 3 = 2,
  // so its id is "1:2" and it lies at x = 2, y = 1.
  for (int64_t i = 0; i < rows * cols; ++i) {
    const int64_t r = i / cols;
    const int64_t c = i % cols;
    graph.IDs.push_back(std::to_string(r) + ":" + std::to_string(c));
    graph.X.push_back(static_cast<double>(c));
    graph.Y.push_back(static_cast<double>(r));
    graph.NodeIndex.emplace(graph.IDs.back(), static_cast<int32_t>(i));
  }
  return {};
}

// The nodes of a `layout: coordinates` file, one per data row in file order. A row without an
// id or with a repeated one gives no node; a row with bad coordinates is reported and still
// gives one, so that later rows keep their node indices.
void ReadCoordinates(const Table& table, spatial::Graph& graph, RowErrors& problems) {
  // Dereferenced without a check because ConvertNodes has ReadTable require id, x and y for this
  // layout.
  const size_t id_col = *table.Column("id");
  const size_t x_col = *table.Column("x");
  const size_t y_col = *table.Column("y");
  // Runs parallel to graph.IDs, which is shorter than the table once a row has been skipped, so a
  // node index cannot serve as a row number.
  std::vector<size_t> line_of_node;  // the data row each node came from
  line_of_node.reserve(table.Rows());
  graph.IDs.reserve(table.Rows());
  graph.X.reserve(table.Rows());
  graph.Y.reserve(table.Rows());
  graph.NodeIndex.reserve(table.Rows());
  for (size_t r = 0; r < table.Rows(); ++r) {
    const std::string_view id = table.Cell(r, id_col);
    if (id.empty()) {
      problems.Add(printfmt::Sprintf("%s: a node needs an id", table.Line(r)));
      continue;
    }
    // The id is entered with the index its node is about to get. That holds only because each path
    // after a successful insert goes on to push to IDs, X and Y; leaving the loop body in between
    // would shift the indices of later nodes.
    const auto [found, added] = graph.NodeIndex.emplace(id, static_cast<int32_t>(graph.IDs.size()));
    if (!added) {
      problems.Add(printfmt::Sprintf("%s: node id %q is already the id of line %d; ids are unique", table.Line(r),
                                  Echo(id), line_of_node[static_cast<size_t>(found->second)] + 2));
      continue;
    }
    const std::string_view x_text = table.Cell(r, x_col);
    const std::string_view y_text = table.Cell(r, y_col);
    const Result<double> x = Coordinate(x_text);
    const Result<double> y = Coordinate(y_text);
    if (!x || !y) {
      problems.Add(printfmt::Sprintf("%s: node %q needs coordinates: x %q and y %q must both be finite numbers",
                                  table.Line(r), Echo(id), Echo(x_text), Echo(y_text)));
    }
    graph.IDs.emplace_back(id);
    // The 0 is a filler that keeps X and Y as long as IDs. It never reaches a finished graph,
    // because the problem added above makes ReadNodes fail.
    graph.X.push_back(x.value_or(0));
    graph.Y.push_back(y.value_or(0));
    line_of_node.push_back(r);
  }
}

// A column of the nodes file that sets a layer.
struct LayerColumn {
  size_t column = 0;
  spatial::LayerIdx layer = -1;
};

// Gives the layer one value per node, its initial value where the file has none, and the
// file's values where it has them; for a node named by several rows the last value wins.
void PaintLayer(const Table& table, const LayerColumn& target, const spatial::Graph& graph, spatial::Layer& layer,
                RowErrors& problems) {
  // The initial value is taken from cell 0 of the layer as declared, and must be read before the
  // cells are replaced at the end.
  const spatial::Number initial = spatial::Read(layer.Cells, 0);
  const size_t nodes = graph.IDs.size();
  std::shared_ptr<spatial::FloatCells> floats;
  std::shared_ptr<spatial::Int64Cells> ints;
  if (layer.Float) {
    floats = std::make_shared<spatial::FloatCells>(spatial::FloatCells{std::vector<double>(nodes, initial.F)});
  } else {
    ints = std::make_shared<spatial::Int64Cells>(spatial::Int64Cells{std::vector<int64_t>(nodes, initial.I)});
  }
  const size_t id_col = *table.Column("id");
  for (size_t r = 0; r < table.Rows(); ++r) {
    const std::string_view id = table.Cell(r, id_col);
    const auto node = graph.NodeIndex.find(id);
    // Reached for a grid only. Under coordinates the ids come from this same table, and ReadNodes
    // has already returned if a row's id was blank or repeated.
    if (node == graph.NodeIndex.end()) {
      problems.Add(printfmt::Sprintf("%s: %q is not a node of the %d\u00d7%d grid (its ids are row:col)", table.Line(r),
                                  Echo(id), graph.Rows, graph.Cols));
      continue;
    }
    const std::string_view text = table.Cell(r, target.column);
    // A blank cell leaves what is there, which may be an earlier row's value: after "0:1,5" a row
    // "0:1," keeps 5, not the initial value.
    if (text.empty()) continue;
    const auto at = static_cast<size_t>(node->second);
    if (layer.Float) {
      // Float values follow the rules for coordinates, so "+1.5" is accepted while "inf" and "nan"
      // are refused.
      if (Result<double> value = Coordinate(text)) {
        floats->Values[at] = *value;
      } else {
        problems.Add(
            printfmt::Sprintf("%s: layer %q value %q is not a finite number", table.Line(r), layer.Name, Echo(text)));
      }
    } else if (Result<int64_t> value = ParseInt64(text)) {
      ints->Values[at] = *value;
    } else {
      problems.Add(
          printfmt::Sprintf("%s: layer %q is int, and %q is not an integer", table.Line(r), layer.Name, Echo(text)));
    }
  }
  if (layer.Float) {
    layer.Cells = std::move(floats);
  } else {
    layer.Cells = std::move(ints);
  }
}

// The nodes file's columns, its nodes under the coordinates layout, and its layer values.
Status ReadNodes(const Table& table, const authoring::RawEnvironment& block, spatial::Graph& graph,
                 spatial::Environment& env) {
  RowErrors problems(ruleEnvNodes, ConfigPath::Environment().Property("nodes"));
  const bool grid_layout = graph.Cols != 0;
  std::vector<LayerColumn> layer_columns;
  // Sorts the header before any row is read: id, x and y are set aside, a declared layer's name
  // becomes a paint target, and other names are problems.
  for (size_t col = 0; col < table.header().size(); ++col) {
    const std::string& name = table.header()[col];
    if (name == "id") continue;
    if (name == "x" || name == "y") {
      if (grid_layout) {
        problems.Add(
            printfmt::Sprintf("file %q has a %s column, but layout: grid places every node itself (x = col, y = row)",
                           table.name(), name));
      }
      continue;
    }
    if (const auto layer = env.LayerIndex.find(name); layer != env.LayerIndex.end()) {
      // An init expression and a column would both give the layer its values. A plain initial
      // value may stand beside a column, since it fills the nodes that the file leaves blank or
      // does not name.
      if (authoring::InitExpression(block.Layers.at(name).Init).has_value()) {
        problems.Add(printfmt::Sprintf("layer %q is set by a column of file %q and by init: { expr: ... }; give one", name,
                                    table.name()));
      } else {
        layer_columns.push_back({col, layer->second});
      }
      continue;
    }
    problems.Add(printfmt::Sprintf(
        "file %q column %q is not a declared layer; beside id, x and y a column sets the layer of its name",
        table.name(), Echo(name)));
  }

  if (!grid_layout) {
    // Checked before ReadCoordinates, which reserves space for the whole table and narrows node
    // indices to 32 bits. The header problems found so far are reported along with it.
    if (static_cast<int64_t>(table.Rows()) > kNodeLimit) {
      ErrorList errors;
      errors.Add(problems.Join());
      errors.Add(NodesViolation(printfmt::Sprintf("file %q has %d nodes, more than the %d a topology may hold",
                                               table.name(), table.Rows(), kNodeLimit)));
      return errors.Join();
    }
    if (table.Rows() == 0) problems.Add(printfmt::Sprintf("file %q has no nodes", table.name()));
    ReadCoordinates(table, graph, problems);
  }
  // Painting looks up rows by node id, so it must not start from an incomplete node list; ids of
  // skipped rows would draw misleading messages.
  if (!problems.empty()) return problems.Join();

  for (const LayerColumn& target : layer_columns) {
    PaintLayer(table, target, graph, env.Layers[static_cast<size_t>(target.layer)], problems);
  }
  return problems.Join();
}

Status ConvertNodes(const authoring::RawEnvironment& block, spatial::Graph& graph, spatial::Environment& env,
                    std::string_view folder, FileDigest& digest) {
  if (!block.Nodes.has_value()) {
    return NodesViolation(
        "a type: topology environment needs nodes: {layout: coordinates, file: ...} or nodes: {layout: grid, size: "
        "[rows, cols]}");
  }
  const authoring::RawEnvNodes& nodes = *block.Nodes;
  // Starts as an error merely because a Result needs a value; both branches that get as far as the
  // check below assign it.
  Result<Table> table = Fail("no table");
  if (nodes.Layout == "coordinates") {
    if (!nodes.Size.empty()) {
      return NodesViolation("size: belongs to layout: grid; under layout: coordinates the nodes are the rows of file:");
    }
    if (nodes.File.empty())
      return NodesViolation("layout: coordinates needs file:, a CSV with the columns id, x and y");
    static constexpr std::string_view kRequired[] = {"id", "x", "y"};
    table = ReadTable(nodes.File, folder, digest, kRequired);
  } else if (nodes.Layout == "grid") {
    // The grid comes before its file, because the file's rows refer to nodes by the ids made here.
    // Without a file the layers stay as DeclareLayers left them.
    if (Status err = LayOutGrid(nodes, graph); !err.ok()) return err;
    if (nodes.File.empty()) return {};
    static constexpr std::string_view kRequired[] = {"id"};
    table = ReadTable(nodes.File, folder, digest, kRequired);
  } else {
    return NodesViolation(
        printfmt::Sprintf("layout %q is not supported (supported: %s)", nodes.Layout, "coordinates, grid"));
  }
  // ReadTable's errors carry no rule or path, as it does not know what the table is for; they are
  // added here.
  if (!table) return NodesViolation(table.error().message());
  return ReadNodes(*table, block, graph, env);
}

// Moves out of the statuses it is given, so a caller must not read them afterwards. The callers
// return its result at once.
Status Joined(std::initializer_list<Status*> errs) {
  ErrorList all;
  for (Status* err : errs) all.Add(std::move(*err));
  return all.Join();
}

}  // namespace

void FileDigest::Add(std::string_view name, std::string_view bytes) {
  digest_.Add(name);
  // The zero byte marks where the name ends: without it, name "a" with bytes "bc" and name "ab"
  // with bytes "c" would feed the same "abc". The explicit length is needed, since a view built
  // from the literal alone would stop at the zero byte and be empty.
  digest_.Add(std::string_view("\0", 1));
  digest_.Add(bytes);
}

std::string FileDigest::Fingerprint() const { return digest_.Fingerprint(); }

// Leaves the header and column index empty; ReadTable fills them before handing the table out.
Table::Table(std::string name, csv::CsvRecords records) : name_(std::move(name)), records_(std::move(records)) {}

std::optional<size_t> Table::Column(std::string_view name) const {
  const auto found = columns_.find(name);
  if (found == columns_.end()) return {};
  return found->second;
}

// Record 0 is the header, so data row 0 is record 1. The view points into the table's records and
// must not outlive them.
std::string_view Table::Cell(size_t row, size_t column) const { return TrimSpace(records_.Field(row + 1, column)); }

std::string Table::Line(size_t row) const { return printfmt::Sprintf("%s line %d", name_, row + 2); }

Result<Table> ReadTable(std::string_view name, std::string_view folder, FileDigest& digest,
                        std::span<const std::string_view> required) {
  if (!files::IsLocalReference(name)) {
    return Fail(printfmt::Sprintf("file %q must be a relative path inside the scenario's directory", name));
  }
  if (folder.empty()) {
    return Fail(printfmt::Sprintf(
        "file %q is read from the scenario's directory, and this scenario was loaded without one", name));
  }
  Result<std::string> bytes = files::ReadFileInFolder(folder, name);
  if (!bytes) return Fail(printfmt::Sprintf("file %q cannot be read: %v", name, bytes.error().message()));
  // Takes the bytes as read, byte order mark included, so the fingerprint covers the file itself
  // and not its parsed content.
  digest.Add(name, *bytes);

  std::string_view data = *bytes;
  if (data.starts_with(kByteOrderMark)) data.remove_prefix(kByteOrderMark.size());
  Result<csv::CsvRecords> records = csv::ParseCsv(data);
  if (!records) return Fail(printfmt::Sprintf("file %q is not valid CSV: %v", name, records.error().message()));
  if (records->size() == 0) return Fail(printfmt::Sprintf("file %q is empty: it needs a header row", name));

  Table table(std::string(name), std::move(*records));
  for (size_t col = 0; col < table.records_.width(); ++col) {
    std::string column(TrimSpace(table.records_.Field(0, col)));
    // Names are compared after trimming, so "x" and " x" clash, as do two blank header cells. The
    // map gets a copy here, which leaves the string free to be moved into header_ below.
    if (!table.columns_.emplace(column, col).second) {
      return Fail(printfmt::Sprintf("file %q has two columns named %q", name, Echo(column)));
    }
    table.header_.push_back(std::move(column));
  }
  for (std::string_view column : required) {
    if (!table.columns_.contains(column)) {
      return Fail(
          printfmt::Sprintf("file %q has no %q column (its columns are %s)", name, column, JoinNames(table.header_)));
    }
  }
  return table;
}

Error RowErrors::Raise(std::string message) const {
  // Copies the leading arguments, so each violation starts with the same ones and ends with its
  // own message.
  std::vector<printfmt::Arg> args = leading_;
  args.emplace_back(std::move(message));
  return issue::Violation{*rule_, at_, std::move(args)}.AsError();
}

// Past the limit a problem is only counted, which bounds the report for a file with a great many
// bad rows.
void RowErrors::Add(std::string message) {
  if (kept_.size() < kRowProblemLimit) {
    kept_.Add(Raise(std::move(message)));
  } else {
    ++more_;
  }
}

Status RowErrors::Join() const {
  if (more_ == 0) return kept_.Join();
  // Works on a copy, so joining leaves the collected problems unchanged. With three problems
  // beyond the limit, the last entry reads "and 3 more rows like these".
  ErrorList all = kept_;
  all.Add(Raise(printfmt::Sprintf("and %d more rows like these", more_)));
  return all.Join();
}

std::string Echo(std::string_view value) { return text::Shorten(value, text::kEchoedValueLimit); }

Result<double> Coordinate(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes no plus sign; a sign after the plus would be a second sign.
  if (digits.starts_with('+')) {
    // "+1.5" is read as "1.5". "+-1" must be refused here, because from_chars would accept the
    // "-1" left over; a lone "+" leaves nothing and fails below.
    digits.remove_prefix(1);
    if (digits.starts_with('-') || digits.starts_with('+'))
      return Fail(printfmt::Sprintf("%q is not a number", Echo(text)));
  }
  double value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
  // The whole text must be used up, so "1.5m" and "0x10" fail. Out of range is let through for
  // now: "1e-400" ends up as a tiny value or 0 and is accepted, while "1e400" becomes infinite and
  // is refused below.
  if (ptr != end || digits.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return Fail(printfmt::Sprintf("%q is not a number", Echo(text)));
  }
  // Out of range is either too large (not finite) or too small (read as the nearest double,
  // which strtod gives).
  if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(digits).c_str(), nullptr);
  if (!std::isfinite(value)) return Fail("not finite");
  return value;
}

Result<int64_t> ParseInt64(std::string_view text) {
  const std::expected<int64_t, std::errc> value = text::ParseInt64(text);
  if (value) return *value;
  if (value.error() == std::errc::result_out_of_range) return Fail(printfmt::Sprintf("%q is out of range", Echo(text)));
  return Fail(printfmt::Sprintf("%q is not an integer", Echo(text)));
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  // Text of nothing but spaces must return here, since substr would throw on npos. For "  ab "
  // begin is 2 and the last other character is at 3, giving a length of 2.
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

Status ConvertTopology(const authoring::RawEnvironment& block, std::span<const std::string> layer_order,
                       spatial::Environment& env, std::string_view folder) {
  // Failures are kept rather than returned, so that one run can report refused keys, layer errors
  // and node errors together. Layers come before nodes because ReadNodes looks up columns in
  // env.LayerIndex.
  Status grid_keys = CheckGridKeys(block);
  Status layers = DeclareLayers(block, layer_order, env);

  auto graph = std::make_shared<spatial::Graph>();
  graph->Directed = block.Directed;
  graph->Weight = -1;
  FileDigest digest;

  Status nodes = ConvertNodes(block, *graph, env, folder, digest);
  Status attributes = DeclareAttributes(block, *graph);
  // Edges name nodes and carry attributes, so they are read only when both came through.
  if (!nodes.ok() || !attributes.ok()) return Joined({&grid_keys, &layers, &nodes, &attributes});

  Status edges = ConvertEdges(block, *graph, folder, digest);
  // Nodes and attributes are known to be ok by now, so they are left out of the list.
  if (!edges.ok()) return Joined({&grid_keys, &layers, &edges});
  Status weight = CheckWeight(block, *graph);
  if (!grid_keys.ok() || !layers.ok() || !weight.ok()) {
    return Joined({&grid_keys, &layers, &weight});
  }

  // Linking waits until nodes, edges and weight have passed. The fingerprint is taken after
  // ConvertEdges, which is handed the same digest, and env.Graph is set last, so a failed
  // conversion does not touch it.
  spatialalgo::Link(*graph);
  graph->Files = digest.Fingerprint();
  env.Graph = std::move(graph);
  return {};
}

}  // namespace ot::environment
