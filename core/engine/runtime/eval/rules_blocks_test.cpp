// Random rule programs run over blocks of cells and one cell at a time must leave every layer
// cell, the fault counts and the random stream the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/runtime/eval/rules.h"
#include "core/engine/runtime/eval/test_cells.h"

namespace ot::eval {
namespace {

using namespace testing;  // NOLINT: the fixture's layers and helpers

// Layers past the fixture's: 3 "heat" (float) and 4 "kind" (int stored in 8 bits, so that
// writes can be refused).
constexpr int64_t kHeat = 3;
// These two indices hold only because RandomGrid pushes heat first and kind second onto a grid
// that already has layers 0 to 2, and enters the same numbers in LayerIndex.
constexpr int64_t kKind = 4;

// The names are split by value kind so that ProgramMaker can place a cell read where an int or a
// float operand is wanted. They must match the names in the grid's LayerIndex, because they end up
// in program text.
const char* const kIntLayers[] = {"wall", "count", "kind"};
const char* const kFloatLayers[] = {"food", "heat"};
// The order matters: Step picks among the first directions_ entries, so the four straight
// directions must come before the four diagonals.
const char* const kDirections[] = {"dir_north",      "dir_east",       "dir_south",      "dir_west",
                                   "dir_north_east", "dir_south_east", "dir_south_west", "dir_north_west"};

// Makes random rule programs from the language's cell operands.
class ProgramMaker {
 public:
  // The generator is held by reference and must outlive the maker. Grids, rule settings and
  // program text all draw from it in turn.
  explicit ProgramMaker(ot::random::Pcg& rng) : rng_(rng) {}

  // Diagonal directions compile only on a moore grid.
  void SetDirections(int directions) { directions_ = directions; }

  // Cases 0 to 6 are leaves and 7 to 13 recurse. At depth 0 or below Pick(7) can reach only the
  // leaves, which ends the recursion, so a new leaf must be numbered below the nested cases and
  // both limits raised.
  std::string Int(int depth) {
    switch (Pick(depth <= 0 ? 7 : 14)) {
      case 6:
        return Other();
      case 12:
        return std::string(Pick(2) == 0 ? "min(" : "max(") + Int(depth - 1) + ", " + Int(depth - 1) + ")";
      case 13:
        return "abs(" + Int(depth - 1) + ")";
      case 0:
        // Literals run from -3 to 5, so zero and negative operands turn up often.
        return std::to_string(Pick(9) - 3);
      case 1:
      case 2:
        return "cell_value(" + std::string(Choose(kIntLayers)) + ", " + Place() + ")";
      case 3:
        // Counting gives an int whatever the layer's kind, so float layers may appear here;
        // sum_neighbours below takes the kind of its layer and is kept to int layers.
        return "count_neighbours(" + std::string(Pick(2) == 0 ? Choose(kIntLayers) : Choose(kFloatLayers)) + ", cell)";
      case 4:
        return "sum_neighbours(" + std::string(Choose(kIntLayers)) + ", cell)";
      case 5:
        // The bound is 1 to 6 and never 0; a bound of 1 leaves a single possible result.
        return "random_int(" + std::to_string(1 + Pick(6)) + ")";
      case 7:
        return "if(" + Test(depth - 1) + ", " + Int(depth - 1) + ", " + Int(depth - 1) + ")";
      case 8:
        return "(" + Int(depth - 1) + " + " + Int(depth - 1) + ")";
      case 9:
        return "(" + Int(depth - 1) + " - " + Int(depth - 1) + ")";
      case 10:
        return "(" + Int(depth - 1) + " * " + Int(depth - 1) + ")";
      default:
        // Only case 11 lands here. Over a negative literal it gives text such as --3, which has to
        // compile because the random test asserts that each program is non-null.
        return "-" + Int(depth - 1);
    }
  }

