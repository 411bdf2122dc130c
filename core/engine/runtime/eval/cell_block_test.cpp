#include "core/engine/runtime/eval/cell_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/calc/eval.h"
#include "core/engine/runtime/eval/env_call.h"
#include "core/engine/runtime/eval/test_cells.h"

namespace ot::eval {
namespace {

using namespace testing;  // NOLINT: the fixture's layers and helpers

// The cell-by-cell evaluation a block must agree with: the cell itself and the world's answers.
struct OneCell {
  space::Access access{};
  spatial::LocationID cell{};

  calc::Answer None() { return calc::Answer{.Value = {}, .Outcome = calc::Outcome::kNoValue}; }
  calc::Answer Age(const model::ExprOp&) { return None(); }
  calc::Answer Path(const model::ExprOp&) { return None(); }
  calc::Answer Payload(const model::ExprOp&) { return None(); }
  calc::Answer Cell(const model::ExprOp&) { return calc::Answer{.Value = {.Float = false, .I = cell.Value()}}; }
  calc::Answer Turn(const model::ExprOp&) { return None(); }
  calc::Answer Env(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
    return EnvCall(access, model::Frame::kLive, op, x, y);
  }
  ot::random::Pcg* Rand() { return nullptr; }
};

// A 40 x 40 grid (more cells than one block) with counts 0..6 and food in halves.
std::unique_ptr<space::World> Filled(const std::shared_ptr<spatial::Environment>& env) {
  auto w = space::World::New(env, NoMachines(), nullptr, model::UpdateMode::kAsync);
  for (int32_t r = 0; r < 40; ++r) {
    for (int32_t c = 0; c < 40; ++c) {
      EXPECT_TRUE(w->Write(kCount, At(r, c), model::UpdateOp::kSet, Int((r * 40 + c) % 7)));
      EXPECT_TRUE(w->Write(kFood, At(r, c), model::UpdateOp::kSet, Float(0.5 * ((r + c) % 5))));
    }
  }
  return w;
}

// Every cell's answer from the blocks is the one its own evaluation gives, faults included.
TEST(CellBlock, AnswersAsEachCellsOwnEvaluation) {
  const std::vector<std::string> exprs = {
      "cell_value(count, cell) * 2 + cell_value(food, cell)",
      "if(cell_value(count, cell) >= 3, 1.5, cell_value(food, cell))",
      "if(cell_value(count, cell) == 1, 0, cell_value(count, cell) - 1)",
      "1 / cell_value(count, cell)",                    // divide_by_zero where the count is 0
      "cell_value(count, cell) * 4611686018427387904",  // overflow where the count exceeds 1
      "and(cell_value(food, cell) > 1, cell_value(count, cell) < 5)",
  };
  auto env = Grid(std::vector<std::string>(40, std::string(40, '.')));
  Cells cells(env);
  auto w = Filled(env);
  for (const std::string& expr : exprs) {
    SCOPED_TRACE(expr);
    const auto program = cells.Program(expr);
    ASSERT_NE(program, nullptr);
    std::optional<CellBlock> block = CellBlock::Of(*program, *w);
    ASSERT_TRUE(block.has_value());
    OneCell one{.access = {.World = w.get(), .Search = nullptr}};
    for (int64_t first = 0; first < w->CellCount(); first += CellBlock::kCells) {
      const int64_t n = std::min(CellBlock::kCells, w->CellCount() - first);
      ASSERT_TRUE(block->Run(*w, first, n));
      for (int64_t k = 0; k < n; ++k) {
        one.cell = w->Location(first + k);
        const calc::Answer want = calc::Eval(*program, nullptr, one);
        const calc::Answer got = block->Answers()[static_cast<size_t>(k)];
        ASSERT_EQ(got.Outcome, want.Outcome) << "cell " << first + k;
        ASSERT_EQ(got.Value.Float, want.Value.Float) << "cell " << first + k;
        ASSERT_EQ(got.Value.I, want.Value.I) << "cell " << first + k;
        ASSERT_EQ(got.Value.F, want.Value.F) << "cell " << first + k;
      }
    }
  }
}

// The int words of the common shapes are the ok int answers of Run, cell for cell; any other
// program, and a block where some cell overflows, is left to Run.
TEST(CellBlock, IntWordsAreTheIntAnswers) {
  const struct {
    std::string expr;
    bool words;  // every block is answered as words
  } cases[] = {
      {"1 - cell_value(count, cell)", true},
      {"cell_value(count, cell) * 3", true},
      {"cell_value(count, cell) + cell_value(wall, cell)", true},
      {"if(cell_value(count, cell) >= 3, 1, cell_value(count, cell))", true},
      {"if(cell_value(count, cell) == 1, 0, cell_value(wall, cell))", true},
      {"if(cell_value(count, cell) < cell_value(wall, cell) + 4, 7, 8)", false},  // a sum compared
      {"if(cell_value(count, cell) != cell_value(wall, cell), cell_value(count, cell), 2)", true},
      {"cell_value(count, cell) * 4611686018427387904", false},  // overflow in every block
      {"cell_value(count, cell) + 9223372036854775801", true},   // the largest sum is the int64 maximum
      {"cell_value(count, cell) + 9223372036854775802", false},  // a sum one past it in every block
      {"cell_value(count, cell) - 9223372036854775807", true},   // the lowest difference fits
      {"cell_value(count, cell) * 2 + 1", false},
      {"if(cell_value(count, cell) >= 3, 1.5, cell_value(food, cell))", false},
      {"cell_value(food, cell) - 1", false},
  };
  auto env = Grid(std::vector<std::string>(40, std::string(40, '.')));
  Cells cells(env);
  auto w = Filled(env);
  std::vector<uint64_t> words(static_cast<size_t>(CellBlock::kCells));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    const auto program = cells.Program(c.expr);
    ASSERT_NE(program, nullptr);
    std::optional<CellBlock> block = CellBlock::Of(*program, *w);
    ASSERT_TRUE(block.has_value());
    for (int64_t first = 0; first < w->CellCount(); first += CellBlock::kCells) {
      const int64_t n = std::min(CellBlock::kCells, w->CellCount() - first);
      const bool as_words = block->RunIntWords(*w, first, n, words.data());
      ASSERT_EQ(as_words, c.words) << "block at " << first;
      if (!as_words) continue;
      ASSERT_TRUE(block->Run(*w, first, n));
      for (int64_t k = 0; k < n; ++k) {
        const calc::Answer want = block->Answers()[static_cast<size_t>(k)];
        ASSERT_EQ(want.Outcome, calc::Outcome::kOK) << "cell " << first + k;
        ASSERT_FALSE(want.Value.Float) << "cell " << first + k;
        ASSERT_EQ(static_cast<int64_t>(words[static_cast<size_t>(k)]), want.Value.I) << "cell " << first + k;
      }
    }
  }
}

// The grid sharing the given storage of counts (cell i holding count(i)) and walls as bits, so
// that each read is of the storage kind asked for.
std::unique_ptr<space::World> Stored(const std::shared_ptr<spatial::Environment>& env, spatial::Cells count) {
  const auto cells = static_cast<size_t>(env->CellCount());
  auto walls = std::make_shared<spatial::BitCells>(
      spatial::BitCells{.Values = std::vector<uint64_t>((cells + 63) / 64), .Count = static_cast<int64_t>(cells)});
  for (size_t i = 0; i < cells; i += 3) walls->Values[i / 64] |= uint64_t{1} << (i % 64);
  env->Layers[kWall].Cells = walls;
  env->Layers[kCount].Cells = std::move(count);
  static const std::vector<bool> shared = {false, false, false};  // the run shares the compiled layers
  return space::World::New(env, NoMachines(), &shared, model::UpdateMode::kAsync);
}

template <class Storage>
spatial::Cells CountsOf(int64_t (*count)(int64_t), int64_t cells = 1600) {
  using V = typename decltype(Storage::Values)::value_type;
  auto out = std::make_shared<Storage>();
  for (int64_t i = 0; i < cells; ++i) out->Values.push_back(static_cast<V>(count(i)));
  return out;
}

// The narrow ints are the int words, cell for cell, where every operand is narrow: reads of
// storage of at most 16 bits (its extremes included) and constants of at most 16 bits; the
// rest is left to the words.
TEST(CellBlock, NarrowIntsAreTheIntWords) {
  const auto small = [](int64_t i) { return i % 7 - 3; };
  const auto extremes = [](int64_t i) -> int64_t { return i % 5 == 0 ? -32768 : i % 5 == 1 ? 32767 : i % 9; };
  const struct {
    std::string expr;
    bool narrow;  // on 8 and 16 bits; never on 32 bits
  } cases[] = {
      {"1 - cell_value(count, cell)", true},
      {"cell_value(count, cell) * cell_value(count, cell)", true},
      {"cell_value(count, cell) - cell_value(wall, cell)", true},
      {"cell_value(count, cell) + 32767", true},
      {"cell_value(count, cell) * 32767", true},
      {"cell_value(count, cell) + -32768", true},
      {"if(cell_value(count, cell) >= 3, 1, cell_value(wall, cell))", true},
      {"if(cell_value(count, cell) != cell_value(wall, cell), cell_value(count, cell), 32767)", true},
      {"if(cell_value(count, cell) < 32768, 1, 0)", false},  // a constant of 17 bits
      {"cell_value(count, cell) + 32768", false},
      {"cell_value(count, cell) * 40000", false},
      {"cell_value(count, cell) * -32769", false},
      {"cell_value(count, cell) * 2 + 1", false},  // no int shape
  };
  std::vector<uint64_t> words(static_cast<size_t>(CellBlock::kCells));
  std::vector<int32_t> ints(static_cast<size_t>(CellBlock::kCells));
  // 40x40 ends in a whole chunk; 41x41 in a partial one, which the kernels run to the chunk's
  // end over cells left from the block before.
  for (const int64_t side : {40, 41}) {
    const struct {
      const char* name;
      spatial::Cells counts;
      bool narrow;
    } storages[] = {
        {"8 bits", CountsOf<spatial::Int8Cells>(small, side * side), true},
        {"16 bits", CountsOf<spatial::Int16Cells>(extremes, side * side), true},
        {"32 bits", CountsOf<spatial::Int32Cells>(small, side * side), false},
    };
    for (const auto& storage : storages) {
      auto env = Grid(std::vector<std::string>(static_cast<size_t>(side), std::string(static_cast<size_t>(side), '.')));
      Cells cells(env);
      auto w = Stored(env, storage.counts);
      for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << side << "x" << side << ", " << storage.name << ": " << c.expr);
        const auto program = cells.Program(c.expr);
        ASSERT_NE(program, nullptr);
        std::optional<CellBlock> block = CellBlock::Of(*program, *w);
        ASSERT_TRUE(block.has_value());
        for (int64_t first = 0; first < w->CellCount(); first += CellBlock::kCells) {
          const int64_t n = std::min(CellBlock::kCells, w->CellCount() - first);
          const bool narrow = block->RunNarrowInts(*w, first, n, ints.data());
          ASSERT_EQ(narrow, c.narrow && storage.narrow) << "block at " << first;
          if (!narrow) continue;
          ASSERT_TRUE(block->RunIntWords(*w, first, n, words.data()));
          for (int64_t k = 0; k < n; ++k) {
            const auto at = static_cast<size_t>(k);
            ASSERT_EQ(int64_t{ints[at]}, static_cast<int64_t>(words[at])) << "cell " << first + k;
          }
        }
      }
    }
  }
}

