// Environment rules: the diffuse, decay, set and add rules applied when a turn closes, and the
// layer initialisers evaluated once when a run is built.
//
//   Rules rules(*world, config.EnvironmentRules);
//   rules.Step(turn, search, &rng, faults);        // the rules due at `turn`, in authored order
//   InitialiseLayers(*world, config.LayerInits, &init_rng, init_faults);
//
// A rule that reads its own layer (the cell or its neighbours) reads a copy held from before
// its pass, so the result never depends on the order cells are written in. Rules apply one
// after another: a later rule of the same turn sees the earlier ones' results. Faults are
// counted with no machine under surface "environment"; nothing is returned as an error.
//
// Thread safety: Step runs on the rules partition's task only, after that partition's commit
// of the turn; InitialiseLayers runs on the task that builds the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/environment_rule.h"
#include "core/engine/model/expr.h"
#include "core/engine/runtime/eval/cell_block.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/space/pass.h"
#include "core/engine/runtime/space/search.h"
#include "core/engine/runtime/space/world.h"

namespace ot::eval {

// The block forms of an assignment rule's expression and filter, with the scratch of one
// block's writes (one entry per cell of the block; the values as words of the layer's kind,
// spatialalgo::WriteRun).
struct AssignBlocks {
  CellBlock Expr;
  std::optional<CellBlock> Where{};
  // Whether the cells may read the rule's own layer through the pass's held copy: some are
  // evaluated on their own (a program reads around the cell), or a program evaluated one cell
  // at a time asks its source for the environment.
  bool NeedsHeldCopy() const {
    return Expr.ReadsAround() || Expr.ReadsCell() || (Where && (Where->ReadsAround() || Where->ReadsCell()));
  }
  std::vector<uint64_t> Words = std::vector<uint64_t>(CellBlock::kCells);
  std::vector<int32_t> Narrow = std::vector<int32_t>(CellBlock::kCells);  // CellBlock::RunNarrowInts
  std::vector<uint8_t> Write = std::vector<uint8_t>(CellBlock::kCells);
  std::vector<uint8_t> All = std::vector<uint8_t>(CellBlock::kCells, 1);  // every cell written
  std::vector<uint8_t> Written = std::vector<uint8_t>(CellBlock::kCells);
};

class Rules {
 public:
  // The world must outlive the rules. A rule period below 1 stops the program: the compiler
  // never produces one. Without `cell_blocks` every rule is evaluated one cell at a time (the
  // general path the blocks are checked against).
  Rules(space::World& world, std::span<const model::EnvironmentRule> rules, bool cell_blocks = true);

  // The distinct layers the rules write, ascending.
  std::vector<int64_t> Layers() const;
  // Applies the rules due at `turn`.
  void Step(int64_t turn, space::Search& search, ot::random::Pcg* rng, Faults& faults);

 private:
  space::World* world_;
  space::Pass pass_;
  std::vector<model::EnvironmentRule> rules_{};
  std::vector<bool> holds_{};                          // per rule: an Assign that reads its own layer
  std::vector<std::optional<AssignBlocks>> blocks_{};  // per rule: an Assign run over blocks of cells
};

// Evaluates each layer's initialiser (by layer index; null for none) into every cell at turn
// 0, in layer order. Cells painted by a map legend entry that sets the layer keep their value.
void InitialiseLayers(space::World& world, std::span<const std::shared_ptr<const model::ExprProgram>> initialisers,
                      ot::random::Pcg* rng, Faults& faults);

}  // namespace ot::eval
