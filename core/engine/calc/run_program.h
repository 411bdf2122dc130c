// The run form of a compiled program: its operations lowered once, at load time, to 16-byte
// operations specialised by the kinds of their operands, with a register or constant operand
// fused into the arithmetic or comparison that consumes it, and the negations after a constant
// (`--3`, `-param.k`) taken into it where negating cannot overflow. The compiled program (ExprProgram
// and its ExprOps) stays the record the scenario keeps, prints and checks; the run form is
// only what the evaluators run.
//
//   const RunProgram run = Lower(program);        // once, where the program is loaded
//   KeepLowered(program);                         // or kept beside the program itself
//   Answer a = Eval(run, &regs, source);          // what Eval(program, &regs, source) answers
//   EvalBlock(run, columns, out, source_for);     // the same for a block of entities
//
// An environment call that the compiler typed as an int or a location is lowered as one, so the
// arithmetic on its answer is specialised too; the run form checks each such answer and falls
// back to the compiled program when a source answers a float instead. A register and a constant
// pushed as the two arguments of such a call (`neighbour(pos, 3)`) join it in one operation,
// and so does a one-argument call on its answer that answers an int or a float
// (`num_occupants(m, neighbour(pos, 3))`, `cell_value(scent, neighbour(pos, 3))`); an answer of
// the other kind continues on the compiled program, as above. located_at of two ints answers
// its location as an int without the generic call, so the counts and comparisons on it are
// specialised too; of two int registers, their pushes join it. A source that reads a
// neighbour's cell in one call is asked once per evaluation for each neighbour cell read: a
// repeat takes the first answer (see NeighbourCellSource).
//
// Lowering follows the kinds of the stack slots through the code (forward only, joining at
// jump targets). An operation whose operand kinds are static gets a specialised code; any
// other (operand sources, builtins, values whose kind is settled at run time) stays a generic
// operation that runs its ExprOp exactly as Eval does. A program that Eval would find
// malformed (a stack that under- or overflows, a register past 15, a jump that does not lead
// forward, an unknown code, paths that join with different depths) is not lowered at all: its
// run form says so and the evaluators run the compiled program itself.
//
// A RunProgram refers to the ExprProgram it was lowered from and must not outlive it. It is
// immutable once made and may be shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/model/expr.h"

