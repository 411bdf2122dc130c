// Evaluation cost of compiled expressions: an arithmetic expression over registers and a
// condition-style comparison, each evaluated once per iteration; the arithmetic also written in
// C++ as its limit.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/eval.h"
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

void Run(benchmark::State& state, std::string_view src) {
  const model::ExprProgram p = MustCompile(src);
  const Registers regs = Fill(p);
  ConstSource none;
  for (auto _ : state) {
    const Answer a = Eval(p, &regs, none);
    if (a.Outcome != Outcome::kOK) std::abort();
    benchmark::DoNotOptimize(a);
  }
  state.counters["ops"] = static_cast<double>(p.Ops.size());
}

constexpr std::string_view kArithmetic = "(x + y) * (f1 - f2) + f3 * -f4";

// Twelve operations: six register reads, add, sub, two mul, neg, add.
void BM_EvalArithmetic(benchmark::State& state) { Run(state, kArithmetic); }
BENCHMARK(BM_EvalArithmetic);

// The limit of BM_EvalArithmetic: the same arithmetic written in C++ over the same registers
// (all six fields are ints), so the ratio is what the stack code's dispatch costs.
void BM_EvalArithmeticLimit(benchmark::State& state) {
  const model::ExprProgram p = MustCompile(kArithmetic);
  const Registers regs = Fill(p);
  for (auto _ : state) {
    const Registers* r = &regs;
    benchmark::DoNotOptimize(r);
    const auto reg = [r](size_t k) { return static_cast<int64_t>((*r)[k]); };
    int64_t v = (reg(0) + reg(1)) * (reg(2) - reg(3)) + reg(4) * -reg(5);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EvalArithmeticLimit);

// A condition: two comparisons joined by and(), mixing int and float operands.
void BM_EvalCondition(benchmark::State& state) { Run(state, "and(x * 2 >= y + 1, rate < 2.5)"); }
BENCHMARK(BM_EvalCondition);

// A single comparison of a register against a constant.
void BM_EvalCompare(benchmark::State& state) { Run(state, "x > 3"); }
BENCHMARK(BM_EvalCompare);

}  // namespace
}  // namespace ot::calc
