/*
 * Tests what Eval answers, value and outcome, for expressions compiled from text and for programs
 * built by hand. Most tests are tables: a row's text goes through MustCompile, RegistersFor lays
 * its field values out in the order the program expects, and ExpectAnswer compares the answer bit
 * for bit. TestSource stands in for the world outside the registers and records what it was asked.
 * Random draws are also run through EvalKept, which must match Eval in answer and in words taken
 * from the stream. The global operator new is replaced to count allocations, which the last test
 * relies on.
 */
#include "core/engine/calc/eval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/random/random.h"
#include "core/engine/calc/builtin.h"
#include "core/engine/calc/compile_test_util.h"
#include "core/engine/calc/numeric.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/spatial/location_id.h"

// The replacement operator new below hands out malloc'd memory, so free in operator delete
// matches it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every heap allocation of this test program is counted, so a test can prove that a stretch
// of code allocates nothing.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  // Atomic because operator new may be called from several threads at once. Relaxed order is
  // enough, since the count orders no other memory.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a non-null pointer for size 0; hence at least one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted once and throws in the same way.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms must be replaced too, because the compiler may call them for a delete whose size
// it knows. free does not need the size.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ot::calc {
namespace {

using model::ExprKind;
using model::ExprOp;
using model::ExprProgram;
using model::ExprValue;
using spatial::LocationID;
using testing::Compiler;
using testing::In;
using testing::Space;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A location travels through expressions as the plain int of its LocationID, so the wanted and
// given locations in the tables are ints as well.
ExprValue Loc(int32_t row, int32_t col) { return Int(LocationID::FromGrid(row, col).Value()); }
// Leaves Outcome at its default, which is kOK.
Answer Ok(ExprValue v) { return Answer{.Value = v}; }
// Carries the zero value with the outcome, so comparing with it also checks that a failed
// evaluation leaks no partial result.
Answer Fail(Outcome o) { return Answer{.Value = {}, .Outcome = o}; }

// Answers every operand from its members and records what Env and Rand were asked.
struct TestSource {
  // The defaults answer int 0 with ok, so a test sets just the operands its expression reads.
  Answer age = Ok(Int(0));
  Answer path = Ok(Int(0));
  std::vector<std::pair<std::string, Answer>> payload{};
  Answer cell = Ok(Int(0));
  Answer turn = Ok(Int(0));
  Answer env = Ok(Int(0));
  // Not owned; the test keeps the generator alive. While it is null, a draw answers kNoValue.
  ot::random::Pcg* rng = nullptr;

  int env_calls = 0;
  // -99 marks an argument that was not passed yet. It differs from the int 0 handed over for an
  // absent argument, so a test can tell the two apart.
  ExprValue env_first{.I = -99};
  ExprValue env_second{.I = -99};
  int64_t env_layer = -99;
  int rand_calls = 0;

  Answer Age(const ExprOp&) { return age; }
  Answer Path(const ExprOp&) { return path; }
  // Looks the key up in order and returns the first match, which may itself be a failure. A key
  // that is not listed is kMissingPayload, which is how a table row leaves a key out of the
  // message.
  Answer Payload(const ExprOp& op) {
    for (const auto& [key, a] : payload) {
      if (key == op.PayloadKey) return a;
    }
    return Fail(Outcome::kMissingPayload);
  }
  Answer Cell(const ExprOp&) { return cell; }
  Answer Turn(const ExprOp&) { return turn; }
  Answer Env(const ExprOp& op, ExprValue first, ExprValue second) {
    // Arguments and layer are overwritten on each call, so after several calls they describe the
    // latest one.
    ++env_calls;
    env_first = first;
    env_second = second;
    env_layer = op.Layer;
    return env;
  }
  ot::random::Pcg* Rand() {
    // Counted even when rng is null, so a test can see that a stream was asked for although no
    // word could be drawn.
    ++rand_calls;
    return rng;
  }
};

// Fails the build here, with a short message, if either source stops meeting the concept that Eval
// requires.
static_assert(OperandSource<TestSource>);
static_assert(OperandSource<ConstSource>);

using FieldValues = std::vector<std::pair<std::string, ExprValue>>;

// The registers of `p` for a Walker whose named fields hold the given values (0 otherwise).
Registers RegistersFor(const Compiler& c, const ExprProgram& p, const FieldValues& values) {
  // Registers that no given value names stay zero, which reads as int 0 or as float 0.0.
  Registers regs{};
  const model::StateMachine& walker = c.config().StateMachines[testing::kWalkerMachine];
  // Register r belongs to p.Fields[r], whose Field is an index into the machine's own fields. The
  // order therefore comes from the program, not from the order of the values.
  for (size_t r = 0; r < p.Fields.size(); ++r) {
    const std::string& name = walker.Fields[p.Fields[r].Field].Name;
    for (const auto& [n, v] : values) {
      // A name the program does not read matches no register and is ignored without an error.
      if (n != name) continue;
      // A float field holds the bit pattern of a double, so an int given for it is converted
      // first: Int(3) is stored as the bits of 3.0. An int field holds the two's complement bits
      // of the int64.
      regs[r] =
          p.Fields[r].Kind == ExprKind::kFloat ? std::bit_cast<uint64_t>(v.AsFloat()) : static_cast<uint64_t>(v.I);
    }
  }
  return regs;
}

// Uses EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a compile
// error the test goes on with an empty program, which evaluates to int 0; the message with the
// source text is the failure to look at first.
ExprProgram MustCompile(const Compiler& c, std::string_view src, In in = In::kWalker) {
  auto p = c.Compile(src, in);
  EXPECT_TRUE(p.has_value()) << src << ": " << (p ? "" : p.error().message());
  return p ? *p : ExprProgram{};
}

// Same outcome, same kind, and the same value bit for bit (so -0.0 differs from 0.0).
void ExpectAnswer(const Answer& got, const Answer& want) {
  EXPECT_EQ(got.Outcome, want.Outcome) << String(got.Outcome);
  EXPECT_EQ(got.Value.Float, want.Value.Float);
  // The wanted kind picks the member to compare. Bits are compared rather than doubles because ==
  // holds between 0.0 and -0.0 and would hide a lost sign.
  if (want.Value.Float) {
    EXPECT_EQ(std::bit_cast<uint64_t>(got.Value.F), std::bit_cast<uint64_t>(want.Value.F))
        << got.Value.F << " want " << want.Value.F;
  } else {
    EXPECT_EQ(got.Value.I, want.Value.I);
  }
}

// One row: an expression, the Walker fields it sets, and the answer. Fields that are not listed
// are 0.
struct Case {
  const char* src;
  FieldValues fields;
  Answer want;
};

// Compiles and evaluates the rows with one shared compiler but a fresh source for each row, so no
// recorded state passes from row to row. The trace names the expression when a row fails.
void RunCases(const std::vector<Case>& cases) {
  const Compiler c(Space::kGrid);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.src);
    const ExprProgram p = MustCompile(c, k.src);
    const Registers regs = RegistersFor(c, p, k.fields);
    TestSource src;
    ExpectAnswer(Eval(p, &regs, src), k.want);
  }
}

