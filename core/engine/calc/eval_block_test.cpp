// The run form and block evaluation against the evaluator as first written: for tables of
// programs and of entities (faulting ones included), every evaluator must give the same
// answer, member for member, with the same outcome.
#include "core/engine/calc/eval_block.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/compile_test_util.h"
#include "core/engine/calc/eval_reference_test_util.h"
#include "core/engine/calc/numeric.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/calc/run_program.h"

namespace ot::calc {
namespace {

using model::ExprKind;
using model::ExprOp;
using model::ExprProgram;
using model::ExprValue;
using testing::Compiler;
using testing::Space;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Answers its operands from the entity it stands for, so that a source read per entity shows.
struct EntitySource {
  int64_t age = 0;
  Answer Age(const ExprOp&) { return Answer{.Value = Int(age)}; }
  Answer Path(const ExprOp&) { return Answer{.Outcome = Outcome::kUnresolvedPath}; }
  Answer Payload(const ExprOp&) { return Answer{.Outcome = Outcome::kMissingPayload}; }
  Answer Cell(const ExprOp&) { return Answer{.Value = Int(age % 5)}; }
  Answer Turn(const ExprOp&) { return Answer{.Value = Int(7)}; }
  Answer Env(const ExprOp&, ExprValue a, ExprValue) { return Answer{.Value = a}; }
  ot::random::Pcg* Rand() { return nullptr; }
};

std::string Show(const Answer& a) {
  return std::string(String(a.Outcome)) + (a.Value.Float ? " float " : " int ") + std::to_string(a.Value.I) + " " +
         std::to_string(std::bit_cast<uint64_t>(a.Value.F));
}

// Same outcome and the same value in every member, bit for bit.
void ExpectSame(const Answer& got, const Answer& want) { EXPECT_EQ(Show(got), Show(want)); }

// Values of the Walker fields an entity holds; a field not named is 0.
struct Entity {
  int64_t x = 0, y = 0, f1 = 0, f2 = 0, f3 = 0, f4 = 0;
  double rate = 0;
  int64_t age = 0;
};

// The entities every program runs on: ordinary values and the values that make operations
// fault (the int extremes, zeros of both signs, huge, infinite and NaN floats).
std::vector<Entity> Entities() {
  const int64_t ints[] = {0, 1, -1, 3, 2, 7, -5, 1000003, kMax, kMin, 3037000500, -3037000500};
  const double floats[] = {0.0, -0.0, 2.5, 1.0, -3.25, 1e308, -1e308, 5e-324, kInf, -kInf, kNaN, 2.4999};
  std::vector<Entity> out;
  const auto pick = [&](size_t k) { return ints[k % std::size(ints)]; };
  for (size_t k = 0; k < 300; ++k) {
    out.push_back(Entity{.x = pick(k),
                         .y = pick(k / 3 + 1),
                         .f1 = pick(k / 2),
                         .f2 = pick(k / 5 + 2),
                         .f3 = pick(k * 7 + 3),
                         .f4 = pick(k / 11),
                         .rate = floats[(k / 4) % std::size(floats)],
                         .age = static_cast<int64_t>(k)});
  }
  return out;
}

// The registers of `p` for entity `e`.
Registers RegistersOf(const Compiler& c, const ExprProgram& p, const Entity& e) {
  Registers regs{};
  const model::StateMachine& walker = c.config().StateMachines[testing::kWalkerMachine];
  for (size_t r = 0; r < p.Fields.size(); ++r) {
    const std::string& name = walker.Fields[p.Fields[r].Field].Name;
    const int64_t i = name == "x"    ? e.x
                      : name == "y"  ? e.y
                      : name == "f1" ? e.f1
                      : name == "f2" ? e.f2
                      : name == "f3" ? e.f3
                      : name == "f4" ? e.f4
                                     : 0;
    regs[r] = name == "rate" ? std::bit_cast<uint64_t>(e.rate) : static_cast<uint64_t>(i);
  }
  return regs;
}

// Runs `p` on every entity with every evaluator, the kept run form with its fusions among
// them, and compares each with the reference.
void ExpectAllAgree(const Compiler& c, const ExprProgram& p, const std::vector<Entity>& entities) {
  const RunProgram run = Lower(p);
  const ExprProgram kept = p;
  KeepLowered(kept);
  std::vector<EntitySource> sources(entities.size());
  std::vector<Registers> regs(entities.size());
  for (size_t e = 0; e < entities.size(); ++e) {
    sources[e].age = entities[e].age;
    regs[e] = RegistersOf(c, p, entities[e]);
  }
  std::vector<std::vector<uint64_t>> columns(p.Fields.size(), std::vector<uint64_t>(entities.size()));
  std::vector<const uint64_t*> column_at;
  for (size_t r = 0; r < columns.size(); ++r) {
    for (size_t e = 0; e < entities.size(); ++e) columns[r][e] = regs[e][r];
    column_at.push_back(columns[r].data());
  }
  std::vector<Answer> block(entities.size());
  EvalBlock(run, column_at, block, [&](size_t e) -> EntitySource& { return sources[e]; });
  for (size_t e = 0; e < entities.size(); ++e) {
    SCOPED_TRACE("entity " + std::to_string(e));
    EntitySource src = sources[e];
    const Answer want = testing::ReferenceEval(p, &regs[e], src);
    ExpectSame(Eval(p, &regs[e], src), want);
    ExpectSame(Eval(run, &regs[e], src), want);
    ExpectSame(EvalKept(kept, &regs[e], src), want);
    ExpectSame(block[e], want);
  }
  // Without registers, as constant folding evaluates.
  EntitySource src;
  ExpectSame(Eval(run, nullptr, src), testing::ReferenceEval(p, nullptr, src));
}

// A program keeps its run form beside it; a copy, a moved program and an assigned one start
// without one (it would run the original's operations) and answer the same from their own.
TEST(KeepLowered, KeptBesideTheProgramAndNeverCopied) {
  const Compiler c(Space::kGrid);
  const auto p = c.Compile("if(x > 3, rate * 2, Age + y)");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ExprProgram kept = *p;
  KeepLowered(kept);
  ASSERT_NE(kept.Run.Get(), nullptr);
  EXPECT_EQ(kept.Run.Get()->Source, &kept);
  ExprProgram copy = kept;
  EXPECT_EQ(copy.Run.Get(), nullptr);
  ExprProgram moved_from = kept;
  KeepLowered(moved_from);
  ExprProgram moved = std::move(moved_from);
  EXPECT_EQ(moved.Run.Get(), nullptr);
  ExprProgram assigned = *p;
  KeepLowered(assigned);
  assigned = kept;
  EXPECT_EQ(assigned.Run.Get(), nullptr);
  for (const Entity& e : Entities()) {
    EntitySource src{.age = e.age};
    const Registers regs = RegistersOf(c, *p, e);
    const Answer want = testing::ReferenceEval(*p, &regs, src);
    ExpectSame(EvalKept(kept, &regs, src), want);
    ExpectSame(EvalKept(copy, &regs, src), want);
    ExpectSame(EvalKept(assigned, &regs, src), want);
  }
}

TEST(EvalBlock, CompiledProgramsAgreeWithTheReference) {
  const Compiler c(Space::kGrid);
  const std::vector<Entity> entities = Entities();
  for (const char* src : {
           // Arithmetic over ints, floats and both: overflow, non_finite, divide_by_zero.
           "(x + y) * (f1 - f2) + f3 * -f4",
           "x + y",
           "x - 1",
           "x * f1",
           "-x",
           "-rate",
           "x + rate",
           "rate * 1e308",
           "rate - x * 2.5",
           "x / y",
           "rate / x",
           "1 / rate",
           "x / 0.5 + y",
           "x + 9223372036854775807",
           "3 * -x",
           // Comparisons as ints and as floats.
           "x > 3",
           "x == rate",
           "x != 3.5",
           "rate <= 2",
           "x >= y",
           "x < -1",
           "2.5 > rate",
           // Branches: only the path taken may fault.
           "and(x * 2 >= y + 1, rate < 2.5)",
           "or(x, y / 0 > 1)",
           "and(rate, x * y > 0)",
           "if(x > 0, rate, y)",
           "if(x, 1, 2.5)",
           "if(rate > 1, x * x, -y)",
           "and(or(x > 1, y < 0), if(f1, f2 + 1, f3 - 1) > 0)",
           // Comparisons whose branch kept forms join with them: each operand form, a float
           // register that faults, a branch that a join lands on.
           "if(x >= y, 1, 2)",
           "if(x < rate, f1, f2)",
           "if(rate != 2.5, x, 1.5)",
           "if(if(x, y > 1, f1 > 2), 1, 2)",
           // Results that keep the kind of their slot, in slots that held the other kind on an
           // earlier path.
           "if(rate, -x + 1, y % 4 * 3) - f1",
           "if(x, -rate * 2, 2.5) + if(rate, -y, f1 % 3)",
           // Constants and single reads.
           "2 * 3",
           "1.5",
           "x",
           "rate",
           // Builtins and operand sources: one entity at a time.
           "x % 3",
           // The mod of a constant, which kept forms fuse: negative, -1, zero (not fused), a
           // float operand, inside a branch and where a branch joins.
           "x % -3",
           "x % -1",
           "x % 0",
           "rate % 3",
           "(x + y) % 5 + f1 - f2",
           "x * 2 + y % 3 + f1 % 4",
           "if(x, y % 4, 2) + 1",
           "if(x > 0, f1, f2) % 7",
           "abs(x) + min(x, rate)",
           // min and max of known kinds, with the operations after them specialised: ints
           // chosen as they stand, floats of both (NaN and the infinities among them).
           "max(x, y) >= f1",
           "min(x, y) * 3 - f2",
           "max(x, rate) < 2.5",
           "min(rate, rate * 2) >= rate",
           "max(min(x, f1), y + 1) == f3",
           "if(max(rate, -1) > 1, min(x, 2), max(y, 2.5)) + 1",
           // The same as the answer itself, which kept forms run typed: zeros of both signs in
           // either order, an int beside a float, the int extremes.
           "max(rate, -rate)",
           "min(-rate, rate)",
           "min(rate, x)",
           "max(x, rate)",
           "min(x, y)",
           "max(y, x)",
           "max(max(rate, x), min(y, rate))",
           "max(x, if(y, 1, 2))",
           "min(if(y, x, rate), 2)",
           "Age + x",
           "turn * rate",
           // located_at of ints, typed: of two registers, of the stack, of a constant; rows and
           // columns past a location's range (the int extremes) are out_of_bounds.
           "located_at(x, y)",
           "located_at(x - 1, y * 2)",
           "located_at(3, x)",
           "located_at(x, 3) == located_at(f1 + 1, f2)",
           "if(x > 0, located_at(x, y), located_at(-3, x)) != located_at(f1, f1)",
           "num_occupants(Walker, located_at(f3, f4)) + num_occupants(Home, located_at(y, x))",
       }) {
    SCOPED_TRACE(src);
    const auto p = c.Compile(src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    ExpectAllAgree(c, *p, entities);
  }
}

ExprOp Op(ExprOpCode code, int64_t jump = 0) { return ExprOp{.Code = Code(code), .Jump = jump}; }
ExprOp Const(ExprValue v) { return ExprOp{.Code = Code(ExprOpCode::kPushConst), .Const = v}; }
ExprOp Reg(uint8_t r, ExprKind kind) { return ExprOp{.Code = Code(ExprOpCode::kPushField), .Kind = kind, .Reg = r}; }

// Programs no compiler emits: malformed ones, constants carrying both members, jumps that end
// the program, branches that join with different kinds. Each runs on registers 0 (an int) and
// 1 (a float bit pattern) taken from the entities.
TEST(EvalBlock, HandWrittenProgramsAgreeWithTheReference) {
  const ExprValue dirty{.Float = false, .I = 5, .F = 2.0};
  const ExprValue dirty_float{.Float = true, .I = 9, .F = 1.5};
  std::vector<std::pair<const char*, std::vector<ExprOp>>> cases = {
      {"empty", {}},
      {"code 0", {Const(Int(1)), ExprOp{.Code = 0}}},
      {"code 26", {ExprOp{.Code = 26}}},
      {"jump to itself", {Const(Int(1)), Op(ExprOpCode::kJump, 1)}},
      {"jump back", {Const(Int(1)), Op(ExprOpCode::kJump, 0)}},
      {"jump past the end", {Reg(0, ExprKind::kInt), Op(ExprOpCode::kJump, 9), Const(Int(8))}},
      {"jump_if_zero ends it", {Reg(0, ExprKind::kInt), Const(Int(5)), Op(ExprOpCode::kJumpIfZero, 3)}},
      {"pop leaves the result", {Const(Int(5)), Reg(0, ExprKind::kInt), Op(ExprOpCode::kJumpIfZero, 3)}},
      {"joins of two kinds",
       {Reg(0, ExprKind::kInt), Op(ExprOpCode::kJumpIfZero, 4), Reg(1, ExprKind::kFloat), Op(ExprOpCode::kJump, 5),
        Reg(0, ExprKind::kInt), Const(Int(2)), Op(ExprOpCode::kMul)}},
      {"joins of two depths", {Reg(0, ExprKind::kInt), Op(ExprOpCode::kJumpIfZero, 3), Const(Int(1)), Const(Int(2))}},
      {"a dirty int", {Const(dirty)}},
      {"a dirty float", {Const(dirty_float), Reg(0, ExprKind::kInt), Op(ExprOpCode::kAdd)}},
      {"a dirty operand", {Reg(0, ExprKind::kInt), Const(dirty), Op(ExprOpCode::kMul)}},
      {"a const NaN", {Reg(0, ExprKind::kInt), Const(Float(kNaN)), Op(ExprOpCode::kAdd)}},
      {"negated constants",
       {Reg(0, ExprKind::kInt), Const(Int(3)), Op(ExprOpCode::kNeg), Op(ExprOpCode::kMul), Const(Float(0.0)),
        Op(ExprOpCode::kNeg), Op(ExprOpCode::kNeg), Op(ExprOpCode::kSub)}},
      {"the int beside the smallest negated",
       {Const(Int(INT64_MIN + 1)), Op(ExprOpCode::kNeg), Op(ExprOpCode::kNeg), Op(ExprOpCode::kNeg),
        Reg(0, ExprKind::kInt), Op(ExprOpCode::kAdd)}},
      {"the smallest int negated",
       {Reg(0, ExprKind::kInt), Const(Int(INT64_MIN)), Op(ExprOpCode::kNeg), Op(ExprOpCode::kNeg),
        Op(ExprOpCode::kAdd)}},
      {"a negation a jump lands on",
       {Reg(0, ExprKind::kInt), Op(ExprOpCode::kJumpIfZero, 4), Const(Int(3)), Op(ExprOpCode::kJump, 5), Const(Int(6)),
        Op(ExprOpCode::kNeg)}},
      {"a dirty int negated", {Const(dirty), Op(ExprOpCode::kNeg)}},
      {"pop from empty", {Op(ExprOpCode::kAdd)}},
      {"neg of empty", {Op(ExprOpCode::kNeg)}},
      {"register past 15", {ExprOp{.Code = Code(ExprOpCode::kPushField), .Kind = ExprKind::kInt, .Reg = 16}}},
      {"a call with more values than it takes",
       {Const(Int(1)), Const(Int(-2)), Const(Int(3)), Const(Int(-4)),
        ExprOp{.Code = Code(ExprOpCode::kCall), .Func = kExprFuncAbs, .Argc = 4}}},
      {"a call with too few values",
       {Reg(0, ExprKind::kInt), ExprOp{.Code = Code(ExprOpCode::kCall), .Func = kExprFuncClamp, .Argc = 1}}},
      {"float register read as an int", {Reg(1, ExprKind::kInt), Const(Int(1)), Op(ExprOpCode::kAdd)}},
      {"float register compared", {Reg(1, ExprKind::kFloat), Reg(0, ExprKind::kInt), Op(ExprOpCode::kLe)}},
      {"div by a register", {Const(Int(1)), Reg(0, ExprKind::kInt), Op(ExprOpCode::kDiv)}},
      {"a comparison's jump ends it",
       {Reg(0, ExprKind::kInt), Const(Int(1)), Op(ExprOpCode::kLt), Op(ExprOpCode::kJumpIfZero, 9)}},
      {"a float comparison's jump ends it",
       {Reg(0, ExprKind::kInt), Reg(1, ExprKind::kFloat), Op(ExprOpCode::kGe), Op(ExprOpCode::kJumpIfZero, 6),
        Const(Int(4))}},
  };
  std::vector<ExprOp> deep;
  for (int k = 0; k < 17; ++k) deep.push_back(Reg(0, ExprKind::kInt));
  cases.emplace_back("a 17th value", deep);
  deep.pop_back();
  for (int k = 0; k < 15; ++k) deep.push_back(Op(ExprOpCode::kMul));
  cases.emplace_back("sixteen values multiplied", deep);

  const std::vector<Entity> entities = Entities();
  for (const auto& [what, ops] : cases) {
    SCOPED_TRACE(what);
    ExprProgram p;
    p.Ops = ops;
    const RunProgram run = Lower(p);
    const ExprProgram kept = p;
    KeepLowered(kept);
    std::vector<uint64_t> ints(entities.size());
    std::vector<uint64_t> floats(entities.size());
    for (size_t e = 0; e < entities.size(); ++e) {
      ints[e] = static_cast<uint64_t>(entities[e].x);
      floats[e] = std::bit_cast<uint64_t>(entities[e].rate);
    }
    const uint64_t* columns[] = {ints.data(), floats.data()};
    std::vector<Answer> block(entities.size());
    EntitySource src;
    EvalBlock(run, columns, block, [&](size_t) -> EntitySource& { return src; });
    for (size_t e = 0; e < entities.size(); ++e) {
      SCOPED_TRACE("entity " + std::to_string(e));
      const Registers regs{ints[e], floats[e]};
      const Answer want = testing::ReferenceEval(p, &regs, src);
      ExpectSame(Eval(p, &regs, src), want);
      ExpectSame(Eval(run, &regs, src), want);
      ExpectSame(EvalKept(kept, &regs, src), want);
      ExpectSame(block[e], want);
    }
    ExpectSame(Eval(run, nullptr, src), testing::ReferenceEval(p, nullptr, src));
  }
}

// What lowering makes of compiled programs: pushes fused into the operation that consumes
// them, kinds settled statically, and which programs run in blocks.
TEST(Lower, RunForms) {
  const Compiler c(Space::kGrid);
  struct Case {
    const char* src;
    std::vector<std::string> lines;
    bool blockable;
  };
  const std::vector<Case> cases = {
      {"(x + y) * (f1 - f2) + f3 * -f4",
       {"0 regi r0", "1 addiir r1", "2 regi r2", "3 subiir r3", "4 muliis", "5 regi r4", "6 regi r5", "7 negi",
        "8 muliis", "9 addiis"},
       true},
      {"x > 3", {"0 regi r0", "1 cmpiic 3"}, true},
      {"x * -3 < -1", {"0 regi r0", "1 muliic -3", "2 cmpiic -1"}, true},
      {"x * --3 - -(-2.5)", {"0 regi r0", "1 muliic 3", "2 subfc 2.5"}, true},
      {"-param.rate + x", {"0 pushi -2", "1 addiir r0"}, true},
      {"rate + -2.5", {"0 regf r0", "1 addfc -2.5"}, true},
      {"rate / 2", {"0 regf r0", "1 divfc 2"}, true},
      {"x * 2.5", {"0 regi r0", "1 mulfc 2.5"}, true},
      {"if(x, 1, 2.5)", {"0 regi r0", "1 jz ->4", "2 pushi 1", "3 jump ->5", "4 pushf 2.5", "5 generic op5"}, false},
      {"x % 3", {"0 regi r0", "1 pushi 3", "2 generic op2"}, false},
      {"max(x, y) >= 3", {"0 regi r0", "1 regi r1", "2 generic op2", "3 cmpiic 3"}, false},
      {"min(x, rate) > 1", {"0 regi r0", "1 regf r1", "2 generic op2", "3 cmpfc 1"}, false},
      {"max(Age, x) > 1", {"0 generic op0", "1 regi r0", "2 generic op2", "3 pushi 1", "4 generic op4"}, false},
      {"Age + 1", {"0 generic op0", "1 pushi 1", "2 generic op2"}, false},
      {"and(x > 1, rate < 2.5)",
       {"0 regi r0", "1 cmpiic 1", "2 jz ->8", "3 regf r1", "4 cmpfc 2.5", "5 jz ->8", "6 pushi 1", "7 jump ->9",
        "8 pushi 0"},
       true},
      {"located_at(x, y) == dest", {"0 locatedatrr r0 r1 op2", "1 cmpiir r2"}, false},
      {"located_at(x, 3) == dest", {"0 regi r0", "1 pushi 3", "2 locatedatii op2", "3 cmpiir r1"}, false},
      {"num_occupants(Walker, located_at(x, y)) + 1", {"0 locatedatrr r0 r1 op2", "1 envi op3", "2 addiic 1"}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.src);
    const auto p = c.Compile(k.src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    const RunProgram run = Lower(*p);
    EXPECT_TRUE(run.Lowered);
    EXPECT_EQ(RunLines(run), k.lines);
    EXPECT_EQ(run.Blockable, k.blockable);
  }
}

// A program, the run lines of its kept form and whether the kept form runs in blocks.
struct KeptCase {
  const char* src;
  std::vector<std::string> lines;
  bool blockable = false;
};

void ExpectKeptForms(const std::vector<KeptCase>& cases) {
  const Compiler c(Space::kGrid);
  for (const KeptCase& k : cases) {
    SCOPED_TRACE(k.src);
    const auto p = c.Compile(k.src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    KeepLowered(*p);
    ASSERT_NE(p->Run.Get(), nullptr);
    EXPECT_EQ(RunLines(*p->Run.Get()), k.lines);
    EXPECT_EQ(p->Run.Get()->Blockable, k.blockable);
  }
}

// The kept form joins a constant's push with the mod on it, and moves the jumps past the
// joined pair; a zero divisor and a mod of a register stay as Lower left them.
TEST(KeepLowered, FusesTheModOfAConstant) {
  ExpectKeptForms({
      {"x % 3", {"0 regi r0", "1 modic 3"}},
      {"x % 0", {"0 regi r0", "1 pushi 0", "2 generic op2"}},
      {"x % y", {"0 regi r0", "1 regi r1", "2 generic op2"}},
      {"if(x, y % 4, 2) + 1",
       {"0 regi r0", "1 jz ->5", "2 regi r1", "3 modic 4", "4 jump ->6", "5 pushi 2", "6 addiic 1"}},
  });
}

// The kept form joins a positive constant bound with the draw on it and runs random() typed;
// a bound that is not positive or not constant stays a generic draw. Draws leave their kind
// known, so the arithmetic on them is typed, and no form with a draw runs in blocks.
TEST(KeepLowered, TypesDraws) {
  ExpectKeptForms({
      {"1 + random_int(4)", {"0 pushi 1", "1 drawic 4", "2 addiis"}},
      {"random_int(0)", {"0 pushi 0", "1 generic op1"}},
      {"random_int(x) * 2", {"0 regi r0", "1 generic op1", "2 muliic 2"}},
      {"random() < 0.5", {"0 drawf op0", "1 cmpfc 0.5"}},
      {"if(x, random_int(3), 2) + 1", {"0 regi r0", "1 jz ->4", "2 drawic 3", "3 jump ->5", "4 pushi 2", "5 addiic 1"}},
  });
}

// The kept form runs min and max of two known kinds typed, wherever it stands (a jump landing
// on it included); one of an unknown kind stays generic.
TEST(KeepLowered, TypesMinAndMaxOfKnownKinds) {
  ExpectKeptForms({
      {"max(x, y) >= 3", {"0 regi r0", "1 regi r1", "2 maxii op2", "3 cmpiic 3"}},
      {"min(x, rate) > 1", {"0 regi r0", "1 regf r1", "2 minf op2", "3 cmpfc 1"}},
      {"min(rate, 2)", {"0 regf r0", "1 pushi 2", "2 minf op2"}},
      {"max(Age, x) > 1", {"0 generic op0", "1 regi r0", "2 generic op2", "3 pushi 1", "4 generic op4"}},
      {"max(x, if(y, 1, 2))",
       {"0 regi r0", "1 regi r1", "2 jz ->5", "3 pushi 1", "4 jump ->6", "5 pushi 2", "6 maxii op6"}},
  });
}

// The kept form takes a neighbour cell read from the memo where every path to it has made the
// read before; where only some have, the read stays one that checks the memo.
TEST(KeepLowered, RepeatsReadsMadeOnEveryPath) {
  ExpectKeptForms({
      {"if(cell_value(food, neighbour(pos, 1)) > 1, cell_value(food, neighbour(pos, 1)), 0) + "
       "cell_value(food, neighbour(pos, 1))",
       {"0 envrcthen r0 1 op2 float m1", "1 cmpfcjz 1 ->4", "2 cellrepeat r0 1 op9 float m1", "3 jump ->5", "4 pushi 0",
        "5 generic op13", "6 cellrepeat r0 1 op16 float m1", "7 addfs"}},
      {"if(x, cell_value(food, neighbour(pos, 1)), 0) + cell_value(food, neighbour(pos, 1))",
       {"0 regi r0", "1 jz ->4", "2 envrcthen r1 1 op4 float m1", "3 jump ->5", "4 pushi 0", "5 generic op8",
        "6 envrcthen r1 1 op11 float m1", "7 addfs"}},
  });
}

// The kept form joins a comparison with the branch on it, and moves the jumps past the joined
// pair; a branch that a join lands on stays apart from the comparison before it. A joined form
// no longer runs in blocks.
TEST(KeepLowered, JoinsComparisonsWithTheirBranch) {
  ExpectKeptForms({
      {"and(x > 1, rate < 2.5)",
       {"0 regi r0", "1 cmpiicjz 1 ->6", "2 regf r1", "3 cmpfcjz 2.5 ->6", "4 pushi 1", "5 jump ->7", "6 pushi 0"}},
      {"if(x >= y, 1, 2)", {"0 regi r0", "1 cmpiirjz r1 ->4", "2 pushi 1", "3 jump ->5", "4 pushi 2"}},
      {"if(if(x, y > 1, f1 > 2), 1, 2)",
       {"0 regi r0", "1 jz ->5", "2 regi r1", "3 cmpiic 1", "4 jump ->7", "5 regi r2", "6 cmpiic 2", "7 jz ->10",
        "8 pushi 1", "9 jump ->11", "10 pushi 2"},
       true},
  });
}

// Answers the environment calls of one entity from a script, in call order, and logs each call
// with its arguments: a source that breaks the compiled kinds (a float for num_occupants) or
// fails part way shows in the answer and in the calls made.
struct ScriptedEnv {
  std::vector<Answer> script{};
  size_t next = 0;
  std::string calls{};
  Answer Age(const ExprOp&) { return Answer{.Value = Int(4)}; }
  Answer Path(const ExprOp&) { return Answer{.Outcome = Outcome::kUnresolvedPath}; }
  Answer Payload(const ExprOp&) { return Answer{.Outcome = Outcome::kMissingPayload}; }
  Answer Cell(const ExprOp&) { return Answer{.Outcome = Outcome::kNoValue}; }
  Answer Turn(const ExprOp&) { return Answer{.Value = Int(7)}; }
  Answer Env(const ExprOp& op, ExprValue a, ExprValue b) {
    calls += std::to_string(op.Func) + "(" + Show(Answer{.Value = a}) + ", " + Show(Answer{.Value = b}) + ") ";
    return script[next++ % script.size()];
  }
  ot::random::Pcg* Rand() { return nullptr; }
};

// ScriptedEnv that also answers num_occupants and cell_value of a neighbour as one call each,
// from one script of its own, logged as "pair machine(at, direction) " and "cell layer(at,
// direction) ".
struct PairingEnv : ScriptedEnv {
  std::vector<Answer> pairs{};
  size_t next_pair = 0;
  Answer NeighbourOccupants(const ExprOp& op, ExprValue at, ExprValue direction) {
    calls += "pair " + std::to_string(op.Machine) + "(" + Show(Answer{.Value = at}) + ", " +
             Show(Answer{.Value = direction}) + ") ";
    return pairs[next_pair++];
  }
  Answer NeighbourCell(const ExprOp& op, ExprValue at, ExprValue direction) {
    calls += "cell " + std::to_string(op.Layer) + "(" + Show(Answer{.Value = at}) + ", " +
             Show(Answer{.Value = direction}) + ") ";
    return pairs[next_pair++];
  }
};

// num_occupants and cell_value of a neighbour go to a source that pairs the two calls as one
// call, with the machine or layer, location and direction, and its answer or failure is the
// call's; an answer of the other kind than the layer's goes on as the compiled program takes it;
// other calls on a neighbour's answer stay two calls.
TEST(Lower, NeighbourOccupantsGoToAPairingSourceAsOneCall) {
  const Compiler c(Space::kGrid);
  const auto call = [](const std::string& name, int64_t a, std::optional<int64_t> b) {
    return name + "(" + Show(Answer{.Value = Int(a)}) + ", " + Show(Answer{.Value = b ? Int(*b) : ExprValue{}}) + ") ";
  };
  const struct {
    const char* src;
    std::vector<Answer> pairs;
    std::string calls;
    Answer want;
  } cases[] = {
      {"num_occupants(Walker, neighbour(pos, 3)) + num_occupants(Home, neighbour(pos, 1))",
       {Answer{.Value = Int(2)}, Answer{.Value = Int(5)}},
       call("pair 0", 9, 3) + call("pair 1", 9, 1),
       Answer{.Value = Int(7)}},
      {"num_occupants(Walker, neighbour(pos, 3)) + num_occupants(Home, neighbour(pos, 1))",
       {Answer{.Outcome = Outcome::kOutOfBounds}},
       call("pair 0", 9, 3),
       Answer{.Outcome = Outcome::kOutOfBounds}},
      {"count_neighbours(walls, neighbour(pos, 2)) - 1",
       {},
       call(std::to_string(kExprFuncNeighbour), 9, 2) + call(std::to_string(kExprFuncCountNeighbours), 1, std::nullopt),
       Answer{.Value = Int(0)}},
      {"cell_value(food, neighbour(pos, 3)) + cell_value(food, neighbour(pos, 1))",
       {Answer{.Value = Float(1.5)}, Answer{.Value = Float(2.25)}},
       call("cell 0", 9, 3) + call("cell 0", 9, 1),
       Answer{.Value = Float(3.75)}},
      {"cell_value(food, neighbour(pos, 3)) >= cell_value(food, neighbour(pos, 1))",
       {Answer{.Value = Float(1.5)}, Answer{.Outcome = Outcome::kOutOfBounds}},
       call("cell 0", 9, 3) + call("cell 0", 9, 1),
       Answer{.Outcome = Outcome::kOutOfBounds}},
      {"cell_value(food, neighbour(pos, 3)) >= cell_value(food, neighbour(pos, 1))",
       {Answer{.Value = Float(kNaN)}},
       call("cell 0", 9, 3),
       Answer{.Outcome = Outcome::kNonFinite}},
      {"cell_value(food, neighbour(pos, 3)) * 2.5 - 1",  // an int from a float layer
       {Answer{.Value = Int(kMax)}},
       call("cell 0", 9, 3),
       Answer{.Value = Float(static_cast<double>(kMax) * 2.5 - 1)}},
      {"cell_value(walls, neighbour(pos, 4)) * 2",
       {Answer{.Value = Int(3)}},
       call("cell 1", 9, 4),
       Answer{.Value = Int(6)}},
      {"cell_value(walls, neighbour(pos, 4)) * 2",  // a float from an int layer
       {Answer{.Value = Float(1.25)}},
       call("cell 1", 9, 4),
       Answer{.Value = Float(2.5)}},
      // A read repeated in one evaluation is asked once; the same direction of another layer,
      // or another direction, is another read.
      {"cell_value(food, neighbour(pos, 3)) - cell_value(walls, neighbour(pos, 3)) * "
       "cell_value(food, neighbour(pos, 1)) + cell_value(food, neighbour(pos, 3)) * 10",
       {Answer{.Value = Float(1.5)}, Answer{.Value = Int(2)}, Answer{.Value = Float(0.25)}},
       call("cell 0", 9, 3) + call("cell 1", 9, 3) + call("cell 0", 9, 1),
       Answer{.Value = Float(1.5 - 2 * 0.25 + 1.5 * 10)}},
      {"if(cell_value(food, neighbour(pos, 1)) > 1, cell_value(food, neighbour(pos, 1)), 0) + cell_value(food, "
       "neighbour(pos, 1))",
       {Answer{.Value = Float(0.5)}},
       call("cell 0", 9, 1),
       Answer{.Value = Float(0.5)}},
      {"if(cell_value(food, neighbour(pos, 1)) > 1, cell_value(food, neighbour(pos, 1)), 0) + cell_value(food, "
       "neighbour(pos, 1))",
       {Answer{.Outcome = Outcome::kUnplaced}},
       call("cell 0", 9, 1),
       Answer{.Outcome = Outcome::kUnplaced}},
      // Repeated reads after a fused mod, which shifts the operations of the kept form: each
      // read keeps its own answer.
      {"x % 4 + max(cell_value(food, neighbour(pos, 1)), cell_value(food, neighbour(pos, 2))) + "
       "max(cell_value(food, neighbour(pos, 1)), cell_value(food, neighbour(pos, 3)))",
       {Answer{.Value = Float(0.5)}, Answer{.Value = Float(2.5)}, Answer{.Value = Float(1.25)}},
       call("cell 0", 9, 1) + call("cell 0", 9, 2) + call("cell 0", 9, 3),
       Answer{.Value = Float(1 + 2.5 + 1.25)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.src);
    const auto p = c.Compile(k.src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    const RunProgram run = Lower(*p);
    ASSERT_TRUE(run.Lowered);
    const ExprProgram kept = *p;
    KeepLowered(kept);
    Registers regs{};
    for (size_t r = 0; r < p->Fields.size(); ++r) regs[r] = 9;  // pos, and x where it is read
    for (const bool fused : {false, true}) {
      SCOPED_TRACE(fused ? "kept" : "lowered");
      PairingEnv src;
      src.script = {Answer{.Value = Int(1)}};
      src.pairs = k.pairs;
      ExpectSame(fused ? EvalKept(kept, &regs, src) : Eval(run, &regs, src), k.want);
      EXPECT_EQ(src.calls, k.calls);
    }
  }
}

// Environment calls compiled as ints run specialised, and still answer what the compiled
// program answers, with the same calls, when the source answers a float, a non-finite float, a
// failure or an int that overflows what follows.
TEST(Lower, EnvCallsExpectingIntsAgreeWithTheReference) {
  const Compiler c(Space::kGrid);
  const std::vector<Answer> answers = {
      Answer{.Value = Int(2)},
      Answer{.Value = Int(-1)},
      Answer{.Value = Float(2.5)},
      Answer{.Value = Int(kMax)},
      Answer{.Value = Float(kNaN)},
      Answer{.Outcome = Outcome::kOutOfBounds},
      Answer{.Value = {.I = 3, .F = 1.5}},
  };
  const char* programs[] = {
      "num_occupants(Walker, neighbour(pos, 3)) + num_occupants(Home, neighbour(pos, 1)) * 2 - x",
      "neighbour(pos, 2) == dest",
      "row_of(neighbour(pos, 2)) - 1",
      "row_of(pos) * 10 + col_of(pos)",
      "if(x > 0, num_occupants(Walker, neighbour(pos, 1)), 5) + num_occupants(Home, pos)",
      "cell_value(food, neighbour(pos, 4)) + 1",
      ("if(cell_value(food, neighbour(pos, 1)) >= max(cell_value(food, neighbour(pos, 2)), "
      "cell_value(food, neighbour(pos, 3))), 1, if(cell_value(walls, neighbour(pos, 2)) > x, 2, 3))"),
  };
  for (const char* src : programs) {
    SCOPED_TRACE(src);
    const auto p = c.Compile(src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    const RunProgram run = Lower(*p);
    ASSERT_TRUE(run.Lowered);
    const ExprProgram kept = *p;
    KeepLowered(kept);
    // Every rotation of the script, on entities with x of both signs.
    for (size_t shift = 0; shift < answers.size(); ++shift) {
      for (const int64_t x : {int64_t{1}, int64_t{-1}}) {
        SCOPED_TRACE("shift " + std::to_string(shift) + " x " + std::to_string(x));
        const Registers regs = RegistersOf(c, *p, Entity{.x = x});
        ScriptedEnv want_src{.script = {answers.begin() + static_cast<std::ptrdiff_t>(shift), answers.end()}};
        want_src.script.insert(want_src.script.end(), answers.begin(),
                               answers.begin() + static_cast<std::ptrdiff_t>(shift));
        ScriptedEnv got_src = want_src;
        ScriptedEnv kept_src = want_src;
        const Answer want = testing::ReferenceEval(*p, &regs, want_src);
        ExpectSame(Eval(run, &regs, got_src), want);
        EXPECT_EQ(got_src.calls, want_src.calls);
        // The kept form's fusions (typed max, repeated reads) with a source that answers each
        // call apart.
        ExpectSame(EvalKept(kept, &regs, kept_src), want);
        EXPECT_EQ(kept_src.calls, want_src.calls);
      }
    }
  }
  // The shapes that run as one operation.
  const struct {
    const char* src;
    std::vector<std::string> lines;
  } shapes[] = {
      {"num_occupants(Walker, neighbour(pos, 3)) + num_occupants(Home, neighbour(pos, 1))",
       {"0 envrcthen r0 3 op2", "1 envrcthen r0 1 op6", "2 addiis"}},
      {"neighbour(pos, 1) == dest", {"0 envrci r0 1 op2", "1 cmpiir r1"}},
      {"num_occupants(Walker, pos) * 10", {"0 regi r0", "1 envi op1", "2 muliic 10"}},
      {"cell_value(food, neighbour(pos, 4)) >= cell_value(food, neighbour(pos, 2))",
       {"0 envrcthen r0 4 op2 float", "1 envrcthen r0 2 op6 float", "2 cmpfs"}},
      {"cell_value(food, neighbour(pos, 2)) >= max(cell_value(food, neighbour(pos, 4)), cell_value(food, "
       "neighbour(pos, 2)))",
       {"0 envrcthen r0 2 op2 float m1", "1 envrcthen r0 4 op6 float", "2 envrcthen r0 2 op10 float m1",
        "3 generic op12", "4 cmpfs"}},
      {"cell_value(walls, neighbour(pos, 4)) * 3", {"0 envrcthen r0 4 op2", "1 muliic 3"}},
  };
  for (const auto& shape : shapes) {
    const auto p = c.Compile(shape.src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(RunLines(Lower(*p)), shape.lines) << shape.src;
  }
}

// PairingEnv that also sums counts of several neighbours in one call, as the counts one by
// one would answer them, logged as "sum machine(at, directions) " before the counts it takes.
struct SummingEnv : PairingEnv {
  Answer NeighbourOccupantsSum(const ExprOp& op, ExprValue at, uint64_t directions, int count) {
    calls += "sum " + std::to_string(op.Machine) + "(" + Show(Answer{.Value = at}) + ",";
    for (int k = 0; k < count; ++k) calls += " " + std::to_string((directions >> (kDirectionBits * k)) & 15);
    calls += ") ";
    int64_t sum = 0;
    for (int k = 0; k < count; ++k) {
      const Answer a = NeighbourOccupants(op, at, Int(static_cast<int64_t>((directions >> (kDirectionBits * k)) & 15)));
      if (a.Outcome != Outcome::kOK) return a;
      if (__builtin_add_overflow(sum, a.Value.I, &sum)) return Answer{.Outcome = Outcome::kOverflow};
    }
    return Answer{.Value = Int(sum)};
  }
};

// Counts of one machine on neighbours of one location, added as they come, run as one
// operation; with a jump landing inside, another machine, register or operator, or a direction
// past 8 the run stops there. Whatever the source, the fused form answers what the operations
// one by one answer, with the same calls in the same order: to a source that answers each
// call on its own, one that pairs a count with its neighbour, and one that sums them (which
// gets the machine, location and directions in order), through failures part way and sums
// that overflow.
TEST(Lower, NeighbourCountSumsAnswerAsTheCountsOneByOne) {
  const Compiler c(Space::kGrid);
  const struct {
    const char* src;
    std::vector<std::string> lines;
  } programs[] = {
      {"num_occupants(Walker, neighbour(pos, 1)) + num_occupants(Walker, neighbour(pos, 2)) + "
       "num_occupants(Walker, neighbour(pos, 3)) - (num_occupants(Home, neighbour(pos, 4)) + "
       "num_occupants(Home, neighbour(pos, 8))) >= 1",
       {"0 envcountsum r0 1,2,3 op2", "1 envcountsum r0 4,8 op16", "2 subiis", "3 cmpiic 1"}},
      {"num_occupants(Walker, neighbour(pos, 3)) + num_occupants(Home, neighbour(pos, 1))",
       {"0 envrcthen r0 3 op2", "1 envrcthen r0 1 op6", "2 addiis"}},
      {"num_occupants(Walker, neighbour(pos, 2)) + num_occupants(Walker, neighbour(pos, 9)) + "
       "(num_occupants(Walker, neighbour(pos, 5)) + num_occupants(Walker, neighbour(pos, 0)))",
       {"0 envrcthen r0 2 op2", "1 envrcthen r0 9 op6", "2 addiis", "3 envcountsum r0 5,0 op11", "4 addiis"}},
      {"num_occupants(Walker, neighbour(pos, 2)) - num_occupants(Walker, neighbour(pos, 5)) + "
       "num_occupants(Walker, neighbour(pos, 6)) * 2",
       {"0 envrcthen r0 2 op2", "1 envrcthen r0 5 op6", "2 subiis", "3 envrcthen r0 6 op11", "4 muliic 2", "5 addiis"}},
      {"num_occupants(Walker, neighbour(pos, 1)) + "
       "(num_occupants(Walker, neighbour(dest, 2)) + num_occupants(Walker, neighbour(dest, 3)))",
       {"0 envrcthen r0 1 op2", "1 envcountsum r1 2,3 op6", "2 addiis"}},
      {"if(x > 0, num_occupants(Walker, neighbour(pos, 1)), num_occupants(Walker, neighbour(pos, 3))) + "
       "num_occupants(Walker, neighbour(pos, 2))",
       {"0 regi r0", "1 cmpiic 0", "2 jz ->5", "3 envrcthen r1 1 op6", "4 jump ->6", "5 envrcthen r1 3 op11",
        "6 envrcthen r1 2 op15", "7 addiis"}},
      {"if(x > 0, num_occupants(Walker, neighbour(pos, 1)), 5) + "
       "(num_occupants(Walker, neighbour(pos, 7)) + num_occupants(Walker, neighbour(pos, 6)))",
       {"0 regi r0", "1 cmpiic 0", "2 jz ->5", "3 envrcthen r1 1 op6", "4 jump ->6", "5 pushi 5",
        "6 envcountsum r1 7,6 op12", "7 addiis"}},
  };
  const std::vector<Answer> answers = {
      Answer{.Value = Int(2)},
      Answer{.Value = Int(0)},
      Answer{.Value = Int(kMax)},
      Answer{.Outcome = Outcome::kOutOfBounds},
      Answer{.Value = Int(3)},
      Answer{.Value = Float(2.5)},
      Answer{.Outcome = Outcome::kUnplaced},
  };
  for (const auto& k : programs) {
    SCOPED_TRACE(k.src);
    const auto p = c.Compile(k.src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    const RunProgram one_by_one = Lower(*p);
    RunProgram fused = Lower(*p);
    FuseNeighbourCounts(fused);
    EXPECT_EQ(RunLines(fused), k.lines);
    for (const int64_t x : {int64_t{1}, int64_t{-1}}) {
      const Registers regs = RegistersOf(c, *p, Entity{.x = x});
      // Every rotation of the script.
      for (size_t shift = 0; shift < answers.size(); ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift) + " x " + std::to_string(x));
        std::vector<Answer> script(answers.begin() + static_cast<std::ptrdiff_t>(shift), answers.end());
        script.insert(script.end(), answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(shift));
        ScriptedEnv want_single{.script = script};
        ScriptedEnv got_single = want_single;
        ExpectSame(Eval(fused, &regs, got_single), Eval(one_by_one, &regs, want_single));
        EXPECT_EQ(got_single.calls, want_single.calls);
        PairingEnv want_paired;
        want_paired.script = {Answer{.Value = Int(1)}};
        want_paired.pairs = script;
        PairingEnv got_paired = want_paired;
        const Answer want = Eval(one_by_one, &regs, want_paired);
        ExpectSame(Eval(fused, &regs, got_paired), want);
        EXPECT_EQ(got_paired.calls, want_paired.calls);
        // A source that sums counts answers ints for them: the float of the script as an int.
        std::vector<Answer> ints = script;
        for (Answer& a : ints) {
          if (a.Value.Float) a = Answer{.Value = Int(5)};
        }
        PairingEnv want_ints;
        want_ints.script = want_paired.script;
        want_ints.pairs = ints;
        SummingEnv got_summed;
        got_summed.script = want_paired.script;
        got_summed.pairs = ints;
        ExpectSame(Eval(fused, &regs, got_summed), Eval(one_by_one, &regs, want_ints));
        std::string counts = got_summed.calls;
        for (size_t at = counts.find("sum "); at != std::string::npos; at = counts.find("sum ")) {
          counts.erase(at, counts.find(") ", at) + 2 - at);
        }
        EXPECT_EQ(counts, want_ints.calls);
      }
    }
  }
  const auto p = c.Compile(programs[0].src);
  ASSERT_TRUE(p.has_value());
  RunProgram fused = Lower(*p);
  FuseNeighbourCounts(fused);
  SummingEnv src;
  src.script = {Answer{.Value = Int(1)}};
  src.pairs = {Answer{.Value = Int(1)}, Answer{.Value = Int(2)}, Answer{.Value = Int(4)}, Answer{.Value = Int(1)},
               Answer{.Value = Int(1)}};
  const Registers regs = RegistersOf(c, *p, Entity{});
  ExpectSame(Eval(fused, &regs, src), Answer{.Value = Int(1)});  // 1 + 2 + 4 - (1 + 1) >= 1
  EXPECT_EQ(src.calls.substr(0, src.calls.find("pair")), "sum 0(ok int " + std::to_string(regs[0]) + " 0, 1 2 3) ");
}

// The kept run form, with every fusion made, answers as the lowered one with the same calls:
// the reads a program repeats keep their answers where fusions remove operations before them.
TEST(Lower, KeptRunFormAnswersAsTheLoweredOne) {
  const Compiler c(Space::kGrid);
  const char* programs[] = {
      "cell_value(food, neighbour(pos, 1)) % 3 + max(cell_value(food, neighbour(pos, 1)), "
      "cell_value(food, neighbour(pos, 2)))",
      "num_occupants(Walker, neighbour(pos, 1)) + num_occupants(Walker, neighbour(pos, 2)) + "
      "max(cell_value(food, neighbour(pos, 1)), cell_value(food, neighbour(pos, 3))) + "
      "cell_value(food, neighbour(pos, 1))",
  };
  for (const char* src : programs) {
    SCOPED_TRACE(src);
    const auto p = c.Compile(src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    KeepLowered(*p);
    const RunProgram lowered = Lower(*p);
    const Registers regs = RegistersOf(c, *p, Entity{});
    PairingEnv want;
    want.script = {Answer{.Value = Int(1)}};
    want.pairs = {Answer{.Value = Float(1.5)}, Answer{.Value = Float(2.25)}, Answer{.Value = Float(4.5)},
                  Answer{.Value = Float(0.5)}, Answer{.Value = Float(8)}};
    PairingEnv got = want;
    ExpectSame(EvalKept(*p, &regs, got), Eval(lowered, &regs, want));
    EXPECT_EQ(got.calls, want.calls);
  }
}

// Answers a neighbour's cell from a table by layer and direction, the same for the same read
// as a world does within one evaluation, and logs each read as "cell layer(direction) ".
struct CellTableEnv : ScriptedEnv {
  std::vector<Answer> table{};  // layer * 9 + direction
  Answer NeighbourCell(const ExprOp& op, ExprValue, ExprValue direction) {
    calls += "cell " + std::to_string(op.Layer) + "(" + std::to_string(direction.I) + ") ";
    return table[static_cast<size_t>(op.Layer * 9 + direction.I)];
  }
};

// CellTableEnv that also reads several neighbours' cells in one call, logged as
// "cells layer(directions) ".
struct CellsEnv : CellTableEnv {
  template <class Put>
  void NeighbourCells(const ExprOp& op, ExprValue at, uint64_t directions, int count, Put&& put) {
    calls += "cells " + std::to_string(op.Layer) + "(";
    for (int k = 0; k < count; ++k)
      calls += (k == 0 ? "" : " ") + std::to_string((directions >> (kDirectionBits * k)) & 15);
    calls += ") ";
    for (int k = 0; k < count; ++k) {
      const std::string before = calls;
      put(k, CellTableEnv::NeighbourCell(op, at, Int(static_cast<int64_t>((directions >> (kDirectionBits * k)) & 15))));
      calls = before;
    }
  }
};
static_assert(NeighbourCellsSource<CellsEnv> && !NeighbourCellsSource<CellTableEnv>);

// A chain of four levels that compare the food cells of directions 1 to 4 by `cmp`, picking 1
// to 4, and the run form kept for it.
std::string FourLevelChoice(const std::string& cmp) {
  return "if(cell_value(food, neighbour(pos, 1)) " + cmp +
         " max(max(cell_value(food, neighbour(pos, 2)), cell_value(food, neighbour(pos, 3))), "
         "cell_value(food, neighbour(pos, 4))), 1, if(cell_value(food, neighbour(pos, 2)) " +
         cmp +
         " max(cell_value(food, neighbour(pos, 3)), cell_value(food, neighbour(pos, 4))), 2, "
         "if(cell_value(food, neighbour(pos, 3)) " +
         cmp + " cell_value(food, neighbour(pos, 4)), 3, 4)))";
}
std::vector<std::string> FourLevelChoiceLines() {
  return {"0 cellreads r0 1,2,3,4 op2 float m1",
          "1 cellchoice m1-4 ->24",
          "2 envrcthen r0 1 op2 float m1",
          "3 envrcthen r0 2 op6 float m2",
          "4 envrcthen r0 3 op10 float m3",
          "5 maxf op12",
          "6 envrcthen r0 4 op15 float m4",
          "7 maxf op17",
          "8 cmpfsjz ->11",
          "9 pushi 1",
          "10 jump ->24",
          "11 cellrepeat r0 2 op24 float m2",
          "12 cellrepeat r0 3 op28 float m3",
          "13 cellrepeat r0 4 op32 float m4",
          "14 maxf op34",
          "15 cmpfsjz ->18",
          "16 pushi 2",
          "17 jump ->24",
          "18 cellrepeat r0 3 op41 float m3",
          "19 cellrepeat r0 4 op45 float m4",
          "20 cmpfsjz ->23",
          "21 pushi 3",
          "22 jump ->24",
          "23 pushi 4"};
}

// Neighbour cell reads of one register and layer in a stretch without jumps are read ahead in
// one call; a stretch broken by a landing, another register or layer reads apart. Whatever the
// cells hold (ties, an int in a float layer, a non-finite float, reads off the grid or from an
// unplaced location), the kept form answers what the lowered one answers; with every cell
// readable and of its layer's kind the reads read ahead are asked nothing more.
TEST(KeepLowered, ReadsAheadTheNeighbourCellsOfAStretch) {
  const Compiler c(Space::kGrid);
  const struct {
    std::string src;
    std::vector<std::string> lines;
    std::string all_read;  // the calls when every cell answers a value of its layer's kind
  } programs[] = {
      {FourLevelChoice(">="), FourLevelChoiceLines(), "cells 0(1 2 3 4) "},
      {"cell_value(walls, neighbour(pos, 4)) * 2 + cell_value(walls, neighbour(pos, 2)) - "
       "cell_value(food, neighbour(pos, 2)) + cell_value(walls, neighbour(dest, 1))",
       {"0 cellreads r0 4,2 op2 m1", "1 envrcthen r0 4 op2 m1", "2 muliic 2", "3 envrcthen r0 2 op8 m2", "4 addiis",
        "5 envrcthen r0 2 op13 float", "6 subfs", "7 envrcthen r1 1 op18", "8 addfs"},
       "cells 1(4 2) cell 0(2) cell 1(1) "},
      {"cell_value(food, neighbour(pos, 1)) + if(x > 0, cell_value(food, neighbour(pos, 2)), "
       "cell_value(food, neighbour(pos, 3))) + cell_value(food, neighbour(pos, 4))",
       {"0 envrcthen r0 1 op2 float", "1 regi r1", "2 cmpiicjz 0 ->5", "3 envrcthen r0 2 op10 float", "4 jump ->6",
        "5 envrcthen r0 3 op15 float", "6 addfs", "7 envrcthen r0 4 op20 float", "8 addfs"},
       ""},
  };
  const std::vector<Answer> answers = {
      Answer{.Value = Float(1.5)}, Answer{.Value = Float(2.5)},           Answer{.Value = Float(2.5)},
      Answer{.Value = Int(3)},     Answer{.Value = Float(kNaN)},          Answer{.Outcome = Outcome::kOutOfBounds},
      Answer{.Value = Float(0.5)}, Answer{.Outcome = Outcome::kUnplaced}, Answer{.Value = Float(-1)},
  };
  for (const auto& k : programs) {
    SCOPED_TRACE(k.src);
    const auto p = c.Compile(k.src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    KeepLowered(*p);
    const RunProgram lowered = Lower(*p);
    EXPECT_EQ(RunLines(*p->Run.Get()), k.lines);
    for (const int64_t x : {int64_t{1}, int64_t{-1}}) {
      const Registers regs = RegistersOf(c, *p, Entity{.x = x});
      // Every rotation of the answers over the cells of both layers.
      for (size_t shift = 0; shift < answers.size(); ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift) + " x " + std::to_string(x));
        CellTableEnv want;
        want.script = {Answer{.Value = Int(1)}};
        for (size_t cell = 0; cell < 18; ++cell) want.table.push_back(answers[(cell + shift) % answers.size()]);
        CellsEnv got;
        got.script = want.script;
        got.table = want.table;
        ExpectSame(EvalKept(*p, &regs, got), Eval(lowered, &regs, want));
      }
      CellsEnv all;
      all.script = {Answer{.Value = Int(1)}};
      all.table.assign(9, Answer{.Value = Float(1.5)});
      all.table.resize(18, Answer{.Value = Int(2)});
      (void)EvalKept(*p, &regs, all);
      if (!k.all_read.empty()) {
        EXPECT_EQ(all.calls, k.all_read);
      }
    }
  }
}

// An if chain that picks a constant by comparing float neighbour cells read ahead runs as one
// operation before the chain; chains of another shape (maxes nested to the right, comparisons
// that differ, reads out of turn) are left as they are. Whatever the cells hold (ties, zeros of
// both signs, an int in a float layer, a non-finite float, reads off the grid or from an
// unplaced location), the kept form answers what the lowered form answers, and to a source that
// reads each cell on its own it makes the same calls.
TEST(KeepLowered, PicksTheConstantOfAChoiceOverKeptReads) {
  const Compiler c(Space::kGrid);
  const struct {
    std::string src;
    std::vector<std::string> lines;
  } programs[] = {
      {"if(cell_value(food, neighbour(pos, 1)) > cell_value(food, neighbour(pos, 2)), 1.5, 7)",
       {"0 cellreads r0 1,2 op2 float m1", "1 cellchoice m1-2 ->8", "2 envrcthen r0 1 op2 float m1",
        "3 envrcthen r0 2 op6 float m2", "4 cmpfsjz ->7", "5 pushf 1.5", "6 jump ->8", "7 pushi 7", "8 generic op13"}},
      {"x * 10 + if(cell_value(food, neighbour(pos, 3)) < max(cell_value(food, neighbour(pos, 4)), "
       "cell_value(food, neighbour(pos, 1))), 8, if(cell_value(food, neighbour(pos, 4)) < "
       "cell_value(food, neighbour(pos, 1)), 5, 6)) - 1",
       {"0 regi r0", "1 muliic 10", "2 cellreads r1 3,4,1 op5 float m1", "3 cellchoice m1-3 ->17",
        "4 envrcthen r1 3 op5 float m1", "5 envrcthen r1 4 op9 float m2", "6 envrcthen r1 1 op13 float m3",
        "7 maxf op15", "8 cmpfsjz ->11", "9 pushi 8", "10 jump ->17", "11 cellrepeat r1 4 op22 float m2",
        "12 cellrepeat r1 1 op26 float m3", "13 cmpfsjz ->16", "14 pushi 5", "15 jump ->17", "16 pushi 6", "17 addiis",
        "18 subiic 1"}},
      {"if(cell_value(food, neighbour(pos, 1)) >= cell_value(food, neighbour(pos, 2)), 1, 2) + "
       "if(cell_value(food, neighbour(pos, 3)) <= cell_value(food, neighbour(pos, 4)), 3, 4)",
       {"0 cellreads r0 1,2 op2 float m1", "1 cellchoice m1-2 ->8", "2 envrcthen r0 1 op2 float m1",
        "3 envrcthen r0 2 op6 float m2", "4 cmpfsjz ->7", "5 pushi 1", "6 jump ->8", "7 pushi 2",
        "8 cellreads r0 3,4 op15 float m3", "9 cellchoice m3-4 ->16", "10 envrcthen r0 3 op15 float m3",
        "11 envrcthen r0 4 op19 float m4", "12 cmpfsjz ->15", "13 pushi 3", "14 jump ->16", "15 pushi 4", "16 addiis"}},
      // Four levels of each way of choosing: the first of the greatest (>=), the last of them
      // (>), and a comparison of any other code.
      {FourLevelChoice(">="), FourLevelChoiceLines()},
      {FourLevelChoice(">"), FourLevelChoiceLines()},
      {FourLevelChoice("!="), FourLevelChoiceLines()},
      // Maxes nested to the right, and comparisons that differ: only the later levels, which
      // are chains of their own, are picked as one.
      {"if(cell_value(food, neighbour(pos, 1)) >= max(cell_value(food, neighbour(pos, 2)), "
       "max(cell_value(food, neighbour(pos, 3)), cell_value(food, neighbour(pos, 4)))), 1, "
       "if(cell_value(food, neighbour(pos, 2)) >= max(cell_value(food, neighbour(pos, 3)), "
       "cell_value(food, neighbour(pos, 4))), 2, if(cell_value(food, neighbour(pos, 3)) >= "
       "cell_value(food, neighbour(pos, 4)), 3, 4)))",
       {"0 cellreads r0 1,2,3,4 op2 float m1",
        "1 envrcthen r0 1 op2 float m1",
        "2 envrcthen r0 2 op6 float m2",
        "3 envrcthen r0 3 op10 float m3",
        "4 envrcthen r0 4 op14 float m4",
        "5 maxf op16",
        "6 maxf op17",
        "7 cmpfsjz ->10",
        "8 pushi 1",
        "9 jump ->24",
        "10 cellchoice m2-4 ->24",
        "11 cellrepeat r0 2 op24 float m2",
        "12 cellrepeat r0 3 op28 float m3",
        "13 cellrepeat r0 4 op32 float m4",
        "14 maxf op34",
        "15 cmpfsjz ->18",
        "16 pushi 2",
        "17 jump ->24",
        "18 cellrepeat r0 3 op41 float m3",
        "19 cellrepeat r0 4 op45 float m4",
        "20 cmpfsjz ->23",
        "21 pushi 3",
        "22 jump ->24",
        "23 pushi 4"}},
      {"if(cell_value(food, neighbour(pos, 1)) >= max(cell_value(food, neighbour(pos, 2)), "
       "cell_value(food, neighbour(pos, 3))), 1, if(cell_value(food, neighbour(pos, 2)) > "
       "cell_value(food, neighbour(pos, 3)), 2, 3))",
       {"0 cellreads r0 1,2,3 op2 float m1", "1 envrcthen r0 1 op2 float m1", "2 envrcthen r0 2 op6 float m2",
        "3 envrcthen r0 3 op10 float m3", "4 maxf op12", "5 cmpfsjz ->8", "6 pushi 1", "7 jump ->15",
        "8 cellchoice m2-3 ->15", "9 cellrepeat r0 2 op19 float m2", "10 cellrepeat r0 3 op23 float m3",
        "11 cmpfsjz ->14", "12 pushi 2", "13 jump ->15", "14 pushi 3"}},
      // Reads out of turn, and a value that is no constant: no choice at all.
      {"if(cell_value(food, neighbour(pos, 1)) >= max(cell_value(food, neighbour(pos, 2)), "
       "cell_value(food, neighbour(pos, 3))), 1, if(cell_value(food, neighbour(pos, 3)) >= "
       "cell_value(food, neighbour(pos, 2)), 2, 3))",
       {}},
      {"if(cell_value(food, neighbour(pos, 1)) >= cell_value(food, neighbour(pos, 2)), x, 2)", {}},
  };
  // The food cells of directions 1 to 4 (the cells the programs read): every choice of four
  // among values that tie, zeros of both signs and negatives, all readable (the choice picks);
  // then every rotation of answers that also fail or break the layer's kind (the chain runs).
  const double finite[] = {1.5, 2.5, -0.0, 0.0, -1};
  std::vector<std::vector<Answer>> cells;
  for (int code = 0; code < 5 * 5 * 5 * 5; ++code) {
    std::vector<Answer>& table = cells.emplace_back(18, Answer{.Value = Float(0.5)});
    for (int d = 1, rest = code; d <= 4; ++d, rest /= 5)
      table[static_cast<size_t>(d)] = Answer{.Value = Float(finite[rest % 5])};
  }
  const std::vector<Answer> answers = {
      Answer{.Value = Float(1.5)},
      Answer{.Value = Float(2.5)},
      Answer{.Value = Int(3)},
      Answer{.Value = Float(kNaN)},
      Answer{.Outcome = Outcome::kOutOfBounds},
      Answer{.Value = Float(0.5)},
      Answer{.Value = Float(kInf)},
      Answer{.Outcome = Outcome::kUnplaced},
  };
  for (size_t shift = 0; shift < answers.size(); ++shift) {
    std::vector<Answer>& table = cells.emplace_back();
    for (size_t cell = 0; cell < 18; ++cell) table.push_back(answers[(cell + shift) % answers.size()]);
  }
  for (const auto& k : programs) {
    SCOPED_TRACE(k.src);
    const auto p = c.Compile(k.src);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    KeepLowered(*p);
    const RunProgram lowered = Lower(*p);
    const std::vector<std::string> lines = RunLines(*p->Run.Get());
    if (k.lines.empty()) {
      for (const std::string& line : lines) EXPECT_EQ(line.find("cellchoice"), std::string::npos) << line;
    } else {
      EXPECT_EQ(lines, k.lines);
    }
    for (const int64_t x : {int64_t{2}, int64_t{-3}}) {
      const Registers regs = RegistersOf(c, *p, Entity{.x = x});
      for (size_t t = 0; t < cells.size(); ++t) {
        SCOPED_TRACE("cells " + std::to_string(t) + " x " + std::to_string(x));
        CellTableEnv one_by_one;
        one_by_one.script = {Answer{.Value = Int(1)}};
        one_by_one.table = cells[t];
        CellsEnv got;
        got.script = one_by_one.script;
        got.table = one_by_one.table;
        CellTableEnv got_one_by_one = one_by_one;
        const Answer answer = Eval(lowered, &regs, one_by_one);
        ExpectSame(EvalKept(*p, &regs, got), answer);
        ExpectSame(EvalKept(*p, &regs, got_one_by_one), answer);
        EXPECT_EQ(got_one_by_one.calls, one_by_one.calls);
      }
    }
  }
}

}  // namespace
}  // namespace ot::calc
