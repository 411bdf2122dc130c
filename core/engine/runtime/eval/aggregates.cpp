/*
 * Folds counts, sums, minima and maxima over the entities an owner refers to, and resolves fields
 * chosen at run time through the entity itself, a message payload or a message's sender.
 * FoldAggregate walks reference slots or a collection, hands each member it reaches to a Folder on
 * its stack, and asks for the result after the last one. A member must pass the predicates before
 * it touches the fold, and arithmetic faults are held until the end. A bracket resolves in two
 * steps, first the value that names the member, then its conversion and range check; its sender
 * lookup is shared with ReadSender.
 */
#include "core/engine/runtime/eval/aggregates.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include "base/log/log.h"
#include "core/engine/runtime/eval/compare.h"
#include "core/engine/runtime/eval/expr.h"

namespace ot::eval {
namespace {

using calc::Outcome;
using model::AggregateOp;
using model::ValueTypeEnum;

// All negative indices count as equal, so -1 matches -2, while 3 matches only 3.
bool sameTaxonomy(model::TaxonomyIdx a, model::TaxonomyIdx b) { return a == b || (a < 0 && b < 0); }

// Compares a value by its own kind with the matching member of the threshold.
bool evaluateValue(model::Operator op, const model::PayloadValue& v, const model::PayloadValue& t) {
  // The value's kind alone picks the members compared; the threshold's kind is not looked at here.
  // An absent value fails under every operator.
  switch (v.Kind) {
    case ValueTypeEnum::kInt:
      return EvaluateInt(op, v.I, t.I);
    case ValueTypeEnum::kFloat:
      return EvaluateFloat(op, v.F, t.F);
    case ValueTypeEnum::kDimension:
      return EvaluateDimension(op, v.D, t.D);
    case ValueTypeEnum::kAbsent:
      break;
  }
  return false;
}

// The running fold, kept on the caller's stack; members are read in place through `f`.
struct Folder {
  const model::Aggregate& agg;
  store::Frame f;         // the Other read frame: members are reached and read here
  store::Reader members;  // both frames the Other frame, for where expressions
  space::Access space;
  // Takes the failures of where expressions only; a fault of the folded values goes to `fault` and
  // comes back as the outcome.
  Faults& faults;
  int64_t count = 0;
  int64_t sumI = 0;
  double sumF = 0;
  // Tells the first folded member from the zeros the accumulators start at: without it the minimum
  // of 5 and 8 would come out as 0.
  bool seen = false;
  Outcome fault = Outcome::kOK;  // the last fault met

  // The predicates are joined by "and" in their order. The first that fails ends the test, so
  // later expressions are not evaluated for this member and record no fault.
  bool passes(model::EntityHandle h, const store::ArchetypeView& m) const {
    if (!f.Holds(m)) return false;
    for (const model::WherePredicate& w : agg.Where) {
      if (!holds(h, m, w)) return false;
    }
    return true;
  }

  bool holds(model::EntityHandle h, const store::ArchetypeView& m, const model::WherePredicate& w) const {
    const model::PayloadValue& t = w.Threshold;
    return std::visit(
        [&](const auto& operand) -> bool {
          using T = std::decay_t<decltype(operand)>;
          if constexpr (std::is_same_v<T, model::FieldRead>) {
            // A field read carries no kind of its own here, so the threshold's kind chooses the
            // typed read; an absent threshold matches no member.
            switch (t.Kind) {
              case ValueTypeEnum::kInt:
                return EvaluateInt(w.Operator, f.Int(m, operand.Field), t.I);
              case ValueTypeEnum::kFloat:
                return EvaluateFloat(w.Operator, f.Float(m, operand.Field), t.F);
              case ValueTypeEnum::kDimension:
                return EvaluateDimension(w.Operator, f.Dimension(m, operand.Field), t.D);
              case ValueTypeEnum::kAbsent:
                break;
            }
            return false;
          } else if constexpr (std::is_same_v<T, model::AgeRead>) {
            return EvaluateInt(w.Operator, f.DerivedAge(m), t.I);
          } else if constexpr (std::is_same_v<T, model::StateRead>) {
            const model::State* s = f.State(h);
            return s != nullptr && EvaluateInt(w.Operator, s->Index, t.I);
          } else {
            static_assert(std::is_same_v<T, model::Expr>, "every where operand is handled");
            if (operand.Program == nullptr) return false;
            // The expression is evaluated with the member's view as its entity, and has neither a
            // message nor a random stream to draw on.
            const Context ctx{.R = members, .Space = space, .Msg = nullptr, .Rand = nullptr};
            auto [v, outcome] = Expr(*operand.Program, ctx, m, t.Kind);
            // A failed expression only leaves the member out: the fault is recorded under the
            // member's archetype and the fold goes on, so a count over three members with one
            // failure can still return 2 with kOK.
            if (outcome != Outcome::kOK) {
              faults.Record(m.arch->idx, Surface::kCondition, operand.Program.get(), outcome);
              return false;
            }
            return evaluateValue(w.Operator, v, t);
          }
        },
        w.Operand);
  }

