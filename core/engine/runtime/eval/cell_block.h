// CellBlock: a rule's program evaluated for a block of cells at a time. Each read of a layer at
// the cell being assigned (`cell_value(layer, cell)`), at one of its neighbours in a fixed
// direction (`cell_value(layer, neighbour(cell, dir_north))`) and each count or sum over its
// neighbours (`count_neighbours(layer, cell)`, `sum_neighbours(layer, cell)`) becomes a
// register filled for the whole block. A program of such reads, constants, arithmetic,
// comparisons and if() (with few operations when it branches) runs through calc::EvalBlock:
// one operation over many cells before the next, instead of one evaluation (and one
// environment call per read) for every cell. Any other program with such reads (one that
// draws, above all, or branches a lot) is evaluated one cell at a time in cell order, as the
// general path does, over the block's registers: its draws come from the stream in the very
// order the general path takes them, and its reads cost no environment call.
//
//   std::optional<CellBlock> block = CellBlock::Of(*assign.Expr, world);   // nullopt: cell by cell
//   block->Prepare(world);                                                // once per pass
//   if (block->Run(world, first, n)) use(block->Answers()[k]);             // cell first + k
//   if (block->RunIntWords(world, first, n, words)) write(words[k]);       // int layers, common shapes
//
// Every answer is the one the cell's own evaluation gives, outcome included, except for the
// cells Irregular() marks: a neighbour read off a bounded grid, a direction the neighbourhood
// lacks, an int sum that overflows. Those cells are evaluated one by one by the caller. The
// layer a read names has the same kind as its storage, and a rule writes only the cell it
// evaluates: neighbour reads come from copies of their layers taken by Prepare, before the
// pass writes anything, and reads at the cell from storage before the block is written, so a
// block sees what the held copy of a rule's own layer holds.
//
// Neighbours are those of the general path: the neighbour() step of the grid's neighbourhood
// (wrapped on a toroidal grid, none off a bounded one, walls ignored), and the counts and sums
// over the neighbourhood's slots in slot order. Topologies keep reads at the cell only.
//
// A read at a location that depends on nothing but the cell and the grid's layout
// (`cell_value(forest, located_at((row_of(cell) + 499) % 500, col_of(cell)))`, a chain of
// neighbour() steps, a fixed located_at) is a register too: the location is worked out for
// every cell once, when the block is made, by the general evaluator, and each block gathers
// the layer's copy at those cells. A cell whose location fails (off a bounded grid, say) is
// irregular and evaluated on its own.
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

#include "core/engine/calc/eval.h"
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

  // The block form of `program` over the layers of `world`; nullopt when the program makes
  // no read a block fills and is not a program of constants a block runs, or when its reads
  // need more registers than an evaluation has.
  static std::optional<CellBlock> Of(const model::ExprProgram& program, const space::World& world);

  // Takes the copies of the layers read around the cells, for one pass over them: before the
  // pass writes any cell. False when some layer's storage holds values of another kind than
  // the layer (constant or palette storage of a mixed layer); the pass then goes cell by cell.
  bool Prepare(const space::World& world);

  // Evaluates cells first .. first + n - 1 (1 <= n <= kCells) into Answers(). False, with no
  // answers, when a layer read holds a value of another kind than its layer (constant or
  // palette storage): the caller evaluates those cells one by one. Not for a PerCell()
  // program.
  bool Run(const space::World& world, int64_t first, int64_t n);
  std::span<calc::Answer> Answers() { return answers_; }
  // Per cell of the last block read: the cell's own evaluation must answer it.
  std::span<const uint8_t> Irregular() const { return irregular_; }
  bool AnyIrregular() const { return any_irregular_; }
  // Whether some read is of a neighbour, a count or a sum.
  bool ReadsAround() const { return around_; }

  // Whether the program runs one cell at a time over the block's registers (it draws, reads
  // the turn or a location, calls a builtin, or branches a lot): the caller evaluates calc::EvalKept(Program(),
  // &registers, source) for each cell in order, with RegistersAt(k) of cell first + k, the
  // program's other operands and its draws answered by the cell's operand source. Run and the
  // int forms are then not used.
  bool PerCell() const { return per_cell_; }
  const model::ExprProgram& Program() const { return *program_; }
  // Whether Program() asks its source for the cell's location, or for anything the
  // environment answers (which the source answers knowing the cell).
  bool ReadsCell() const { return reads_cell_; }
  const calc::Registers& RegistersAt(size_t k) {
    for (size_t r = 0; r < words_.size(); ++r) registers_[r] = words_[r][k];
    return registers_;
  }
  // Fills the registers' columns of cells first .. first + n - 1 (false as Run), and Run's
  // evaluation of the columns read.
  bool ReadColumns(const space::World& world, int64_t first, int64_t n);
  void RunRead(int64_t n);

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
  // What one register holds for a cell.
  enum class ReadKind : uint8_t { kAt, kNeighbour, kCount, kSum, kPlaced };
  struct Read {
    ReadKind Kind = ReadKind::kAt;
    int64_t Layer = 0;
    int Slot = -1;       // kNeighbour: the neighbourhood slot of its direction; -1 for none
    int Places = -1;     // kPlaced: the entry of places_ naming the cell it reads per cell
    int Plane = -1;      // kNeighbour, kCount, kSum, kPlaced: the copy of the layer it reads
    bool Float = false;  // the register holds floats (the layer's kind; a count is an int)
  };
  // The register of a read, added when new; -1 past the registers an evaluation has.
  int RegisterOf(const Read& read, const space::World& world);
  // The entry of places_ for the location that operations from..to - 1 of `program` compute
  // (a run of operations that reads only the cell and the layout), added when new: every
  // cell's location worked out once.
  int PlacesOf(const model::ExprProgram& program, size_t from, size_t to, const space::World& world);
  // Fills column `reg` for cells first .. first + n - 1 from a neighbour, count, sum or placed read.
  void ReadAround(const space::World& world, size_t reg, int64_t first, int64_t n);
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
  std::vector<Read> reads_{};                    // per register: what it reads
  std::vector<int64_t> layers_{};                // per register: the layer it reads
  std::vector<uint8_t> floats_{};                // per register: it holds floats
  bool around_ = false;                          // some register reads around the cell
  std::vector<int64_t> plane_layers_{};          // per copy: its layer
  std::vector<std::vector<uint64_t>> planes_{};  // per copy: every cell of the layer as words
  // Per location a placed read names: its operations, and per cell the cell it leads to
  // (kNoPlace where the location fails).
  static constexpr uint32_t kNoPlace = UINT32_MAX;
  struct PlacedCells {
    std::vector<model::ExprOp> Ops;
    std::vector<uint32_t> Cells;
  };
  std::vector<PlacedCells> places_{};
  std::vector<uint64_t> step_{};                 // scratch of one neighbour slot's words
  std::vector<uint8_t> missing_{};               // and of its missing neighbours
  std::vector<uint8_t> irregular_{};
  bool any_irregular_ = false;
  bool per_cell_ = false;
  bool reads_cell_ = false;
  calc::Registers registers_{};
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
