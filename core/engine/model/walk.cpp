/*
 * Steps through the slots of a condition, state or action and hands the programs and paths found
 * there to the visitor's callbacks. The WalkSlots overloads choose the slots, and the helpers
 * above them deal with a single program, path, aggregate or dwell. A false from a callback is
 * passed straight up through every level, which is what ends the whole walk. Paths and Programs
 * run the same walk with differently filled visitors, so their order follows WalkSlots.
 */
#include "core/engine/model/walk.h"

namespace ot::model {
namespace {

bool VisitProgram(const std::shared_ptr<const ExprProgram>& program, const SlotVisitor& visit) {
  // A missing program or callback counts as "go on", hence true. The test also guards the call
  // below, since calling an empty std::function throws std::bad_function_call.
  if (!program || !visit.Program) return true;
  return visit.Program(*program);
}

bool VisitPath(const PathExpr& path, const SlotVisitor& visit) { return !visit.Path || visit.Path(path); }

bool WalkAggregate(const Aggregate& aggregate, const SlotVisitor& visit) {
  for (const auto& path : aggregate.SlotPaths) {
    if (path && !VisitPath(*path, visit)) return false;
  }
  for (const WherePredicate& where : aggregate.Where) {
    if (const auto* expr = std::get_if<Expr>(&where.Operand); expr && !VisitProgram(expr->Program, visit)) {
      return false;
    }
  }
  return true;
}

bool WalkDwell(const Boxed<Dwell>& dwell, const SlotVisitor& visit) {
  if (!dwell) return true;
  const auto* computed = std::get_if<ComputedDwell>(&*dwell);
  if (!computed) return true;
  // This list fixes the visiting order of the parameters. An unset one is skipped, and one holding
  // something other than an ExprOrElse, such as a Literal, has no program to visit.
  for (const auto* param : {&computed->Value, &computed->Min, &computed->Max, &computed->Mean, &computed->Std}) {
    if (!*param) continue;
    if (const auto* expr = std::get_if<ExprOrElse>(&**param); expr && !VisitProgram(expr->Program, visit)) {
      return false;
    }
  }
  return true;
}

// A visitor handing every program to `yield` and, through it, its operations' paths.
SlotVisitor PathsVisitor(const std::function<bool(const PathExpr&)>& yield) {
  // The Program callback keeps a reference to `yield`, so the visitor must not outlive it. In
  // Paths the visitor is a temporary that lasts just for the WalkSlots call, while `yield` belongs
  // to the caller.
  return SlotVisitor{
      .Program =
          [&yield](const ExprProgram& program) {
            for (const ExprOp& op : program.Ops) {
              if (op.Path && !yield(*op.Path)) return false;
            }
            return true;
          },
      .Path = yield,
  };
}

}  // namespace

bool WalkSlots(const Condition& host, const SlotVisitor& visit) {
  // The operand holds one alternative at a time, so at most one branch applies; the remaining
  // alternatives carry nothing to walk.
  if (const auto* expr = std::get_if<Expr>(&host.Operand)) return VisitProgram(expr->Program, visit);
  if (const auto* path = std::get_if<PathRead>(&host.Operand)) return VisitPath(path->Path, visit);
  if (const auto* fold = std::get_if<AggregateFold>(&host.Operand)) return WalkAggregate(fold->Aggregate, visit);
  return true;
}

bool WalkSlots(const State& host, const SlotVisitor& visit) { return WalkDwell(host.Dwell, visit); }

bool WalkSlots(const Action& host, const SlotVisitor& visit) {
  if (const auto* slot = std::get_if<PathToSlot>(&host.RefSource); slot && !VisitPath(slot->Path, visit)) {
    return false;
  }
  if (const auto* expr = std::get_if<Expr>(&host.Value); expr && !VisitProgram(expr->Program, visit)) return false;
  if (const auto* fold = std::get_if<AggregateFold>(&host.Value); fold && !WalkAggregate(fold->Aggregate, visit)) {
    return false;
  }
  for (const PayloadCell& cell : host.Cells) {
    // A cell holds one alternative, so at most one of these two tests matches. The order of the
    // output comes from the loop, not from the order of the tests.
    if (const auto* expr = std::get_if<Expr>(&cell); expr && !VisitProgram(expr->Program, visit)) return false;
    if (const auto* orElse = std::get_if<ExprOrElse>(&cell); orElse && !VisitProgram(orElse->Program, visit)) {
      return false;
    }
  }
  for (const SpawnField& field : host.SpawnFields) {
    if (const auto* expr = std::get_if<Expr>(&field.Value); expr && !VisitProgram(expr->Program, visit)) return false;
  }
  if (!WalkDwell(host.Dwell, visit)) return false;
  if (host.LayerWrite && !VisitProgram(host.LayerWrite->At, visit)) return false;
  if (host.Move) {
    // The move step is the last slot, so its result can be returned as that of the whole walk. A
    // slot added after it would be skipped unless these returns become checks like the ones above.
    if (const auto* by = std::get_if<MoveBy>(&host.Move->Step)) return VisitProgram(by->Direction, visit);
    if (const auto* to = std::get_if<MoveTo>(&host.Move->Step)) return VisitProgram(to->Dest, visit);
  }
  return true;
}

bool Paths(const Action& host, const std::function<bool(const PathExpr&)>& yield) {
  return WalkSlots(host, PathsVisitor(yield));
}
bool Paths(const Condition& host, const std::function<bool(const PathExpr&)>& yield) {
  return WalkSlots(host, PathsVisitor(yield));
}
bool Paths(const State& host, const std::function<bool(const PathExpr&)>& yield) {
  return WalkSlots(host, PathsVisitor(yield));
}

bool Programs(const Action& host, const std::function<bool(const ExprProgram&)>& yield) {
  // Path is left empty, so VisitPath passes over the paths and the walk goes on to the next
  // program.
  return WalkSlots(host, SlotVisitor{.Program = yield});
}
bool Programs(const Condition& host, const std::function<bool(const ExprProgram&)>& yield) {
  return WalkSlots(host, SlotVisitor{.Program = yield});
}
bool Programs(const State& host, const std::function<bool(const ExprProgram&)>& yield) {
  return WalkSlots(host, SlotVisitor{.Program = yield});
}

}  // namespace ot::model