  // Built like Int: cases 0 to 4 are leaves, and the nested ones are reachable only while depth is
  // above 0.
  std::string Float(int depth) {
    switch (Pick(depth <= 0 ? 5 : 11)) {
      case 0:
        // Gives -10.25 to 29.25. A quarter is exact in binary, so the literal itself adds no
        // rounding.
        return std::to_string(Pick(40) - 10) + ".25";
      case 1:
      case 2:
        return "cell_value(" + std::string(Choose(kFloatLayers)) + ", " + Place() + ")";
      case 3:
        return "sum_neighbours(" + std::string(Choose(kFloatLayers)) + ", cell)";
      case 4:
        return "random()";
      case 5:
      case 6:
        return "if(" + Test(depth - 1) + ", " + Float(depth - 1) + ", " + Float(depth - 1) + ")";
      case 7:
        // An int operand is mixed in on the right here and on the left in the default case, so the
        // conversion to float is exercised on both sides.
        return "(" + Float(depth - 1) + " + " + Int(depth - 1) + ")";
      case 8:
        return "(" + Float(depth - 1) + " * " + Float(depth - 1) + ")";
      case 9:
        // The divisor is drawn freely and can evaluate to zero, an edge on which both paths must
        // agree.
        return "(" + Float(depth - 1) + " / " + Number(depth - 1) + ")";
      default:
        return "(" + Int(depth - 1) + " - " + Float(depth - 1) + ")";
    }
  }

  std::string Number(int depth) { return Pick(2) == 0 ? Int(depth) : Float(depth); }

  // A condition: a comparison, and(), or() or not().
  std::string Test(int depth) {
    static const char* const kCmp[] = {" < ", " <= ", " > ", " >= ", " == ", " != "};
    switch (Pick(depth <= 0 ? 3 : 6)) {
      case 0:
      case 1:
      case 2:
        // The comparison needs no parentheses, since a condition is used only as an argument of
        // if(), and() or or(), or as a whole filter.
        return Number(depth) + Choose(kCmp) + Number(depth);
      case 3:
        return "and(" + Test(depth - 1) + ", " + Test(depth - 1) + ")";
      case 4:
        return "or(" + Test(depth - 1) + ", " + Test(depth - 1) + ")";
      default:
        // The threshold runs from 0.1 to 0.9, so neither outcome is certain, and evaluating the
        // condition takes a draw from the rules' stream.
        return "random() < 0." + std::to_string(1 + Pick(9));
    }
  }

  // Gives 0 to n - 1, so n must be at least 1.
  int Pick(int n) { return static_cast<int>(ot::random::Int64n(rng_, n)); }

  // An int operand the blocks leave to the cell's operand source.
  std::string Other() {
    switch (Pick(4)) {
      case 0:
        return "turn";
      case 1:
        return "row_of(cell)";
      case 2:
        return "col_of(cell)";
      default:
        // Both coordinates are 0 to 3 whatever the grid's size, so on a grid of one or two rows
        // the location can lie off the grid.
        return "cell_value(" + std::string(Choose(kIntLayers)) + ", located_at(" + std::to_string(Pick(4)) + ", " +
               std::to_string(Pick(4)) + "))";
    }
  }

 private:
  // The cell itself, one of its neighbours, or a location fixed by the cell and the grid: a
  // chain of neighbour steps or cell coordinates shifted, wrapped and reflected (off the grid
  // now and then).
  std::string Place() {
    switch (Pick(5)) {
      case 0:
      case 1:
        return "cell";
      case 2:
        return Step("cell");
      case 3:
        return Step(Step("cell"));
      default:
        return "located_at(" + Coordinate("row_of(cell)") + ", " + Coordinate("col_of(cell)") + ")";
    }
  }
  std::string Step(const std::string& from) {
    return "neighbour(" + from + ", " + std::string(kDirections[Pick(directions_)]) + ")";
  }
  std::string Coordinate(const std::string& own) {
    // The shift is -2 to 2 and is drawn even when the chosen form does not use it. A negative one
    // gives text such as (row_of(cell) + -2).
    const std::string shift = std::to_string(Pick(5) - 2);
    switch (Pick(5)) {
      case 0:
        return own;
      case 1:
        return "(" + own + " + " + shift + ")";
      case 2:
        // Adding 40 keeps the dividend positive: at row 0 with shift -2 it is 38, and with a
        // modulus of 5 the row becomes 3. The mod() form below leaves the 40 out, so it does meet
        // negative dividends.
        return "((" + own + " + " + shift + " + 40) % " + std::to_string(1 + Pick(40)) + ")";
      case 3:
        return "mod(" + own + " + " + shift + ", " + std::to_string(1 + Pick(40)) + ")";
      default:
        // Reflects and clamps: with 12 drawn, row 5 becomes 7 and row 20 becomes 0.
        return "max(0, " + std::to_string(Pick(30)) + " - " + own + ")";
    }
  }

