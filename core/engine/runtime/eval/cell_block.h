// CellBlock: a rule's program evaluated for a block of cells at a time. Each read of a layer at
// the cell being assigned (`cell_value(layer, cell)`) becomes a register filled from that
// layer's storage for the whole block, so a program of such reads, constants, arithmetic,
// comparisons and if() runs through calc::EvalBlock: one operation over many cells before the
// next, instead of one evaluation (and one environment call per read) for every cell.
//
//   std::optional<CellBlock> block = CellBlock::Of(*assign.Expr, world);   // nullopt: cell by cell
//   if (block->Run(world, first, n)) use(block->Answers()[k]);             // cell first + k
//   if (block->RunIntWords(world, first, n, words)) write(words[k]);       // int layers, common shapes
//
// Every answer is the one the cell's own evaluation gives, outcome included: the layer a read
// names has the same kind as its storage, and a rule writes only the cell it evaluates, so a
// block read before its cells are written sees what the held copy of a rule's own layer holds.
//
// Thread safety: a block keeps its scratch columns and answers; it runs on the task that owns
// the rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/calc/opcode.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/expr.h"
#include "core/engine/runtime/space/world.h"

namespace ot::eval {

class CellBlock {
 public:
  // Cells per Run.
  static constexpr int64_t kCells = 512;

  // The block form of `program` over the layers of `world`; nullopt when some operation reads
  // anything but a layer at the cell itself (a neighbour, the random stream, the turn, ...) or
  // calls a builtin.
  static std::optional<CellBlock> Of(const model::ExprProgram& program, const space::World& world);

  // Evaluates cells first .. first + n - 1 (1 <= n <= kCells) into Answers(). False, with no
  // answers, when a layer read holds a value of another kind than its layer (constant or
  // palette storage): the caller evaluates those cells one by one.
  bool Run(const space::World& world, int64_t first, int64_t n);
  std::span<const calc::Answer> Answers() const { return answers_; }

  // The same cells' int answers straight as words, for the two shapes int rules mostly take:
  // one int operation on two operands (`1 - cell_value(grass, cell)`) and a choice between
  // two operands by an int comparison (`if(cell_value(regrow, cell) >= 30, 1,
  // cell_value(grass, cell))`), each operand a read of an int layer or an int constant. Such
  // a program has no answer but an ok int, bar an overflow: no answer is built and checked
  // per cell. False, with the words undefined, when the program has neither shape, a layer
  // read holds a value of another kind, or some cell's arithmetic overflows; Run then gives
  // the answers, faults included.
  bool RunIntWords(const space::World& world, int64_t first, int64_t n, uint64_t* words);

  // The same answers as 32-bit ints, when every operand is narrow: each layer read stored in at
  // most 16 bits (looked at per block) and each constant within 16 bits, so that no cell's
  // operation overflows (nor a result added to such a cell) and 32-bit lanes, twice as many
  // to a vector as words, hold them all. False, with the ints undefined, otherwise. `ints`
  // holds kCells: the cells past n up to a whole chunk are computed too, and mean nothing.
  bool RunNarrowInts(const space::World& world, int64_t first, int64_t n, int32_t* ints);

 private:
  // Fills the layers' columns for cells first .. first + n - 1; false as Run.
  bool ReadColumns(const space::World& world, int64_t first, int64_t n);
  // Recognises the shapes of RunIntWords in the run form.
  void FindIntShape();
  // The columns of an int operand of the shapes, as words and as narrow ints (null when a
  // constant does not fit 16 bits); null words when the operand is not an int.
  struct IntOperand {
    const uint64_t* Words = nullptr;
    const int32_t* Narrow = nullptr;
  };
  // The columns of a run operation's int operand: register A when `reg`, else the constant Imm.
  IntOperand IntOperandOf(const calc::RunOp& op, bool reg);

  // Cells first .. first + n - 1 of the shape's columns into words: false when some cell's
  // arithmetic overflows.
  using IntKernel = bool (*)(const CellBlock& block, size_t n, uint64_t* words);
  template <calc::ExprOpCode kCode>
  static bool ArithWords(const CellBlock& block, size_t n, uint64_t* words);
  template <calc::ExprOpCode kCode>
  static bool SelectWords(const CellBlock& block, size_t n, uint64_t* words);
  // The same from the narrow columns into ints, where nothing overflows.
  using NarrowKernel = void (*)(const CellBlock& block, size_t n, int32_t* ints);
  template <calc::ExprOpCode kCode>
  static void ArithInts(const CellBlock& block, size_t n, int32_t* ints);
  template <calc::ExprOpCode kCode>
  static void SelectInts(const CellBlock& block, size_t n, int32_t* ints);

  CellBlock() = default;

  std::unique_ptr<model::ExprProgram> program_{};  // the rewritten program; run_ refers to it
  calc::RunProgram run_{};
  std::vector<int64_t> layers_{};  // per register: the layer it reads
  std::vector<uint8_t> floats_{};  // per register: the layer holds floats
  std::vector<std::vector<uint64_t>> words_{};
  std::vector<const uint64_t*> columns_{};
  std::vector<calc::Answer> answers_{};
  // RunIntWords: the kernel of the program's shape (null: none) and its operand columns (the
  // two operands; for a choice the two compared, then the chosen when it holds and otherwise).
  // RunNarrowInts: the same from the narrow columns (null: some constant is too wide).
  IntKernel int_kernel_ = nullptr;
  std::array<IntOperand, 4> int_operands_{};
  std::vector<std::vector<uint64_t>> constants_{};  // a column per constant operand
  NarrowKernel narrow_kernel_ = nullptr;
  std::vector<std::vector<int32_t>> narrow_{};            // per register: its narrow column
  std::vector<std::vector<int32_t>> narrow_constants_{};  // a column per narrow constant
};

}  // namespace ot::eval
