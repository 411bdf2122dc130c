// Evaluation cost of compiled expressions, each beside its limit in the same run: an arithmetic
// expression over registers, a condition joined by and(), and a single comparison. For each:
// the evaluator as first written ("Before"), Eval, and the same expression written by hand in
// C++ with the same overflow and finiteness checks ("Hand"). The ratios to the hand-written
// form are printed after the runs.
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
#include "core/engine/calc/eval_reference_test_util.h"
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
  const Registers regs = Fill(p);
  const Registers* volatile regs_at = &regs;
  ConstSource none;
  for (auto _ : state) {
    const Registers* r = regs_at;  // read anew each time: nothing is hoisted out of the loop
    const Answer a = evaluate(p, r, none);
    if (a.Outcome != Outcome::kOK) std::abort();
    benchmark::DoNotOptimize(a);
  }
  state.counters["ops"] = static_cast<double>(p.Ops.size());
}

const auto kBefore = [](const model::ExprProgram& p, const Registers* r, ConstSource& s) {
  return testing::ReferenceEval(p, r, s);
};
const auto kEval = [](const model::ExprProgram& p, const Registers* r, ConstSource& s) { return Eval(p, r, s); };

void BM_ArithmeticBefore(benchmark::State& state) { RunScalar(state, kArithmetic, kBefore); }
void BM_ArithmeticEval(benchmark::State& state) { RunScalar(state, kArithmetic, kEval); }
void BM_ConditionBefore(benchmark::State& state) { RunScalar(state, kCondition, kBefore); }
void BM_ConditionEval(benchmark::State& state) { RunScalar(state, kCondition, kEval); }
void BM_CompareBefore(benchmark::State& state) { RunScalar(state, kCompare, kBefore); }
void BM_CompareEval(benchmark::State& state) { RunScalar(state, kCompare, kEval); }
BENCHMARK(BM_ArithmeticBefore);
BENCHMARK(BM_ArithmeticEval);
BENCHMARK(BM_ConditionBefore);
BENCHMARK(BM_ConditionEval);
BENCHMARK(BM_CompareBefore);
BENCHMARK(BM_CompareEval);

// The hand-written forms: what an evaluation must do at least, with the evaluator's checks.
// Each answers ok with the value, or the outcome of the first failed check.
int64_t Reg(const Registers* r, size_t k) { return static_cast<int64_t>((*r)[k]); }

Answer HandArithmetic(const Registers* r) {
  const int64_t f4 = Reg(r, 5);
  int64_t s1 = 0, d = 0, m1 = 0, m2 = 0, v = 0;
  if (__builtin_add_overflow(Reg(r, 0), Reg(r, 1), &s1) || __builtin_sub_overflow(Reg(r, 2), Reg(r, 3), &d) ||
      __builtin_mul_overflow(s1, d, &m1) || f4 == INT64_MIN || __builtin_mul_overflow(Reg(r, 4), -f4, &m2) ||
      __builtin_add_overflow(m1, m2, &v)) {
    return Answer{.Outcome = Outcome::kOverflow};
  }
  return Answer{.Value = {.Float = false, .I = v}};
}

Answer HandCondition(const Registers* r) {
  int64_t m = 0, s = 0;
  if (__builtin_mul_overflow(Reg(r, 0), 2, &m) || __builtin_add_overflow(Reg(r, 1), 1, &s)) {
    return Answer{.Outcome = Outcome::kOverflow};
  }
  if (m < s) return Answer{.Value = {.Float = false, .I = 0}};
  const double rate = std::bit_cast<double>((*r)[2]);
  if (!std::isfinite(rate)) return Answer{.Outcome = Outcome::kNonFinite};
  return Answer{.Value = {.Float = false, .I = rate < 2.5 ? 1 : 0}};
}

Answer HandCompare(const Registers* r) { return Answer{.Value = {.Float = false, .I = Reg(r, 0) > 3 ? 1 : 0}}; }

template <class Hand>
void RunHand(benchmark::State& state, std::string_view src, Hand hand) {
  const model::ExprProgram p = MustCompile(src);
  const Registers regs = Fill(p);
  ConstSource none;
  if (hand(&regs).Value.I != Eval(p, &regs, none).Value.I) std::abort();
  const Registers* volatile regs_at = &regs;
  for (auto _ : state) {
    const Registers* r = regs_at;  // read anew each time: nothing is hoisted out of the loop
    const Answer a = hand(r);
    if (a.Outcome != Outcome::kOK) std::abort();
    benchmark::DoNotOptimize(a);
  }
}

void BM_ArithmeticHand(benchmark::State& state) { RunHand(state, kArithmetic, HandArithmetic); }
void BM_ConditionHand(benchmark::State& state) { RunHand(state, kCondition, HandCondition); }
void BM_CompareHand(benchmark::State& state) { RunHand(state, kCompare, HandCompare); }
BENCHMARK(BM_ArithmeticHand);
BENCHMARK(BM_ConditionHand);
BENCHMARK(BM_CompareHand);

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
    if (hand <= 0) continue;
    for (const std::string how : {"Before", "Eval"}) {
      const double t = reporter.Time("BM_" + expr + how);
      if (t > 0)
        std::printf("%-10s %-7s %8.2f ns  %6.2fx hand-written (%.2f ns)\n", expr.c_str(), how.c_str(), t, t / hand,
                    hand);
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
