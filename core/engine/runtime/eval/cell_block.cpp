#include "core/engine/runtime/eval/cell_block.h"

#include <cstddef>
#include <utility>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/eval_block.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/runtime/space/cell_words.h"

namespace ot::eval {
namespace {

using calc::ExprOpCode;

ExprOpCode CodeOf(const model::ExprOp& op) { return static_cast<ExprOpCode>(op.Code); }
bool Jumps(const model::ExprOp& op) {
  return CodeOf(op) == ExprOpCode::kJump || CodeOf(op) == ExprOpCode::kJumpIfZero;
}

}  // namespace

std::optional<CellBlock> CellBlock::Of(const model::ExprProgram& program, const space::World& world) {
  const size_t n = program.Ops.size();
  std::vector<bool> target(n + 1, false);
  for (const model::ExprOp& op : program.Ops) {
    if (Jumps(op) && op.Jump >= 0) target[std::min(static_cast<size_t>(op.Jump), n)] = true;
  }
  CellBlock block;
  block.program_ = std::make_unique<model::ExprProgram>();
  model::ExprProgram& out = *block.program_;
  out.Raw = program.Raw;
  out.Kind = program.Kind;
  out.Depth = program.Depth;
  // at[i]: the position of operation i in the rewritten program (at[n]: its end).
  std::vector<int64_t> at(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    at[i] = static_cast<int64_t>(out.Ops.size());
    const model::ExprOp& op = program.Ops[i];
    const bool read_here = CodeOf(op) == ExprOpCode::kPushCell && i + 1 < n && !target[i + 1] &&
                           CodeOf(program.Ops[i + 1]) == ExprOpCode::kCallEnv &&
                           program.Ops[i + 1].Func == calc::kExprFuncCellValue && program.Ops[i + 1].Argc == 1;
    if (!read_here) {
      out.Ops.push_back(op);
      continue;
    }
    const int64_t layer = program.Ops[i + 1].Layer;
    if (layer < 0 || layer >= world.LayerCount()) return std::nullopt;
    size_t reg = 0;
    while (reg < block.layers_.size() && block.layers_[reg] != layer) ++reg;
    if (reg == block.layers_.size()) {
      if (reg >= calc::Registers{}.size()) return std::nullopt;
      block.layers_.push_back(layer);
      block.floats_.push_back(world.Layer(layer).Float ? 1 : 0);
    }
    const model::ExprKind kind = block.floats_[reg] != 0 ? model::ExprKind::kFloat : model::ExprKind::kInt;
    out.Ops.push_back(model::ExprOp{.Code = static_cast<model::ExprOpCode>(ExprOpCode::kPushField),
                                    .Kind = kind,
                                    .Reg = static_cast<uint8_t>(reg)});
    at[i + 1] = at[i];
    ++i;
  }
  at[n] = static_cast<int64_t>(out.Ops.size());
  for (model::ExprOp& op : out.Ops) {
    if (Jumps(op) && op.Jump >= 0) op.Jump = at[std::min(static_cast<size_t>(op.Jump), n)];
  }
  for (size_t r = 0; r < block.layers_.size(); ++r) {
    const model::ExprKind kind = block.floats_[r] != 0 ? model::ExprKind::kFloat : model::ExprKind::kInt;
    out.Fields.push_back(model::ExprField{.Field = static_cast<model::FieldIdx>(block.layers_[r]), .Kind = kind});
  }
  block.run_ = calc::Lower(out);
  if (!block.run_.Lowered || !block.run_.Blockable) return std::nullopt;
  block.words_.assign(block.layers_.size(), std::vector<uint64_t>(static_cast<size_t>(kCells)));
  for (const std::vector<uint64_t>& w : block.words_) block.columns_.push_back(w.data());
  block.answers_.resize(static_cast<size_t>(kCells));
  return block;
}

bool CellBlock::Run(const space::World& world, int64_t first, int64_t n) {
  for (size_t r = 0; r < layers_.size(); ++r) {
    if (!space::ReadWords(world.Layer(layers_[r]).Cells, first, n, floats_[r] != 0, words_[r].data())) return false;
  }
  calc::ConstSource none;  // a blockable program reads no source
  calc::EvalBlock(run_, columns_, std::span<calc::Answer>(answers_.data(), static_cast<size_t>(n)),
                  [&](size_t) -> calc::ConstSource& { return none; });
  return true;
}

}  // namespace ot::eval