// Int arithmetic is exact or fails with kOverflow; it does not wrap or turn into float by itself.
// One float operand makes the whole operation float, so kMax + 1.0 is 2^63 as a double and
// succeeds.
TEST(Eval, IntegerOverflow) {
  // The limits are tested from both sides. 3037000499 squared is 9223372030926249001 and fits,
  // while 3037000500 squared is 9223372037000250000 and is past kMax. -2^62 * 2 is exactly kMin,
  // but 2^62 * 2 is one more than kMax. Negation and abs fail on kMin, which has no positive
  // counterpart. floor, ceil and round yield ints, so 1e19 and -9.3e18 overflow, and round takes
  // halves away from zero: -2.5 becomes -3.
  RunCases({
      {"x + 1", {{"x", Int(kMax)}}, Fail(Outcome::kOverflow)},
      {"x + 1.0", {{"x", Int(kMax)}}, Ok(Float(9.223372036854776e18))},
      {"x + y", {{"x", Int(kMax)}, {"y", Int(kMin)}}, Ok(Int(-1))},
      {"x + y", {{"x", Int(kMin)}, {"y", Int(-1)}}, Fail(Outcome::kOverflow)},
      {"x + y", {{"x", Int(kMax - 1)}, {"y", Int(1)}}, Ok(Int(kMax))},
      {"x - 1", {{"x", Int(kMin)}}, Fail(Outcome::kOverflow)},
      {"x - y", {{"x", Int(0)}, {"y", Int(kMin)}}, Fail(Outcome::kOverflow)},
      {"x - y", {{"x", Int(-1)}, {"y", Int(kMax)}}, Ok(Int(kMin))},
      {"x - y", {{"x", Int(kMax)}, {"y", Int(-1)}}, Fail(Outcome::kOverflow)},
      {"x * y", {{"x", Int(-1)}, {"y", Int(kMin)}}, Fail(Outcome::kOverflow)},
      {"x * y", {{"x", Int(kMin)}, {"y", Int(-1)}}, Fail(Outcome::kOverflow)},
      {"x * y", {{"x", Int(kMin)}, {"y", Int(1)}}, Ok(Int(kMin))},
      {"x * y", {{"x", Int(0)}, {"y", Int(kMin)}}, Ok(Int(0))},
      {"x * y", {{"x", Int(3037000499)}, {"y", Int(3037000499)}}, Ok(Int(9223372030926249001))},
      {"x * y", {{"x", Int(3037000500)}, {"y", Int(3037000500)}}, Fail(Outcome::kOverflow)},
      {"x * y", {{"x", Int(-4611686018427387904)}, {"y", Int(2)}}, Ok(Int(kMin))},
      {"x * y", {{"x", Int(4611686018427387904)}, {"y", Int(2)}}, Fail(Outcome::kOverflow)},
      {"-x", {{"x", Int(kMin)}}, Fail(Outcome::kOverflow)},
      {"-x", {{"x", Int(kMax)}}, Ok(Int(-kMax))},
      {"-rate", {{"rate", Float(0.0)}}, Ok(Float(-0.0))},
      {"-rate", {{"rate", Float(-2.5)}}, Ok(Float(2.5))},
      {"abs(x)", {{"x", Int(kMin)}}, Fail(Outcome::kOverflow)},
      {"floor(rate)", {{"rate", Float(1e19)}}, Fail(Outcome::kOverflow)},
      {"round(rate)", {{"rate", Float(-2.5)}}, Ok(Int(-3))},
      {"ceil(rate)", {{"rate", Float(-9.3e18)}}, Fail(Outcome::kOverflow)},
  });
}

