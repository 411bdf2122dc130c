/*
 * Reduces a set of entities to one number or to the outcome that says why there is none. Fold
 * first gathers handles, from reference slots or from ActiveChildren, then resolves each one,
 * tests it with Passes and adds it to running totals. Passes hands each comparison to the shared
 * operators, so a where predicate follows their tolerance and category rules. Faults met on the
 * way are kept until the loop ends and then replace the value. Nothing is written to the entities.
 */
#include "core/engine/reference/aggregates.h"

#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/reference/collections.h"
#include "core/engine/reference/compare.h"
#include "core/engine/reference/expressions.h"

namespace ot::reference {
namespace {

// Whether the member passes one where predicate: its own field, age, state or an expression over
// its own fields, which has no random stream and no message.
bool Passes(const model::WherePredicate& w, const model::StateMachine& mm, const Entity& member, int64_t turn) {
  const model::PayloadValue& t = w.Threshold;
  if (const auto* read = std::get_if<model::FieldRead>(&w.Operand)) {
    const Cell& cell = member.Fields[static_cast<size_t>(read->Field)];
    switch (t.Kind) {
      case model::ValueTypeEnum::kInt:
        return CompareInt(w.Operator, cell.I, t.I);
      case model::ValueTypeEnum::kFloat:
        return CompareFloat(w.Operator, cell.F, t.F);
      case model::ValueTypeEnum::kDimension:
        // A dimension field keeps its registry index in the cell's integer member, so categories
        // are compared by index and not by text.
        return CompareDimension(w.Operator, static_cast<model::DimensionIdx>(cell.I), t.D);
      case model::ValueTypeEnum::kAbsent:
        return false;
    }
    return false;
  }
  if (std::holds_alternative<model::AgeRead>(w.Operand)) return CompareInt(w.Operator, AgeOf(member, turn), t.I);
  if (std::holds_alternative<model::StateRead>(w.Operand)) {
    // A negative state fails every state predicate, kIsNot included.
    return member.State >= 0 && CompareInt(w.Operator, member.State, t.I);
  }
  const auto& x = std::get<model::Expr>(w.Operand);
  if (x.Program == nullptr) return false;
  // The threshold's kind is the kind asked of the expression, which lets CompareValue read the
  // matching member of `t`. An expression that gives no answer fails the predicate, so the member
  // is left out and the fold itself reports no fault.
  const ExprAnswer a = Evaluate(*x.Program, mm, member, AgeOf(member, turn), turn, nullptr, nullptr, t.Kind);
  return a.Outcome == calc::Outcome::kOK && CompareValue(w.Operator, a.Value, t);
}

}  // namespace

FoldAnswer Fold(const model::Aggregate& a, const Reach& r) {
  const Entity* owner = OwnAt(r);
  const model::StateMachine& mm = r.Cfg->StateMachines[static_cast<size_t>(a.Member)];
  int64_t count = 0;
  int64_t sumI = 0;
  double sumF = 0;
  bool seen = false;
  calc::Outcome fault = calc::Outcome::kOK;
  // The members: the entities the slots hold, in slot order, or the collection's active children.
  std::vector<Handle> members;
  // An aggregate that lists any slot never looks at its collection; CollectionIdx is used only
  // when the list is empty.
  if (a.Slots.empty()) {
    members = ActiveChildren(r, a.CollectionIdx);
  } else {
    for (int64_t slot : a.Slots) {
      if (owner != nullptr && slot >= 0 && static_cast<size_t>(slot) < owner->Refs.size())
        members.push_back(owner->Refs[static_cast<size_t>(slot)]);
    }
  }
  for (const Handle h : members) {
    const Entity* member = EntityAt(r, h);
    if (member == nullptr) continue;
    bool passes = true;
    for (const model::WherePredicate& w : a.Where) passes = passes && Passes(w, mm, *member, r.Turn);
    if (!passes) continue;
    ++count;
    // A count is finished here, before ChildField is used as an index, so it needs no valid member
    // field and cannot fault.
    if (a.Op == model::AggregateOp::kCount) continue;
    int64_t vi = 0;
    double vf = 0;
    if (a.ChildFloat) {
      vf = member->Fields[static_cast<size_t>(a.ChildField)].F;
      if (!std::isfinite(vf)) fault = calc::Outcome::kNonFinite;
    } else {
      // The member's age is its age in its state, not the stored field.
      vi = a.ChildField == mm.AgeIdx ? AgeOf(*member, r.Turn) : member->Fields[static_cast<size_t>(a.ChildField)].I;
      vf = static_cast<double>(vi);
    }
    switch (a.Op) {
      case model::AggregateOp::kSum:
        if (__builtin_add_overflow(sumI, vi, &sumI)) fault = calc::Outcome::kOverflow;
        sumF += vf;
        break;
      case model::AggregateOp::kMax:
        // The first member is taken whatever its value, so the max of -5 and -2 is -2 and not the
        // initial 0. A float field leaves `vi` at 0, so `vf` decides; for an int field `vi`
        // decides, even where two large values round to the same double.
        if (!seen || vi > sumI || vf > sumF) sumI = vi, sumF = vf;
        break;
      case model::AggregateOp::kMin:
        if (!seen || vi < sumI || vf < sumF) sumI = vi, sumF = vf;
        break;
      case model::AggregateOp::kCount:
      case model::AggregateOp::kNone:
        break;
    }
    seen = true;
  }
  switch (a.Op) {
    case model::AggregateOp::kCount:
      return {.Value = {.Float = false, .I = count}};
    case model::AggregateOp::kSum:
    case model::AggregateOp::kMax:
    case model::AggregateOp::kMin:
      if (fault != calc::Outcome::kOK) return {.Outcome = fault};
      if (a.Op != model::AggregateOp::kSum && !seen) return {.Outcome = calc::Outcome::kNoValue};
      if (!a.ChildFloat) return {.Value = {.Float = false, .I = sumI}};
      // Finite members can still add up past the range of a double: 1e308 and 1e308 give infinity,
      // reported here as kNonFinite.
      if (!std::isfinite(sumF)) return {.Outcome = calc::Outcome::kNonFinite};
      return {.Value = {.Float = true, .F = sumF}};
    case model::AggregateOp::kNone:
      break;
  }
  return {.Outcome = calc::Outcome::kNoValue};
}

}  // namespace ot::reference
