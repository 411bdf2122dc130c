#include "core/engine/runtime/eval/rules.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/eval.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/runtime/eval/env_call.h"

namespace ot::eval {
namespace {

using calc::Answer;
using calc::Outcome;
using spatial::LocationID;

Answer Failed(Outcome outcome) { return Answer{.Value = {}, .Outcome = outcome}; }

// The operand source of rule and initialiser expressions: the current cell, the turn, the
// random stream and the world; reads of the held layer go to the pass's held copy.
struct CellOperands {
  space::Pass* pass = nullptr;
  space::Access access{};
  ot::random::Pcg* rng = nullptr;
  LocationID cell{};
  int64_t index = 0;
  int64_t turn = 0;

  Answer Age(const model::ExprOp&) { return Failed(Outcome::kNoValue); }
  Answer Path(const model::ExprOp&) { return Failed(Outcome::kNoValue); }
  Answer Payload(const model::ExprOp&) { return Failed(Outcome::kNoValue); }
  Answer Cell(const model::ExprOp&) { return Answer{.Value = {.Float = false, .I = cell.Value()}}; }
  Answer Turn(const model::ExprOp&) { return Answer{.Value = {.Float = false, .I = turn}}; }
  ot::random::Pcg* Rand() { return rng; }

  Answer Env(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
    const LocationID at(x.Float ? static_cast<int64_t>(x.F) : x.I);
    if (!pass->Holds(op.Layer)) {
      // Rules mostly read other layers at the cell they assign: its index is known, so the
      // location need not be looked up again.
      if (op.Func == calc::kExprFuncCellValue && at == cell) {
        const std::optional<spatial::Number> v = access.World->ReadCell(op.Layer, index);
        if (!v) return Failed(Outcome::kOutOfBounds);
        return Answer{.Value = {.Float = v->Float, .I = v->Float ? 0 : v->I, .F = v->F}};
      }
      return EnvCall(access, model::Frame::kLive, op, x, y);
    }
    int64_t at_index = index;
    if (at != cell) {
      if (!at.Placed()) return Failed(Outcome::kUnplaced);
      const std::optional<int64_t> found = access.World->Index(at);
      if (!found) return Failed(Outcome::kOutOfBounds);
      at_index = *found;
    }
    switch (op.Func) {
      case calc::kExprFuncCellValue: {
        const spatial::Number v = pass->HeldValue(at_index);
        return Answer{.Value = {.Float = v.Float, .I = v.I, .F = v.F}};
      }
      case calc::kExprFuncCountNeighbours:
        return Answer{.Value = {.Float = false, .I = pass->HeldNeighbours(at_index).Count}};
      case calc::kExprFuncSumNeighbours: {
        const space::HeldSum s = pass->HeldNeighbours(at_index);
        if (s.Inexact) return Failed(Outcome::kOverflow);
        return Answer{.Value = {.Float = s.Sum.Float, .I = s.Sum.I, .F = s.Sum.F}};
      }
      default:
        return Failed(Outcome::kUnsupported);
    }
  }
};

// The value of an ok answer as the layer stores it, or narrowing for a float into an int layer.
std::optional<model::PayloadValue> AsLayerValue(model::ExprValue v, bool float_layer) {
  if (float_layer) return model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat, .F = v.Float ? v.F : double(v.I)};
  if (v.Float) return std::nullopt;
  return model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = v.I};
}

// Whether the filter's answer lets the cell be written; a failed filter is counted as its
// fault and writes nothing.
bool Keeps(const Answer& keep, const model::Assign& assign, Faults& faults) {
  if (keep.Outcome != Outcome::kOK) {
    faults.Record(kNoMachine, Surface::kEnvironment, assign.Where.get(), keep.Outcome);
    return false;
  }
  return keep.Value.NonZero();
}