// Division yields a float even for two ints that divide evenly, so 6 / 3 is 2.0. Modulo keeps ints
// as ints and its result takes the sign of the divisor. A zero divisor of either sign fails in
// both.
TEST(Eval, DivisionAndModulo) {
  // -1 % 81 is 80 rather than C++'s -1, and 7 % -3 is -2 rather than 1. kMin % -1 must be 0,
  // though the plain C++ operator is undefined there because the quotient does not fit. 1e308 /
  // 0.5 is 2e308, past the largest double, so it is kNonFinite and not a division error.
  RunCases({
      {"1 / x", {{"x", Int(0)}}, Fail(Outcome::kDivideByZero)},
      {"1 / rate", {{"rate", Float(0.0)}}, Fail(Outcome::kDivideByZero)},
      {"1 / rate", {{"rate", Float(-0.0)}}, Fail(Outcome::kDivideByZero)},
      {"x / 5", {{"x", Int(0)}}, Ok(Float(0.0))},
      {"x / y", {{"x", Int(7)}, {"y", Int(2)}}, Ok(Float(3.5))},
      {"x / y", {{"x", Int(6)}, {"y", Int(3)}}, Ok(Float(2.0))},
      {"x / y", {{"x", Int(-1)}, {"y", Int(kMin)}}, Ok(Float(0x1p-63))},
      {"rate / x", {{"rate", Float(1e308)}, {"x", Int(1)}}, Ok(Float(1e308))},
      {"rate / 0.5", {{"rate", Float(1e308)}}, Fail(Outcome::kNonFinite)},
      {"x % y", {{"x", Int(7)}, {"y", Int(0)}}, Fail(Outcome::kDivideByZero)},
      {"x % y", {{"x", Int(-1)}, {"y", Int(81)}}, Ok(Int(80))},
      {"x % y", {{"x", Int(7)}, {"y", Int(-3)}}, Ok(Int(-2))},
      {"x % y", {{"x", Int(kMin)}, {"y", Int(-1)}}, Ok(Int(0))},
      {"rate % 2", {{"rate", Float(5.5)}}, Ok(Float(1.5))},
      {"rate % x", {{"rate", Float(5.5)}, {"x", Int(0)}}, Fail(Outcome::kDivideByZero)},
      {"x % rate", {{"x", Int(5)}, {"rate", Float(-0.0)}}, Fail(Outcome::kDivideByZero)},
  });
}

// NaN and the infinities fail when they are pushed, not at the end. In rate * 10 - rate * 10 the
// first product is already infinite and stops the evaluation.
TEST(Eval, NonFinite) {
  // The last two rows guard the other side: the largest double plus 1 rounds back to itself and
  // stays finite, and the smallest denormal must come through without being flushed to zero.
  RunCases({
      {"rate * 10", {{"rate", Float(1e308)}}, Fail(Outcome::kNonFinite)},
      {"rate * -10", {{"rate", Float(1e308)}}, Fail(Outcome::kNonFinite)},
      {"rate * 10 - rate * 10", {{"rate", Float(1e308)}}, Fail(Outcome::kNonFinite)},
      {"sqrt(rate)", {{"rate", Float(-1)}}, Fail(Outcome::kNonFinite)},
      {"sqrt(rate)", {{"rate", Float(2.25)}}, Ok(Float(1.5))},
      {"pow(x, y)", {{"x", Int(0)}, {"y", Int(-1)}}, Fail(Outcome::kNonFinite)},
      {"rate", {{"rate", Float(kNaN)}}, Fail(Outcome::kNonFinite)},
      {"rate", {{"rate", Float(kInf)}}, Fail(Outcome::kNonFinite)},
      {"rate", {{"rate", Float(-kInf)}}, Fail(Outcome::kNonFinite)},
      // The register is tested when pushed, even where the value would be skipped later.
      {"and(0, rate)", {{"rate", Float(kNaN)}}, Ok(Int(0))},
      {"if(x, 1.5, rate)", {{"x", Int(0)}, {"rate", Float(kNaN)}}, Fail(Outcome::kNonFinite)},
      {"rate + 1",
       {{"rate", Float(std::numeric_limits<double>::max())}},
       Ok(Float(std::numeric_limits<double>::max()))},
      {"rate",
       {{"rate", Float(std::numeric_limits<double>::denorm_min())}},
       Ok(Float(std::numeric_limits<double>::denorm_min()))},
  });
}

TEST(Eval, Comparisons) {
  // From 2^53 on, doubles can no longer hold every int: 2^53 + 1 converts to 2^53. The two
  // therefore differ when compared as ints and are equal when one side is a float.
  constexpr int64_t k53 = int64_t{1} << 53;
  // kMax < kMin is among the rows because a comparison done by subtracting would overflow and
  // could give the wrong sign. 0.0 == -0.0 is 1, although ExpectAnswer itself tells the two apart.
  RunCases({
      {"x == 2.0", {{"x", Int(2)}}, Ok(Int(1))},
      {"x < 2.5", {{"x", Int(3)}}, Ok(Int(0))},
      {"x < y", {{"x", Int(-1)}, {"y", Int(0)}}, Ok(Int(1))},
      {"x < y", {{"x", Int(kMax)}, {"y", Int(kMin)}}, Ok(Int(0))},
      {"x <= y", {{"x", Int(2)}, {"y", Int(2)}}, Ok(Int(1))},
      {"x <= y", {{"x", Int(3)}, {"y", Int(2)}}, Ok(Int(0))},
      {"x > y", {{"x", Int(2)}, {"y", Int(2)}}, Ok(Int(0))},
      {"x > y", {{"x", Int(3)}, {"y", Int(2)}}, Ok(Int(1))},
      {"x >= y", {{"x", Int(2)}, {"y", Int(2)}}, Ok(Int(1))},
      {"x >= y", {{"x", Int(1)}, {"y", Int(2)}}, Ok(Int(0))},
      {"x != y", {{"x", Int(1)}, {"y", Int(2)}}, Ok(Int(1))},
      {"x != y", {{"x", Int(2)}, {"y", Int(2)}}, Ok(Int(0))},
      // Two ints compare exactly; an int and a float compare as floats.
      {"x == y", {{"x", Int(k53)}, {"y", Int(k53 + 1)}}, Ok(Int(0))},
      {"x == rate", {{"x", Int(k53 + 1)}, {"rate", Float(static_cast<double>(k53))}}, Ok(Int(1))},
      {"rate == -rate", {{"rate", Float(0.0)}}, Ok(Int(1))},
      {"rate >= x", {{"rate", Float(-0.5)}, {"x", Int(0)}}, Ok(Int(0))},
      // Locations compare as integers.
      {"pos == dest", {{"pos", Loc(3, 4)}, {"dest", Loc(3, 4)}}, Ok(Int(1))},
      {"pos == dest", {{"pos", Loc(3, 4)}, {"dest", Loc(4, 3)}}, Ok(Int(0))},
      {"pos != dest", {{"pos", Int(LocationID::Unplaced().Value())}, {"dest", Loc(0, 0)}}, Ok(Int(1))},
  });
}

