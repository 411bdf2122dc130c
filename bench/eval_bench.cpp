// Evaluation cost of compiled expressions, each beside its limit in the same run: an arithmetic
// expression over registers, a condition joined by and(), and a single comparison. For each:
// the evaluator as first written ("Before"), Eval of the compiled program ("Eval"), Eval of its
// run form ("Run"), and the same expression written by hand in C++ with the same overflow and
// finiteness checks ("Hand"), one entity per call; then EvalBlock over 4096 entities' register
// columns ("Block") beside a hand-written loop over the same columns ("HandBlock"), per entity.
// The ratios to the hand-written forms are printed after the runs.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/eval.h"
#include "core/engine/calc/eval_block.h"
#include "core/engine/calc/eval_reference_test_util.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/calc/test_scenario.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::calc {
namespace {

model::ExprProgram MustCompile(std::string_view src) {
  static const auto cfg = testing::MakeScenario(testing::Space::kGrid);
  const EventScope ev{.Machine = &cfg->StateMachines[testing::kWalkerMachine], .Config = cfg.get()};
  const auto at = provenance::ConfigPath::Machine("Walker").State("Idle").Event("tick").Action(0);
  auto p = CompileExpression(src, ev, Want::kWantAnyKind, at);
  if (!p) std::abort();
  return *p;
}

// Registers 0..n-1 hold 3, 4, 5, ... as ints; float fields hold 0.5, 1.5, ...
Registers Fill(const model::ExprProgram& p) {
  Registers regs{};
  for (size_t r = 0; r < p.Fields.size(); ++r) {
    regs[r] = p.Fields[r].Kind == model::ExprKind::kFloat ? std::bit_cast<uint64_t>(0.5 + static_cast<double>(r))
                                                          : static_cast<uint64_t>(3 + r);
  }
  return regs;
}

// Twelve operations: six register reads (all ints), add, sub, two mul, neg, add.
constexpr std::string_view kArithmetic = "(x + y) * (f1 - f2) + f3 * -f4";
// Fifteen operations: two comparisons joined by and(), mixing int and float operands.
constexpr std::string_view kCondition = "and(x * 2 >= y + 1, rate < 2.5)";
// Three operations: a register against a constant.
constexpr std::string_view kCompare = "x > 3";

// The scalar evaluators, one program evaluated per iteration.
template <class Evaluate>
void RunScalar(benchmark::State& state, std::string_view src, Evaluate evaluate) {
  const model::ExprProgram p = MustCompile(src);
  const RunProgram run = Lower(p);
  const Registers regs = Fill(p);
  const Registers* volatile regs_at = &regs;
  ConstSource none;
  for (auto _ : state) {
    const Registers* r = regs_at;  // read anew each time: nothing is hoisted out of the loop
    const Answer a = evaluate(p, run, r, none);
    if (a.Outcome != Outcome::kOK) std::abort();
    benchmark::DoNotOptimize(a);
  }
  state.counters["ops"] = static_cast<double>(p.Ops.size());
  state.counters["run_ops"] = static_cast<double>(run.Ops.size());
}

const auto kBefore = [](const model::ExprProgram& p, const RunProgram&, const Registers* r, ConstSource& s) {
  return testing::ReferenceEval(p, r, s);
};
const auto kEval = [](const model::ExprProgram& p, const RunProgram&, const Registers* r, ConstSource& s) {
  return Eval(p, r, s);
};
const auto kRun = [](const model::ExprProgram&, const RunProgram& run, const Registers* r, ConstSource& s) {
  return Eval(run, r, s);
};

void BM_ArithmeticBefore(benchmark::State& state) { RunScalar(state, kArithmetic, kBefore); }
void BM_ArithmeticEval(benchmark::State& state) { RunScalar(state, kArithmetic, kEval); }
void BM_ArithmeticRun(benchmark::State& state) { RunScalar(state, kArithmetic, kRun); }
void BM_ConditionBefore(benchmark::State& state) { RunScalar(state, kCondition, kBefore); }
void BM_ConditionEval(benchmark::State& state) { RunScalar(state, kCondition, kEval); }
void BM_ConditionRun(benchmark::State& state) { RunScalar(state, kCondition, kRun); }
void BM_CompareBefore(benchmark::State& state) { RunScalar(state, kCompare, kBefore); }
void BM_CompareEval(benchmark::State& state) { RunScalar(state, kCompare, kEval); }
void BM_CompareRun(benchmark::State& state) { RunScalar(state, kCompare, kRun); }
BENCHMARK(BM_ArithmeticBefore);
BENCHMARK(BM_ArithmeticEval);
BENCHMARK(BM_ArithmeticRun);
BENCHMARK(BM_ConditionBefore);
BENCHMARK(BM_ConditionEval);
BENCHMARK(BM_ConditionRun);
BENCHMARK(BM_CompareBefore);
BENCHMARK(BM_CompareEval);
BENCHMARK(BM_CompareRun);

// The hand-written forms: what an evaluation must do at least, with the evaluator's checks.
// Each answers ok with the value, or the outcome of the first failed check.
Answer HandArithmetic(int64_t x, int64_t y, int64_t f1, int64_t f2, int64_t f3, int64_t f4) {
  int64_t s1 = 0, d = 0, m1 = 0, m2 = 0, v = 0;
  if (__builtin_add_overflow(x, y, &s1) || __builtin_sub_overflow(f1, f2, &d) || __builtin_mul_overflow(s1, d, &m1) ||
      f4 == INT64_MIN || __builtin_mul_overflow(f3, -f4, &m2) || __builtin_add_overflow(m1, m2, &v)) {
    return Answer{.Outcome = Outcome::kOverflow};
  }
  return Answer{.Value = {.Float = false, .I = v}};
}

Answer HandCondition(int64_t x, int64_t y, double rate) {
  int64_t m = 0, s = 0;
  if (__builtin_mul_overflow(x, 2, &m) || __builtin_add_overflow(y, 1, &s))
    return Answer{.Outcome = Outcome::kOverflow};
  if (m < s) return Answer{.Value = {.Float = false, .I = 0}};
  if (!std::isfinite(rate)) return Answer{.Outcome = Outcome::kNonFinite};
  return Answer{.Value = {.Float = false, .I = rate < 2.5 ? 1 : 0}};
}

Answer HandCompare(int64_t x) { return Answer{.Value = {.Float = false, .I = x > 3 ? 1 : 0}}; }

int64_t Int(uint64_t bits) { return static_cast<int64_t>(bits); }

// The hand-written forms over registers, in the register order the compiler gives their fields.
Answer HandArithmeticRegs(const uint64_t* r) {
  return HandArithmetic(Int(r[0]), Int(r[1]), Int(r[2]), Int(r[3]), Int(r[4]), Int(r[5]));
}
Answer HandConditionRegs(const uint64_t* r) { return HandCondition(Int(r[0]), Int(r[1]), std::bit_cast<double>(r[2])); }
Answer HandCompareRegs(const uint64_t* r) { return HandCompare(Int(r[0])); }

template <Answer (*kHand)(const uint64_t*)>
void RunHand(benchmark::State& state, std::string_view src) {
  const model::ExprProgram p = MustCompile(src);
  const Registers regs = Fill(p);
  ConstSource none;
  if (kHand(regs.data()).Value.I != Eval(p, &regs, none).Value.I) std::abort();
  const Registers* volatile regs_at = &regs;
  for (auto _ : state) {
    const Registers* r = regs_at;  // read anew each time: nothing is hoisted out of the loop
    const Answer a = kHand(r->data());
    if (a.Outcome != Outcome::kOK) std::abort();
    benchmark::DoNotOptimize(a);
  }
}

void BM_ArithmeticHand(benchmark::State& state) { RunHand<HandArithmeticRegs>(state, kArithmetic); }
void BM_ConditionHand(benchmark::State& state) { RunHand<HandConditionRegs>(state, kCondition); }
void BM_CompareHand(benchmark::State& state) { RunHand<HandCompareRegs>(state, kCompare); }
BENCHMARK(BM_ArithmeticHand);
BENCHMARK(BM_ConditionHand);
BENCHMARK(BM_CompareHand);

constexpr size_t kEntities = 4096;

// Register columns of kEntities entities: ints spread over -40..59, floats over 0..3.9, so
// that both branches of the condition run and nothing faults.
std::vector<std::vector<uint64_t>> Columns(const model::ExprProgram& p) {
  std::vector<std::vector<uint64_t>> cols(p.Fields.size(), std::vector<uint64_t>(kEntities));
  for (size_t r = 0; r < cols.size(); ++r) {
    for (size_t e = 0; e < kEntities; ++e) {
      const auto v = static_cast<int64_t>((e * (7 + 2 * r) + r) % 100) - 40;
      cols[r][e] = p.Fields[r].Kind == model::ExprKind::kFloat
                       ? std::bit_cast<uint64_t>(static_cast<double>(v + 40) / 25)
                       : static_cast<uint64_t>(v);
    }
  }
  return cols;
}

std::vector<const uint64_t*> Pointers(const std::vector<std::vector<uint64_t>>& cols) {
  std::vector<const uint64_t*> at;
  for (const auto& c : cols) at.push_back(c.data());
  return at;
}

void RunBlock(benchmark::State& state, std::string_view src) {
  const model::ExprProgram p = MustCompile(src);
  const RunProgram run = Lower(p);
  if (!run.Blockable) std::abort();
  const auto cols = Columns(p);
  const auto at = Pointers(cols);
  std::vector<Answer> out(kEntities);
  ConstSource none;
  for (auto _ : state) {
    EvalBlock(run, at, out, [&](size_t) -> ConstSource& { return none; });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntities));
}