// The expression's answer for cell i written into its layer, or its refusal counted.
void ApplyCell(space::Pass& pass, int64_t layer, bool float_layer, const model::Assign& assign, int64_t i,
               const Answer& got, Faults& faults) {
  Outcome outcome = got.Outcome;
  if (outcome == Outcome::kOK) {
    const std::optional<model::PayloadValue> value = AsLayerValue(got.Value, float_layer);
    if (!value) {
      outcome = Outcome::kNarrowing;
    } else if (!pass.Write(layer, i, assign.Op, *value)) {
      outcome = float_layer ? Outcome::kNonFinite : Outcome::kOverflow;
    }
  }
  faults.Record(kNoMachine, Surface::kEnvironment, assign.Expr.get(), outcome);
}

// Evaluates the assignment into cells first .. end - 1 of the layer, one cell at a time
// (skipping kept cells), and writes it.
void AssignRange(space::Pass& pass, int64_t layer, const model::Assign& assign, int64_t first, int64_t end,
                 CellOperands& src, Faults& faults) {
  const space::World& world = *src.access.World;
  const bool float_layer = world.Layer(layer).Float;
  for (int64_t i = first; i < end; ++i) {
    if (pass.Kept(i)) continue;
    src.cell = world.Location(i);
    src.index = i;
    if (assign.Where != nullptr && !Keeps(calc::EvalKept(*assign.Where, nullptr, src), assign, faults)) continue;
    if (assign.Expr == nullptr) continue;
    ApplyCell(pass, layer, float_layer, assign, i, calc::EvalKept(*assign.Expr, nullptr, src), faults);
  }
}

// The words of m answers that are all ok and of the layer's kind (floats for a float layer,
// ints for an int layer); false when some answer is not, and the caller checks them one by one.
bool PlainWords(const Answer* got, size_t m, bool float_layer, uint64_t* words) {
  bool plain = true;
  for (size_t k = 0; k < m; ++k) {
    const model::ExprValue v = got[k].Value;
    plain &= got[k].Outcome == Outcome::kOK && v.Float == float_layer;
    words[k] = float_layer ? std::bit_cast<uint64_t>(v.F) : static_cast<uint64_t>(v.I);
  }
  return plain;
}

// One run of writes of the block's words into the cells whose flag in `write` is set, then
// the refusals counted.
void WriteBlock(space::Pass& pass, int64_t layer, int64_t first, size_t m, bool float_layer,
                const model::Assign& assign, AssignBlocks& blocks, const std::vector<uint8_t>& write, Faults& faults) {
  const size_t refusals = pass.WriteRun(layer, first, std::span(blocks.Words).first(m), float_layer,
                                        std::span(write).first(m), assign.Op, std::span(blocks.Written).first(m));
  if (refusals == 0) return;
  const Outcome refused = float_layer ? Outcome::kNonFinite : Outcome::kOverflow;
  for (size_t k = 0; k < m; ++k) {
    if (write[k] != 0 && blocks.Written[k] == 0) {
      faults.Record(kNoMachine, Surface::kEnvironment, assign.Expr.get(), refused);
    }
  }
}

// Writes a block's answers (the filter's, when the rule has one, and the expression's) into
// its cells, the refusals and faults counted as AssignRange counts them.
void WriteAnswers(space::Pass& pass, int64_t layer, int64_t first, size_t m, bool float_layer,
                  const model::Assign& assign, AssignBlocks& blocks, const Answer* got, const Answer* where,
                  Faults& faults) {
  const bool keeping = pass.Keeping();
  uint64_t* words = blocks.Words.data();
  uint8_t* write = blocks.Write.data();
  // The common block: no cell kept or filtered out and every answer ok and of the layer's
  // kind, so every cell is written as it came.
  if (!keeping && where == nullptr && PlainWords(got, m, float_layer, words)) {
    WriteBlock(pass, layer, first, m, float_layer, assign, blocks, blocks.All, faults);
    return;
  }
  for (size_t k = 0; k < m; ++k) {
    write[k] = 0;
    if (keeping && pass.Kept(first + static_cast<int64_t>(k))) continue;
    if (where != nullptr && !Keeps(where[k], assign, faults)) continue;
    const model::ExprValue v = got[k].Value;
    if (got[k].Outcome != Outcome::kOK) {
      faults.Record(kNoMachine, Surface::kEnvironment, assign.Expr.get(), got[k].Outcome);
      continue;
    }
    if (float_layer) {
      words[k] = std::bit_cast<uint64_t>(v.Float ? v.F : static_cast<double>(v.I));
    } else if (v.Float) {
      faults.Record(kNoMachine, Surface::kEnvironment, assign.Expr.get(), Outcome::kNarrowing);
      continue;
    } else {
      words[k] = static_cast<uint64_t>(v.I);
    }
    write[k] = 1;
  }
  WriteBlock(pass, layer, first, m, float_layer, assign, blocks, blocks.Write, faults);
}