// Covers location builtins and the forms that skip operands. The skipped part must not run: and(0,
// 1 / x) with x = 0 is 0, while and(1, 1 / x) reaches the division and fails.
TEST(Eval, LocationsAndBranches) {
  // From (1, 1) to (4, 5) the steps are 3 and 4, so manhattan gives 7 and euclidean gives 5.0.
  // located_at with kMax must be out of bounds rather than cut down to a smaller row. In the last
  // row x = -2 counts as true and gives 3, rate 0.0 counts as false and gives 10, so the sum is
  // 13. and and or answer int 1 or 0, not the operand.
  RunCases({
      {"pos", {{"pos", Loc(3, 4)}}, Ok(Loc(3, 4))},
      {"located_at(x, y)", {{"x", Int(-3)}, {"y", Int(4)}}, Ok(Loc(-3, 4))},
      {"located_at(x, y)", {{"x", Int(kMax)}, {"y", Int(4)}}, Fail(Outcome::kOutOfBounds)},
      {"row_of(pos) * 10 + col_of(pos)", {{"pos", Loc(3, 4)}}, Ok(Int(34))},
      {"row_of(pos)", {{"pos", Int(LocationID::Unplaced().Value())}}, Fail(Outcome::kUnplaced)},
      {"manhattan(pos, dest)", {{"pos", Loc(1, 1)}, {"dest", Loc(4, 5)}}, Ok(Int(7))},
      {"euclidean(pos, dest)", {{"pos", Loc(1, 1)}, {"dest", Loc(4, 5)}}, Ok(Float(5.0))},
      {"if(pos == dest, pos, located_at(0, 0))", {{"pos", Loc(2, 2)}, {"dest", Loc(2, 3)}}, Ok(Loc(0, 0))},
      {"and(0, 1 / x)", {{"x", Int(0)}}, Ok(Int(0))},
      {"and(1, 1 / x)", {{"x", Int(0)}}, Fail(Outcome::kDivideByZero)},
      {"or(1, 1 / x)", {{"x", Int(0)}}, Ok(Int(1))},
      {"or(x, y)", {{"x", Int(0)}, {"y", Int(0)}}, Ok(Int(0))},
      {"and(x, rate)", {{"x", Int(7)}, {"rate", Float(-0.0)}}, Ok(Int(0))},
      // A float branch makes both branches float.
      {"if(1, 5, 1 / x)", {{"x", Int(0)}}, Ok(Float(5.0))},
      {"if(1, 5, x % y)", {{"x", Int(1)}, {"y", Int(0)}}, Ok(Int(5))},
      {"if(x > 0, 1, 2.5)", {{"x", Int(1)}}, Ok(Float(1.0))},
      {"if(x > 0, 1, 2.5)", {{"x", Int(0)}}, Ok(Float(2.5))},
      {"if(x, y, 0) + if(rate, 0, 10)", {{"x", Int(-2)}, {"y", Int(3)}, {"rate", Float(0.0)}}, Ok(Int(13))},
  });
}

// With null registers, reading an own field is kNoValue, while constants and parameters still
// work. ConstSource in turn has no age, turn or random stream to offer.
TEST(Eval, WithoutRegistersOwnFieldsHaveNoValue) {
  const Compiler c(Space::kGrid);
  TestSource src;
  ExpectAnswer(Eval(MustCompile(c, "x + 1"), nullptr, src), Fail(Outcome::kNoValue));
  // 7 / 2 is 3.5 and param.scale adds 1.5; the parameter needs neither registers nor an operand
  // from the source.
  ExpectAnswer(Eval(MustCompile(c, "7 / 2 + param.scale"), nullptr, src), Ok(Float(5.0)));
  ConstSource none;
  ExpectAnswer(Eval(MustCompile(c, "Age + 1"), nullptr, none), Fail(Outcome::kNoValue));
  ExpectAnswer(Eval(MustCompile(c, "turn"), nullptr, none), Fail(Outcome::kNoValue));
  ExpectAnswer(Eval(MustCompile(c, "random()"), nullptr, none), Fail(Outcome::kNoValue));
  // round(2.5) is 3, so the product is the int -9. The rows after it show that a constant
  // expression that must fail still compiles, and reports its outcome when evaluated.
  ExpectAnswer(Eval(MustCompile(c, "round(2.5) * -3"), nullptr, none), Ok(Int(-9)));
  ExpectAnswer(Eval(MustCompile(c, "1 / 0"), nullptr, none), Fail(Outcome::kDivideByZero));
  ExpectAnswer(Eval(MustCompile(c, "9223372036854775807 + 1"), nullptr, none), Fail(Outcome::kOverflow));
  ExpectAnswer(Eval(MustCompile(c, "1 / -0.0"), nullptr, none), Fail(Outcome::kDivideByZero));
  ExpectAnswer(Eval(MustCompile(c, "1e308 * 10"), nullptr, none), Fail(Outcome::kNonFinite));
  ExpectAnswer(Eval(MustCompile(c, "sqrt(-1)"), nullptr, none), Fail(Outcome::kNonFinite));
}

