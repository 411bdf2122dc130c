// Compile throughput of the expression compiler over a varied set of scenario expressions, with
// lexing the same expressions as its limit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/lexer.h"
#include "core/engine/calc/test_scenario.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::calc {
namespace {

// Fills expression templates with operands to make one fixed list of texts, then times compiling
// that list and, separately, only lexing it. Each text carries the kind of scope it is compiled
// in, because the payload fields and the bare name cell appear only in templates meant for a
// handler or a cell. Both benchmarks build the list before their timed loop and count the same
// items, so their rates can be compared directly.
enum class Where { kEvent, kHandler, kCell };

struct Source {
  std::string text;
  Where where;
};

// 2,000 expressions: every template filled with operands taken in turn from the pools, so the
// set mixes literals, fields, paths, payloads, parameters, arithmetic, comparisons, branches
// and environment builtins.
std::vector<Source> Generate() {
  // Operands are pasted in as plain text, so a compound one needs its own parentheses: with "(y +
  // 1)" for C, "B * C" still multiplies the whole sum. Each entry must resolve in both the event
  // and the handler scope, since templates of both kinds draw from this pool; the cell templates
  // take no operands.
  const std::vector<std::string> numbers = {
      "x",          "y",           "rate", "price", "Age",  "f3", "self.home.balance",
      "param.rate", "param.scale", "2.5",  "7",     "turn", "-x", "(y + 1)"};
  const std::vector<std::string> locations = {"pos", "dest", "marker(door)", "neighbour(pos, dir_east)",
                                              "located_at(1, 2)"};
  const std::vector<std::pair<std::string, Where>> templates = {
      {"A + B * C", Where::kEvent},
      {"if(A > B, C, A - 1)", Where::kEvent},
      {"and(A >= B, or(C < 1, A != 0))", Where::kEvent},
      {"clamp(A, 0, B) / (C + 1)", Where::kEvent},
      {"min(A, max(B, C)) % 3", Where::kEvent},
      {"floor(A * param.scale) + round(B)", Where::kEvent},
      {"manhattan(L, M) + chebyshev(M, L)", Where::kEvent},
      {"if(L == M, A, B) + num_occupants(Walker, L)", Where::kEvent},
      {"cell_value(food, L) * A - is_open(L, dir_south)", Where::kEvent},
      {"payload.amount * A + payload.count", Where::kHandler},
      {"if(payload.count > A, payload.amount, B)", Where::kHandler},
      {"cell_value(food, cell) + sum_neighbours(walls, cell) * param.scale", Where::kCell},
      {"if(count_neighbours(walls, cell) >= 2, turn % 5, -1)", Where::kCell},
      {"sqrt(pow(A, 2) + pow(B, 2)) + sin(C) * cos(A)", Where::kEvent},
      {"random_int(7) + random() * A", Where::kEvent},
      {"-(A - (B - (C - (A - B))))", Where::kEvent},
  };
  std::vector<Source> out;
  size_t n = 0;
  // The template and its operands follow from n alone, so each run measures the same texts. For n
  // = 0 the first template takes numbers 1, 3 and 8 and becomes "y + price * param.scale". With 16
  // templates, 14 numbers and 5 locations, the texts repeat after 560 values of n.
  while (out.size() < 2000) {
    const auto& [pattern, where] = templates[n % templates.size()];
    std::string text;
    for (const char c : pattern) {
      // A capital A, B, C, L or M is a placeholder wherever it stands in a pattern, even inside a
      // word, so names written in a template must avoid these letters. Pasted operands are not
      // scanned again, which is why "Age" can be in the pool.
      switch (c) {
        case 'A':
          text += numbers[(n * 7 + 1) % numbers.size()];
          break;
        case 'B':
          text += numbers[(n * 5 + 3) % numbers.size()];
          break;
        case 'C':
          text += numbers[(n * 3 + 8) % numbers.size()];
          break;
        case 'L':
          text += locations[(n * 3) % locations.size()];
          break;
        case 'M':
          text += locations[(n * 2 + 1) % locations.size()];
          break;
        default:
          text += c;
      }
    }
    out.push_back({std::move(text), where});
    ++n;
  }
  return out;
}

void BM_CompileExpressions(benchmark::State& state) {
  const auto cfg = testing::MakeScenario(testing::Space::kGrid);
  const model::StateMachine* walker = &cfg->StateMachines[testing::kWalkerMachine];
  const EventScope event{.Machine = walker, .Config = cfg.get()};
  HandlerScope handler;
  handler.Machine = walker;
  handler.Config = cfg.get();
  handler.Message = 0;
  handler.Schema = &cfg->MessageSchemas[0];
  const CellScope cell{.Config = cfg.get()};
  // The order must match the enumerators of Where, whose values index this array. The scopes hold
  // plain pointers into cfg, which therefore has to stay alive until the last compile.
  const Scope scopes[] = {event, handler, cell};
  const auto at = provenance::ConfigPath::Machine("Walker").State("Idle").Event("tick").Action(0);
  const std::vector<Source> sources = Generate();

  // Every generated expression must compile; a failure means the generator drifted.
  for (const Source& s : sources) {
    // This pass runs before the timed loop, so it adds nothing to the measured time and lets that
    // loop go without a check of its own.
    if (!CompileExpression(s.text, scopes[static_cast<int>(s.where)], Want::kWantAnyKind, at)) {
      state.SkipWithError(("does not compile: " + s.text).c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (const Source& s : sources) {
      auto program = CompileExpression(s.text, scopes[static_cast<int>(s.where)], Want::kWantAnyKind, at);
      benchmark::DoNotOptimize(program);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sources.size()));
}
BENCHMARK(BM_CompileExpressions)->Unit(benchmark::kMillisecond);

// The limit of BM_CompileExpressions: lexing the same expressions, the one pass over their
// bytes that any compile makes before parsing, resolving and emitting.
void BM_LexExpressions(benchmark::State& state) {
  const std::vector<Source> sources = Generate();
  for (auto _ : state) {
    for (const Source& s : sources) {
      Lexed lexed = LexExpr(s.text);
      benchmark::DoNotOptimize(lexed);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sources.size()));
}
BENCHMARK(BM_LexExpressions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ot::calc