// Whether a filter's answer lets the cell be written, counting nothing.
bool Passes(const Answer& keep) { return keep.Outcome == Outcome::kOK && keep.Value.NonZero(); }

// The answer of cell first + k: its own evaluation when the block cannot give it, the program
// over the block's registers when it runs one cell at a time, else the block's.
Answer AnswerOf(CellBlock& block, const model::ExprProgram& program, size_t k, CellOperands& src) {
  if (block.Irregular()[k] != 0) {
    src.cell = src.access.World->Location(src.index);
    return calc::EvalKept(program, nullptr, src);
  }
  if (!block.PerCell()) return block.Answers()[k];
  if (block.ReadsCell()) src.cell = src.access.World->Location(src.index);
  return calc::EvalKept(block.Program(), &block.RegistersAt(k), src);
}

// A block of a rule one of whose programs runs one cell at a time: the cells in order, each
// evaluated as AssignRange evaluates it (the filter, then the expression when the filter
// passes, kept cells skipped), so that the draws come from the stream in the same order.
void AssignInOrder(space::Pass& pass, int64_t layer, const model::Assign& assign, AssignBlocks& blocks, int64_t first,
                   int64_t n, bool float_layer, CellOperands& src, Faults& faults) {
  const space::World& world = *src.access.World;
  CellBlock& expr = blocks.Expr;
  CellBlock* where = blocks.Where ? &*blocks.Where : nullptr;
  if (!expr.ReadColumns(world, first, n) || (where != nullptr && !where->ReadColumns(world, first, n))) {
    AssignRange(pass, layer, assign, first, first + n, src, faults);
    return;
  }
  if (!expr.PerCell()) expr.RunRead(n);
  if (where != nullptr && !where->PerCell()) where->RunRead(n);
  const auto m = static_cast<size_t>(n);
  const bool keeping = pass.Keeping();
  for (size_t k = 0; k < m; ++k) {
    const int64_t i = first + static_cast<int64_t>(k);
    if (keeping && pass.Kept(i)) continue;
    src.index = i;  // the location only where a program asks for it
    if (where != nullptr) {
      where->Answers()[k] = AnswerOf(*where, *assign.Where, k, src);
      if (!Passes(where->Answers()[k])) continue;
    }
    expr.Answers()[k] = AnswerOf(expr, *assign.Expr, k, src);
  }
  WriteAnswers(pass, layer, first, m, float_layer, assign, blocks, expr.Answers().data(),
               where != nullptr ? where->Answers().data() : nullptr, faults);
}