// Operands that come from the source rather than the registers. A failure from the source must
// come back unchanged, and a value that is not finite must fail even though the source reported
// ok.
TEST(Eval, OperandSources) {
  struct SourceCase {
    const char* src;
    In in;
    TestSource source;
    Answer want;
  };
  // The missing payload row supplies amount but not count, so evaluation fails at the second
  // operand. In the blocked and unresolved rows the multiplication must not hide the source's own
  // outcome behind another one.
  const std::vector<SourceCase> cases = {
      {"Age + 1", In::kWalker, {.age = Ok(Int(4))}, Ok(Int(5))},
      {"Age * 2", In::kWalker, {.age = Fail(Outcome::kBlocked)}, Fail(Outcome::kBlocked)},
      {"self.home.balance * 2", In::kWalker, {.path = Ok(Float(1.5))}, Ok(Float(3.0))},
      {"self.home.balance * 2", In::kWalker, {.path = Fail(Outcome::kUnresolvedPath)}, Fail(Outcome::kUnresolvedPath)},
      {"self.home.balance + 1", In::kWalker, {.path = Ok(Float(kNaN))}, Fail(Outcome::kNonFinite)},
      {"self.home.balance + 1", In::kWalker, {.path = Ok(Float(kInf))}, Fail(Outcome::kNonFinite)},
      {"payload.amount + payload.count",
       In::kHandler,
       {.payload = {{"amount", Ok(Float(0.5))}, {"count", Ok(Int(2))}}},
       Ok(Float(2.5))},
      {"payload.amount + payload.count",
       In::kHandler,
       {.payload = {{"amount", Ok(Float(0.5))}}},
       Fail(Outcome::kMissingPayload)},
      {"payload.count * 3", In::kHandler, {.payload = {{"count", Ok(Int(kMax))}}}, Fail(Outcome::kOverflow)},
      {"turn % 5", In::kWalker, {.turn = Ok(Int(12))}, Ok(Int(2))},
      {"row_of(cell)", In::kCell, {.cell = Ok(Loc(6, 1))}, Ok(Int(6))},
      {"row_of(cell)", In::kCell, {.cell = Fail(Outcome::kOutOfBounds)}, Fail(Outcome::kOutOfBounds)},
      {"cell_value(food, cell) * 2", In::kCell, {.cell = Ok(Loc(1, 2)), .env = Ok(Float(1.25))}, Ok(Float(2.5))},
      {"cell_value(food, cell) * 2", In::kCell, {.env = Fail(Outcome::kUnreachable)}, Fail(Outcome::kUnreachable)},
      {"cell_value(food, cell)", In::kCell, {.env = Ok(Float(kNaN))}, Fail(Outcome::kNonFinite)},
  };
  const Compiler c(Space::kGrid);
  for (const SourceCase& k : cases) {
    SCOPED_TRACE(k.src);
    const ExprProgram p = MustCompile(c, k.src, k.in);
    const Registers regs{};
    // Copied because the table is const while evaluating calls the non-const methods of the
    // source.
    TestSource src = k.source;
    ExpectAnswer(Eval(p, &regs, src), k.want);
  }
}

// Env receives two values whatever the builtin's argument count. The layer is not one of them; it
// is read from the operation.
TEST(Eval, EnvironmentGetsItsFirstTwoArguments) {
  const Compiler c(Space::kGrid);
  const ExprProgram one = MustCompile(c, "cell_value(walls, cell)", In::kCell);
  TestSource src{.cell = Ok(Loc(1, 2)), .env = Ok(Int(3))};
  ExpectAnswer(Eval(one, nullptr, src), Ok(Int(3)));
  EXPECT_EQ(src.env_calls, 1);
  // walls is layer 1 in the test configuration, and cell is the first and sole argument.
  EXPECT_EQ(src.env_layer, 1);
  ExpectAnswer(Answer{.Value = src.env_first}, Ok(Loc(1, 2)));
  // An absent second argument arrives as int 0. Without the -99 start value this check could not
  // tell that from Env leaving it untouched.
  ExpectAnswer(Answer{.Value = src.env_second}, Ok(Int(0)));

  // The second argument is an expression, so Env must see its result, 2 + 1 = 3, and the first
  // argument must be the deeper of the two on the stack.
  const ExprProgram two = MustCompile(c, "is_open(pos, x + 1)");
  const Registers regs = RegistersFor(c, two, {{"pos", Loc(4, 4)}, {"x", Int(2)}});
  TestSource src2{.env = Ok(Int(1))};
  ExpectAnswer(Eval(two, &regs, src2), Ok(Int(1)));
  EXPECT_EQ(src2.env_calls, 1);
  ExpectAnswer(Answer{.Value = src2.env_first}, Ok(Loc(4, 4)));
  ExpectAnswer(Answer{.Value = src2.env_second}, Ok(Int(3)));
}

