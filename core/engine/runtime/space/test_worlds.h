// Environments and machines for the world, search and pass tests.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/engine/model/machine.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/graph.h"
#include "core/engine/spatial/grid_test_util.h"
#include "core/engine/spatial/links.h"

namespace ot::space::testing {

// A grid drawn as text ('#' blocks) with its blocking layer "wall" (0) and, when asked, a float
// layer "food" (1) of zeros.
inline std::shared_ptr<spatial::Environment> DrawnGrid(
    const std::vector<std::string>& rows, spatial::Neighbourhood neighbourhood = spatial::Neighbourhood::kVonNeumann,
    spatial::Boundary boundary = spatial::Boundary::kBounded, bool food = true) {
  std::shared_ptr<spatial::Environment> env = spatialalgo::testing::Grid(rows, neighbourhood, boundary);
  if (food) {
    auto cells = std::make_shared<spatial::FloatCells>();
    cells->Values.assign(static_cast<size_t>(env->Rows * env->Cols), 0.0);
    env->Layers.push_back(spatial::Layer{.Name = "food", .Float = true, .Cells = cells});
    env->LayerIndex["food"] = 1;
  }
  return env;
}

inline std::shared_ptr<spatial::Environment> OpenGrid(int32_t rows, int32_t cols,
                                                      spatial::Neighbourhood n = spatial::Neighbourhood::kVonNeumann,
                                                      spatial::Boundary b = spatial::Boundary::kBounded) {
  return DrawnGrid(std::vector<std::string>(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), '.')), n,
                   b);
}

// A random grid for the tests that hold a world's reads of an inner cell to those of any other
// cell: each side one of a few lengths, from a single row or column to past one occupancy tile,
// either boundary and neighbourhood, some cells walls, the float layer "food" (1) drawn from a
// few values, so that neighbours tie, with NaN and both infinities among them, and an int layer
// "level" (2). Each choice is drawn in a statement of its own, so a seed gives one grid.
inline std::shared_ptr<spatial::Environment> RandomGrid(std::mt19937_64& rng) {
  constexpr std::array<int32_t, 10> kSides = {1, 2, 3, 4, 5, 7, 8, 13, 64, 67};
  const int32_t rows = kSides[rng() % kSides.size()];
  const int32_t cols = kSides[rng() % kSides.size()];
  const auto neighbourhood = rng() % 2 == 0 ? spatial::Neighbourhood::kVonNeumann : spatial::Neighbourhood::kMoore;
  const auto boundary = rng() % 2 == 0 ? spatial::Boundary::kBounded : spatial::Boundary::kToroidal;
  const uint64_t walls = rng() % 4;  // in eighths of the cells: none to three
  std::vector<std::string> drawn(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), '.'));
  for (std::string& row : drawn) {
    for (char& cell : row) {
      if (rng() % 8 < walls) cell = '#';
    }
  }
  std::shared_ptr<spatial::Environment> env = DrawnGrid(drawn, neighbourhood, boundary);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr std::array<double, 8> kFood = {0.0, -0.0, 1.5, 1.5, -2.25, 1e300, kInf, -kInf};
  auto& food = std::get<std::shared_ptr<spatial::FloatCells>>(env->Layers[1].Cells)->Values;
  for (double& cell : food) {
    const uint64_t pick = rng() % 40;
    cell = pick == 0 ? std::numeric_limits<double>::quiet_NaN() : kFood[pick % kFood.size()];
  }
  auto level = std::make_shared<spatial::Int32Cells>();
  for (size_t k = 0; k < food.size(); ++k) {
    const uint64_t drawnLevel = rng() % 7;
    level->Values.push_back(static_cast<int32_t>(drawnLevel) - 3);
  }
  env->Layers.push_back(spatial::Layer{.Name = "level", .Float = false, .Cells = level});
  env->LayerIndex["level"] = 2;
  return env;
}

// Machines: one with a tracked location field per `tracked` entry that is true.
inline std::vector<model::StateMachine> Machines(const std::vector<bool>& tracked) {
  std::vector<model::StateMachine> out(tracked.size());
  for (size_t m = 0; m < tracked.size(); ++m) {
    out[m].Name = "M" + std::to_string(m);
    model::Field at;
    at.Name = "at";
    at.Tracked = tracked[m];
    out[m].Fields.push_back(at);
  }
  return out;
}

struct Edge {
  int32_t from;
  int32_t to;
  double weight = 1;
  int64_t tag = 0;
};

// A linked topology of `nodes` nodes ("n0", ...) with the edges given, a float attribute
// "weight" (the cost when `weighted`) and an int attribute "tag".
inline std::shared_ptr<spatial::Environment> Topology(int32_t nodes, const std::vector<Edge>& edges, bool directed,
                                                      bool weighted = false) {
  auto g = std::make_shared<spatial::Graph>();
  for (int32_t n = 0; n < nodes; ++n) {
    g->IDs.push_back("n" + std::to_string(n));
    g->NodeIndex[g->IDs.back()] = n;
    g->X.push_back(n);
    g->Y.push_back(0);
  }
  spatial::EdgeAttr weight{.Name = "weight", .Float = true};
  spatial::EdgeAttr tag{.Name = "tag", .Float = false};
  for (const Edge& e : edges) {
    g->From.push_back(e.from);
    g->To.push_back(e.to);
    weight.Floats.push_back(e.weight);
    tag.Ints.push_back(e.tag);
  }
  g->Attrs = {weight, tag};
  g->AttrIndex = {{"weight", 0}, {"tag", 1}};
  g->Weight = weighted ? 0 : -1;
  g->Directed = directed;
  spatialalgo::Link(*g);
  auto env = std::make_shared<spatial::Environment>();
  env->Graph = g;
  auto food = std::make_shared<spatial::FloatCells>();
  food->Values.assign(static_cast<size_t>(nodes), 0.0);
  env->Layers = {spatial::Layer{.Name = "food", .Float = true, .Cells = food}};
  env->LayerIndex = {{"food", 0}};
  return env;
}

}  // namespace ot::space::testing
