#include "core/engine/calc/run_program.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/builtin.h"
#include "core/engine/calc/opcode.h"

namespace ot::calc {
namespace {

// What lowering knows of a stack slot: an int or a float whose other ExprValue member is zero,
// or a value it cannot tell (from a source, a builtin, or a constant carrying both members).
enum class SlotKind : uint8_t { kInt, kFloat, kUnknown };

constexpr int kSlots = 16;

// The abstract state before an operation: the depth, the slot of the last push (-1 none, -2
// different on the paths that join here) and the kind of every slot.
struct State {
  bool Reached = false;
  int Depth = 0;
  int Last = -1;
  std::array<SlotKind, kSlots> Kinds{};
};

// Joins `from` into `into`; false when the depths differ.
bool Join(State& into, const State& from) {
  if (!into.Reached) {
    into = from;
    return true;
  }
  if (into.Depth != from.Depth) return false;
  if (into.Last != from.Last) into.Last = -2;
  for (int k = 0; k < kSlots; ++k) {
    if (into.Kinds[k] != from.Kinds[k]) into.Kinds[k] = SlotKind::kUnknown;
  }
  return true;
}

bool CleanConst(const model::ExprValue& v, SlotKind* kind) {
  if (!v.Float && std::bit_cast<uint64_t>(v.F) == 0) {
    *kind = SlotKind::kInt;
    return true;
  }
  if (v.Float && v.I == 0 && std::isfinite(v.F)) {
    *kind = SlotKind::kFloat;
    return true;
  }
  return false;
}

bool Binary(ExprOpCode c) {
  return (c >= ExprOpCode::kAdd && c <= ExprOpCode::kDiv) || (c >= ExprOpCode::kLt && c <= ExprOpCode::kNe);
}

// The values an operation pops when lowering can hold its operands and result in the slots: a
// field's register and a call's arguments within them; nullopt otherwise and for the jumps.
std::optional<int> LowerablePops(const model::ExprOp& op) {
  const std::optional<int64_t> pops = PopsOf(op);
  if (!pops || *pops < 0 || *pops > kSlots) return std::nullopt;
  if (static_cast<ExprOpCode>(op.Code) == ExprOpCode::kPushField && op.Reg >= kSlots) return std::nullopt;
  return static_cast<int>(*pops);
}

// Whether an environment call is compiled to answer an int or a location: its run operation
// then expects an int.
bool ExpectsInt(const model::ExprOp& op) {
  return static_cast<ExprOpCode>(op.Code) == ExprOpCode::kCallEnv &&
         (op.Kind == model::ExprKind::kInt || op.Kind == model::ExprKind::kLocation);
}

// Whether an environment call is compiled to answer a float.
bool ExpectsFloat(const model::ExprOp& op) {
  return static_cast<ExprOpCode>(op.Code) == ExprOpCode::kCallEnv && op.Kind == model::ExprKind::kFloat;
}

// How many of the negations right after the clean constant push at i, where no jump lands,
// lowering takes into the constant `*value` (negated once for each): every negation of a
// float, and of an int until it is the smallest, whose negation overflows and so stays an
// operation that fails when it runs. A taken negation answers what it would have answered.
int NegationsTaken(const std::vector<model::ExprOp>& ops, const std::vector<bool>& target, int i,
                   model::ExprValue* value) {
  int taken = 0;
  for (size_t k = static_cast<size_t>(i) + 1;
       k < ops.size() && !target[k] && static_cast<ExprOpCode>(ops[k].Code) == ExprOpCode::kNeg; ++k) {
    if (value->Float) {
      value->F = -value->F;
    } else if (value->I == INT64_MIN) {
      break;
    } else {
      value->I = -value->I;
    }
    ++taken;
  }
  return taken;
}

// How the operations from i on join into one run operation: an int register and an int
// constant pushed as the two arguments of an environment call that expects an int (kCall),
// and a one-argument call on its answer that expects an int or a float (kThenInt,
// kThenFloat). No jump may land between them. Every jump before operation i + 3 is forward, so
// `target` is complete up to there once the forward pass has reached it.
enum class Joined : uint8_t { kNone, kCall, kThenInt, kThenFloat };

Joined JoinedAt(const std::vector<model::ExprOp>& ops, const std::vector<bool>& target, int i) {
  const auto ui = static_cast<size_t>(i);
  if (i < 0 || ui + 2 >= ops.size() || target[ui + 1] || target[ui + 2]) return Joined::kNone;
  const model::ExprOp& reg = ops[ui];
  const model::ExprOp& arg = ops[ui + 1];
  SlotKind arg_kind = SlotKind::kUnknown;
  if (static_cast<ExprOpCode>(reg.Code) != ExprOpCode::kPushField || reg.Kind == model::ExprKind::kFloat ||
      static_cast<ExprOpCode>(arg.Code) != ExprOpCode::kPushConst || !CleanConst(arg.Const, &arg_kind) ||
      arg_kind != SlotKind::kInt || !ExpectsInt(ops[ui + 2]) || ops[ui + 2].Argc != 2) {
    return Joined::kNone;
  }
  if (ui + 3 >= ops.size() || target[ui + 3] || ops[ui + 3].Argc != 1) return Joined::kCall;
  if (ExpectsInt(ops[ui + 3])) return Joined::kThenInt;
  if (ExpectsFloat(ops[ui + 3])) return Joined::kThenFloat;
  return Joined::kCall;
}

// Whether `op` is located_at of the two ints on top of the stack in state `s`.
bool LocatedAtOfInts(const model::ExprOp& op, const State& s) {
  return static_cast<ExprOpCode>(op.Code) == ExprOpCode::kCall && op.Func == kExprFuncLocatedAt && op.Argc == 2 &&
         s.Depth >= 2 && s.Kinds[static_cast<size_t>(s.Depth - 1)] == SlotKind::kInt &&
         s.Kinds[static_cast<size_t>(s.Depth - 2)] == SlotKind::kInt;
}

// Whether `op` is row_of or col_of of the int on top of the stack in state `s`: a location on
// a grid (on a topology laid out as a grid, the world answers them).
bool RowColOfInt(const model::ExprOp& op, const State& s) {
  return static_cast<ExprOpCode>(op.Code) == ExprOpCode::kCall &&
         (op.Func == kExprFuncRowOf || op.Func == kExprFuncColOf) && op.Argc == 1 && s.Depth >= 1 &&
         s.Kinds[static_cast<size_t>(s.Depth - 1)] == SlotKind::kInt;
}

// The direct read of the world that the environment call `op` makes on the stack of state
// `s` (kReadNeighbour, kReadOccupants, kReadCell, kReadAround), or 0: its arguments must be ints.
uint8_t DirectRead(const model::ExprOp& op, const State& s) {
  const auto int_at = [&](int from_top) {
    return s.Depth > from_top && s.Kinds[static_cast<size_t>(s.Depth - 1 - from_top)] == SlotKind::kInt;
  };
  if (op.Func == kExprFuncNeighbour && op.Argc == 2 && int_at(0) && int_at(1)) return kReadNeighbour;
  if (op.Func == kExprFuncNeighbourAt && op.Argc == 2 && int_at(0) && int_at(1)) return kReadNeighbourAt;
  if (op.Func == kExprFuncNumOccupants && op.Argc == 1 && int_at(0)) return kReadOccupants;
  if (op.Func == kExprFuncCellValue && op.Argc == 1 && int_at(0)) return kReadCell;
  // The neighbour counts and sums, a node's links, and a topology's grid coordinates (on a
  // grid, row_of and col_of are no environment calls).
  if ((op.Func == kExprFuncCountNeighbours || op.Func == kExprFuncSumNeighbours || op.Func == kExprFuncOutDegree ||
       op.Func == kExprFuncRowOf || op.Func == kExprFuncColOf) &&
      op.Argc == 1 && int_at(0)) {
    return kReadAround;
  }
  return 0;
}

// Whether the operations from i on are the push of an int register and row_of or col_of of
// it, with no jump landing between.
bool RowColOfRegAt(const std::vector<model::ExprOp>& ops, const std::vector<bool>& target, const std::vector<State>& at,
                   int i) {
  const auto ui = static_cast<size_t>(i);
  if (ui + 1 >= ops.size() || target[ui + 1]) return false;
  return static_cast<ExprOpCode>(ops[ui].Code) == ExprOpCode::kPushField && ops[ui].Kind != model::ExprKind::kFloat &&
         RowColOfInt(ops[ui + 1], at[ui + 1]);
}

// Whether the operations from i on are the pushes of two int registers and located_at of
// them, with no jump landing between: one kLocatedAtRR.
bool LocatedAtOfRegsAt(const std::vector<model::ExprOp>& ops, const std::vector<bool>& target,
                       const std::vector<State>& at, int i) {
  const auto ui = static_cast<size_t>(i);
  if (ui + 2 >= ops.size() || target[ui + 1] || target[ui + 2]) return false;
  const auto int_reg = [&](size_t k) {
    return static_cast<ExprOpCode>(ops[k].Code) == ExprOpCode::kPushField && ops[k].Kind != model::ExprKind::kFloat;
  };
  return int_reg(ui) && int_reg(ui + 1) && LocatedAtOfInts(ops[ui + 2], at[ui + 2]);
}

// The kind an operation leaves, given the kinds it pops.
SlotKind ResultKind(const model::ExprOp& op, const State& s) {
  const auto code = static_cast<ExprOpCode>(op.Code);
  const auto top = [&](int from_top) { return s.Kinds[s.Depth - 1 - from_top]; };
  switch (code) {
    case ExprOpCode::kPushConst: {
      SlotKind k = SlotKind::kUnknown;
      return CleanConst(op.Const, &k) ? k : SlotKind::kUnknown;
    }
    case ExprOpCode::kPushField:
      return op.Kind == model::ExprKind::kFloat ? SlotKind::kFloat : SlotKind::kInt;
    case ExprOpCode::kNeg:
      return top(0);
    case ExprOpCode::kAdd:
    case ExprOpCode::kSub:
    case ExprOpCode::kMul:
      if (top(0) == SlotKind::kUnknown || top(1) == SlotKind::kUnknown) return SlotKind::kUnknown;
      return top(0) == SlotKind::kInt && top(1) == SlotKind::kInt ? SlotKind::kInt : SlotKind::kFloat;
    case ExprOpCode::kDiv:
    case ExprOpCode::kToFloat:
      return SlotKind::kFloat;
    case ExprOpCode::kLt:
    case ExprOpCode::kLe:
    case ExprOpCode::kGt:
    case ExprOpCode::kGe:
    case ExprOpCode::kEq:
    case ExprOpCode::kNe:
      return SlotKind::kInt;
    case ExprOpCode::kCallEnv:
      // The run operation checks the answer, and leaves the run form when it is not of the
      // compiled kind.
      if (ExpectsInt(op)) return SlotKind::kInt;
      return ExpectsFloat(op) ? SlotKind::kFloat : SlotKind::kUnknown;
    case ExprOpCode::kCall:
      // The builtin mod of two ints stays a generic operation but always leaves an int, so the
      // operations after it are specialised.
      if (op.Func == kExprFuncMod && op.Argc == 2 && top(0) == SlotKind::kInt && top(1) == SlotKind::kInt) {
        return SlotKind::kInt;
      }
      // min and max of two known kinds leave the int chosen as it stands, or a float of both as
      // floats with its int member zero: a clean int or float, as the operations after expect.
      if ((op.Func == kExprFuncMin || op.Func == kExprFuncMax) && op.Argc == 2 && top(0) != SlotKind::kUnknown &&
          top(1) != SlotKind::kUnknown) {
        return top(0) == SlotKind::kInt && top(1) == SlotKind::kInt ? SlotKind::kInt : SlotKind::kFloat;
      }
      // located_at of two ints leaves a location, held as a clean int, when it goes on; the
      // row or column of a location an int.
      if (LocatedAtOfInts(op, s) || RowColOfInt(op, s)) return SlotKind::kInt;
      return SlotKind::kUnknown;
    case ExprOpCode::kCallRand:
      // A draw that goes on always leaves a clean int (random_int) or a finite float (random).
      if (op.Func == kExprFuncRandomInt && op.Argc == 1) return SlotKind::kInt;
      if (op.Func == kExprFuncRandom && op.Argc == 0) return SlotKind::kFloat;
      return SlotKind::kUnknown;
    default:
      return SlotKind::kUnknown;
  }
}

// The run code of a binary operation for its operand kinds and where b comes from (0 the
// stack, 1 a register, 2 a constant); nullopt when a kind is unknown.
std::optional<RunCode> BinaryCode(ExprOpCode c, SlotKind a, SlotKind b, int from) {
  if (a == SlotKind::kUnknown || b == SlotKind::kUnknown) return std::nullopt;
  const bool ints = a == SlotKind::kInt && b == SlotKind::kInt;
  const auto pick = [from](RunCode s) { return static_cast<RunCode>(static_cast<int>(s) + from); };
  switch (c) {
    case ExprOpCode::kAdd:
      return pick(ints ? RunCode::kAddIIS : RunCode::kAddFS);
    case ExprOpCode::kSub:
      return pick(ints ? RunCode::kSubIIS : RunCode::kSubFS);
    case ExprOpCode::kMul:
      return pick(ints ? RunCode::kMulIIS : RunCode::kMulFS);
    case ExprOpCode::kDiv:
      return pick(RunCode::kDivFS);
    default:
      return pick(ints ? RunCode::kCmpIIS : RunCode::kCmpFS);
  }
}

uint8_t ConvOf(SlotKind a, SlotKind b) {
  return static_cast<uint8_t>((a == SlotKind::kInt ? kConvLeftInt : 0) | (b == SlotKind::kInt ? kConvRightInt : 0));
}

}  // namespace

RunProgram Lower(const model::ExprProgram& program) {
  RunProgram run{.Source = &program};
  const auto& ops = program.Ops;
  run.ReadsFields = std::any_of(ops.begin(), ops.end(), [](const model::ExprOp& op) {
    return static_cast<ExprOpCode>(op.Code) == ExprOpCode::kPushField;
  });
  for (const model::ExprOp& op : ops) {
    if (static_cast<ExprOpCode>(op.Code) == ExprOpCode::kPushField) {
      run.RegsRead = std::max(run.RegsRead, std::min(static_cast<int>(op.Reg) + 1, kSlots));
    }
  }
  run.FieldRegs = static_cast<int>(std::min(program.Fields.size(), static_cast<size_t>(run.RegsRead)));
  const int n = static_cast<int>(ops.size());
  if (ops.size() > static_cast<size_t>(INT32_MAX / 2)) return run;

  // The states before every operation and at the end, and which operations a jump lands on.
  std::vector<State> at(static_cast<size_t>(n) + 1);
  std::vector<bool> target(static_cast<size_t>(n) + 1, false);
  at[0].Reached = true;
  const auto land = [&](int64_t to, const State& s) {
    const auto k = static_cast<size_t>(to >= n ? n : to);
    target[k] = true;
    return Join(at[k], s);
  };
  for (int i = 0; i < n; ++i) {
    State s = at[static_cast<size_t>(i)];
    if (!s.Reached) continue;
    const model::ExprOp& op = ops[static_cast<size_t>(i)];
    const auto code = static_cast<ExprOpCode>(op.Code);
    run.Depth = std::max(run.Depth, s.Depth);
    if (code == ExprOpCode::kJump || code == ExprOpCode::kJumpIfZero) {
      if (op.Jump <= i) return run;
      if (code == ExprOpCode::kJumpIfZero) {
        if (s.Depth < 1) return run;
        --s.Depth;
        if (!Join(at[static_cast<size_t>(i) + 1], s)) return run;
      }
      if (!land(op.Jump, s)) return run;
      continue;
    }
    const std::optional<int> pops = LowerablePops(op);
    if (!pops || *pops > s.Depth || s.Depth - *pops >= kSlots) return run;
    SlotKind kind = ResultKind(op, s);
    // A float call joined to the call before it checks its answer, as a call expecting an int does.
    if (JoinedAt(ops, target, i - 3) == Joined::kThenFloat) kind = SlotKind::kFloat;
    s.Depth -= *pops;
    s.Kinds[static_cast<size_t>(s.Depth)] = kind;
    s.Last = s.Depth++;
    run.Depth = std::max(run.Depth, s.Depth);
    if (!Join(at[static_cast<size_t>(i) + 1], s)) return run;
  }

  // Emission: operation i becomes run operation first[i]; a register or clean constant push
  // followed by the binary operation that consumes it becomes one operation, unless a jump
  // lands between them.
  std::vector<int32_t> first(static_cast<size_t>(n) + 1, 0);
  bool all_specialised = true;
  for (int i = 0; i < n; ++i) {
    const auto ui = static_cast<size_t>(i);
    const model::ExprOp& op = ops[ui];
    const State& s = at[ui];
    first[ui] = static_cast<int32_t>(run.Ops.size());
    const auto code = static_cast<ExprOpCode>(op.Code);
    const auto generic = [&] {
      run.Ops.push_back(RunOp{.Code = RunCode::kGeneric, .Aux = i});
      if (s.Reached) all_specialised = false;
    };
    if (!s.Reached) {  // never runs
      generic();
      continue;
    }
    if (code == ExprOpCode::kJump || code == ExprOpCode::kJumpIfZero) {
      RunOp r{.Code = code == ExprOpCode::kJump ? RunCode::kJump : RunCode::kJumpIfZero,
              .Aux = static_cast<int32_t>(op.Jump >= n ? n : op.Jump)};
      if (code == ExprOpCode::kJumpIfZero) {
        // A block reads the condition as the kind it has on every path here.
        const SlotKind cond = s.Kinds[static_cast<size_t>(s.Depth - 1)];
        if (cond == SlotKind::kUnknown) all_specialised = false;
        if (cond == SlotKind::kInt) r.Conv = kConvLeftInt;
      }
      run.Ops.push_back(r);
      continue;
    }
    const SlotKind kind = ResultKind(op, s);
    // An int register and an int constant pushed as the two arguments of an environment call
    // that expects an int, and a one-argument call on its answer: one operation.
    if (const Joined joined = JoinedAt(ops, target, i); joined != Joined::kNone) {
      const model::ExprOp& call = ops[ui + 2];
      const bool then = joined != Joined::kCall;
      uint8_t conv = joined == Joined::kThenFloat ? kConvThenFloat : 0;
      if (then && call.Func == kExprFuncNeighbour) {
        if (ops[ui + 3].Func == kExprFuncNumOccupants) conv |= kConvNeighbourOccupants;
        if (ops[ui + 3].Func == kExprFuncCellValue) conv |= kConvNeighbourCell;
      }
      run.Ops.push_back(RunOp{.Code = then ? RunCode::kEnvRCThen : RunCode::kEnvRCI,
                              .A = op.Reg,
                              .Conv = conv,
                              .Aux = i + 2,
                              .Imm = static_cast<uint64_t>(ops[ui + 1].Const.I)});
      all_specialised = false;
      const int fused = then ? 3 : 2;
      for (int k = 1; k <= fused; ++k) first[ui + static_cast<size_t>(k)] = first[ui];
      i += fused;
      continue;
    }
    if (RowColOfRegAt(ops, target, at, i)) {
      const bool column = ops[ui + 1].Func == kExprFuncColOf;
      run.Ops.push_back(RunOp{.Code = RunCode::kRowColI,
                              .A = op.Reg,
                              .Conv = static_cast<uint8_t>(kConvOfReg | (column ? kConvColumn : 0)),
                              .Aux = i + 1});
      all_specialised = false;
      first[ui + 1] = first[ui];
      i += 1;
      continue;
    }
    if (LocatedAtOfRegsAt(ops, target, at, i)) {
      run.Ops.push_back(RunOp{.Code = RunCode::kLocatedAtRR, .A = op.Reg, .Aux = i + 2, .Imm = ops[ui + 1].Reg});
      all_specialised = false;
      first[ui + 1] = first[ui];
      first[ui + 2] = first[ui];
      i += 2;
      continue;
    }
    // A constant push stands for the negations after it that lowering takes into its value.
    model::ExprValue constant = op.Const;
    const int negated =
        code == ExprOpCode::kPushConst && kind != SlotKind::kUnknown ? NegationsTaken(ops, target, i, &constant) : 0;
    for (int k = 1; k <= negated; ++k) first[ui + static_cast<size_t>(k)] = first[ui];
    i += negated;
    const auto after = static_cast<size_t>(i) + 1;  // the operation after the push and those negations
    // A push fused into the binary operation after it.
    if ((code == ExprOpCode::kPushField || code == ExprOpCode::kPushConst) && kind != SlotKind::kUnknown && i + 1 < n &&
        !target[after] && s.Depth >= 1) {
      const model::ExprOp& next = ops[after];
      const auto next_code = static_cast<ExprOpCode>(next.Code);
      const bool from_reg = code == ExprOpCode::kPushField;
      const std::optional<RunCode> fused =
          Binary(next_code) ? BinaryCode(next_code, s.Kinds[static_cast<size_t>(s.Depth - 1)], kind, from_reg ? 1 : 2)
                            : std::nullopt;
      if (fused) {
        RunOp r{.Code = *fused,
                .A = op.Reg,
                .Cmp = next.Code,
                .Conv = static_cast<uint8_t>(ConvOf(s.Kinds[static_cast<size_t>(s.Depth - 1)], kind) |
                                             (from_reg && kind == SlotKind::kFloat ? kConvRegFloat : 0)),
                .Aux = i + 1};
        if (!from_reg)
          r.Imm = kind == SlotKind::kInt ? static_cast<uint64_t>(constant.I) : std::bit_cast<uint64_t>(constant.F);
        run.Ops.push_back(r);
        first[after] = first[ui];
        ++i;
        continue;
      }
    }
    const auto top = [&](int from_top) { return s.Kinds[static_cast<size_t>(s.Depth - 1 - from_top)]; };
    switch (code) {
      case ExprOpCode::kPushConst:
        if (kind == SlotKind::kInt) {
          run.Ops.push_back(RunOp{.Code = RunCode::kPushI, .Imm = static_cast<uint64_t>(constant.I)});
        } else if (kind == SlotKind::kFloat) {
          run.Ops.push_back(RunOp{.Code = RunCode::kPushF, .Imm = std::bit_cast<uint64_t>(constant.F)});
        } else {
          generic();
        }
        break;
      case ExprOpCode::kPushField:
        run.Ops.push_back(RunOp{.Code = kind == SlotKind::kFloat ? RunCode::kRegF : RunCode::kRegI, .A = op.Reg});
        break;
      case ExprOpCode::kNeg:
        if (top(0) == SlotKind::kInt) {
          run.Ops.push_back(RunOp{.Code = RunCode::kNegI});
        } else if (top(0) == SlotKind::kFloat) {
          run.Ops.push_back(RunOp{.Code = RunCode::kNegF});
        } else {
          generic();
        }
        break;
      case ExprOpCode::kToFloat:
        if (top(0) == SlotKind::kInt) {
          run.Ops.push_back(RunOp{.Code = RunCode::kToFloat});
        } else {
          generic();
        }
        break;
      case ExprOpCode::kCall:
        if (LocatedAtOfInts(op, s)) {
          run.Ops.push_back(RunOp{.Code = RunCode::kLocatedAtII, .Aux = i});
          all_specialised = false;
          break;
        }
        if (RowColOfInt(op, s)) {
          run.Ops.push_back(
              RunOp{.Code = RunCode::kRowColI, .Conv = op.Func == kExprFuncColOf ? kConvColumn : uint8_t{0}, .Aux = i});
          all_specialised = false;
          break;
        }
        generic();
        // min and max of two known kinds: the kinds go with the generic operation, for FuseMinMax.
        if ((op.Func == kExprFuncMin || op.Func == kExprFuncMax) && op.Argc == 2 && top(0) != SlotKind::kUnknown &&
            top(1) != SlotKind::kUnknown) {
          run.Ops.back().Conv = static_cast<uint8_t>(ConvOf(top(1), top(0)) | kConvKindsKnown);
        }
        break;
      case ExprOpCode::kCallEnv:
        if (kind == SlotKind::kInt || kind == SlotKind::kFloat) {
          run.Ops.push_back(RunOp{
              .Code = kind == SlotKind::kInt ? RunCode::kEnvI : RunCode::kEnvF, .A = DirectRead(op, s), .Aux = i});
          all_specialised = false;
        } else {
          generic();
        }
        break;
      default:
        if (Binary(code)) {
          if (const std::optional<RunCode> c = BinaryCode(code, top(1), top(0), 0)) {
            run.Ops.push_back(RunOp{.Code = *c, .Cmp = op.Code, .Conv = ConvOf(top(1), top(0)), .Aux = i});
            break;
          }
        }
        generic();
        break;
    }
  }
  first[static_cast<size_t>(n)] = static_cast<int32_t>(run.Ops.size());
  run.DepthAt.assign(run.Ops.size(), 0);
  for (int i = n - 1; i >= 0; --i) {
    run.DepthAt[static_cast<size_t>(first[static_cast<size_t>(i)])] =
        static_cast<uint8_t>(at[static_cast<size_t>(i)].Depth);
  }
  for (RunOp& r : run.Ops) {
    if (r.Code == RunCode::kJump || r.Code == RunCode::kJumpIfZero) r.Aux = first[static_cast<size_t>(r.Aux)];
  }
  for (size_t i = 0; i < run.Ops.size(); ++i) {
    const RunOp& r = run.Ops[i];
    if (r.Code != RunCode::kJump && r.Code != RunCode::kJumpIfZero) continue;
    if (run.Rejoin.empty()) run.Rejoin.assign(run.Ops.size() + 1, 0);
    run.Rejoin[i + 1] = 1;
    run.Rejoin[static_cast<size_t>(r.Aux)] = 1;
  }
  // Repeated reads of one neighbour's cell share a memo slot: keys[i] names the read of run
  // operation i (register, direction and layer), or is empty.
  using ReadKey = std::array<int64_t, 3>;
  std::vector<std::optional<ReadKey>> keys(run.Ops.size());
  std::vector<ReadKey> repeated;
  for (size_t i = 0; i < run.Ops.size(); ++i) {
    const RunOp& r = run.Ops[i];
    if (r.Code != RunCode::kEnvRCThen || (r.Conv & kConvNeighbourCell) == 0) continue;
    const ReadKey key = {r.A, static_cast<int64_t>(r.Imm), ops[static_cast<size_t>(r.Aux) + 1].Layer};
    const auto before = keys.begin() + static_cast<std::ptrdiff_t>(i);
    const bool again = std::find(keys.begin(), before, key) != before;
    if (again && std::find(repeated.begin(), repeated.end(), key) == repeated.end() &&
        repeated.size() < kCellMemoSlots) {
      repeated.push_back(key);
    }
    keys[i] = key;
  }
  for (size_t i = 0; i < run.Ops.size(); ++i) {
    const auto slot = keys[i] ? std::find(repeated.begin(), repeated.end(), *keys[i]) : repeated.end();
    if (slot != repeated.end()) run.Ops[i].Cmp = static_cast<uint8_t>(slot - repeated.begin() + 1);
  }
  run.Lowered = true;

  const State& end = at[static_cast<size_t>(n)];
  run.Blockable = all_specialised && end.Reached && end.Last >= -1 &&
                  (end.Last == -1 || end.Kinds[static_cast<size_t>(end.Last)] != SlotKind::kUnknown);
  run.ResultSlot = end.Last >= 0 ? end.Last : -1;
  run.ResultFloat = end.Last >= 0 && end.Kinds[static_cast<size_t>(end.Last)] == SlotKind::kFloat;
  return run;
}

std::vector<std::string> RunLines(const RunProgram& run) {
  static constexpr const char* kNames[] = {
      "generic",     "jump",    "jz",          "pushi",      "pushf",    "regi",     "regf",       "negi",
      "negf",        "tofloat", "modic",       "addiis",     "addiir",   "addiic",   "subiis",     "subiir",
      "subiic",      "muliis",  "muliir",      "muliic",     "addfs",    "addfr",    "addfc",      "subfs",
      "subfr",       "subfc",   "mulfs",       "mulfr",      "mulfc",    "divfs",    "divfr",      "divfc",
      "cmpiis",      "cmpiir",  "cmpiic",      "cmpfs",      "cmpfr",    "cmpfc",    "envi",       "envrci",
      "envrcthen",   "minii",   "minf",        "cellrepeat", "cmpiisjz", "cmpiirjz", "cmpiicjz",   "cmpfsjz",
      "cmpfrjz",     "cmpfcjz", "envcountsum", "cellreads",  "drawic",   "drawf",    "cellchoice", "locatedatii",
      "locatedatrr", "rowcoli", "envf"};
  static_assert(std::size(kNames) == static_cast<size_t>(RunCode::kEnvF) + 1);
  std::vector<std::string> lines;
  if (!run.Lowered) return lines;
  for (size_t i = 0; i < run.Ops.size(); ++i) {
    const RunOp& r = run.Ops[i];
    std::string name = kNames[static_cast<size_t>(r.Code)];
    if ((r.Code == RunCode::kMinMaxII || r.Code == RunCode::kMinMaxF) && (r.Conv & kConvMax) != 0)
      name.replace(0, 3, "max");
    if (r.Code == RunCode::kRowColI) {
      name = (r.Conv & kConvColumn) != 0 ? "col" : "row";
      name += (r.Conv & kConvOfReg) != 0 ? printfmt::Sprintf("r r%d", int64_t{r.A}) : "i";
    }
    std::string line = printfmt::Sprintf("%d %s", static_cast<int64_t>(i), name);
    switch (r.Code) {
      case RunCode::kGeneric:
      case RunCode::kEnvI:
      case RunCode::kEnvF:
      case RunCode::kMinMaxII:
      case RunCode::kMinMaxF:
      case RunCode::kDrawF:
      case RunCode::kLocatedAtII:
      case RunCode::kRowColI:
        line += printfmt::Sprintf(" op%d", static_cast<int64_t>(r.Aux));
        break;
      case RunCode::kLocatedAtRR:
        line += printfmt::Sprintf(" r%d r%d op%d", static_cast<int64_t>(r.A), static_cast<int64_t>(r.Imm),
                               static_cast<int64_t>(r.Aux));
        break;
      case RunCode::kEnvRCI:
      case RunCode::kEnvRCThen:
      case RunCode::kCellRepeat:
        line += printfmt::Sprintf(" r%d %d op%d", static_cast<int64_t>(r.A), static_cast<int64_t>(r.Imm),
                               static_cast<int64_t>(r.Aux));
        if ((r.Conv & kConvThenFloat) != 0) line += " float";
        if (r.Cmp != 0) line += printfmt::Sprintf(" m%d", int64_t{r.Cmp});
        break;
      case RunCode::kEnvCountSum:
      case RunCode::kCellReads: {
        const int count = r.Code == RunCode::kCellReads ? r.Conv & kCellReadsCount : r.Cmp;
        line += printfmt::Sprintf(" r%d", static_cast<int64_t>(r.A));
        for (int k = 0; k < count; ++k) line += printfmt::Sprintf(k == 0 ? " %d" : ",%d", SummedDirection(r, k));
        line += printfmt::Sprintf(" op%d", static_cast<int64_t>(r.Aux));
        if (r.Code == RunCode::kCellReads) {
          if ((r.Conv & kConvThenFloat) != 0) line += " float";
          line += printfmt::Sprintf(" m%d", int64_t{r.Cmp});
        }
        break;
      }
      case RunCode::kJump:
      case RunCode::kJumpIfZero:
        line += printfmt::Sprintf(" ->%d", static_cast<int64_t>(r.Aux));
        break;
      case RunCode::kCellChoice:
        line +=
            printfmt::Sprintf(" m%d-%d ->%d", int64_t{r.Cmp}, int64_t{r.Cmp} + r.Conv - 1, static_cast<int64_t>(r.Aux));
        break;
      case RunCode::kPushI:
      case RunCode::kModIC:
      case RunCode::kDrawIntC:
        line += printfmt::Sprintf(" %d", static_cast<int64_t>(r.Imm));
        break;
      case RunCode::kPushF:
        line += printfmt::Sprintf(" %g", std::bit_cast<double>(r.Imm));
        break;
      default: {
        const auto c = static_cast<int>(r.Code);
        // The binary forms come in threes (stack, register, constant) from kAddIIS on.
        static_assert((static_cast<int>(RunCode::kCmpIISJz) - static_cast<int>(RunCode::kAddIIS)) % 3 == 0);
        const int from = c >= static_cast<int>(RunCode::kAddIIS) ? (c - static_cast<int>(RunCode::kAddIIS)) % 3 : -1;
        if (r.Code == RunCode::kRegI || r.Code == RunCode::kRegF || from == 1) {
          line += printfmt::Sprintf(" r%d", static_cast<int64_t>(r.A));
        } else if (from == 2) {
          line += (r.Conv & kConvRightInt) != 0 ? printfmt::Sprintf(" %d", static_cast<int64_t>(r.Imm))
                                                : printfmt::Sprintf(" %g", std::bit_cast<double>(r.Imm));
        }
        if (r.Code >= RunCode::kCmpIISJz) line += printfmt::Sprintf(" ->%d", static_cast<int64_t>(r.Aux));
        break;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void KeepLowered(const model::ExprProgram& program) {
  RunProgram run = Lower(program);
  FuseIntMod(run);
  FuseConstantDraws(run);
  FuseNeighbourCounts(run);
  FuseMinMax(run);
  FuseCellRepeats(run);
  FuseCellReads(run);
  FuseCompareBranches(run);
  FuseCellChoices(run);
  program.Run.Set(std::make_shared<const RunProgram>(std::move(run)));
}

}  // namespace ot::calc