// Words of Pcg(2026, 0): random_int(6) of the first is 4, random_int(8) of the second is 5;
// random() of the first is 0x1.b895130cb15b2p-2, of the second 0x1.1a7404e1e1b7dp-1.
TEST(Eval, RandomDrawsInEvaluationOrder) {
  struct RandCase {
    const char* src;
    FieldValues fields;
    Answer want;
    int words;  // taken from the stream
  };
  // With first draws 4 and 5, the first row is 4 * 10 + 5 = 45. In the row testing > 4 with a
  // constant 1, the 4 fails the test, so the second word goes to random_int(8) and gives 5. A
  // bound of 0 or less is kNoValue and takes no word, as the last two rows show.
  const std::vector<RandCase> cases = {
      {"random_int(6) * 10 + random_int(8)", {}, Ok(Int(45)), 2},
      {"random() + random_int(8)", {}, Ok(Float(0x1.b895130cb15b2p-2 + 5)), 2},
      {"random_int(6) + random()", {}, Ok(Float(4 + 0x1.1a7404e1e1b7dp-1)), 2},
      // The branch not taken draws nothing.
      {"if(random_int(6) > 3, random_int(8), random())", {}, Ok(Float(5.0)), 2},
      {"if(random_int(6) > 4, random(), random_int(8))", {}, Ok(Float(5.0)), 2},
      {"if(random_int(6) > 4, 1, random_int(8))", {}, Ok(Int(5)), 2},
      {"and(random_int(6) > 4, random_int(8))", {}, Ok(Int(0)), 1},
      // A failure stops the evaluation before later draws.
      {"random_int(x) + random()", {{"x", Int(0)}}, Fail(Outcome::kNoValue), 0},
      {"1 / x + random()", {{"x", Int(0)}}, Fail(Outcome::kDivideByZero), 0},
      {"random_int(6) + 1 / x + random()", {{"x", Int(0)}}, Fail(Outcome::kDivideByZero), 1},
      // Draws with a constant bound, which the kept run form makes without the generic call.
      {"1 + random_int(6) * 10 + random_int(8)", {}, Ok(Int(46)), 2},
      {"if(x > 0, random_int(6), 7) + random() * 2", {{"x", Int(1)}}, Ok(Float(4 + 2 * 0x1.1a7404e1e1b7dp-1)), 2},
      {"if(x > 0, random_int(6), 7) + random() * 2", {{"x", Int(0)}}, Ok(Float(7 + 2 * 0x1.b895130cb15b2p-2)), 1},
      {"random() < 0.5", {}, Ok(Int(1)), 1},
      {"random_int(1)", {}, Ok(Int(0)), 1},
      {"random_int(0) + 1", {}, Fail(Outcome::kNoValue), 0},
      {"random_int(-3) + 1", {}, Fail(Outcome::kNoValue), 0},
  };
  const Compiler c(Space::kGrid);
  for (const RandCase& k : cases) {
    SCOPED_TRACE(k.src);
    const ExprProgram p = MustCompile(c, k.src);
    const ExprProgram kept = p;
    // KeepLowered is called on a copy, so p is evaluated below without it having been called.
    KeepLowered(kept);
    const Registers regs = RegistersFor(c, p, k.fields);
    int compiled_rand_calls = 0;
    // The order matters: the compiled program runs first and its number of Rand calls becomes the
    // expectation for the kept run form.
    for (const bool run_form : {false, true}) {
      SCOPED_TRACE(run_form ? "kept run form" : "compiled program");
      // Both forms start a new generator from the same seed, so both see the stream from its first
      // word.
      ot::random::Pcg rng(2026, 0);
      TestSource src{.rng = &rng};
      ExpectAnswer(run_form ? EvalKept(kept, &regs, src) : Eval(p, &regs, src), k.want);
      if (run_form) {
        EXPECT_EQ(src.rand_calls, compiled_rand_calls) << "streams asked for";
      }
      compiled_rand_calls = src.rand_calls;
      ot::random::Pcg expect(2026, 0);
      // Advances a second generator by the wanted number of words. If the next word of both
      // agrees, the evaluation left the stream where it should be, which the answer alone would
      // not show for a word taken too many.
      for (int w = 0; w < k.words; ++w) expect.Uint64();
      EXPECT_EQ(rng.Uint64(), expect.Uint64()) << "words taken";
    }
  }
  for (const char* src : {"random_int(6)", "1 + random_int(4)", "random() * 2"}) {
    SCOPED_TRACE(src);
    const ExprProgram kept = MustCompile(c, src);
    KeepLowered(kept);
    for (const bool run_form : {false, true}) {
      // Here rng is null. Both forms must ask for the stream once, find none and answer kNoValue
      // instead of drawing from it.
      TestSource none;
      ExpectAnswer(run_form ? EvalKept(kept, nullptr, none) : Eval(kept, nullptr, none), Fail(Outcome::kNoValue));
      EXPECT_EQ(none.rand_calls, 1);
    }
  }
}

// jump is an index into Ops counted from the start, not an offset from the jump itself.
ExprOp Op(ExprOpCode code, int64_t jump = 0) { return ExprOp{.Code = Code(code), .Jump = jump}; }
ExprOp Const(ExprValue v) { return ExprOp{.Code = Code(ExprOpCode::kPushConst), .Const = v}; }
ExprOp Fn(ExprOpCode code, model::ExprFunc fn, int64_t argc) {
  return ExprOp{.Code = Code(code), .Func = fn, .Argc = argc};
}

