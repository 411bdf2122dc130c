// A program that does nothing but pick a constant by comparing float cells around one
// location, as the direction of a move up a layer does:
// `if(cell_value(s, neighbour(pos, 1)) >= max(max(cell_value(s, neighbour(pos, 2)), ...), ...), 1, if(...))`.
// Its kept run form is a kCellReads of every read and the kCellChoice over them, which ends
// the program. A caller that reads those cells itself picks the constant without the
// evaluator:
//
//   if (const std::optional<CellChoice> c = CellChoiceOf(program)) {   // once, where planned
//     double v[kMostCellReads];   // v[k]: the layer's cell in direction c->Direction(k)
//     int64_t picked = c->Picks[CellChoiceLevel(*c, v)];   // the answer, each v[k] finite (run_eval.h)
//   }
//
// When some read is not a finite float the program answers through its chain, which the
// caller leaves to the evaluator.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/engine/calc/opcode.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/expr.h"

namespace ot::calc {

struct CellChoice {
  int Reg = 0;                        // the register holding the location the reads are around
  int64_t Layer = -1;                 // the layer read
  int Count = 0;                      // the reads, 2 to kMostCellReads
  uint64_t Directions = 0;            // the reads' directions in program order, kDirectionBits each from the lowest
  ExprOpCode Code = ExprOpCode::kGe;  // the comparison of every level
  std::array<int64_t, kMostCellReads> Picks{};  // the int constant each level picks

  int64_t Direction(int k) const {
    return static_cast<int64_t>((Directions >> (kDirectionBits * k)) & ((uint64_t{1} << kDirectionBits) - 1));
  }
};

// The choice that the kept run form of `program` is, when it is one whose constants are all
// ints; nullopt for any other program and for one without a kept run form.
std::optional<CellChoice> CellChoiceOf(const model::ExprProgram& program);

}  // namespace ot::calc