// Evaluates the assignment into every cell of the layer and writes it: through the blocks
// when the rule has them, else (and for a block whose layers cannot be read as words) one
// cell at a time.
void AssignCells(space::World& world, space::Pass& pass, int64_t layer, const model::Assign& assign,
                 AssignBlocks* blocks, int64_t turn, space::Search& search, ot::random::Pcg* rng, Faults& faults) {
  const int64_t cells = world.CellCount();
  CellOperands src{
      .pass = &pass, .access = {.World = &world, .Search = &search}, .rng = rng, .cell = {}, .index = 0, .turn = turn};
  if (blocks == nullptr || !blocks->Expr.Prepare(world) || (blocks->Where && !blocks->Where->Prepare(world))) {
    AssignRange(pass, layer, assign, 0, cells, src, faults);
    return;
  }
  const bool float_layer = world.Layer(layer).Float;
  const bool in_order = blocks->Expr.PerCell() || (blocks->Where && blocks->Where->PerCell());
  // Every cell of an int layer written as it came, from an expression whose answers are ints
  // by their shape: its words need no answers checked one by one.
  const bool int_words = !float_layer && !pass.Keeping() && !blocks->Where;
  for (int64_t first = 0; first < cells; first += CellBlock::kCells) {
    const int64_t n = std::min(CellBlock::kCells, cells - first);
    const auto m = static_cast<size_t>(n);
    if (in_order) {
      AssignInOrder(pass, layer, assign, *blocks, first, n, float_layer, src, faults);
      continue;
    }
    // Narrow cells whose results all fit the layer as it is stored: no fault, no widening.
    if (int_words && blocks->Expr.RunNarrowInts(world, first, n, blocks->Narrow.data()) &&
        pass.WriteNarrowRun(layer, first, std::span(blocks->Narrow).first(m), assign.Op)) {
      continue;
    }
    if (int_words && blocks->Expr.RunIntWords(world, first, n, blocks->Words.data())) {
      WriteBlock(pass, layer, first, m, float_layer, assign, *blocks, blocks->All, faults);
      continue;
    }
    if (!blocks->Expr.Run(world, first, n) || (blocks->Where && !blocks->Where->Run(world, first, n))) {
      AssignRange(pass, layer, assign, first, first + n, src, faults);
      continue;
    }
    Answer* got = blocks->Expr.Answers().data();
    Answer* where = blocks->Where ? blocks->Where->Answers().data() : nullptr;
    // The cells the blocks cannot answer (a neighbour off the grid, an int sum that
    // overflows): their own evaluation, which draws nothing here.
    for (CellBlock* block : {blocks->Where ? &*blocks->Where : nullptr, &blocks->Expr}) {
      if (block == nullptr || !block->AnyIrregular()) continue;
      const model::ExprProgram& program = block == &blocks->Expr ? *assign.Expr : *assign.Where;
      for (size_t k = 0; k < m; ++k) {
        if (block->Irregular()[k] == 0) continue;
        const int64_t i = first + static_cast<int64_t>(k);
        src.cell = world.Location(i);
        src.index = i;
        block->Answers()[k] = calc::EvalKept(program, nullptr, src);
      }
    }
    WriteAnswers(pass, layer, first, m, float_layer, assign, *blocks, got, where, faults);
  }
}

// The blocks of an assignment, when its expression and filter both run in blocks.
std::optional<AssignBlocks> BlocksOf(const model::EnvironmentRule& rule, const space::World& world) {
  const auto* assign = std::get_if<model::Assign>(&rule.Step);
  if (assign == nullptr || assign->Expr == nullptr) return std::nullopt;
  std::optional<CellBlock> expr = CellBlock::Of(*assign->Expr, world);
  if (!expr) return std::nullopt;
  std::optional<CellBlock> where;
  if (assign->Where != nullptr) {
    where = CellBlock::Of(*assign->Where, world);
    if (!where) return std::nullopt;
  }
  return AssignBlocks{.Expr = std::move(*expr), .Where = std::move(where)};
}

bool ReadsOwnLayer(const model::EnvironmentRule& rule) {
  if (!std::holds_alternative<model::Assign>(rule.Step)) return false;
  const std::vector<const model::ExprProgram*> programs = rule.Programs();
  return model::OwnReads(programs, rule.Layer).Own;
}

bool NeedsNeighbours(std::span<const model::EnvironmentRule> rules) {
  for (const model::EnvironmentRule& rule : rules) {
    if (std::holds_alternative<model::Diffuse>(rule.Step)) return true;
    if (!std::holds_alternative<model::Assign>(rule.Step)) continue;
    const std::vector<const model::ExprProgram*> programs = rule.Programs();
    if (model::OwnReads(programs, rule.Layer).Neighbours) return true;
  }
  return false;
}

}  // namespace