  // N is deduced from the array, so a name added to a table is picked from without any other
  // change.
  template <size_t N>
  const char* Choose(const char* const (&from)[N]) {
    return from[static_cast<size_t>(Pick(static_cast<int>(N)))];
  }

  ot::random::Pcg& rng_;
  int directions_ = 4;
};

// A random grid with walls and the layers above, filled with small random values.
std::shared_ptr<spatial::Environment> RandomGrid(ProgramMaker& make) {
  // Up to 30 by 40 cells, down to a single cell, so grids with one row or one column are covered
  // too.
  const int rows = 1 + make.Pick(30);
  const int cols = 1 + make.Pick(40);
  std::vector<std::string> drawn(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), '.'));
  for (std::string& row : drawn) {
    for (char& c : row) c = make.Pick(8) == 0 ? '#' : '.';
  }
  const bool moore = make.Pick(2) == 0;
  // Must be set before any program is made for this grid, which is why the test builds the grid
  // first.
  make.SetDirections(moore ? 8 : 4);
  auto env = Grid(drawn, moore ? spatial::Neighbourhood::kMoore : spatial::Neighbourhood::kVonNeumann,
                  make.Pick(2) == 0 ? spatial::Boundary::kBounded : spatial::Boundary::kToroidal);
  const auto cells = static_cast<size_t>(rows * cols);
  auto heat = std::make_shared<spatial::FloatCells>();
  auto kind = std::make_shared<spatial::Int8Cells>();
  for (size_t i = 0; i < cells; ++i) {
    // Values are multiples of an eighth between -3 and 9.375, with extra exact zeros, since a zero
    // cell is not counted by count_neighbours.
    heat->Values.push_back(make.Pick(4) == 0 ? 0.0 : make.Pick(100) / 8.0 - 3);
    kind->Values.push_back(static_cast<int8_t>(make.Pick(7) - 2));
  }
  // The fixture's own layers are refilled in place, before any world is built from the
  // environment.
  auto& food = std::get<std::shared_ptr<spatial::FloatCells>>(env->Layers[kFood].Cells)->Values;
  for (double& v : food) v = make.Pick(3) == 0 ? 0.0 : make.Pick(50) / 4.0;
  auto& count = std::get<std::shared_ptr<spatial::Int64Cells>>(env->Layers[kCount].Cells)->Values;
  for (int64_t& v : count) v = make.Pick(3) == 0 ? 0 : make.Pick(20) - 5;
  env->Layers.push_back(spatial::Layer{.Name = "heat", .Float = true, .Cells = heat});
  env->LayerIndex["heat"] = kHeat;
  env->Layers.push_back(spatial::Layer{.Name = "kind", .Float = false, .Cells = kind});
  env->LayerIndex["kind"] = kKind;
  return env;
}

std::unique_ptr<space::World> NewWorld(std::shared_ptr<spatial::Environment> env) {
  return space::World::New(std::move(env), NoMachines(), nullptr, model::UpdateMode::kAsync);
}

