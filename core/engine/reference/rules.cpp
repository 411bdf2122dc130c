/*
 * Computes the environment's layers cell by cell, from expressions or by diffusion and decay.
 * InitialiseLayers and ApplyRules send expressions through AssignCells, which evaluates them with
 * CellOperands supplying what they read. Rules write straight into the world, so a later rule sees
 * the results of an earlier one, while a rule that reads the layer it writes is given a copy taken
 * before its first write. Cells are visited in ascending order and share one generator, so the
 * order of rules, cells and evaluations decides which draw goes where.
 */
#include "core/engine/reference/rules.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/eval_reference_test_util.h"
#include "core/engine/model/environment_rule.h"
#include "core/engine/reference/faults.h"

namespace ot::reference {
namespace {

calc::Answer Fail(calc::Outcome o) { return {.Value = {}, .Outcome = o}; }

// What a cell expression reads: the cell and the turn, the live layers, and the rule's own layer
// as it stood when the rule began (when the rule reads it).
struct CellOperands {
  const World* Live = nullptr;
  int64_t Held = -1;  // the layer whose old values are read; -1 for none
  const std::vector<spatial::Number>* Old = nullptr;
  random::Pcg* Rng = nullptr;
  spatial::LocationID At{};
  int64_t TurnNow = 0;

  // Answers the operands that need an entity or a message, which a cell does not have.
  static calc::Answer None() { return Fail(calc::Outcome::kNoValue); }
  calc::Answer Age(const model::ExprOp&) { return None(); }
  calc::Answer Path(const model::ExprOp&) { return None(); }
  calc::Answer Payload(const model::ExprOp&) { return None(); }
  calc::Answer Cell(const model::ExprOp&) { return {.Value = {.Float = false, .I = At.Value()}}; }
  calc::Answer Turn(const model::ExprOp&) { return {.Value = {.Float = false, .I = TurnNow}}; }
  random::Pcg* Rand() { return Rng; }