Rules::Rules(space::World& world, std::span<const model::EnvironmentRule> rules, bool cell_blocks)
    : world_(&world), pass_(world.NewPass(NeedsNeighbours(rules))), rules_(rules.begin(), rules.end()) {
  for (const model::EnvironmentRule& rule : rules_) {
    if (rule.Every < 1) {
      std::fprintf(stderr, "BUG: environment rule on layer %lld has period %lld; the compiler guarantees at least 1\n",
                   static_cast<long long>(rule.Layer), static_cast<long long>(rule.Every));
      std::abort();
    }
    holds_.push_back(ReadsOwnLayer(rule));
    world.OwnLayer(rule.Layer);  // rules write in place: never into the compiled storage
    blocks_.push_back(cell_blocks ? BlocksOf(rule, world) : std::nullopt);
  }
}

std::vector<int64_t> Rules::Layers() const {
  std::vector<int64_t> out;
  for (const model::EnvironmentRule& rule : rules_) out.push_back(rule.Layer);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void Rules::Step(int64_t turn, space::Search& search, ot::random::Pcg* rng, Faults& faults) {
  for (size_t r = 0; r < rules_.size(); ++r) {
    const model::EnvironmentRule& rule = rules_[r];
    if (!rule.Due(turn)) continue;
    if (const auto* diffuse = std::get_if<model::Diffuse>(&rule.Step)) {
      // A decay of the same layer due next scales the diffused cells in the same pass.
      const model::Decay* decay = r + 1 < rules_.size() && rules_[r + 1].Layer == rule.Layer && rules_[r + 1].Due(turn)
                                      ? std::get_if<model::Decay>(&rules_[r + 1].Step)
                                      : nullptr;
      pass_.Diffuse(rule.Layer, diffuse->RespectWalls, diffuse->Rate, decay != nullptr ? 1 - decay->Rate : 1);
      if (decay != nullptr) {
        pass_.End(rule.Layer);
        ++r;
      }
    } else if (const auto* assign = std::get_if<model::Assign>(&rule.Step)) {
      // A rule run over blocks that reads its own layer only at the cell it assigns reads it
      // before the block is written: it needs no held copy. One that reads around the cell
      // reads copies of its layers, and the cells it evaluates on their own, or one at a time
      // with the rest of their operands from the cell's source, read the held copy.
      std::optional<AssignBlocks>& blocks = blocks_[r];
      pass_.Begin(rule.Layer, holds_[r] && (!blocks || blocks->NeedsHeldCopy()), /*keep_painted=*/false);
      AssignCells(*world_, pass_, rule.Layer, *assign, blocks ? &*blocks : nullptr, turn, search, rng, faults);
    } else if (const auto* decay = std::get_if<model::Decay>(&rule.Step)) {
      pass_.Decay(rule.Layer, decay->Rate);
    }
    pass_.End(rule.Layer);
  }
}

void InitialiseLayers(space::World& world, std::span<const std::shared_ptr<const model::ExprProgram>> initialisers,
                      ot::random::Pcg* rng, Faults& faults) {
  space::Search search;
  for (size_t layer = 0; layer < initialisers.size(); ++layer) {
    const std::shared_ptr<const model::ExprProgram>& init = initialisers[layer];
    if (init == nullptr) continue;
    const auto at = static_cast<int64_t>(layer);
    const model::ExprProgram* programs[] = {init.get()};
    const model::LayerReads reads = model::OwnReads(programs, at);
    world.OwnLayer(at);
    space::Pass pass = world.NewPass(reads.Neighbours);
    pass.Begin(at, reads.Own, /*keep_painted=*/true);
    AssignCells(world, pass, at, model::Assign{.Op = model::UpdateOp::kSet, .Expr = init}, nullptr, 0, search, rng,
                faults);
    pass.End(at);
  }
}

}  // namespace ot::eval