// Programs the compiler has no reason to emit, given straight to Eval to pin down how it treats
// malformed input. They run without registers and with ConstSource.
TEST(Eval, HandWrittenPrograms) {
  struct ProgCase {
    const char* what;
    std::vector<ExprOp> ops;
    Answer want;
  };
  // The valid codes are 1 to 25, so these two lie just outside either end.
  const ExprOp raw0{.Code = 0};
  const ExprOp raw26{.Code = 26};
  // A jump must lead forward, which also guarantees that evaluation ends. The end itself is a
  // legal target: in "jump to the end" index 3 is the size of the program, so 8 is skipped and 7
  // stays the result. In "pop after push" the 0 is popped and 5 is left on the stack, yet the
  // answer is 0 because that was pushed last.
  const std::vector<ProgCase> cases = {
      {"empty", {}, Ok(Int(0))},
      {"code 0", {Const(Int(1)), raw0}, Fail(Outcome::kUnsupported)},
      {"code 26", {raw26}, Fail(Outcome::kUnsupported)},
      {"jump to itself", {Const(Int(1)), Op(ExprOpCode::kJump, 1)}, Fail(Outcome::kUnsupported)},
      {"jump back", {Const(Int(1)), Op(ExprOpCode::kJump, 0)}, Fail(Outcome::kUnsupported)},
      {"jump_if_zero to itself", {Const(Int(0)), Op(ExprOpCode::kJumpIfZero, 1)}, Fail(Outcome::kUnsupported)},
      {"jump to the end", {Const(Int(7)), Op(ExprOpCode::kJump, 3), Const(Int(8))}, Ok(Int(7))},
      {"jump over", {Op(ExprOpCode::kJump, 2), Const(Int(1)), Const(Int(2))}, Ok(Int(2))},
      // The result is the value pushed last, not what a jump leaves on top.
      {"pop after push", {Const(Int(5)), Const(Int(0)), Op(ExprOpCode::kJumpIfZero, 3)}, Ok(Int(0))},
      {"taken on -0.0", {Const(Float(-0.0)), Op(ExprOpCode::kJumpIfZero, 3), Const(Int(1)), Const(Int(2))}, Ok(Int(2))},
      {"to_float", {Const(Int(-3)), Op(ExprOpCode::kToFloat)}, Ok(Float(-3.0))},
      {"neg float", {Const(Float(0.0)), Op(ExprOpCode::kNeg)}, Ok(Float(-0.0))},
      {"call of an environment builtin",
       {Const(Int(1)), Const(Int(2)), Fn(ExprOpCode::kCall, kExprFuncCellValue, 2)},
       Fail(Outcome::kUnsupported)},
      {"call of a number past the table", {Fn(ExprOpCode::kCall, 200, 0)}, Fail(Outcome::kUnsupported)},
      {"call of pi", {Fn(ExprOpCode::kCall, kExprFuncPi, 0)}, Ok(Float(3.141592653589793))},
      {"draw of a pure builtin", {Fn(ExprOpCode::kCallRand, kExprFuncAbs, 0)}, Fail(Outcome::kNoValue)},
      {"a const NaN", {Const(Float(kNaN))}, Fail(Outcome::kNonFinite)},
      {"pop from empty", {Op(ExprOpCode::kAdd)}, Fail(Outcome::kUnsupported)},
  };
  for (const ProgCase& k : cases) {
    SCOPED_TRACE(k.what);
    ExprProgram p;
    p.Ops = k.ops;
    ConstSource none;
    ExpectAnswer(Eval(p, nullptr, none), k.want);
  }
  // With a stream, a draw of a builtin that is not random is unsupported.
  ExprProgram draw;
  // The same draw in the table above answers kNoValue, since ConstSource has no stream; a source
  // with one is needed to get as far as the check of the builtin.
  draw.Ops = {Fn(ExprOpCode::kCallRand, kExprFuncAbs, 0)};
  ot::random::Pcg rng(2026, 0);
  TestSource src{.rng = &rng};
  ExpectAnswer(Eval(draw, nullptr, src), Fail(Outcome::kUnsupported));
  // A 17th value does not fit.
  ExprProgram deep;
  // The stack has 16 slots. Values 0 to 16 are one too many; after pop_back the values 0 to 15
  // fill it exactly and the last one, 15, is the answer.
  for (int k = 0; k < 17; ++k) deep.Ops.push_back(Const(Int(k)));
  ExpectAnswer(Eval(deep, nullptr, src), Fail(Outcome::kUnsupported));
  deep.Ops.pop_back();
  ExpectAnswer(Eval(deep, nullptr, src), Ok(Int(15)));
  // A register past 15.
  ExprProgram reg;
  // Registers has 16 entries, so 16 is the first index past the end. Real registers are passed
  // because null ones would mean kNoValue, a different failure.
  reg.Ops = {ExprOp{.Code = Code(ExprOpCode::kPushField), .Kind = ExprKind::kInt, .Reg = 16}};
  const Registers regs{};
  ExpectAnswer(Eval(reg, &regs, src), Fail(Outcome::kUnsupported));
}

// Calls the helper directly, once with two ints and once with a float, because the two kinds are
// compared separately and both must refuse a foreign code.
TEST(Eval, ComparisonCodeOutsideTheSix) {
  ExpectAnswer(eval_detail::Compare(Code(ExprOpCode::kAdd), Int(1), Int(2)), Fail(Outcome::kUnsupported));
  ExpectAnswer(eval_detail::Compare(Code(ExprOpCode::kJump), Float(1), Int(2)), Fail(Outcome::kUnsupported));
}

TEST(Eval, RegistersHoldFloatBitsAndInts) {
  const Compiler c(Space::kGrid);
  const ExprProgram p = MustCompile(c, "rate + x");
  // ASSERT, because the lines below fill registers by position and mean nothing if the program has
  // other fields.
  ASSERT_EQ(p.Fields.size(), 2u);
  Registers regs{};
  // rate has register 0 and x register 1. The float goes in as its bits and the int as two's
  // complement; 0.25 + -3 is -2.75, which comes out only if each register is read as its own kind.
  regs[0] = std::bit_cast<uint64_t>(0.25);
  regs[1] = static_cast<uint64_t>(int64_t{-3});
  TestSource src;
  ExpectAnswer(Eval(p, &regs, src), Ok(Float(-2.75)));
}