namespace ot::calc {

enum class RunCode : uint8_t {
  kGeneric,     // Aux: the index of the ExprOp, run as Eval runs it
  kJump,        // continue at run operation Aux (past the end: stop)
  kJumpIfZero,  // pop; continue at Aux when the value is zero, else at the next (Conv bit 0: an int)
  kPushI,       // the int Imm
  kPushF,       // the float bits Imm (finite)
  kRegI,        // the int in register A
  kRegF,        // the float in register A; non_finite when it is not finite
  kNegI,        // negate the int on top; the smallest int overflows
  kNegF,        // negate the float on top
  kToFloat,     // the int on top as float
  // Made by FuseIntMod, never by Lower: the push of the non-zero int Imm and the mod builtin
  // at ExprOp Aux after it. An int on top takes its floored mod by Imm; a float runs the
  // builtin on the two values as Eval does.
  kModIC,
  // Binary operations on a (below) and b. The last letter says where b comes from: S the top of
  // the stack, R register A read as its kind (Conv bit 2 says a float register), C the constant
  // Imm. Int-int arithmetic is exact; the F forms take both operands as floats, converting the
  // ints (Conv bit 0: a is an int, bit 1: b is an int).
  kAddIIS,
  kAddIIR,
  kAddIIC,
  kSubIIS,
  kSubIIR,
  kSubIIC,
  kMulIIS,
  kMulIIR,
  kMulIIC,
  kAddFS,
  kAddFR,
  kAddFC,
  kSubFS,
  kSubFR,
  kSubFC,
  kMulFS,
  kMulFR,
  kMulFC,
  kDivFS,
  kDivFR,
  kDivFC,
  // Comparisons (Cmp holds the ExprOpCode of the six): II as ints, F as floats.
  kCmpIIS,
  kCmpIIR,
  kCmpIIC,
  kCmpFS,
  kCmpFR,
  kCmpFC,
  // Environment builtins whose compiled kind says they answer an int (or a location, held as
  // one), so that the operations after them are specialised. Aux: the index of the call's ExprOp.
  // Should the source answer a float after all, the evaluation continues on the compiled program
  // after that call, with the same stack.
  kEnvI,       // the call on the values on the stack, as Eval runs it (A: its direct read, kReadNeighbour...)
  kEnvRCI,     // the call of two arguments: the int in register A and the int constant Imm
  kEnvRCThen,  // kEnvRCI, then the one-argument call at Aux + 1 on its answer: num_occupants(m, neighbour(pos, 3))
               // (Conv bit 4: expected to answer a float)
  // Made by FuseMinMax, never by Lower: the min builtin at ExprOp Aux (Conv kConvMax: max) of a
  // (below) and b on the stack, whose kinds lowering settled. II: two ints, the one chosen as it
  // stands; F: both as floats (Conv bits 0 and 1 say which are ints), the float chosen.
  kMinMaxII,
  kMinMaxF,
  // Made by FuseCellRepeats, never by Lower: a kEnvRCThen neighbour cell read that every path
  // to it has made before (the same memo slot, Cmp): the first answer, from the memo. A source
  // that does not answer the read in one call makes it again, as for kEnvRCThen.
  kCellRepeat,
  // Made by FuseCompareBranches, never by Lower: a comparison (in the order of kCmpIIS to
  // kCmpFC, with their operands) and the jump if zero that pops its answer: continue at run
  // operation Aux when it does not hold, else at the next.
  kCmpIISJz,
  kCmpIIRJz,
  kCmpIICJz,
  kCmpFSJz,
  kCmpFRJz,
  kCmpFCJz,
  // Made by FuseNeighbourCounts, never by Lower: Cmp kEnvRCThen counts of one machine on the
  // neighbours of register A, each after the first added to the sum before it. Imm holds the
  // directions in program order, kDirectionBits each from the lowest; Aux the index of the
  // first neighbour call's ExprOp, with the num_occupants call at Aux + 1 and the register's
  // push at Aux - 2. The int sum, or the outcome of the first count that fails.
  kEnvCountSum,
  // Made by FuseCellReads, never by Lower: reads, for a source that answers several in one
  // call, the neighbour cells of register A that the kEnvRCThen reads after it in its stretch
  // (no jump or landing between) make of one layer, before they make them, and keeps each
  // answer such a read would go on with in the read's memo slot; pushes nothing. The reads
  // then take those answers and make the others themselves. Imm holds the directions in
  // program order, kDirectionBits each from the lowest; Cmp the memo slot of the first read,
  // with the others' after it in turn; Conv the count of reads (kCellReadsCount) and
  // kConvThenFloat as on the reads; Aux the index of the first read's neighbour ExprOp.
  kCellReads,
  // Made by FuseConstantDraws, never by Lower: the push of the positive int Imm and the
  // random_int builtin at ExprOp Aux that draws with it: an int in [0, Imm) from the source's
  // stream, one call on the stream as the builtin makes; without a stream, no_value.
  kDrawIntC,
  // Made by FuseConstantDraws, never by Lower: the random builtin at ExprOp Aux, which takes no
  // argument: a float in [0, 1) from the source's stream; without a stream, no_value.
  kDrawF,
  // Made by FuseCellChoices, never by Lower: stands before an if chain that picks a constant by
  // comparing float neighbour cell reads, the chain's operations after it. When every read of
  // the chain has its answer in the memo (slots Cmp to Cmp + Conv - 1, in the chain's order),
  // pushes the constant the chain picks and continues at run operation Aux, past the chain;
  // else the chain runs, operation by operation. A holds the comparison's ExprOpCode; byte k of
  // Imm, how many operations after this one the push of the k-th constant stands.
  kCellChoice,
  // The located_at builtin at ExprOp Aux of two ints on the stack, the row below the column:
  // the location, or out_of_bounds for coordinates past a location's range, as the builtin.
  kLocatedAtII,
  // kLocatedAtII of the int register A (the row) and the int register Imm (the column), their
  // pushes joined into it: located_at(tr, tc).
  kLocatedAtRR,
  // The row_of builtin at ExprOp Aux (Conv kConvColumn: col_of) of the int on top, a grid
  // location (Conv kConvOfReg: of the int register A, its push joined into it): its row or
  // column as an int, or unplaced for the unplaced location, as the builtin answers.
  kRowColI,
  // An environment call at ExprOp Aux that the compiler typed as a float, on the values on the
  // stack, as Eval runs it; should the source answer an int after all, the evaluation continues
  // on the compiled program after that call, as for kEnvI. A holds its direct read (kReadCell
  // or none).
  kEnvF,
};

// One run operation: 16 bytes.
struct RunOp {
  RunCode Code = RunCode::kGeneric;
  uint8_t A = 0;  // a register
  // The comparison's ExprOpCode. On a neighbour cell read (kEnvRCThen) that the program
  // repeats (the same register, direction and layer), the slot (1 to kCellMemoSlots) where the
  // evaluation keeps the first answer for the repeats; 0 on the other reads. The slot travels
  // with the operation, so fusions that move operations keep it.
  uint8_t Cmp = 0;
  uint8_t Conv = 0;  // which operands of an F form are ints, and whether a register is float
  int32_t Aux = 0;   // a run target or the index of an ExprOp
  uint64_t Imm = 0;  // a constant: the int, or the float's bits
};
static_assert(sizeof(RunOp) == 16);

inline constexpr uint8_t kConvLeftInt = 1;
inline constexpr uint8_t kConvRightInt = 2;
inline constexpr uint8_t kConvRegFloat = 4;
// On kEnvRCThen: the two calls are neighbour and then num_occupants, which a source may answer
// as one (see Eval).
inline constexpr uint8_t kConvNeighbourOccupants = 8;
// On kEnvRCThen: the call at Aux + 1 is expected to answer a float, not an int.
inline constexpr uint8_t kConvThenFloat = 16;
// On kEnvRCThen: the two calls are neighbour and then cell_value, which a source may answer as
// one (see Eval).
inline constexpr uint8_t kConvNeighbourCell = 32;
// On a generic min or max of two values: lowering knows both kinds (bits 0 and 1 as on the F
// forms), so FuseMinMax may run it typed.
inline constexpr uint8_t kConvKindsKnown = 64;
// On kMinMaxII and kMinMaxF: the max, not the min.
inline constexpr uint8_t kConvMax = 128;
// On kRowColI: the column, not the row; of register A, not of the top of the stack.
inline constexpr uint8_t kConvColumn = 1;
inline constexpr uint8_t kConvOfReg = 2;

// The direct read of the world an environment call of kEnvI or kEnvF makes (RunOp::A), for a
// source that reads locations itself (LocationReadSource): neighbour of two ints, num_occupants
// or cell_value of one int, count_neighbours, sum_neighbours, out_degree, row_of or col_of (of a
// topology's node) of one int, neighbour_at of two ints. 0: none, the call goes to the source's
// Env.
inline constexpr uint8_t kReadNeighbour = 1;
inline constexpr uint8_t kReadOccupants = 2;
inline constexpr uint8_t kReadCell = 3;
inline constexpr uint8_t kReadAround = 4;
inline constexpr uint8_t kReadNeighbourAt = 5;

struct RunProgram {
  const model::ExprProgram* Source = nullptr;  // the program lowered; never null once lowered
  bool Lowered = false;                        // false: the evaluators run Source itself
  bool ReadsFields = false;                    // some operation reads an own field's register
  int RegsRead = 0;  // one past the highest register the program reads (at most 16): the rest are never read
  // The registers an evaluation fills from the program's own fields, the first
  // min(Fields.size(), RegsRead); those from there to RegsRead hold 0.
  int FieldRegs = 0;
  std::vector<RunOp> Ops{};
  // Whether a block of entities can run the operations together: every operation is
  // specialised (no source, builtin or generic value), and every path ends with the result in
  // the same slot with the same kind.
  bool Blockable = false;
  int ResultSlot = -1;  // the slot of the result when Blockable (-1: no value is pushed, int 0)
  bool ResultFloat = false;
  int Depth = 0;  // the deepest stack the run operations reach
  // The stack depth before each run operation (an operation no path reaches: 0).
  std::vector<uint8_t> DepthAt{};
  // For a program that jumps, one flag per run operation and one for the end: set where
  // entities may leave or rejoin the path (after a jump, at a jump target). Empty otherwise.
  std::vector<uint8_t> Rejoin{};
};

// The distinct repeated neighbour cell reads a program keeps answers for; reads past these
// are made every time.
inline constexpr int kCellMemoSlots = 15;

// The most reads one kCellReads makes, and the bits of its Conv that count them.
inline constexpr int kMostCellReads = 8;
inline constexpr uint8_t kCellReadsCount = 15;

// Lowers `program` (which must outlive the result).
RunProgram Lower(const model::ExprProgram& program);

// The bits of one direction in a kEnvCountSum's Imm, and the most counts one operation sums.
inline constexpr int kDirectionBits = 4;
inline constexpr int kMostSummedCounts = 64 / kDirectionBits;

// The direction of the k-th count of a kEnvCountSum, or of the k-th read of a kCellReads.
inline int64_t SummedDirection(const RunOp& op, int k) {
  return static_cast<int64_t>((op.Imm >> (kDirectionBits * k)) & ((uint64_t{1} << kDirectionBits) - 1));
}

// Joins each push of a non-zero int constant with the mod builtin that consumes it into one
// kModIC, where no jump lands on the builtin: `x % 3` then costs one dispatch instead of two
// and no division check. The answers, outcomes and calls on the source stay those of `run`.
void FuseIntMod(RunProgram& run);

// Joins a run of num_occupants counts of one machine on neighbours of one register, added up
// as they come (`num_occupants(m, neighbour(pos, 1)) + num_occupants(m, neighbour(pos, 2)) +
// ...`), into one kEnvCountSum, where no jump lands inside the run and every direction is 0 to
// 8: a source that counts several neighbours of one location in one call then decodes the
// location once. The answers, outcomes and the counts asked of a source stay those of `run`.
void FuseNeighbourCounts(RunProgram& run);

// Turns each generic min or max of two values whose kinds lowering settled into kMinMaxII or
// kMinMaxF, which choose as the builtin does (Max answers b when a < b, else a; Min a when
// a < b, else b) without the generic dispatch. One operation for one: the jumps stay.
void FuseMinMax(RunProgram& run);

// Turns each neighbour cell read that every path to it has made before (a kEnvRCThen whose
// memo slot is kept on all of them) into kCellRepeat, which takes the kept answer without
// asking or checking anything. One operation for one: the jumps stay.
void FuseCellRepeats(RunProgram& run);

// Puts a kCellReads before each stretch of kEnvRCThen neighbour cell reads of one register and
// layer in directions 0 to 8 (two to kMostCellReads of them, no jump or landing between, none
// read by an earlier kCellReads), so that a source that reads several neighbours of one location
// in one call decodes the location once; the memo slots are numbered again so that the reads
// of each kCellReads hold consecutive ones. The answers and outcomes stay those of `run`; a
// source that reads each call on its own gets the same calls.
void FuseCellReads(RunProgram& run);

// Joins each push of a positive int constant with the random_int draw that takes it as its bound
// into one kDrawIntC, where no jump lands on the draw, and runs each random() as kDrawF:
// `1 + random_int(4)` and `random() < 0.5` then draw without the generic call. The answers,
// outcomes and words taken from the stream stay those of `run`; a bound that is not positive or
// not a constant stays as Lower left it.
void FuseConstantDraws(RunProgram& run);

// Puts a kCellChoice before each if chain that picks the first of two to kMostCellReads float
// neighbour cell reads (memo slots in turn, the first of the chain's) that compares with the
// max of the reads after it, or the last read's constant when none does:
// `if(a >= max(max(b, c), d), 1, if(b >= max(c, d), 2, if(c >= d, 3, 4)))`, each comparison the
// same and joined with its branch, each max of the reads after it nested to the left, each
// constant an int or float push, and no jump from outside landing inside the chain. With the
// reads kept (read ahead by a kCellReads) the chain then costs one operation. The answers,
// outcomes and calls on the source stay those of `run`. Made after FuseCompareBranches.
void FuseCellChoices(RunProgram& run);

// Joins each comparison with the jump if zero after it that pops its answer, where no jump
// lands on the jump, into one compare-and-branch operation, and moves the jumps past the
// joined pairs. The joined form runs one entity at a time (Blockable is cleared).
void FuseCompareBranches(RunProgram& run);

// Lowers `program`, fuses what FuseIntMod, FuseConstantDraws, FuseNeighbourCounts, FuseMinMax,
// FuseCellRepeats, FuseCellReads, FuseCompareBranches and FuseCellChoices make, and keeps the run form beside it
// (program.Run), where EvalKept finds it. Call once where the program is loaded, before the program is shared between
// threads.
void KeepLowered(const model::ExprProgram& program);

// One line per run operation, for tests and debugging: "0 regi r0", "1 addiir r1", ...
std::vector<std::string> RunLines(const RunProgram& run);

}  // namespace ot::calc
