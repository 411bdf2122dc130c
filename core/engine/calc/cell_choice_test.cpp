// The programs that are nothing but a choice among neighbour cells, found in their run forms.
#include "core/engine/calc/cell_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/engine/calc/compile_test_util.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/calc/run_program.h"

namespace ot::calc {
namespace {

using testing::Compiler;
using testing::Space;

std::string Read(int direction) { return "cell_value(food, neighbour(pos, " + std::to_string(direction) + "))"; }

// A choice is found only where the reads and the chain are the whole program and every
// constant is an int; its directions and constants are the program's, in its order.
TEST(CellChoiceOf, FindsAProgramThatOnlyPicksAnIntByNeighbourCells) {
  const Compiler c(Space::kGrid);
  const struct {
    std::string name;
    std::string src;
    std::vector<int64_t> directions;  // empty: no choice
    std::vector<int64_t> picks;
    ExprOpCode code = ExprOpCode::kGe;
  } cases[] = {
      {"four_levels_ge",
       "if(" + Read(1) + " >= max(max(" + Read(2) + ", " + Read(3) + "), " + Read(4) + "), 1, if(" + Read(2) +
           " >= max(" + Read(3) + ", " + Read(4) + "), 2, if(" + Read(3) + " >= " + Read(4) + ", 3, 4)))",
       {1, 2, 3, 4},
       {1, 2, 3, 4}},
      {"three_levels_lt",
       "if(" + Read(3) + " < max(" + Read(4) + ", " + Read(1) + "), 8, if(" + Read(4) + " < " + Read(1) + ", 5, 6))",
       {3, 4, 1},
       {8, 5, 6},
       ExprOpCode::kLt},
      {"float_constant", "if(" + Read(1) + " > " + Read(2) + ", 1.5, 7)", {}, {}},
      {"after_arithmetic", "x * 10 + if(" + Read(1) + " > " + Read(2) + ", 1, 2)", {}, {}},
      {"followed_by_arithmetic", "if(" + Read(1) + " > " + Read(2) + ", 1, 2) + 1", {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Result<model::ExprProgram> program = c.Compile(k.src);
    ASSERT_TRUE(program.has_value()) << program.error().message();
    EXPECT_EQ(CellChoiceOf(*program), std::nullopt) << "no run form kept yet";
    KeepLowered(*program);
    const std::optional<CellChoice> choice = CellChoiceOf(*program);
    if (k.directions.empty()) {
      EXPECT_EQ(choice, std::nullopt) << RunLines(*program->Run.Get())[0];
      continue;
    }
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->Code, k.code);
    std::vector<int64_t> directions;
    std::vector<int64_t> picks;
    for (int i = 0; i < choice->Count; ++i) {
      directions.push_back(choice->Direction(i));
      picks.push_back(choice->Picks[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(directions, k.directions);
    EXPECT_EQ(picks, k.picks);
    EXPECT_EQ(program->Fields[static_cast<size_t>(choice->Reg)].Field,
              c.config().StateMachines[0].FieldIndex.at("pos"));
  }
}

}  // namespace
}  // namespace ot::calc
