/*
 * Decides on which turns a rule runs, lists the programs it evaluates, and scans such programs for
 * what they read of a layer.
 */
#include "core/engine/model/environment_rule.h"

namespace ot::model {
namespace {

// The expression compiler's numbering: the call_env operation and the neighbour builtins.
constexpr ExprOpCode kOpCallEnv = 13;
// A neighbour builtin under any other number would still set Own but leave Neighbours false.
constexpr ExprFunc kFuncCountNeighbours = 37;
constexpr ExprFunc kFuncSumNeighbours = 38;

}  // namespace

bool EnvironmentRule::Due(int64_t turn) const {
  // Keeps the remainder below from dividing by zero.
  const int64_t every = Every < 1 ? 1 : Every;
  return Offset == turn % every;
}

std::vector<const ExprProgram*> EnvironmentRule::Programs() const {
  std::vector<const ExprProgram*> out;
  if (const auto* assign = std::get_if<Assign>(&Step)) {
    if (assign->Where) out.push_back(assign->Where.get());
    if (assign->Expr) out.push_back(assign->Expr.get());
  }
  return out;
}

LayerReads OwnReads(std::span<const ExprProgram* const> programs, int64_t layer) {
  LayerReads reads;
  for (const ExprProgram* program : programs) {
    if (program == nullptr) continue;
    for (const ExprOp& op : program->Ops) {
      if (op.Code != kOpCallEnv || op.Layer != layer) continue;
      reads.Own = true;
      // Flags are only raised, so one matching call in any program is enough.
      if (op.Func == kFuncCountNeighbours || op.Func == kFuncSumNeighbours) reads.Neighbours = true;
    }
  }
  return reads;
}

}  // namespace ot::model