// Runs the rules over blocks and cell by cell from the same layers and stream for `turns`
// turns, and checks after each that every layer cell, the fault counts and the stream agree.
void ExpectSameRuns(const std::shared_ptr<spatial::Environment>& env, const std::vector<model::EnvironmentRule>& rules,
                    uint64_t stream, int64_t turns) {
  auto blocked = NewWorld(env);
  auto general = NewWorld(env);
  Rules in_blocks(*blocked, rules);
  Rules cell_by_cell(*general, rules, /*cell_blocks=*/false);
  // Both generators start in the same state, so the two runs can stay equal only if they draw the
  // same numbers in the same order.
  ot::random::Pcg blocked_rng(7, stream);
  ot::random::Pcg general_rng(7, stream);
  Faults blocked_faults;
  Faults general_faults;
  space::Search search;
  for (int64_t turn = 0; turn < turns; ++turn) {
    in_blocks.Step(turn, search, &blocked_rng, blocked_faults);
    cell_by_cell.Step(turn, search, &general_rng, general_faults);
    for (int64_t layer = 0; layer < blocked->LayerCount(); ++layer) {
      for (int64_t i = 0; i < blocked->CellCount(); ++i) {
        const std::optional<spatial::Number> got = blocked->ReadCell(layer, i);
        const std::optional<spatial::Number> want = general->ReadCell(layer, i);
        ASSERT_TRUE(got && want);
        ASSERT_EQ(got->Float, want->Float);
        if (got->Float) {
          // Bits are compared because == would accept 0.0 for -0.0 and would reject a NaN that
          // matches.
          ASSERT_EQ(std::bit_cast<uint64_t>(got->F), std::bit_cast<uint64_t>(want->F))
              << "turn " << turn << " layer " << layer << " cell " << i << ": " << got->F << " vs " << want->F;
        } else {
          ASSERT_EQ(got->I, want->I) << "turn " << turn << " layer " << layer << " cell " << i;
        }
      }
    }
    // Faults are keyed by program pointer, and both Rules were built from the same program
    // objects, so the counts compare directly. They are not drained and add up over the turns.
    ASSERT_EQ(blocked_faults.Counts(), general_faults.Counts()) << "turn " << turn;
    // Catches a path that drew too many or too few numbers even where no cell shows it. It takes
    // one draw from each stream, so they stay in step for the next turn.
    ASSERT_EQ(ot::random::Float64(blocked_rng), ot::random::Float64(general_rng)) << "turn " << turn;
  }
}

// Cases the random programs reach only by chance: int sums that overflow, reads off a bounded
// grid, a filter and an expression that both draw, over grids of several blocks.
TEST(RulesInBlocks, EdgesOverflowsAndDrawsMatchTheCellByCellPath) {
  struct Case {
    std::string name;
    int rows, cols;
    spatial::Boundary boundary;
    std::string expr;
    std::string where;
    int64_t layer = kCount;
  };
  // The name is more than a label: the loop below compares it to choose the starting counts, so
  // renaming the first case changes its data.
  const std::vector<Case> cases = {
      {"int sums overflow", 3, 3, spatial::Boundary::kToroidal, "sum_neighbours(count, cell)", ""},
      {"reads off the edge", 3, 5, spatial::Boundary::kBounded, "cell_value(count, neighbour(cell, dir_north)) + 1",
       ""},
      {"edge reads in a filter", 30, 40, spatial::Boundary::kBounded, "cell_value(count, cell) + 1",
       "cell_value(food, neighbour(cell, dir_east)) > 1"},
      {"both draw", 40, 40, spatial::Boundary::kToroidal,
       "random_int(5) + cell_value(count, neighbour(cell, dir_west))", "random() < 0.5"},
      {"draws in or()", 30, 30, spatial::Boundary::kBounded,
       "if(or(not(cell_value(count, cell) > 2), random() < 0.3), 1, 0)", ""},
      {"signed zeros", 20, 30, spatial::Boundary::kToroidal,
       "sum_neighbours(food, cell) + count_neighbours(food, cell)", "", kFood},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env =
        Grid(std::vector<std::string>(static_cast<size_t>(c.rows), std::string(static_cast<size_t>(c.cols), '.')),
             spatial::Neighbourhood::kVonNeumann, c.boundary);
    auto& count = std::get<std::shared_ptr<spatial::Int64Cells>>(env->Layers[kCount].Cells)->Values;
    auto& food = std::get<std::shared_ptr<spatial::FloatCells>>(env->Layers[kFood].Cells)->Values;
    for (size_t i = 0; i < count.size(); ++i) {
      // Cell 1 of the 3 by 3 torus has neighbours 0, 2, 4 and 7. Three times INT64_MAX / 3 is
      // INT64_MAX - 1, and the 5 then overflows, while cell 0 adds only two large values and fits.
      count[i] = c.name == "int sums overflow" ? (i % 2 == 0 ? INT64_MAX / 3 : 5) : static_cast<int64_t>(i % 7);
      // Negative zeros are mixed with positive ones (cell 5 holds 0.0), so a sum started or
      // ordered differently could end in the other sign.
      food[i] = i % 3 == 0 ? -0.0 : static_cast<double>(i % 5);
    }
    Cells cells(env);
    model::Assign assign{.Op = model::UpdateOp::kSet, .Expr = cells.Program(c.expr)};
    // Without filter text Where stays unset, so the rule has no filter at all.
    if (!c.where.empty()) assign.Where = cells.Program(c.where);
    ExpectSameRuns(env, {{.Layer = c.layer, .Step = assign}}, 3, 3);
  }
}