  calc::Answer Env(const model::ExprOp& op, model::ExprValue x, model::ExprValue y) {
    // Only a call on the held layer goes on to the old values; the others are answered from the
    // live world. The test for a negative layer is needed because `Held` is also -1 when nothing
    // is held, and `Old` is then empty.
    if (op.Layer < 0 || op.Layer != Held) return Live->Call(op, x, y);
    const spatial::LocationID loc(x.I);
    // Placement is tested before the index is looked up, so that an unplaced location is reported
    // as such and not as out of bounds.
    if (!loc.Placed()) return Fail(calc::Outcome::kUnplaced);
    const std::optional<int64_t> cell = Live->Index(loc);
    if (!cell) return Fail(calc::Outcome::kOutOfBounds);
    auto value = [](const spatial::Number& n) -> calc::Answer {
      if (n.Float) return {.Value = {.Float = true, .F = n.F}};
      return {.Value = {.Float = false, .I = n.I}};
    };
    switch (op.Func) {
      case calc::kExprFuncCellValue:
        return value((*Old)[static_cast<size_t>(*cell)]);
      case calc::kExprFuncCountNeighbours:
      case calc::kExprFuncSumNeighbours: {
        int64_t count = 0;
        int64_t sumI = 0;
        double sumF = 0;
        bool inexact = false;
        for (int64_t n : Live->Neighbours(*cell)) {
          if (n < 0) continue;
          const spatial::Number& v = (*Old)[static_cast<size_t>(n)];
          count += v.NonZero() ? 1 : 0;
          sumF += v.F;
          // Overflow is noted, not returned at once, because the neighbour count stays valid
          // without the sum. Once noted it sticks: the largest integer plus 1 and then minus 1
          // still fails, though the true total would fit.
          if (!v.Float) inexact = inexact || __builtin_add_overflow(sumI, v.I, &sumI);
        }
        if (op.Func == calc::kExprFuncCountNeighbours) return {.Value = {.Float = false, .I = count}};
        // The layer's type decides, not the values met, so a cell without neighbours on a float
        // layer still sums to a float 0.
        if (Live->FloatLayer(op.Layer)) return {.Value = {.Float = true, .F = sumF}};
        if (inexact) return Fail(calc::Outcome::kOverflow);
        return {.Value = {.Float = false, .I = sumI}};
      }
      default:
        return Fail(calc::Outcome::kUnsupported);
    }
  }
};

std::vector<spatial::Number> Copy(const World& w, int64_t layer) {
  std::vector<spatial::Number> out;
  for (int64_t c = 0; c < w.CellCount(); ++c) out.push_back(w.Read(layer, c));
  return out;
}

// Set or add the value in every cell the filter selects. A filter or value that gives no value,
// is zero (the filter) or does not fit the layer leaves the cell as it was.
// `keepPainted`: the cells a map's legend entry paints this layer in keep their value.
void AssignCells(World& w, int64_t layer, const model::Assign& a, int64_t turn, random::Pcg& rng,
                 bool keepPainted = false) {
  const spatial::Environment& env = w.Env();
  auto painted = [&](int64_t cell) {
    if (!keepPainted || env.MapIndex == nullptr) return false;
    const spatial::LegendEntry& entry = env.Legend[env.MapIndex->Values[static_cast<size_t>(cell)]];
    return std::find(entry.Layers.begin(), entry.Layers.end(), layer) != entry.Layers.end();
  };
  const model::ExprProgram* programs[] = {a.Where.get(), a.Expr.get()};
  // The layer is copied only if the filter or the value reads it. Without the copy, a rule that
  // counts neighbours would see new values in the cells already visited and old ones in the rest,
  // and its result would depend on the cell order.
  const bool holds = model::OwnReads(programs, layer).Own;
  const std::vector<spatial::Number> old = holds ? Copy(w, layer) : std::vector<spatial::Number>{};
  const bool floatLayer = w.FloatLayer(layer);
  for (int64_t cell = 0; cell < w.CellCount(); ++cell) {
    // Painted cells are passed over before anything is evaluated, so they take no draw from `rng`.
    // Moving this test down would shift the draws of the cells that follow.
    if (painted(cell)) continue;
    CellOperands src{
        .Live = &w, .Held = holds ? layer : -1, .Old = &old, .Rng = &rng, .At = w.Location(cell), .TurnNow = turn};
    if (a.Where != nullptr) {
      const calc::Answer where = calc::testing::ReferenceEval(*a.Where, nullptr, src);
      if (where.Outcome != calc::Outcome::kOK) {
        RecordFault(nullptr, eval::Surface::kEnvironment, a.Where.get(), where.Outcome);
        // A failed filter also skips the value expression, along with its draws and any second
        // fault for this cell.
        continue;
      }
      if (where.Value.Float ? where.Value.F == 0 : where.Value.I == 0) continue;
    }
    const calc::Answer v = calc::testing::ReferenceEval(*a.Expr, nullptr, src);
    if (v.Outcome != calc::Outcome::kOK) {
      RecordFault(nullptr, eval::Surface::kEnvironment, a.Expr.get(), v.Outcome);
      continue;
    }
    // A float is refused by an integer layer even when it is whole, so 2.0 does not become 2. The
    // other way round is allowed: 3 is widened to 3.0 for a float layer.
    if (v.Value.Float && !floatLayer) {
      RecordFault(nullptr, eval::Surface::kEnvironment, a.Expr.get(), calc::Outcome::kNarrowing);
      continue;
    }
    const model::PayloadValue value =
        v.Value.Float || floatLayer
            ? model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat,
                                  .F = v.Value.Float ? v.Value.F : static_cast<double>(v.Value.I)}
            : model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = v.Value.I};
    // A write the layer refuses (not finite, or past 64 bits) is a fault of the expression.
    if (!w.Write(layer, cell, a.Op, value)) {
      RecordFault(nullptr, eval::Surface::kEnvironment, a.Expr.get(),
                  floatLayer ? calc::Outcome::kNonFinite : calc::Outcome::kOverflow);
    }
  }
}

