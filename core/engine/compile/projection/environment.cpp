// The environment of the view: map, layers as runs of equal values, legend, markers, rules and
// the topology's nodes and edges.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/engine/compile/projection/build.h"
#include "core/engine/render/render.h"

namespace ot::projection {

using provenance::ConfigPath;

namespace {

// Integers pass through as int64_t and finite floats as double. NaN and the infinities become
// display text, because JSON has no number literal for them.
CellValue NumberValue(const spatial::Number& n) {
  if (!n.Float) return n.I;
  if (std::isfinite(n.F)) return n.F;
  return render::Scalar(n.F);
}

// The result follows the kind that was authored, not the layer's type: an authored integer 3 on a
// float layer stays the integer 3. The float_layer flag matters only in the last branch, where
// nothing printable was authored and a typed zero has to be chosen.
CellValue AuthoredInitValue(const spatial::AuthoredInit& init, bool float_layer) {
  return std::visit(
      [float_layer](const auto& v) -> CellValue {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, int64_t>) {
          return v;
        } else if constexpr (std::is_same_v<V, double>) {
          if (std::isfinite(v)) return v;
          return render::Scalar(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          // CellValue has no boolean alternative, so a bool is carried as its display text.
          return render::Scalar(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, spatial::InitComposite>) {
          return v.Printed;
        } else {
          // none, or an expression block (whose text goes under init_expr): zero of the layer's type
          if (float_layer) return 0.0;
          return int64_t{0};
        }
      },
      init);
}

// Cells the store holds; a constant store holds any number.
int64_t StoredCells(const spatial::Cells& cells) {
  // ProjectLayerValues takes the smaller of this count and its cap, so it never asks Read for a
  // cell past the end of a short store. An empty store, or a palette without an index, counts as
  // 0.
  return std::visit(
      [](const auto& store) -> int64_t {
        using S = std::decay_t<decltype(store)>;
        if constexpr (std::is_same_v<S, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<S, std::shared_ptr<spatial::PaletteCells>>) {
          return store->Index == nullptr ? 0 : static_cast<int64_t>(store->Index->Values.size());
        } else if constexpr (std::is_same_v<S, std::shared_ptr<spatial::BitCells>>) {
          // Each stored word counts for 64 cells, and the last word may be only partly used. With
          // Count 100, two words give min(100, 128) = 100, while a single word gives min(100, 64)
          // = 64.
          return std::min<int64_t>(store->Count, static_cast<int64_t>(store->Values.size()) * 64);
        } else if constexpr (std::is_same_v<S, std::shared_ptr<spatial::ConstCells>>) {
          // The largest value makes the caller's min() pick its own cap, so a constant layer
          // yields one run as long as the cap.
          return INT64_MAX;
        } else {
          return static_cast<int64_t>(store->Values.size());
        }
      },
      cells);
}

// An integer and a float are never the same here, even for 1 and 1.0, since they print
// differently. NaN is matched with NaN explicitly because == is false for it; without that, a
// stretch of NaN cells would produce one run per cell.
bool SameNumber(const spatial::Number& a, const spatial::Number& b) {
  if (a.Float != b.Float) return false;
  if (a.Float) return a.F == b.F || (std::isnan(a.F) && std::isnan(b.F));
  return a.I == b.I;
}

// Runs of equal values over the first `cap` cells.
std::optional<ModelEnvironmentValues> ProjectLayerValues(const spatial::Layer& layer, int64_t cap) {
  // Absent values (nullopt) mean there is nothing to show: no store, no cells allowed by the cap,
  // or an empty store. Past these checks count is at least 1, so reading cell 0 as the first run
  // is valid.
  if (std::holds_alternative<std::monostate>(layer.Cells) || cap <= 0) return std::nullopt;
  const int64_t count = std::min(cap, StoredCells(layer.Cells));
  if (count <= 0) return std::nullopt;
  // Runs are gathered as plain numbers first and turned into view values once their count is
  // known: growing a list of view values one run at a time costs more than reading the cells.
  ModelEnvironmentValues values;
  std::vector<spatial::Number> numbers;
  spatial::Number run = spatial::Read(layer.Cells, 0);
  int64_t length = 1;
  for (int64_t i = 1; i < count; ++i) {
    const spatial::Number n = spatial::Read(layer.Cells, i);
    if (SameNumber(n, run)) {
      ++length;
      continue;
    }
    // A change of value closes the current run. Cells 5 5 5 2 2 push length 3 with value 5 when
    // the first 2 is read, and the second run stays open until the loop ends.
    values.Runs.push_back(length);
    numbers.push_back(run);
    run = n;
    length = 1;
  }
  // The loop closes a run only when a different value follows, so the last one is closed here.
  // Runs and numbers therefore keep equal lengths, and the run lengths add up to count. A single
  // cell skips the loop and gives one run of length 1.
  values.Runs.push_back(length);
  numbers.push_back(run);
  values.Values.reserve(numbers.size());
  for (const spatial::Number& n : numbers) values.Values.push_back(NumberValue(n));
  return values;
}

// rows x cols, or 0 when it overflows (a hostile size).
int64_t GridCells(int64_t rows, int64_t cols) {
  int64_t cells = 0;
  // Negative sizes are rejected before multiplying, since -2 x -3 would otherwise pass as 6 cells.
  // The builtin returns true when the product does not fit in int64_t.
  if (rows < 0 || cols < 0 || __builtin_mul_overflow(rows, cols, &cells)) return 0;
  return cells;
}

std::vector<std::string> BuildModelEnvironmentMap(const spatial::Environment& env) {
  const int64_t cells = GridCells(env.Rows, env.Cols);
  // The index must hold exactly Rows x Cols entries. The unchecked cursor below depends on this,
  // so a map of any other size is shown as no map at all.
  if (env.MapIndex == nullptr || cells == 0 || static_cast<int64_t>(env.MapIndex->Values.size()) != cells) return {};
  // The character of each palette index, a space for an index past the legend.
  std::array<char, 256> shown;
  // The table has 256 entries, one for each value a uint8_t index can take, so the lookup needs no
  // range check. A legend entry with an empty Char also keeps the space.
  shown.fill(' ');
  for (size_t i = 0; i < env.Legend.size() && i < shown.size(); ++i) {
    if (!env.Legend[i].Char.empty()) shown[i] = env.Legend[i].Char[0];
  }
  std::vector<std::string> map;
  map.reserve(static_cast<size_t>(env.Rows));
  const uint8_t* at = env.MapIndex->Values.data();
  for (int64_t r = 0; r < env.Rows; ++r) {
    std::string line(static_cast<size_t>(env.Cols), ' ');
    // The cursor is not reset between rows, because cells are stored row by row: with 10 columns,
    // row 2 column 3 is entry 23.
    for (int64_t c = 0; c < env.Cols; ++c) line[static_cast<size_t>(c)] = shown[*at++];
    map.push_back(std::move(line));
  }
  return map;
}

// Runs after the record was filled as a grid and overwrites Type, Rows and Cols with those of the
// graph. The IDs decide how many nodes there are; a node without a stored coordinate gets 0.
void ProjectTopology(const spatial::Graph& graph, ModelEnvironment& out) {
  out.Type = "topology";
  out.Rows = graph.Rows;
  out.Cols = graph.Cols;
  out.Directed = graph.Directed;
  out.RandomDirection = graph.RandomDirection;
  out.IndependentLinks = graph.IndependentLinks;
  out.LinkChance = graph.LinkChance;
  for (size_t i = 0; i < graph.IDs.size(); ++i) {
    out.Nodes.push_back(
        {.ID = graph.IDs[i], .X = i < graph.X.size() ? graph.X[i] : 0, .Y = i < graph.Y.size() ? graph.Y[i] : 0});
  }
  for (const spatial::EdgeAttr& attr : graph.Attrs) {
    out.EdgeAttributes.push_back({.Name = attr.Name, .Type = attr.Float ? "float" : "int"});
  }
  out.Weight = NameAt(graph.Attrs, graph.Weight);
  // An edge needs both ends, so the shorter of the two lists sets the count.
  const size_t edges = std::min(graph.From.size(), graph.To.size());
  // An edge end that refers to no known node becomes an empty name, and the edge itself is kept.
  const auto node_id = [&graph](int64_t n) {
    return n >= 0 && static_cast<size_t>(n) < graph.IDs.size() ? graph.IDs[n] : std::string();
  };
  for (size_t e = 0; e < edges; ++e) {
    ModelEnvironmentEdge edge{.From = node_id(graph.From[e]), .To = node_id(graph.To[e])};
    for (const spatial::EdgeAttr& attr : graph.Attrs) {
      // Only the column matching the attribute's type is measured. An edge past its end has no
      // entry for that attribute instead of a made-up 0: with three edges and two stored values,
      // the third edge lacks it.
      const size_t held = attr.Float ? attr.Floats.size() : attr.Ints.size();
      if (e < held) edge.Attributes[attr.Name] = NumberValue(attr.Value(static_cast<int64_t>(e)));
    }
    out.Edges.push_back(std::move(edge));
  }
}

std::vector<ModelEnvironmentMarker> BuildModelEnvironmentMarkers(const spatial::Environment& env,
                                                                 const provenance::SourceMap* source_map) {
  const ConfigPath env_path = ConfigPath::Environment();
  // The position of the whole markers block is the fallback for each marker that no legend entry
  // on its cell claims.
  const OptPosition markers_pos = PositionAt(source_map, env_path.Property("markers"));
  const ConfigPath map_path = env_path.Map();
  std::vector<ModelEnvironmentMarker> out;
  for (const auto& [name, location] : env.Markers) {  // ascending byte order
    const std::optional<int64_t> cell = env.Index(location);
    // A location that the environment cannot turn into a cell index drops the marker from the
    // list.
    if (!cell) continue;
    ModelEnvironmentMarker marker{.Name = name, .Position = markers_pos};
    if (env.Graph != nullptr) {
      // In a topology the location is a single number, which goes into Col while Row stays 0.
      marker.Col = location.Value();
    } else {
      // A grid location packs the row in the high 32 bits and the column in the low 32. Row 2,
      // column 5 is 2 * 2^32 + 5 = 8589934597, which splits back into 2 and 5. Going through
      // int32_t restores the sign of each half.
      const uint64_t bits = static_cast<uint64_t>(location.Value());
      marker.Row = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
      marker.Col = static_cast<int32_t>(static_cast<uint32_t>(bits & 0xFFFFFFFFu));
    }
    // The cast to unsigned turns a negative cell into a huge number, so one comparison covers both
    // ends of the range.
    if (env.MapIndex != nullptr && static_cast<uint64_t>(*cell) < env.MapIndex->Values.size()) {
      const uint8_t at = env.MapIndex->Values[static_cast<size_t>(*cell)];
      // The character and the legend position are taken only if the legend entry drawn at this
      // cell names this same marker. Otherwise Char stays empty and the fallback position stands.
      if (at < env.Legend.size() && env.Legend[at].Marker == name) {
        marker.Char = env.Legend[at].Char;
        marker.Position = PositionAt(source_map, map_path.Legend(marker.Char).Property("marker"));
      }
    }
    out.push_back(std::move(marker));
  }
  return out;
}

// Kind tells the reader how to take Value: a rate for diffuse and decay, or the expression's raw
// text for an assignment, whose Kind is the operator itself. RespectWalls is set only for diffuse
// and Where only for an assignment that has a condition.
ModelEnvironmentRule BuildModelEnvironmentRule(const spatial::Environment& env, const model::EnvironmentRule& rule,
                                               OptPosition position) {
  ModelEnvironmentRule out{.Layer = NameAt(env.Layers, rule.Layer), .Every = rule.Every, .Position = position};
  if (const auto* diffuse = std::get_if<model::Diffuse>(&rule.Step)) {
    out.Kind = "diffuse";
    out.Value = render::Scalar(diffuse->Rate);
    out.RespectWalls = diffuse->RespectWalls;
  } else if (const auto* decay = std::get_if<model::Decay>(&rule.Step)) {
    out.Kind = "decay";
    out.Value = render::Scalar(decay->Rate);
  } else if (const auto* assign = std::get_if<model::Assign>(&rule.Step)) {
    out.Kind = std::string(model::String(assign->Op));
    if (assign->Expr != nullptr) out.Value = assign->Expr->Raw;
    if (assign->Where != nullptr) out.Where = assign->Where->Raw;
  }
  return out;
}

}  // namespace

std::optional<ModelEnvironment> BuildModelEnvironment(const model::Config& cfg,
                                                      const provenance::SourceMap* source_map) {
  if (cfg.Environment == nullptr) return std::nullopt;
  const spatial::Environment& env = *cfg.Environment;
  const ConfigPath env_path = ConfigPath::Environment();
  // The record starts as a grid; the topology step below must come after this, since it replaces
  // some of these members.
  ModelEnvironment out{.Name = env.Name,
                       .Type = "grid2d",
                       .Rows = env.Rows,
                       .Cols = env.Cols,
                       .Map = BuildModelEnvironmentMap(env),
                       .Boundary = env.Boundary == spatial::Boundary::kToroidal ? "toroidal" : "bounded",
                       .Neighbourhood = env.Neighbourhood == spatial::Neighbourhood::kMoore ? "moore" : "von_neumann",
                       .Position = PositionAt(source_map, env_path)};
  if (env.Graph != nullptr) ProjectTopology(*env.Graph, out);
  out.BlockedBy = NameAt(env.Layers, env.BlockedBy);
  out.Cells = env.Graph != nullptr ? env.Graph->Nodes() : GridCells(env.Rows, env.Cols);
  // One cap serves all layers. A 600 x 500 grid has 300000 cells, so the first 250000 are shown
  // and Truncated is set. A grid whose size overflows counts 0 cells, so its layers get no values
  // and Truncated stays false.
  const int64_t cap = std::min(out.Cells, EnvironmentValueCells);
  out.Truncated = cap < out.Cells;
  for (size_t i = 0; i < env.Layers.size(); ++i) {
    const spatial::Layer& layer = env.Layers[i];
    ModelEnvironmentLayer shown{.Name = layer.Name, .Type = layer.Float ? "float" : "int"};
    // LayerInits runs parallel to Layers by index but may be shorter; a layer past its end is
    // treated as having no init expression.
    const model::ExprProgram* init_expr = i < cfg.LayerInits.size() ? cfg.LayerInits[i].get() : nullptr;
    if (init_expr != nullptr) {
      shown.InitExpr = init_expr->Raw;
      // The starting value of an expression is not computed here, so Init holds a zero of the
      // layer's type beside the expression's text.
      shown.Init = layer.Float ? CellValue{0.0} : CellValue{int64_t{0}};
    } else {
      shown.Init = AuthoredInitValue(layer.InitAuthored, layer.Float);
    }
    shown.Values = ProjectLayerValues(layer, cap);
    shown.Position = PositionAt(source_map, env_path.Layer(layer.Name));
    out.Layers.push_back(std::move(shown));
  }
  const ConfigPath map_path = env_path.Map();
  for (const spatial::LegendEntry& entry : env.Legend) {
    ModelEnvironmentLegend shown{.Char = entry.Char, .Marker = entry.Marker};
    const size_t pairs = std::min(entry.Layers.size(), entry.Values.size());
    for (size_t k = 0; k < pairs; ++k) {
      // Layers is keyed by name, so a later pair that resolves to the same name replaces the
      // earlier one.
      shown.Layers[NameAt(env.Layers, entry.Layers[k])] = NumberValue(entry.Values[k]);
    }
    shown.Position = PositionAt(source_map, map_path.Legend(entry.Char));
    out.Legend.push_back(std::move(shown));
  }
  out.Markers = BuildModelEnvironmentMarkers(env, source_map);
  for (size_t r = 0; r < cfg.EnvironmentRules.size(); ++r) {
    out.Rules.push_back(BuildModelEnvironmentRule(env, cfg.EnvironmentRules[r],
                                                  PositionAt(source_map, env_path.Rule(static_cast<int>(r)))));
  }
  return out;
}

OptPosition ModelEnvironment::MarkerPosition(std::string_view name) const {
  // Legend entries that place no marker have an empty Marker, so an empty name would match one of
  // them without this check.
  if (name.empty()) return std::nullopt;
  for (const ModelEnvironmentMarker& m : Markers) {
    // A marker without a position does not end the search; the legend may still supply one.
    if (m.Name == name && m.Position) return m.Position;
  }
  for (const ModelEnvironmentLegend& l : Legend) {
    if (l.Marker == name) return l.Position;
  }
  return std::nullopt;
}

std::vector<std::string> ModelEnvironment::MarkerNames() const {
  std::vector<std::string> names;
  std::set<std::string, std::less<>> seen;
  for (const ModelEnvironmentLegend& l : Legend) {
    // insert().second is true only the first time a name is added, which removes duplicates while
    // keeping order. Legend markers b, a, b followed by markers a, b, c give b, a, c.
    if (!l.Marker.empty() && seen.insert(l.Marker).second) names.push_back(l.Marker);
  }
  for (const ModelEnvironmentMarker& m : Markers) {
    if (seen.insert(m.Name).second) names.push_back(m.Name);
  }
  return names;
}

OptPosition MarkerPosition(const ModelEnvironment* env, std::string_view name) {
  return env == nullptr ? std::nullopt : env->MarkerPosition(name);
}

std::vector<std::string> MarkerNames(const ModelEnvironment* env) {
  return env == nullptr ? std::vector<std::string>{} : env->MarkerNames();
}

}  // namespace ot::projection
