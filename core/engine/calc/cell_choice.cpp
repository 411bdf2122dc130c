#include "core/engine/calc/cell_choice.h"

#include <cstddef>

namespace ot::calc {

std::optional<CellChoice> CellChoiceOf(const model::ExprProgram& program) {
  const RunProgram* run = program.Run.Get();
  if (run == nullptr || run->Source != &program || !run->Lowered || run->Ops.size() < 3) return std::nullopt;
  const RunOp& reads = run->Ops[0];
  const RunOp& choice = run->Ops[1];
  // The reads ahead fill the memo slots the choice compares, and the choice ends the program:
  // when every read is kept, nothing but the choice runs.
  const int count = reads.Conv & kCellReadsCount;
  if (reads.Code != RunCode::kCellReads || (reads.Conv & kConvThenFloat) == 0 || choice.Code != RunCode::kCellChoice ||
      choice.Cmp != reads.Cmp || choice.Conv != count || static_cast<size_t>(choice.Aux) != run->Ops.size() ||
      count < 2 || count > kMostCellReads || reads.A >= run->FieldRegs) {
    return std::nullopt;
  }
  const auto read = static_cast<size_t>(reads.Aux) + 1;  // the first read's cell_value call
  if (read >= program.Ops.size()) return std::nullopt;
  CellChoice out{.Reg = reads.A,
                 .Layer = program.Ops[read].Layer,
                 .Count = count,
                 .Directions = reads.Imm,
                 .Code = static_cast<ExprOpCode>(choice.A)};
  for (int k = 0; k < count; ++k) {
    const size_t push = 1 + ((choice.Imm >> (8 * k)) & 0xff);
    if (push >= run->Ops.size() || run->Ops[push].Code != RunCode::kPushI) return std::nullopt;
    out.Picks[static_cast<size_t>(k)] = static_cast<int64_t>(run->Ops[push].Imm);
  }
  return out;
}

}  // namespace ot::calc
