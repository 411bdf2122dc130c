// Fuzz target for the expression language: the bytes are one expression, compiled in an event,
// a handler and a cell scope of the small test scenario (on a grid and on a topology), inspected
// at its start, middle and end, and, when it compiles, printed, folded, and evaluated over a few
// register sets by Eval, by its run form and by EvalBlock, which must all give the evaluator's
// first answer. Errors are expected; a crash, leak, hang, sanitizer report or a differing
// answer is a bug.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/constant.h"
#include "core/engine/calc/eval_block.h"
#include "core/engine/calc/eval_reference_test_util.h"
#include "core/engine/calc/inspect.h"
#include "core/engine/calc/op_string.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/calc/test_scenario.h"
#include "core/engine/model/provenance/config_path.h"

namespace {

using namespace ot;
using namespace ot::calc;

bool Same(const Answer& a, const Answer& b) {
  return a.Outcome == b.Outcome && a.Value.Float == b.Value.Float && a.Value.I == b.Value.I &&
         std::bit_cast<uint64_t>(a.Value.F) == std::bit_cast<uint64_t>(b.Value.F);
}

// Evaluates `program` for entities whose registers hold ordinary and extreme values with every
// evaluator; traps when one differs from the reference.
void EvaluateAll(const model::ExprProgram& program) {
  constexpr uint64_t kValues[] = {0,
                                  1,
                                  3,
                                  static_cast<uint64_t>(-1),
                                  static_cast<uint64_t>(INT64_MAX),
                                  static_cast<uint64_t>(INT64_MIN),
                                  std::bit_cast<uint64_t>(2.5),
                                  std::bit_cast<uint64_t>(-0.0),
                                  std::bit_cast<uint64_t>(1e308),
                                  std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity()),
                                  std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN())};
  constexpr size_t kEntities = std::size(kValues) * 3;
  const RunProgram run = Lower(program);
  std::array<std::array<uint64_t, kEntities>, 16> columns{};
  for (size_t r = 0; r < 16; ++r) {
    for (size_t e = 0; e < kEntities; ++e)
      columns[r][e] = kValues[(e + r * (e / std::size(kValues) + 1)) % std::size(kValues)];
  }
  std::array<const uint64_t*, 16> at{};
  for (size_t r = 0; r < 16; ++r) at[r] = columns[r].data();
  std::array<Answer, kEntities> block{};
  ConstSource none;
  EvalBlock(run, at, block, [&](size_t) -> ConstSource& { return none; });
  for (size_t e = 0; e < kEntities; ++e) {
    Registers regs{};
    for (size_t r = 0; r < 16; ++r) regs[r] = columns[r][e];
    const Answer want = testing::ReferenceEval(program, &regs, none);
    if (!Same(Eval(program, &regs, none), want) || !Same(Eval(run, &regs, none), want) || !Same(block[e], want)) {
      __builtin_trap();
    }
  }
  if (!Same(Eval(run, nullptr, none), testing::ReferenceEval(program, nullptr, none))) __builtin_trap();
}

void CompileIn(const model::Config& cfg, std::string_view src) {
  static const auto at = provenance::ConfigPath::Machine("Walker").State("Idle").Event("tick").Action(0);
  const model::StateMachine* walker = &cfg.StateMachines[testing::kWalkerMachine];
  HandlerScope handler;
  handler.Machine = walker;
  handler.Config = &cfg;
  handler.Message = 0;
  handler.Schema = &cfg.MessageSchemas[0];
  const Scope scopes[] = {EventScope{.Machine = walker, .Config = &cfg}, handler, CellScope{.Config = &cfg}};
  for (const Scope& scope : scopes) {
    const auto program = CompileExpression(src, scope, Want::kWantAnyKind, at);
    if (!program) {
      (void)program.error().message();
      continue;
    }
    (void)ProgramLines(walker, *program);
    (void)Constant(&*program);
    EvaluateAll(*program);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<model::Config> grid = testing::MakeScenario(testing::Space::kGrid);
  static const std::shared_ptr<model::Config> topology = testing::MakeScenario(testing::Space::kTopology);
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  CompileIn(*grid, src);
  CompileIn(*topology, src);
  const auto n = static_cast<int64_t>(size);
  for (const int64_t cursor : {int64_t{0}, n / 2, n}) (void)InspectExpression(src, cursor);
  return 0;
}
