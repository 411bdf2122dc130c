#include "core/engine/reference/conditions.h"

#include <optional>
#include <variant>

#include "core/engine/model/operand.h"
#include "core/engine/reference/aggregates.h"
#include "core/engine/reference/compare.h"
#include "core/engine/reference/environment.h"
#include "core/engine/reference/expressions.h"
#include "core/engine/reference/families.h"
#include "core/engine/reference/faults.h"

namespace ot::reference {

namespace {

// A field's cell read as the threshold's kind and compared with it.
bool CompareCell(const model::Condition& c, const model::Field& f, const Cell& cell) {
  const bool floatField = f.ValueType == model::ValueTypeEnum::kFloat;
  switch (c.Threshold.Kind) {
    case model::ValueTypeEnum::kInt:
      return CompareInt(c.Operator, floatField ? static_cast<int64_t>(cell.F) : cell.I, c.Threshold.I);
    case model::ValueTypeEnum::kFloat:
      return CompareFloat(c.Operator, floatField ? cell.F : static_cast<double>(cell.I), c.Threshold.F);
    case model::ValueTypeEnum::kDimension:
      return CompareDimension(c.Operator, static_cast<model::DimensionIdx>(cell.I), c.Threshold.D);
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return false;
}

// A field of the entity a path reaches, or its age; unmet when the path does not resolve.
bool PathHolds(const model::Condition& c, const model::PathRead& read, const Reach* reach) {
  const std::optional<Handle> target = reach != nullptr ? ResolvePath(*reach, read.Path) : std::nullopt;
  if (!target) return false;
  const Entity& t = *EntityAt(*reach, *target);
  if (read.Age) return CompareInt(c.Operator, AgeOf(t, reach->Turn), c.Threshold.I);
  const model::StateMachine& tm = reach->Cfg->StateMachines[static_cast<size_t>(target->Machine)];
  const model::FieldIdx f = read.Path.FieldIdx;
  return CompareCell(c, tm.Fields.at(static_cast<size_t>(f)), t.Fields.at(static_cast<size_t>(f)));
}

// An aggregate's fold: an int meets a float threshold as a float; a float never meets an int one.
// A fold that gives no value, or one of a kind the threshold does not take, is a fault.
bool AggregateHolds(const model::Condition& c, const model::AggregateFold& fold, const model::StateMachine& m,
                    const Reach* reach) {
  if (reach == nullptr) return false;
  const FoldAnswer a = Fold(fold.Aggregate, *reach);
  if (a.Outcome != calc::Outcome::kOK) {
    RecordFault(&m, eval::Surface::kCondition, &fold.Aggregate, a.Outcome);
    return false;
  }
  if (c.Threshold.Kind == model::ValueTypeEnum::kDimension ||
      (a.Value.Float && c.Threshold.Kind != model::ValueTypeEnum::kFloat)) {
    RecordFault(&m, eval::Surface::kCondition, &fold.Aggregate, calc::Outcome::kNarrowing);
    return false;
  }
  if (a.Value.Float) return CompareFloat(c.Operator, a.Value.F, c.Threshold.F);
  if (c.Threshold.Kind == model::ValueTypeEnum::kFloat) {
    return CompareFloat(c.Operator, static_cast<double>(a.Value.I), c.Threshold.F);
  }
  return c.Threshold.Kind == model::ValueTypeEnum::kInt && CompareInt(c.Operator, a.Value.I, c.Threshold.I);
}

}  // namespace

bool Holds(const model::Condition& c, const model::StateMachine& m, const Entity& live, int64_t age, int64_t turn,
           random::Pcg* rng, const Envelope* msg, const Reach* frames) {
  // The condition reads by its own frames: the own entity and others as of the turn's snapshot
  // or as they are now.
  const std::optional<Reach> framed = frames != nullptr ? std::optional(WithReads(*frames, c.Reads)) : std::nullopt;
  const Reach* reach = framed ? &*framed : nullptr;
  const Entity& e = reach != nullptr && OwnAt(*reach) != nullptr ? *OwnAt(*reach) : live;
  const ReadingFrame reading(c.Reads.Other);
  if (const auto* read = std::get_if<model::PathRead>(&c.Operand)) return PathHolds(c, *read, reach);
  if (const auto* fold = std::get_if<model::AggregateFold>(&c.Operand)) return AggregateHolds(c, *fold, m, reach);
  if (std::holds_alternative<model::AgeRead>(c.Operand)) return CompareInt(c.Operator, age, c.Threshold.I);
  if (const auto* x = std::get_if<model::Expr>(&c.Operand)) {
    // The answer, wanted as the threshold's kind, is compared by its own kind.
    const ExprAnswer a = Evaluate(*x->Program, m, e, age, turn, rng, msg, c.Threshold.Kind, reach);
    RecordFault(&m, eval::Surface::kCondition, x->Program.get(), a.Outcome);
    return a.Outcome == calc::Outcome::kOK && CompareValue(c.Operator, a.Value, c.Threshold);
  }
  if (const auto* p = std::get_if<model::PayloadRead>(&c.Operand)) {
    const PayloadAnswer a = ReadPayload(msg, *p);
    // A key the message lacks leaves the condition unmet; a value of another kind is a fault.
    if (a.Outcome == calc::Outcome::kNarrowing) RecordFault(&m, eval::Surface::kCondition, &c, a.Outcome);
    if (a.Outcome != calc::Outcome::kOK) return false;
    return CompareValue(c.Operator, a.Value, c.Threshold);
  }
  model::FieldIdx field = -1;
  if (const auto* read = std::get_if<model::FieldRead>(&c.Operand)) {
    field = read->Field;
  } else if (const auto* bracket = std::get_if<model::BracketRead>(&c.Operand)) {
    // The member the bracket names; one it cannot name leaves the condition unmet.
    const Member member = BracketMember(bracket->Bracket, m, e, msg, reach);
    RecordFault(&m, eval::Surface::kCondition, &c, member.Outcome);
    if (member.Field < 0) return false;
    field = member.Field;
  } else if (const auto* lag = std::get_if<model::LagRead>(&c.Operand)) {
    // The ring slot written `Lag` pushes ago: the head counts the pushes made.
    const int64_t head = e.Fields.at(static_cast<size_t>(m.HistoryHeadIdx)).I;
    int64_t at = (head - lag->Lag) % lag->HistK;
    if (at < 0) at += lag->HistK;
    field = static_cast<model::FieldIdx>(lag->HistBase + at);
  } else {
    return false;  // outside the reference's scope, which Supports refuses
  }
  // The field is read as the threshold's kind.
  return CompareCell(c, m.Fields.at(static_cast<size_t>(field)), e.Fields.at(static_cast<size_t>(field)));
}

std::string ConditionField(const model::Condition& c, const model::StateMachine& m,
                           const model::MessageSchema* schema) {
  if (const auto* p = std::get_if<model::PayloadRead>(&c.Operand)) {
    if (schema != nullptr && p->Slot >= 0 && p->Slot < static_cast<int64_t>(schema->Keys.size())) {
      return "payload." + schema->Keys[static_cast<size_t>(p->Slot)].Name;
    }
    return "payload";
  }
  if (std::holds_alternative<model::AgeRead>(c.Operand)) {
    return m.AgeIdx >= 0 ? m.Fields[static_cast<size_t>(m.AgeIdx)].Name : "";
  }
  if (const auto* read = std::get_if<model::FieldRead>(&c.Operand)) {
    return m.Fields.at(static_cast<size_t>(read->Field)).Name;
  }
  if (const auto* x = std::get_if<model::Expr>(&c.Operand)) return x->Program->Raw;
  if (const auto* lag = std::get_if<model::LagRead>(&c.Operand))
    return m.Fields.at(static_cast<size_t>(lag->Field)).Name;
  if (const auto* path = std::get_if<model::PathRead>(&c.Operand)) return path->Path.Raw;
  if (std::holds_alternative<model::AggregateFold>(c.Operand)) return "aggregate";
  if (const auto* bracket = std::get_if<model::BracketRead>(&c.Operand))
    return m.Fields.at(static_cast<size_t>(bracket->Bracket.FamilyBaseIdx)).Name;
  return "";
}

}  // namespace ot::reference