// Programs whose reads the block cannot fill for all cells at once, or that draw, keep their
// reads as registers and run one cell at a time; a program with no read to fill has no block
// form. A read at a location fixed by the cell and the layout (a chain of neighbour() steps,
// coordinates) is a read to fill; one at a location that reads a layer or the turn is not.
TEST(CellBlock, FormsByWhatTheProgramReads) {
  struct Case {
    std::string expr;
    bool form;
    bool per_cell;
  };
  const std::vector<Case> cases = {
      {"cell_value(food, cell) * 2 + cell_value(count, cell)", true, false},
      {"cell_value(food, neighbour(cell, dir_west)) + sum_neighbours(count, cell)", true, false},
      {"if(count_neighbours(count, cell) == 3, 1, 0)", true, false},
      {"cell_value(count, cell) + turn", true, true},
      {"row_of(cell) + cell_value(count, cell)", true, true},
      {"random_int(cell_value(count, cell) + 2)", true, true},
      {"if(random() < 0.5, cell_value(food, neighbour(cell, dir_east)), 0)", true, true},
      {"cell_value(food, neighbour(neighbour(cell, dir_west), dir_north)) + turn", true, true},
      {"cell_value(count, located_at(row_of(cell), (col_of(cell) + 1) % 4)) * 2", true, false},
      {"cell_value(count, located_at(row_of(cell), cell_value(count, cell)))", true, true},
      {"cell_value(count, located_at(row_of(cell), turn))", false, false},
      {"row_of(cell) + turn", false, false},
  };
  auto env = Grid({"...."});
  Cells cells(env);
  auto w = space::World::New(env, NoMachines(), nullptr, model::UpdateMode::kAsync);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    const auto program = cells.Program(c.expr);
    ASSERT_NE(program, nullptr);
    const std::optional<CellBlock> block = CellBlock::Of(*program, *w);
    ASSERT_EQ(block.has_value(), c.form);
    if (block) {
      EXPECT_EQ(block->PerCell(), c.per_cell);
    }
  }
}

// A layer whose storage holds values of the other kind is left to the cell-by-cell path.
TEST(CellBlock, StorageOfTheOtherKindIsNotRead) {
  auto env = Grid({"...."});
  env->Layers[kFood].Cells = std::make_shared<spatial::ConstCells>(spatial::ConstCells{.Value = {.I = 3}});
  Cells cells(env);
  const std::vector<bool> written = {false, false, false};  // the run shares the compiled layers
  auto w = space::World::New(env, NoMachines(), &written, model::UpdateMode::kAsync);
  const auto program = cells.Program("cell_value(food, cell) + 1");
  std::optional<CellBlock> block = CellBlock::Of(*program, *w);
  ASSERT_TRUE(block.has_value());
  EXPECT_FALSE(block->Run(*w, 0, 4));
}

}  // namespace
}  // namespace ot::eval