TEST(RulesInBlocks, RandomRulesMatchTheCellByCellPath) {
  // One generator feeds all scenarios, so what a scenario contains depends on those before it;
  // starting the loop at a later number gives different rules.
  ot::random::Pcg seeds(2026, 60);
  for (int scenario = 0; scenario < 300; ++scenario) {
    ProgramMaker make(seeds);
    auto env = RandomGrid(make);
    Cells cells(env);
    std::vector<model::EnvironmentRule> rules;
    std::string listing;
    const int count = 1 + make.Pick(3);
    for (int r = 0; r < count; ++r) {
      // One rule in ten writes the wall layer and the others spread evenly over layers 1 to 4, so
      // a later rule often reads what an earlier one wrote.
      const int64_t layer = make.Pick(10) == 0 ? kWall : 1 + make.Pick(4);
      const bool float_layer = layer == kFood || layer == kHeat;
      // Mostly of the layer's kind; now and then a float into an int layer, which narrows.
      const std::string expr = float_layer || make.Pick(10) == 0 ? make.Float(3) : make.Int(3);
      const std::string where = make.Pick(3) == 0 ? make.Test(2) : "";
      model::Assign assign{.Op = make.Pick(3) == 0 ? model::UpdateOp::kAdd : model::UpdateOp::kSet,
                           .Expr = cells.Program(expr)};
      if (!where.empty()) assign.Where = cells.Program(where);
      // The maker may emit only text that compiles; a null program stops the test here and shows
      // the expression.
      ASSERT_NE(assign.Expr, nullptr) << expr;
      if (!where.empty()) {
        ASSERT_NE(assign.Where, nullptr) << where;
      }
      rules.push_back({.Layer = layer, .Every = 1 + make.Pick(2), .Step = assign});
      listing += "layer " + std::to_string(layer) + ": " + expr + (where.empty() ? "" : " where " + where) + "\n";
    }
    SCOPED_TRACE("scenario " + std::to_string(scenario) + " on " + std::to_string(env->Rows) + "x" +
                 std::to_string(env->Cols) + "\n" + listing);
    // Four turns let a rule with a period of 2 run twice, the second time on cells already changed
    // by the rules.
    ExpectSameRuns(env, rules, static_cast<uint64_t>(scenario), 4);
    // A failed ASSERT in ExpectSameRuns returns only from that function, so without this check the
    // remaining scenarios would still run.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace ot::eval
