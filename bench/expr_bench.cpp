// Entity expressions over the store: eval::Expr runs a compiled program for every entity of a
// machine of 100,000 rows (registers filled from the row's columns, the store operand source,
// the conversion to the wanted type), for a 12-operation arithmetic expression and for the
// comparison "x > 3". Each benchmark's limit, in the same run, is the same expression written
// in C++ over the same columns (each cell read in place, one pass over the rows); the counter
// "ratio" is Expr's time over the limit's, and "x_eval" Expr's time over the evaluator's alone
// (the program's run form) on registers filled beforehand. Flat and segmented layouts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/eval.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/store/store.h"

namespace ot::eval {
namespace {

constexpr int64_t kRows = 100'000;
constexpr const char* kFields[] = {"x", "y", "f1", "f2", "f3", "f4"};

struct Bench {
  model::Config cfg;
  model::State idle{.Name = "Idle", .Index = 0};
  std::unique_ptr<store::ArchetypeEntityStore> st;

  explicit Bench(std::string_view layout) {
    model::StateMachine m{.Name = "Walker"};
    for (const char* name : kFields) {
      const auto idx = static_cast<model::FieldIdx>(m.Fields.size());
      m.FieldMapping.push_back({.ValueType = model::ValueTypeEnum::kInt, .SliceIndex = m.IntCount++});
      m.FieldIndex[name] = idx;
      m.Fields.push_back(model::Field{.Name = name});
    }
    cfg.StateMachines = {m};
    cfg.StateMachineIndex = {{"Walker", 0}};
    st = store::NewArchetypeEntityStore(std::string(layout), {&cfg.StateMachines[0]}, {{"Walker", 0}});
    store::Archetype& a = *st->Archetype(0);
    for (int64_t row = 0; row < kRows; ++row) {
      a.appendRow(&idle);
      for (int64_t f = 0; f < 6; ++f) a.intAt(f, row) = (row * 7 + f * 13) % 10 - 2;
    }
    a.ActiveCount = a.TotalCount;
  }

  std::shared_ptr<const model::ExprProgram> Program(std::string_view src) const {
    const calc::EventScope ev{.Machine = &cfg.StateMachines[0], .Config = &cfg};
    auto p = calc::CompileExpression(src, ev, calc::Want::kWantAnyKind, provenance::ConfigPath::Machine("Walker"));
    if (!p) std::abort();
    // Kept with its run form, as a loaded scenario's programs are.
    auto program = std::make_shared<const model::ExprProgram>(std::move(*p));
    calc::KeepLowered(*program);
    return program;
  }
};

template <class Limit>
void Run(benchmark::State& state, std::string_view layout, std::string_view src, Limit limit) {
  Bench b(layout);
  const auto program = b.Program(src);
  const Context ctx{.R = b.st->Frames().Reader({.Own = model::Frame::kLive, .Other = model::Frame::kLive})};
  store::Archetype* a = b.st->Archetype(0);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int64_t total = 0;
    for (int64_t row = 0; row < kRows; ++row) {
      auto [v, outcome] = Expr(*program, ctx, store::ArchetypeView{a, row}, model::ValueTypeEnum::kInt);
      total += v.I + static_cast<int64_t>(outcome);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(total);
  }
  // The limit, the same work written in C++ over the same columns, read cell by cell.
  constexpr int kRounds = 50;
  const store::Archetype& cols = *a;
  int64_t checked = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    int64_t total = 0;
    for (int64_t row = 0; row < kRows; ++row) {
      total += limit(cols.intAt(0, row), cols.intAt(1, row), cols.intAt(2, row), cols.intAt(3, row), cols.intAt(4, row),
                     cols.intAt(5, row));
    }
    benchmark::DoNotOptimize(total);
    checked += total;
  }
  const double limitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
  benchmark::DoNotOptimize(checked);
  // The evaluator alone, over registers filled beforehand: what Expr adds on top of it.
  calc::Registers regs{};
  calc::ConstSource none;
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds / 10; ++r) {
    int64_t total = 0;
    for (int64_t row = 0; row < kRows; ++row) {
      regs[0] = static_cast<uint64_t>(row & 7);
      benchmark::DoNotOptimize(regs);
      total += calc::EvalKept(*program, &regs, none).Value.I;
    }
    benchmark::DoNotOptimize(total);
  }
  const double evalSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / (kRounds / 10);
  const double perPass = seconds / static_cast<double>(state.iterations());
  state.counters["ns_per_entity"] = perPass / kRows * 1e9;
  state.counters["limit_ns_per_entity"] = limitSeconds / kRows * 1e9;
  state.counters["ratio"] = perPass / limitSeconds;
  state.counters["x_eval"] = perPass / evalSeconds;
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Twelve operations: six register reads, add, sub, two mul, neg, add.
void BM_ExprArithmetic(benchmark::State& state, std::string_view layout) {
  Run(state, layout, "(x + y) * (f1 - f2) + f3 * -f4",
      [](int64_t x, int64_t y, int64_t f1, int64_t f2, int64_t f3, int64_t f4) {
        return (x + y) * (f1 - f2) + f3 * -f4;
      });
}

void BM_ExprCompare(benchmark::State& state, std::string_view layout) {
  Run(state, layout, "x > 3",
      [](int64_t x, int64_t, int64_t, int64_t, int64_t, int64_t) { return static_cast<int64_t>(x > 3); });
}

BENCHMARK_CAPTURE(BM_ExprArithmetic, flat, "flat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExprArithmetic, segmented, "segmented")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExprCompare, flat, "flat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExprCompare, segmented, "segmented")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ot::eval
