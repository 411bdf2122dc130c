// Move targets that test how many entities stand on one cell named by two own int fields, and
// go there when the test holds, else to an own location field, as a move to a free cell is
// written:
//
//   if(num_occupants(Red, located_at(tr, tc)) + num_occupants(Blue, located_at(tr, tc)) == 0,
//      located_at(tr, tc), pos)
//
//   if (const CellCountTarget* plan = part.cellCountTargets.Find(to.Dest)) {  // once per program
//     std::optional<calc::Answer> got = CellCountAnswer(*plan, ctx, view);  // none: evaluate
//   }
//
// The plan reads the counts from the world the program's calls read and compares them as the
// run form does, without the evaluator; it answers only the locations the run form answers
// with ok, and nothing wherever a read would fail, so that the evaluator finds that outcome.
// It draws nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/expr.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/store/view.h"

namespace ot::runtime {

struct CellCountTarget {
  static constexpr int kMostMachines = 4;
  model::FieldIdx row = -1;  // the own int fields located_at takes
  model::FieldIdx col = -1;
  model::FieldIdx other = -1;                               // the own location field answered when the test fails
  std::array<model::MachineIdx, kMostMachines> machines{};  // whose counts are added
  int count = 0;                                            // how many of them
  uint8_t compare = 0;                                      // calc::ExprOpCode of the test
  int64_t threshold = 0;
};

// The plan of `program` when its run form is such a target; none for any other program.
std::optional<CellCountTarget> CellCountTargetOf(const model::ExprProgram& program);

// CellCountTargetOf of each program asked about, worked out at its first ask. Each program is
// held, so that no other can take its place while the plans are kept.
class CellCountTargets {
 public:
  // The plan of `program` (not null), or null; valid until the next call.
  const CellCountTarget* Find(const std::shared_ptr<const model::ExprProgram>& program);

 private:
  std::vector<std::pair<std::shared_ptr<const model::ExprProgram>, std::optional<CellCountTarget>>> plans_{};
};

// The location the target answers for the entity, read in the context's own frame and world;
// none where the run form would not answer a placed location of the world with ok.
std::optional<calc::Answer> CellCountAnswer(const CellCountTarget& plan, const eval::Context& ctx,
                                            const store::ArchetypeView& view);

}  // namespace ot::runtime