// Each cell gives the fraction `rate` of its old value away in equal shares, one per neighbour
// slot; a share toward no cell, or across a wall when walls are respected, stays in the cell.
void Diffuse(World& w, int64_t layer, const model::Diffuse& d) {
  if (!w.FloatLayer(layer)) return;
  const std::vector<spatial::Number> old = Copy(w, layer);
  // Reads the live value and writes it back with the share added, so that shares from several
  // neighbours pile up.
  auto add = [&](int64_t cell, double x) {
    (void)w.Write(layer, cell, model::UpdateOp::kSet,
                  {.Kind = model::ValueTypeEnum::kFloat, .F = w.Read(layer, cell).F + x});
  };
  for (int64_t cell = 0; cell < w.CellCount(); ++cell) {
    // The amount given away comes from the old value, so a share that arrived from an earlier cell
    // is not passed on in the same step.
    const double v = old[static_cast<size_t>(cell)].F;
    const std::vector<int64_t> around = w.Neighbours(cell);
    // The test for no slots also keeps the division below from dividing by zero. With walls
    // respected, a blocked cell gives nothing away.
    if (v == 0 || around.empty() || (d.RespectWalls && !w.Passable(cell))) continue;
    // A cell at 8 with rate 0.5 and four slots gives 1 to each slot and keeps 4; if one slot leads
    // to no cell, that share comes back and leaves it at 5. The fused multiply-add rounds once, so
    // a separate multiply and subtract could differ in the last bits.
    const double share = (v * d.Rate) / static_cast<double>(around.size());
    (void)w.Write(layer, cell, model::UpdateOp::kSet,
                  {.Kind = model::ValueTypeEnum::kFloat, .F = std::fma(-d.Rate, v, w.Read(layer, cell).F)});
    for (size_t slot = 0; slot < around.size(); ++slot) {
      const bool stays = around[slot] < 0 || (d.RespectWalls && !w.OpenSlot(cell, static_cast<int>(slot)));
      add(stays ? cell : around[slot], share);
    }
  }
}

// Each cell depends on its own value alone, so no copy is needed: 10 at rate 0.1 becomes 9.
void Decay(World& w, int64_t layer, const model::Decay& d) {
  if (!w.FloatLayer(layer)) return;
  for (int64_t cell = 0; cell < w.CellCount(); ++cell) {
    (void)w.Write(layer, cell, model::UpdateOp::kSet,
                  {.Kind = model::ValueTypeEnum::kFloat, .F = w.Read(layer, cell).F * (1 - d.Rate)});
  }
}

}  // namespace

void InitialiseLayers(const model::Config& cfg, World& world, random::Pcg& rng) {
  for (size_t layer = 0; layer < cfg.LayerInits.size(); ++layer) {
    if (cfg.LayerInits[layer] == nullptr) continue;
    // Initialisers run as turn 0 and leave painted cells alone, so a map takes precedence over
    // them. An initialiser that reads a layer of lower index sees it already filled in.
    AssignCells(world, static_cast<int64_t>(layer), {.Op = model::UpdateOp::kSet, .Expr = cfg.LayerInits[layer]}, 0,
                rng, true);
  }
}

void ApplyRules(const model::Config& cfg, World& world, int64_t turn, random::Pcg& rng) {
  for (const model::EnvironmentRule& r : cfg.EnvironmentRules) {
    if (!r.Due(turn)) continue;
    // `Step` is a variant, so at most one of these three tests matches.
    if (const auto* a = std::get_if<model::Assign>(&r.Step)) AssignCells(world, r.Layer, *a, turn, rng);
    if (const auto* d = std::get_if<model::Diffuse>(&r.Step)) Diffuse(world, r.Layer, *d);
    if (const auto* d = std::get_if<model::Decay>(&r.Step)) Decay(world, r.Layer, *d);
  }
}

}  // namespace ot::reference
