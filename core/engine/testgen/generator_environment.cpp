#include "core/engine/testgen/generator_environment.h"

#include <fmt/format.h>

namespace ot::testgen {
namespace {

std::string Machine(int64_t m) { return fmt::format("M{}", m); }

// A cell drawn from `rows` rows and `cols` columns, spelt one of the ways a user writes it: the
// plain draws, the terms swapped, an extra term that changes nothing, or the bound written as a
// sum. Each gives the same draws in the same order.
std::string DrawnCell(Dice& d, int64_t rows, int64_t cols) {
  switch (d.In(0, 3)) {
    case 0:
      return fmt::format("located_at(0 + random_int({}), random_int({}) * 1)", rows, cols);
    case 1:
      return fmt::format("located_at(random_int({}) % {}, random_int({}))", rows, rows, cols);
    case 2:
      return fmt::format("located_at(random_int({} + 1), random_int({}))", rows - 1, cols);
    default:
      return fmt::format("located_at(random_int({}), random_int({}))", rows, cols);
  }
}

// A place drawn anew at each evaluation: a cell of the grid or its layout, or a node next to a
// node of a network.
std::string Drawn(Dice& d, const EnvironmentPlan& env) {
  if (env.Network) {
    const int64_t node = d.In(0, env.Nodes - 1);
    return fmt::format("neighbour_at(node(n{}), random_int({}))", node, d.In(1, 3));
  }
  return DrawnCell(d, env.Rows, env.Cols);
}

// A cell of the grid or of a topology's grid layout. Every draw of the generator is made in a
// statement of its own: the order in which a call's arguments are worked out varies between
// compilers, and a seed must give the same scenario on every build.
std::string Cell(Dice& d, const EnvironmentPlan& env) {
  const int64_t row = d.In(0, env.Rows - 1);
  return fmt::format("located_at({}, {})", row, d.In(0, env.Cols - 1));
}

// One place: a cell of the grid or its layout, or a node of a network.
std::string Fixed(Dice& d, const EnvironmentPlan& env) {
  if (env.Map && d.Chance(30)) return "marker(home)";
  if (env.Network) return fmt::format("node(n{})", d.In(0, env.Nodes - 1));
  return Cell(d, env);
}

// A place next to `from`: a neighbour by direction 1..`dirs` on a grid, or the target of one
// of the first leaving edges on a topology.
std::string Next(Dice& d, const EnvironmentPlan& env, const std::string& from, int64_t dirs) {
  if (env.Topology) return fmt::format("neighbour_at({}, {})", from, d.In(0, 3));
  return fmt::format("neighbour({}, {})", from, d.In(1, dirs));
}

// The own int fields of a machine.
std::vector<std::string> Ints(const std::vector<FieldSpec>& fields) {
  std::vector<std::string> ints;
  for (const FieldSpec& f : fields) {
    if (!f.Float) ints.push_back(f.Name);
  }
  return ints;
}

// A direction as an expression: any number 0..9 (0 is none, 9 no direction at all, the
// diagonals outside von_neumann), a drawn one, or one read from the fields or the grid.
std::string DirectionExpr(Dice& d, const EnvironmentPlan& env, const std::vector<FieldSpec>& fields) {
  const std::vector<std::string> ints = Ints(fields);
  const int64_t dirs = env.Moore ? 8 : 4;
  switch (d.In(0, 6)) {
    case 0:
      return std::to_string(d.In(0, 9));
    case 1:
      if (!ints.empty()) return fmt::format("abs({}) % 9", d.Pick(ints));
      [[fallthrough]];
    case 2:
      return fmt::format("direction(pos, {})", Cell(d, env));
    case 3: {
      // Toward the larger of two or three neighbouring cells of a layer, as a forager follows a
      // scent.
      const EnvironmentPlan::Layer& l = d.Pick(env.Layers);
      const int64_t a = d.In(1, dirs);
      const int64_t b = d.In(1, dirs);
      if (d.Chance(50)) {
        return fmt::format("if(cell_value({0}, neighbour(pos, {1})) > cell_value({0}, neighbour(pos, {2})), {1}, {2})",
                           l.Name, a, b);
      }
      return fmt::format(
          "if(cell_value({0}, neighbour(pos, {1})) >= cell_value({0}, neighbour(pos, {2})), "
          "if(cell_value({0}, neighbour(pos, {1})) >= cell_value({0}, neighbour(pos, {3})), {1}, {3}), "
          "if(cell_value({0}, neighbour(pos, {2})) >= cell_value({0}, neighbour(pos, {3})), {2}, {3}))",
          l.Name, a, b, d.In(1, dirs));
    }
    case 4:
      if (d.Chance(50)) return fmt::format("path_direction(pos, {})", Fixed(d, env));
      return fmt::format("random_int({})", dirs + d.In(0, 1));
    default:
      return fmt::format("1 + random_int({})", dirs);
  }
}

// A location as an expression over the own location field `pos`: a cell, a neighbour, a place
// that may lie off the grid, a free cell, or `pos` itself.
std::string LocationExpr(Dice& d, const EnvironmentPlan& env, const std::vector<FieldSpec>& fields) {
  const std::vector<std::string> ints = Ints(fields);
  std::vector<std::string> tracked;
  for (size_t m = 0; m < env.Tracked.size(); ++m) {
    if (env.Tracked[m]) tracked.push_back(Machine(int64_t(m)));
  }
  switch (d.In(0, 6)) {
    case 0:
      return Drawn(d, env);
    case 1:
      if (env.Topology) {
        if (d.Chance(30)) return "neighbour_at(pos, random_int(out_degree(pos)))";
        if (d.Chance(40)) return fmt::format("path_next(pos, {})", Fixed(d, env));
        // Along the edge toward the larger of two neighbouring cells of a layer.
        const EnvironmentPlan::Layer& l = d.Pick(env.Layers);
        const std::string a = Next(d, env, "pos", 0);
        const std::string b = Next(d, env, "pos", 0);
        return fmt::format("if(cell_value({0}, {1}) > cell_value({0}, {2}), {1}, {2})", l.Name, a, b);
      }
      return fmt::format("neighbour(pos, {})", DirectionExpr(d, env, fields));
    case 2:
      if (!env.Network) {
        const int64_t down = d.In(-1, 1);
        return fmt::format("located_at(row_of(pos) + {}, col_of(pos) - {})", down, d.In(-1, 1));
      }
      [[fallthrough]];
    case 3:
      if (!ints.empty() && !env.Network) {
        const std::string& row = d.Pick(ints);
        return fmt::format("located_at(abs({}) % {}, {})", row, env.Rows + 1, d.In(0, env.Cols - 1));
      }
      [[fallthrough]];
    case 4:
      // Next door while nobody of a tracked machine stands there, else a drawn cell.
      if (!tracked.empty()) {
        const std::string next = env.Topology ? "neighbour_at(pos, 0)" : "neighbour(pos, 1)";
        const std::string& machine = d.Pick(tracked);
        return fmt::format("if(num_occupants({}, {}) == 0, {}, {})", machine, next, next, Drawn(d, env));
      }
      [[fallthrough]];
    case 5:
      // The cell two own fields name while the counts of the tracked machines there pass a test.
      if (ints.size() >= 2 && !tracked.empty() && !env.Network) {
        std::string count;
        for (const std::string& m : tracked) {
          count +=
              fmt::format("{}num_occupants({}, located_at({}, {}))", count.empty() ? "" : " + ", m, ints[0], ints[1]);
        }
        const char* test = d.Chance(70) ? "==" : "<=";
        return fmt::format("if({} {} {}, located_at({}, {}), pos)", count, test, d.In(0, 1), ints[0], ints[1]);
      }
      [[fallthrough]];
    default:
      return "pos";
  }
}

// A small number expression from `reads`, the int and float `fields` and literals; `integer`
// makes its answer an int through floor.
std::string ValueExpr(Dice& d, const std::vector<std::string>& reads, const std::vector<FieldSpec>& fields,
                      bool integer) {
  auto leaf = [&]() -> std::string {
    if (!reads.empty() && d.Chance(60)) return d.Pick(reads);
    if (!fields.empty() && d.Chance(50)) return d.Pick(fields).Name;
    return std::to_string(d.In(0, 4));
  };
  static const std::vector<std::string> kOps = {"+", "-", "*", "/"};
  std::string x = leaf();
  if (d.Chance(60)) {
    const std::string& op = d.Pick(kOps);
    x = fmt::format("({} {} {})", x, op, leaf());
  }
  return integer ? "floor(" + x + ")" : x;
}

// A cell expression of a rule or a layer initialiser: the cell, its neighbours, the layers,
// occupants, the turn and draws.
std::string CellRead(Dice& d, const EnvironmentPlan& env) {
  const EnvironmentPlan::Layer& l = d.Pick(env.Layers);
  const int64_t dirs = env.Moore ? 8 : 4;
  switch (d.In(0, 9)) {
    case 0:
      return fmt::format("cell_value({}, {})", l.Name, Next(d, env, "cell", dirs));
    case 1:
      return fmt::format("count_neighbours({}, cell)", l.Name);
    case 2:
      return fmt::format("sum_neighbours({}, cell)", l.Name);
    case 3:
      if (env.Network) return "in_degree(cell)";
      return d.Chance(50) ? "row_of(cell)" : "col_of(cell)";
    case 4:
      return d.Chance(50) ? "random()" : fmt::format("random_int({})", d.In(1, 4));
    case 5:
      for (size_t m = 0; m < env.Tracked.size(); ++m) {
        if (env.Tracked[m]) return fmt::format("num_occupants({}, cell)", Machine(int64_t(m)));
      }
      [[fallthrough]];
    case 6:
      return std::to_string(d.In(0, 3));
    case 7:
      return "turn";
    default:
      return fmt::format("cell_value({}, cell)", l.Name);
  }
}

std::string CellExpr(Dice& d, const EnvironmentPlan& env, bool integer) {
  static const std::vector<std::string> kOps = {"+", "-", "*", "/"};
  std::string x;
  switch (d.In(0, 3)) {
    case 0:
      x = CellRead(d, env);
      break;
    case 1: {
      const std::string test = CellRead(d, env);
      const int64_t bound = d.In(0, 2);
      const std::string then = CellRead(d, env);
      x = fmt::format("if({} > {}, {}, {})", test, bound, then, CellRead(d, env));
      break;
    }
    default: {
      const std::string a = CellRead(d, env);
      const std::string& op = d.Pick(kOps);
      x = fmt::format("({} {} {})", a, op, CellRead(d, env));
    }
  }
  return integer ? "floor(" + x + ")" : x;
}

// A network's nodes (on a plane, some setting layers, an empty cell keeping the layer's init)
// and its edges, between any two nodes but never a node and itself, each with its own value of
// the int attribute k (so that two edges over one pair differ) and most with a weight w (the
// others take its default).
std::map<std::string, std::string> NetworkFiles(Dice& d, const EnvironmentPlan& env,
                                                const std::vector<const EnvironmentPlan::Layer*>& painted) {
  std::string nodes = "id,x,y";
  for (const EnvironmentPlan::Layer* l : painted) nodes += "," + l->Name;
  nodes += "\n";
  for (int64_t n = 0; n < env.Nodes; ++n) {
    const int64_t x = d.In(-3, 3);
    nodes += fmt::format("n{},{},{}", n, x, double(d.In(-8, 8)) / 4);
    for (const EnvironmentPlan::Layer* l : painted) {
      nodes += ",";
      if (d.Chance(30)) continue;
      nodes += l->Float ? fmt::format("{:.2f}", double(d.In(-4, 12)) / 4) : std::to_string(d.In(-1, 3));
    }
    nodes += "\n";
  }
  std::string edges = "from,to,k,w\n";
  const int64_t count = env.Nodes > 1 ? d.In(0, 3 * env.Nodes) : 0;
  for (int64_t e = 0; e < count; ++e) {
    const int64_t from = d.In(0, env.Nodes - 1);
    const int64_t to = (from + d.In(1, env.Nodes - 1)) % env.Nodes;
    const std::string weight = d.Chance(30) ? "" : fmt::format("{:g}", double(d.In(1, 8)) / 2);
    edges += fmt::format("n{},n{},{},{}\n", from, to, e, weight);
  }
  return {{"nodes.csv", nodes}, {"edges.csv", edges}};
}

// A character map of the grid: open cells, cells of the first layer's painted value, walls (with
// a wall layer) and the one cell of the marker "home".
std::string MapBlock(Dice& d, const EnvironmentPlan& env) {
  const EnvironmentPlan::Layer& first = env.Layers.front();
  std::string out = "  map:\n    legend:\n      '.': {}\n";
  const std::string painted =
      first.Float ? fmt::format("{:.2f}", double(d.In(-4, 12)) / 4) : std::to_string(d.In(-1, 3));
  out += fmt::format("      'a': {{{}: {}}}\n", first.Name, painted);
  out += "      'H': {marker: home}\n";
  if (!env.Wall.empty()) out += fmt::format("      '#': {{{}: 1}}\n", env.Wall);
  const int64_t home = d.In(0, env.Rows * env.Cols - 1);
  std::string grid;
  for (int64_t cell = 0; cell < env.Rows * env.Cols; ++cell) {
    if (cell > 0 && cell % env.Cols == 0) grid += "\\n";
    if (cell == home) {
      grid += "H";
    } else if (!env.Wall.empty() && d.Chance(20)) {
      grid += "#";
    } else {
      grid += d.Chance(30) ? "a" : ".";
    }
  }
  return out + fmt::format("    grid: \"{}\"\n", grid);
}

// How a lattice links two cells: both ways, or one way (forward, or turned at random or kept by
// chance in each run).
std::string LatticeDirection(Dice& d, const EnvironmentPlan& env) {
  if (!env.Directed) return "both";
  switch (d.In(0, 3)) {
    case 0:
      return "forward";
    case 1:
      return "random";
    case 2:
      return fmt::format("independent, chance: {:g}", double(d.In(1, 4)) / 4);
    default:
      return "both";
  }
}

std::string Rate(Dice& d) { return fmt::format("{:g}", double(d.In(1, 8)) / 8); }

}  // namespace

std::optional<EnvironmentPlan> DrawEnvironment(uint64_t seed, int64_t machines, bool eventClock) {
  Dice d(seed, 0xe4e);
  if (!d.Chance(40)) return std::nullopt;
  EnvironmentPlan env;
  env.Rows = d.In(1, 6);
  env.Cols = d.In(1, 6);
  // Some grids are long enough for their cells to span more than one block of 64 columns or
  // rows, as the engine stores occupancy.
  if (d.Chance(12)) (d.Chance(50) ? env.Cols : env.Rows) = d.In(62, 70);
  env.Topology = d.Chance(30);
  env.Network = env.Topology && d.Chance(50);
  env.Nodes = d.In(1, 8);
  // A lattice wraps only where that makes no edge twice.
  env.Torus = env.Rows >= 3 && env.Cols >= 3 && d.Chance(50);
  env.Moore = d.Chance(50);
  env.Directed = env.Topology && d.Chance(50);
  const int64_t layers = d.In(1, 3);
  for (int64_t l = 0; l < layers; ++l) env.Layers.push_back({.Name = fmt::format("l{}", l), .Float = d.Chance(50)});
  if (!env.Topology && d.Chance(35)) {
    env.Wall = "wall";
    env.Layers.push_back({.Name = env.Wall});
  }
  env.Map = !env.Topology && d.Chance(35);
  for (int64_t m = 0; m < machines; ++m) env.Tracked.push_back(d.Chance(80));
  env.Rules = !eventClock && d.Chance(60);
  return env;
}

std::string SnapshotSettings(uint64_t seed) {
  Dice d(seed, 0x5a9);
  if (!d.Chance(60)) return "";
  // Without an interval every turn is snapshot; with one, the due turns and the last.
  if (d.Chance(30)) return "export:\n  snapshots: {environment: true}\n";
  return fmt::format("export:\n  snapshots: {{environment: true, every: {}}}\n", d.In(1, 4));
}

std::string EnvironmentBlock(uint64_t seed, const EnvironmentPlan& env, std::map<std::string, std::string>& files) {
  Dice d(seed, 0xb10c);
  std::string out;
  if (env.Network) {
    out = fmt::format(
        "environment:\n  type: topology\n  directed: {}\n  nodes: {{layout: coordinates, file: nodes.csv}}\n"
        "  edges: {{file: edges.csv}}\n  edge_attributes:\n    k: {{type: int}}\n    w: {{type: float, default: 1}}\n",
        env.Directed ? "true" : "false");
    if (d.Chance(50)) out += "  weight: w\n";
  } else if (env.Topology) {
    // The nodes of a grid layout linked as a lattice, one way or both.
    out = fmt::format(
        "environment:\n  type: topology\n  directed: {}\n  nodes: {{layout: grid, size: [{}, {}]}}\n"
        "  edges: {{generate: lattice, neighbourhood: {}, direction: {}, wrap: {}}}\n",
        env.Directed ? "true" : "false", env.Rows, env.Cols, env.Moore ? "moore" : "von_neumann",
        LatticeDirection(d, env), env.Torus ? "true" : "false");
  } else {
    out = fmt::format("environment:\n  type: grid2d\n  boundary: {}\n  neighbourhood: {}\n",
                      env.Torus ? "toroidal" : "bounded", env.Moore ? "moore" : "von_neumann");
    out += env.Map ? MapBlock(d, env) : fmt::format("  size: [{}, {}]\n", env.Rows, env.Cols);
  }
  out += "  layers:\n";
  std::vector<const EnvironmentPlan::Layer*> painted;  // layers a column of the nodes file may set
  for (const EnvironmentPlan::Layer& l : env.Layers) {
    std::string init;
    if (l.Name == env.Wall) {
      init = fmt::format("{{expr: \"if(random() < {}, 1, 0)\"}}", double(d.In(1, 3)) / 10);
    } else if (d.Chance(40)) {
      init = fmt::format("{{expr: \"{}\"}}", CellExpr(d, env, !l.Float));
    } else {
      init = l.Float ? fmt::format("{:.2f}", double(d.In(-4, 12)) / 4) : std::to_string(d.In(-1, 3));
      painted.push_back(&l);
    }
    out += fmt::format("    {}: {{type: {}, init: {}}}\n", l.Name, l.Float ? "float" : "int", init);
  }
  if (!env.Wall.empty()) out += fmt::format("  blocked_by: {}\n", env.Wall);
  if (env.Network) files.merge(NetworkFiles(d, env, painted));
  if (!env.Rules) return out;
  out += "  rules:\n";
  const int64_t rules = d.In(1, 4);
  for (int64_t r = 0; r < rules; ++r) {
    const EnvironmentPlan::Layer& l = d.Pick(env.Layers);
    std::string rule = fmt::format("layer: {}", l.Name);
    if (l.Float && d.Chance(40)) {
      rule += fmt::format(", diffuse: {}", Rate(d));
      if (!env.Wall.empty() && d.Chance(50)) rule += ", respect_walls: true";
    } else if (l.Float && d.Chance(30)) {
      rule += fmt::format(", decay: {}", Rate(d));
    } else {
      const char* kind = d.Chance(50) ? "set" : "add";
      rule += fmt::format(", {}: \"{}\"", kind, CellExpr(d, env, !l.Float));
      if (d.Chance(40)) {
        const std::string read = CellRead(d, env);
        const char* test = d.Chance(50) ? ">" : "<=";
        rule += fmt::format(", where: \"{} {} {}\"", read, test, d.In(0, 2));
      }
    }
    if (d.Chance(30)) {
      const int64_t every = d.In(2, 3);
      rule += fmt::format(", every: {}, offset: {}", every, d.In(0, every - 1));
    }
    out += "    - {" + rule + "}\n";
  }
  return out;
}

std::string LocationFields(Dice& d, const EnvironmentPlan& env, int64_t machine) {
  std::string init;
  switch (d.In(0, 9)) {
    case 0:
      break;  // unplaced
    case 1:
      // A row one past the grid on some entities: those stay unplaced.
      init = env.Network ? fmt::format(", init: {{expr: \"{}\"}}", Fixed(d, env))
                         : fmt::format(", init: {{expr: \"{}\"}}", DrawnCell(d, env.Rows + 1, env.Cols));
      break;
    default:
      init = fmt::format(", init: {{expr: \"{}\"}}", Drawn(d, env));
  }
  return fmt::format("      locations:\n        - {{name: pos, tracked: {}{}}}\n",
                     env.Tracked[static_cast<size_t>(machine)] ? "true" : "false", init);
}

std::string SpawnPlace(Dice& d, const EnvironmentPlan& env) {
  switch (d.In(0, 2)) {
    case 0:
      return "pos: {from: pos}";
    case 1:
      return fmt::format("pos: {{expr: \"{}\"}}", Fixed(d, env));
    default:
      return fmt::format("pos: {{expr: \"{}\"}}", Drawn(d, env));
  }
}

std::vector<std::string> EnvironmentReads(Dice& d, const EnvironmentPlan& env, int64_t machine) {
  (void)machine;
  const int64_t dirs = env.Moore ? 8 : 4;
  std::vector<std::string> all;
  for (const EnvironmentPlan::Layer& l : env.Layers) {
    all.push_back(fmt::format("cell_value({}, pos)", l.Name));
    all.push_back(env.Topology ? fmt::format("cell_value({}, neighbour_at(pos, {}))", l.Name, d.In(-1, 3))
                               : fmt::format("cell_value({}, neighbour(pos, {}))", l.Name, d.In(0, dirs + 1)));
    all.push_back(fmt::format("count_neighbours({}, pos)", l.Name));
    all.push_back(fmt::format("sum_neighbours({}, pos)", l.Name));
  }
  for (size_t m = 0; m < env.Tracked.size(); ++m) {
    if (!env.Tracked[m]) continue;
    all.push_back(fmt::format("num_occupants({}, pos)", Machine(int64_t(m))));
    all.push_back(fmt::format("num_occupants({}, {})", Machine(int64_t(m)), Next(d, env, "pos", dirs)));
  }
  // The occupants around, over every direction, as a neighbour chain and by coordinates.
  for (size_t m = 0; m < env.Tracked.size(); ++m) {
    if (!env.Tracked[m]) continue;
    std::string chain;
    for (int64_t dir = 1; dir <= dirs; ++dir) {
      const std::string next =
          env.Topology ? fmt::format("neighbour_at(pos, {})", dir - 1) : fmt::format("neighbour(pos, {})", dir);
      chain += fmt::format("{}num_occupants({}, {})", dir > 1 ? " + " : "", Machine(int64_t(m)), next);
    }
    all.push_back("(" + chain + ")");
    if (env.Network) continue;
    all.push_back(
        fmt::format("(num_occupants({0}, located_at(row_of(pos) - 1, col_of(pos))) + "
                    "num_occupants({0}, located_at(row_of(pos), col_of(pos) + 1)))",
                    Machine(int64_t(m))));
  }
  if (!env.Network) {
    all.push_back("row_of(pos)");
    all.push_back("col_of(pos)");
  }
  all.push_back("out_degree(pos)");
  all.push_back(fmt::format("euclidean(pos, {})", Fixed(d, env)));
  all.push_back(fmt::format("path_distance(pos, {})", Fixed(d, env)));
  if (env.Network) {
    // The edges' attributes: an exit's, the first exit of a value, and the cheapest edge's.
    const char* exit = d.Chance(50) ? "k" : "w";
    all.push_back(fmt::format("exit_value({}, pos, {})", exit, d.In(-1, 2)));
    all.push_back(d.Chance(50) ? fmt::format("find_exit(k, pos, {})", d.In(0, 6))
                               : fmt::format("find_exit(w, pos, {:g})", double(d.In(1, 8)) / 2));
    const char* edge = d.Chance(50) ? "k" : "w";
    all.push_back(fmt::format("edge_value({}, pos, neighbour_at(pos, {}))", edge, d.In(0, 2)));
    all.push_back(fmt::format("edge_value(w, pos, {})", Fixed(d, env)));
  }
  if (env.Topology) {
    all.push_back("in_degree(pos)");
    all.push_back(fmt::format("path_distance(pos, path_next(pos, {}))", Fixed(d, env)));
  } else {
    all.push_back(fmt::format("path_direction(pos, {})", Fixed(d, env)));
    all.push_back(fmt::format("is_open(pos, {})", d.In(0, dirs)));
    all.push_back(fmt::format("manhattan(pos, {})", Cell(d, env)));
    all.push_back(fmt::format("direction(pos, {})", Cell(d, env)));
  }
  std::vector<std::string> reads;
  for (int64_t i = d.In(3, 8); i > 0; --i) reads.push_back(d.Pick(all));
  return reads;
}

std::vector<std::string> EnvironmentActions(Dice& d, const EnvironmentPlan& env, int64_t machine,
                                            const std::vector<FieldSpec>& fields) {
  static const std::vector<std::string> kOperators = {"set", "add", "subtract"};
  std::vector<std::string> out;
  // Some actions read the others live, which under synchronous update differs from the turn's
  // snapshot they read by default.
  auto frame = [&]() -> std::string { return d.Chance(25) ? ", frame: live" : ""; };
  const bool tracked = env.Tracked[static_cast<size_t>(machine)];
  if (tracked && d.Chance(60)) {
    if (d.Chance(5)) {
      out.push_back("{type: move, leave: true}");
    } else if (!env.Topology && d.Chance(60)) {
      const std::string direction = DirectionExpr(d, env, fields);
      out.push_back(fmt::format("{{type: move, direction: \"{}\"{}}}", direction, frame()));
    } else {
      const std::string to = LocationExpr(d, env, fields);
      out.push_back(fmt::format("{{type: move, to: \"{}\"{}}}", to, frame()));
    }
  }
  if (!tracked && d.Chance(40)) {
    out.push_back(
        fmt::format("{{type: update, field: pos, operator: set, expr: \"{}\"}}", LocationExpr(d, env, fields)));
  }
  // An own int field from what the entity finds where it stands, between a move and a write.
  const std::vector<std::string> ints = Ints(fields);
  if (!ints.empty() && d.Chance(30)) {
    const std::string& f = d.Pick(ints);
    const int64_t times = d.In(1, 4);
    const std::string& read = d.Pick(d.Reads);
    out.push_back(fmt::format("{{type: update, field: {0}, operator: set, expr: \"floor({0} - 1 + {1} * {2})\"{3}}}", f,
                              times, read, frame()));
  }
  if (d.Chance(50)) {
    const EnvironmentPlan::Layer& l = d.Pick(env.Layers);
    const std::string at = d.Chance(50) ? "pos" : LocationExpr(d, env, fields);
    std::string value;
    if (d.Chance(50)) {
      value = l.Float ? fmt::format("value: {:.2f}", double(d.In(-4, 12)) / 4) : fmt::format("value: {}", d.In(-1, 3));
    } else {
      value = fmt::format("expr: \"{}\"", ValueExpr(d, d.Reads, fields, !l.Float));
    }
    const std::string& op = d.Pick(kOperators);
    out.push_back(
        fmt::format("{{type: update, field: env.{}, at: \"{}\", operator: {}, {}{}}}", l.Name, at, op, value, frame()));
  }
  return out;
}

}  // namespace ot::testgen