  void add(model::EntityHandle h, const store::ArchetypeView& m) {
    if (!agg.Where.empty() && !passes(h, m)) return;
    // Counted before the child field is read, so a plain count never depends on ChildField or on
    // the value it names.
    ++count;
    if (agg.Op == AggregateOp::kCount) return;
    int64_t vi = 0;
    double vf = 0;
    if (agg.ChildFloat) {
      vf = f.Float(m, agg.ChildField);
      // The member is still folded below, but the fault makes result() discard the whole value, so
      // a NaN cannot slip through the comparisons unnoticed.
      if (!std::isfinite(vf)) fault = Outcome::kNonFinite;
    } else {
      // The age field is derived by the frame rather than read as a stored integer.
      vi = agg.ChildField == m.GetMachine().AgeIdx ? f.DerivedAge(m) : f.Int(m, agg.ChildField);
      vf = static_cast<double>(vi);
    }
    switch (agg.Op) {
      case AggregateOp::kSum: {
        int64_t sum = 0;
        // The fault sticks: the maximum int64 plus 1 plus -1 wraps back into range, yet the sum is
        // still reported as kOverflow.
        if (__builtin_add_overflow(sumI, vi, &sum)) fault = Outcome::kOverflow;
        sumI = sum;  // wrapped when it overflowed
        sumF += vf;
        break;
      }
      case AggregateOp::kMax:
        // For a float child vi and sumI both stay 0, so the float test decides. For an integer
        // child the integer test is the exact one: 9007199254740993 and 9007199254740992 become
        // the same double, and only sumI < vi tells them apart.
        if (!seen || sumI < vi || vf > sumF) {
          sumI = vi;
          sumF = vf;
        }
        break;
      case AggregateOp::kMin:
        if (!seen || vi < sumI || vf < sumF) {
          sumI = vi;
          sumF = vf;
        }
        break;
      case AggregateOp::kCount:
      case AggregateOp::kNone:
        break;
    }
    seen = true;
  }