template <Answer (*kHand)(const uint64_t*)>
void RunHandBlock(benchmark::State& state, std::string_view src) {
  const model::ExprProgram p = MustCompile(src);
  const auto cols = Columns(p);
  const auto at = Pointers(cols);
  std::vector<Answer> out(kEntities);
  const size_t n = at.size();
  for (auto _ : state) {
    for (size_t e = 0; e < kEntities; ++e) {
      uint64_t r[16];
      for (size_t k = 0; k < n; ++k) r[k] = at[k][e];
      out[e] = kHand(r);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntities));
}

void BM_ArithmeticBlock(benchmark::State& state) { RunBlock(state, kArithmetic); }
void BM_ConditionBlock(benchmark::State& state) { RunBlock(state, kCondition); }
void BM_CompareBlock(benchmark::State& state) { RunBlock(state, kCompare); }
void BM_ArithmeticHandBlock(benchmark::State& state) { RunHandBlock<HandArithmeticRegs>(state, kArithmetic); }
void BM_ConditionHandBlock(benchmark::State& state) { RunHandBlock<HandConditionRegs>(state, kCondition); }
void BM_CompareHandBlock(benchmark::State& state) { RunHandBlock<HandCompareRegs>(state, kCompare); }
BENCHMARK(BM_ArithmeticBlock);
BENCHMARK(BM_ArithmeticHandBlock);
BENCHMARK(BM_ConditionBlock);
BENCHMARK(BM_ConditionHandBlock);
BENCHMARK(BM_CompareBlock);
BENCHMARK(BM_CompareHandBlock);

// Keeps the time per iteration of every run so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

void PrintRatios(const RatioReporter& reporter) {
  for (const std::string expr : {"Arithmetic", "Condition", "Compare"}) {
    const double hand = reporter.Time("BM_" + expr + "Hand");
    for (const std::string how : {"Before", "Eval", "Run"}) {
      const double t = reporter.Time("BM_" + expr + how);
      if (t > 0 && hand > 0) {
        std::printf("%-10s scalar %-6s %8.2f ns  %6.2fx hand-written (%.2f ns)\n", expr.c_str(), how.c_str(), t,
                    t / hand, hand);
      }
    }
    const double block = reporter.Time("BM_" + expr + "Block") / kEntities;
    const double hand_block = reporter.Time("BM_" + expr + "HandBlock") / kEntities;
    if (block > 0 && hand_block > 0) {
      std::printf("%-10s block         %8.2f ns  %6.2fx hand-written loop (%.2f ns) per entity\n", expr.c_str(), block,
                  block / hand_block, hand_block);
    }
  }
}

}  // namespace
}  // namespace ot::calc

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ot::calc::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ot::calc::PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