// An int may become a float, but a float does not become an int, not even 2.0, which has no
// fraction. A number does not become a dimension either.
TEST(CellAs, Kinds) {
  using model::PayloadValue;
  using model::ValueTypeEnum;
  struct CellCase {
    ExprValue v;
    ValueTypeEnum vt;
    CellAnswer want;
  };
  // The value expected with each kNarrowing: int zero, whatever kind was asked for.
  const PayloadValue zero{.Kind = ValueTypeEnum::kInt, .Taxonomy = -1};
  // -9007199254740993 is -(2^53 + 1), which no double holds. It rounds to -9007199254740992.0 and
  // still counts as ok, so widening may lose the last digit without a failure.
  const std::vector<CellCase> cases = {
      {Int(3), ValueTypeEnum::kInt, {.Value = Int(3).Cell()}},
      {Int(3), ValueTypeEnum::kFloat, {.Value = Float(3.0).Cell()}},
      {Int(-9007199254740993), ValueTypeEnum::kFloat, {.Value = Float(-9007199254740992.0).Cell()}},
      {Float(2.5), ValueTypeEnum::kFloat, {.Value = Float(2.5).Cell()}},
      {Float(-0.0), ValueTypeEnum::kFloat, {.Value = Float(-0.0).Cell()}},
      {Float(2.5), ValueTypeEnum::kInt, {.Value = zero, .Outcome = Outcome::kNarrowing}},
      {Float(2.0), ValueTypeEnum::kInt, {.Value = zero, .Outcome = Outcome::kNarrowing}},
      {Int(3), ValueTypeEnum::kDimension, {.Value = zero, .Outcome = Outcome::kNarrowing}},
      {Float(1.0), ValueTypeEnum::kDimension, {.Value = zero, .Outcome = Outcome::kNarrowing}},
  };
  for (const CellCase& k : cases) {
    const CellAnswer got = CellAs(k.v.Cell(), k.vt);
    EXPECT_EQ(got.Outcome, k.want.Outcome) << k.v.I << " " << k.v.F;
    EXPECT_EQ(got.Value.Kind, k.want.Value.Kind);
    EXPECT_EQ(got.Value.I, k.want.Value.I);
    EXPECT_EQ(std::bit_cast<uint64_t>(got.Value.F), std::bit_cast<uint64_t>(k.want.Value.F));
  }
}

// Everything that allocates, such as compiling, building the source and growing the vectors,
// happens before the first reading of the counter. The programs together reach registers, age,
// path, payload, cell, turn, environment and random draws, plus one failure.
TEST(Eval, AllocatesNothing) {
  const Compiler c(Space::kGrid);
  struct Program {
    ExprProgram p;
    In in;
  };
  std::vector<Program> programs;
  for (const auto& [src, in] : std::vector<std::pair<const char*, In>>{
           {"(x + y) * (f1 - f2) + f3 * -f4", In::kWalker},
           {"if(x > 0, rate * 2, floor(rate) % 3)", In::kWalker},
           {"and(x >= y, or(rate < 1, x != 0)) + manhattan(pos, dest)", In::kWalker},
           {"random_int(7) + random() * x + Age", In::kWalker},
           {"self.home.balance / (x + 1)", In::kWalker},
           {"payload.amount * payload.count", In::kHandler},
           {"cell_value(food, cell) + turn", In::kCell},
           {"x / 0", In::kWalker},
       }) {
    programs.push_back({MustCompile(c, src, in), in});
  }
  // The same registers serve every program, whichever fields they stand for. In a float field the
  // 3 or 4 is read as a bit pattern, a tiny but finite number, so it does not trip the finite
  // check.
  Registers regs{};
  regs[0] = 3;
  regs[1] = 4;
  ot::random::Pcg rng(2026, 0);
  TestSource src{.age = Ok(Int(2)),
                 .path = Ok(Float(1.5)),
                 .payload = {{"amount", Ok(Float(0.5))}, {"count", Ok(Int(2))}},
                 .cell = Ok(Loc(1, 1)),
                 .turn = Ok(Int(9)),
                 .env = Ok(Float(0.75)),
                 .rng = &rng};
  ConstSource none;
  std::vector<Outcome> outcomes;
  // Reserved up front so that push_back between the two readings does not allocate and spoil the
  // count.
  outcomes.reserve(programs.size() * 2);

  // No check may run between this reading and the next, since gtest may allocate too; outcomes are
  // stored and examined afterwards.
  const long before = g_allocations.load();
  for (int round = 0; round < 100; ++round) {
    for (const Program& p : programs) {
      const Answer a = Eval(p.p, &regs, src);
      const Answer b = Eval(p.p, nullptr, none);
      // One round is enough for the outcomes and fits the reserved space; later rounds only repeat
      // the evaluation.
      if (round == 0) {
        outcomes.push_back(a.Outcome);
        outcomes.push_back(b.Outcome);
      }
    }
  }
  const long after = g_allocations.load();

  EXPECT_EQ(after - before, 0);
  // The programs ran through, not all stopping at once.
  ASSERT_EQ(outcomes.size(), programs.size() * 2);
  // Two entries per program, so entry 2 * i is program i with registers and source, and the one
  // after it is the run without them. 12 is the cell_value program and 14 is x / 0.
  EXPECT_EQ(outcomes[0], Outcome::kOK);
  EXPECT_EQ(outcomes[1], Outcome::kNoValue);
  EXPECT_EQ(outcomes[12], Outcome::kOK);
  EXPECT_EQ(outcomes[14], Outcome::kDivideByZero);
  // The counter sees allocations at all.
  auto* probe = new std::string(64, 'x');
  // Guards against a counter that stays at 0 because the replaced operator new is not in use,
  // which would let the check for no allocations pass without proving anything.
  EXPECT_GT(g_allocations.load(), after);
  delete probe;
}

}  // namespace
}  // namespace ot::calc