  // With no member folded, a count or a sum is 0 with kOK, while a maximum or minimum has nothing
  // to return and gives kNoValue.
  std::pair<model::ExprValue, Outcome> result() const {
    switch (agg.Op) {
      case AggregateOp::kCount:
        return {{.Float = false, .I = count}, Outcome::kOK};
      case AggregateOp::kSum:
      case AggregateOp::kMax:
      case AggregateOp::kMin:
        if (fault != Outcome::kOK) return {{}, fault};
        if (agg.Op != AggregateOp::kSum && !seen) return {{}, Outcome::kNoValue};
        if (!agg.ChildFloat) return {{.Float = false, .I = sumI}, Outcome::kOK};
        // Finite members can still add up to infinity, which the check on each member does not
        // catch: 1e308 added twice does so.
        if (!std::isfinite(sumF)) return {{}, Outcome::kNonFinite};
        return {{.Float = true, .F = sumF}, Outcome::kOK};
      case AggregateOp::kNone:
        break;
    }
    return {{}, Outcome::kNoValue};
  }
};

// The field index a bracket's value names: floats truncated toward zero, dimensions 0; nullopt
// for a float no integer holds (NaN, the infinities, values beyond 64 bits).
std::optional<int64_t> indexOf(const model::PayloadValue& v) {
  switch (v.Kind) {
    case ValueTypeEnum::kFloat: {
      // Truncation makes 2.9 name index 2 and -0.5 name index 0, so only values of -1 and below
      // come out negative.
      const double t = std::trunc(v.F);
      // 2^63 is exact as a double; every finite value in [-2^63, 2^63) converts.
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
      return static_cast<int64_t>(t);
    }
    case ValueTypeEnum::kDimension:
      return 0;
    case ValueTypeEnum::kInt:
    case ValueTypeEnum::kAbsent:
      break;
  }
  return v.I;
}

// The sender's field that `fields` names for the sender's machine, read in the Other frame.
std::pair<model::PayloadValue, Outcome> readSender(const store::Reader& reader, const model::Message* message,
                                                   const model::SenderFieldIdx& fields) {
  if (message == nullptr) return {{}, Outcome::kUnresolvedPath};
  // The field is looked up by the sender's machine, since the same read may name a different index
  // for each; a negative index means none for that machine.
  const model::FieldIdx field = model::For(fields, message->Sender.MachineIdx);
  if (field < 0) return {{}, Outcome::kUnresolvedPath};
  const store::Frame other = reader.Other();
  const std::optional<store::ArchetypeView> sender = other.Access(message->Sender);
  if (!sender) return {{}, Outcome::kUnresolvedPath};
  return {other.Value(*sender, field), Outcome::kOK};
}

// The value that names the bracket's member, with the outcome of reading it; nullopt for a
// source outside the set (a config this build does not know).
std::optional<std::pair<model::PayloadValue, Outcome>> bracketSource(const store::Reader& reader,
                                                                     const store::ArchetypeView& view,
                                                                     const model::BracketExpr& bracket,
                                                                     const model::Message* message) {
  switch (bracket.Source) {
    case model::BracketSource::kFromSelf: {
      const store::Frame own = reader.Own();
      if (!own.Holds(view)) return std::pair{model::PayloadValue{}, Outcome::kUnresolvedPath};
      return std::pair{own.Value(view, static_cast<model::FieldIdx>(bracket.SourceIdx)), Outcome::kOK};
    }
    case model::BracketSource::kFromPayload: {
      const model::PayloadRead& read = bracket.Payload;
      if (message == nullptr || read.Slot < 0 || read.Slot >= static_cast<int64_t>(message->Payload.size())) {
        return std::pair{model::PayloadValue{}, Outcome::kMissingPayload};
      }
      const model::PayloadValue& v = message->Payload[static_cast<size_t>(read.Slot)];
      // The payload value must match the declared kind and taxonomy exactly, with no conversion.
      // An absent value is reported as missing, any other mismatch as kNarrowing.
      if (v.Kind != read.Kind || !sameTaxonomy(v.Taxonomy, read.Dim)) {
        return std::pair{model::PayloadValue{}, v.Absent() ? Outcome::kMissingPayload : Outcome::kNarrowing};
      }
      return std::pair{v, Outcome::kOK};
    }
    case model::BracketSource::kFromSender:
      return readSender(reader, message, bracket.SenderSourceIdx);
  }
  return std::nullopt;
}

}  // namespace

std::pair<model::ExprValue, calc::Outcome> FoldAggregate(const model::Aggregate& agg, model::EntityHandle owner,
                                                         const store::Reader& reader, space::Access space,
                                                         Faults& faults) {
  Folder fold{.agg = agg, .f = reader.Other(), .members = reader.Reached(), .space = space, .faults = faults};
  if (!agg.Slots.empty()) {
    const store::Frame own = reader.Own();
    for (const int64_t slot : agg.Slots) {
      const std::optional<model::EntityHandle> ref = own.Reference(owner, slot);
      // Empty slots and references the Other frame cannot reach are skipped without a fault.
      // Members are not deduplicated, so an entity held in two slots is folded twice.
      if (!ref) continue;
      const std::optional<store::ArchetypeView> m = fold.f.Access(*ref);
      if (m) fold.add(*ref, *m);
    }
  } else {
    fold.f.ForEachChild(owner, agg.CollectionIdx,
                        [&](model::EntityHandle child, const store::ArchetypeView& m) { fold.add(child, m); });
  }
  return fold.result();
}

// Callers must test the index as well as the outcome, since -1 can come with kOK. With base 12 and
// family size 4, a value of 2.9 gives field 14, and a value of 4 gives -1.
std::pair<model::FieldIdx, calc::Outcome> ResolveBracketIdx(const store::Reader& reader,
                                                            const store::ArchetypeView& view,
                                                            const model::BracketExpr& bracket,
                                                            const model::Message* message) {
  const std::optional<std::pair<model::PayloadValue, Outcome>> source = bracketSource(reader, view, bracket, message);
  if (!source) {
    log::Default().Warn("bracket expression: unknown source", {{"source", static_cast<int64_t>(bracket.Source)}});
    return {-1, Outcome::kOK};
  }
  const auto& [value, outcome] = *source;
  if (outcome != Outcome::kOK) return {-1, outcome};
  const std::optional<int64_t> i = indexOf(value);
  if (!i || *i < 0 || *i >= bracket.FamilySize) {
    // Without an integer index the value was a float that does not convert, so the float itself is
    // logged.
    if (i) {
      log::Default().Warn("bracket expression: index out of bounds",
                          {{"index", *i}, {"family_size", bracket.FamilySize}});
    } else {
      log::Default().Warn("bracket expression: index out of bounds",
                          {{"index", value.F}, {"family_size", bracket.FamilySize}});
    }
    return {-1, Outcome::kOK};
  }
  return {static_cast<model::FieldIdx>(bracket.FamilyBaseIdx + *i), Outcome::kOK};
}

std::pair<model::PayloadValue, calc::Outcome> ReadSender(const store::Reader& reader, const model::Message* message,
                                                         const model::SenderRead& read) {
  return readSender(reader, message, read.Fields);
}

}  // namespace ot::eval
