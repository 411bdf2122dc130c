// Fuzz target for the expression language: the bytes are one expression, compiled in an event,
// a handler and a cell scope of the small test scenario (on a grid and on a topology), inspected
// at its start, middle and end, and, when it compiles, printed and folded. Errors are expected;
// a crash, leak, hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/constant.h"
#include "core/engine/calc/inspect.h"
#include "core/engine/calc/op_string.h"
#include "core/engine/calc/test_scenario.h"
#include "core/engine/model/provenance/config_path.h"

namespace {

using namespace ot;
using namespace ot::calc;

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
