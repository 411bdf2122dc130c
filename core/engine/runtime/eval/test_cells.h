// A grid world with compiled per-cell expressions, for the rule and environment-call tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/runtime/space/test_worlds.h"
#include "core/engine/runtime/space/world.h"

namespace ot::eval::testing {

// Layers: 0 "wall" (int, blocking), 1 "food" (float), 2 "count" (int).
inline constexpr int64_t kWall = 0;
// Kept apart from kCount because a float layer and an int layer hold different cell types.
inline constexpr int64_t kFood = 1;
inline constexpr int64_t kCount = 2;

// Draws the grid, then appends the "count" layer behind the layers DrawnGrid made. kCount is 2, so
// it names the new layer only as long as DrawnGrid yields two layers.
inline std::shared_ptr<spatial::Environment> Grid(const std::vector<std::string>& rows,
                                                  spatial::Neighbourhood n = spatial::Neighbourhood::kVonNeumann,
                                                  spatial::Boundary b = spatial::Boundary::kBounded) {
  auto env = space::testing::DrawnGrid(rows, n, b);
  auto count = std::make_shared<spatial::Int64Cells>();
  // One zero for each cell: 2 rows of 3 columns give 6 values.
  count->Values.assign(static_cast<size_t>(env->Rows * env->Cols), 0);
  env->Layers.push_back(spatial::Layer{.Name = "count", .Float = false, .Cells = count});
  // The name index is not derived from the layer list, so the entry has to be added beside the
  // push above for "count" to be found by name.
  env->LayerIndex["count"] = kCount;
  return env;
}

// Compiles cell expressions against a config holding the environment.
class Cells {
 public:
  explicit Cells(std::shared_ptr<const spatial::Environment> env) { cfg_.Environment = std::move(env); }

  std::shared_ptr<const model::ExprProgram> Program(std::string_view src) const {
    Result<model::ExprProgram> p = calc::CompileExpression(
        src, calc::CellScope{.Config = &cfg_}, calc::Want::kWantNumber, provenance::ConfigPath::Environment());
    // An EXPECT, since gtest's fatal ASSERT macros return void and cannot stand in a function with
    // a result; hence the null return that follows.
    EXPECT_TRUE(p.has_value()) << src << ": " << (p.has_value() ? std::string() : p.error().message());
    if (!p.has_value()) return nullptr;
    // Kept with its run form, as a loaded scenario's programs are.
    auto program = std::make_shared<const model::ExprProgram>(std::move(*p));
    // Done once the program sits at its final address: StoreAnswer takes a run form only if its
    // Source is the very program being evaluated.
    calc::KeepLowered(*program);
    return program;
  }

 private:
  model::Config cfg_;
};

// The static outlives the callers, so the returned reference stays valid.
inline const std::vector<model::StateMachine>& NoMachines() {
  static const std::vector<model::StateMachine> none;
  return none;
}

inline spatial::LocationID At(int32_t row, int32_t col) { return spatial::LocationID::FromGrid(row, col); }

inline model::PayloadValue Float(double f) { return {.Kind = model::ValueTypeEnum::kFloat, .F = f}; }
inline model::PayloadValue Int(int64_t i) { return {.Kind = model::ValueTypeEnum::kInt, .I = i}; }

}  // namespace ot::eval::testing
