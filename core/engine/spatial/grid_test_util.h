// Grid environments drawn as text for the grid tests: '#' is a blocked cell, anything else open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model/spatial/environment.h"

namespace ot::spatialalgo::testing {

// A grid of the drawn rows (all of one width) with an integer blocking layer "wall".
inline std::unique_ptr<spatial::Environment> Grid(const std::vector<std::string>& rows,
                                                  spatial::Neighbourhood neighbourhood,
                                                  spatial::Boundary boundary = spatial::Boundary::kBounded) {
  auto env = std::make_unique<spatial::Environment>();
  env->Rows = static_cast<int64_t>(rows.size());
  env->Cols = static_cast<int64_t>(rows.front().size());
  env->Neighbourhood = neighbourhood;
  env->Boundary = boundary;
  auto wall = std::make_shared<spatial::Int8Cells>();
  for (const std::string& row : rows) {
    for (const char c : row) wall->Values.push_back(c == '#' ? 1 : 0);
  }
  env->Layers = {spatial::Layer{.Name = "wall", .Cells = wall}};
  env->LayerIndex = {{"wall", 0}};
  env->BlockedBy = 0;
  return env;
}

// An open grid of rows x cols.
inline std::unique_ptr<spatial::Environment> Open(int32_t rows, int32_t cols, spatial::Neighbourhood neighbourhood,
                                                  spatial::Boundary boundary = spatial::Boundary::kBounded) {
  return Grid(std::vector<std::string>(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), '.')),
              neighbourhood, boundary);
}

}  // namespace ot::spatialalgo::testing
