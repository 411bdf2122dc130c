#include "core/engine/reference/conditions.h"

#include <cmath>
#include <limits>
#include <variant>

#include "core/engine/model/operand.h"
#include "core/engine/reference/environment.h"
#include "core/engine/reference/expressions.h"

namespace ot::reference {
namespace {

constexpr double kTolerance = 1e-9;
constexpr double kMax = std::numeric_limits<double>::max();

bool CompareInt(model::Operator op, int64_t v, int64_t t) {
  switch (op) {
    case model::Operator::kIs:
      return v == t;
    case model::Operator::kIsNot:
      return v != t;
    case model::Operator::kAtLeast:
      return v >= t;
    case model::Operator::kAtMost:
      return v <= t;
  }
  return false;
}

// The tolerance is absolute; a value that is not finite passes nothing.
bool CompareFloat(model::Operator op, double v, double t) {
  if (!std::isfinite(v)) return false;
  switch (op) {
    case model::Operator::kIs:
      return std::fabs(v - t) < kTolerance;
    case model::Operator::kIsNot:
      return std::fabs(v - t) >= kTolerance && std::fabs(v) <= kMax;
    case model::Operator::kAtLeast:
      return v >= t - kTolerance && v <= kMax;
    case model::Operator::kAtMost:
      return v <= t + kTolerance && v >= -kMax;
  }
  return false;
}

}  // namespace

bool Holds(const model::Condition& c, const model::StateMachine& m, const Entity& e, int64_t age, int64_t turn,
           random::Pcg* rng, const Envelope* msg) {
  const ReadingFrame reading(c.Reads.Other);
  if (std::holds_alternative<model::AgeRead>(c.Operand)) return CompareInt(c.Operator, age, c.Threshold.I);
  if (const auto* x = std::get_if<model::Expr>(&c.Operand)) {
    // The answer, wanted as the threshold's kind, is compared by its own kind.
    const ExprAnswer a = Evaluate(*x->Program, m, e, age, turn, rng, msg, c.Threshold.Kind);
    if (a.Outcome != calc::Outcome::kOK) return false;
    if (a.Value.Kind == model::ValueTypeEnum::kFloat) return CompareFloat(c.Operator, a.Value.F, c.Threshold.F);
    return CompareInt(c.Operator, a.Value.I, c.Threshold.I);
  }
  if (const auto* p = std::get_if<model::PayloadRead>(&c.Operand)) {
    const PayloadAnswer a = ReadPayload(msg, *p);
    if (a.Outcome != calc::Outcome::kOK) return false;
    switch (a.Value.Kind) {
      case model::ValueTypeEnum::kInt:
        return CompareInt(c.Operator, a.Value.I, c.Threshold.I);
      case model::ValueTypeEnum::kFloat:
        return CompareFloat(c.Operator, a.Value.F, c.Threshold.F);
      case model::ValueTypeEnum::kDimension:
      case model::ValueTypeEnum::kAbsent:
        return false;
    }
    return false;
  }
  model::FieldIdx field = -1;
  if (const auto* read = std::get_if<model::FieldRead>(&c.Operand)) {
    field = read->Field;
  } else if (const auto* lag = std::get_if<model::LagRead>(&c.Operand)) {
    // The ring slot written `Lag` pushes ago: the head counts the pushes made.
    const int64_t head = e.Fields.at(static_cast<size_t>(m.HistoryHeadIdx)).I;
    int64_t at = (head - lag->Lag) % lag->HistK;
    if (at < 0) at += lag->HistK;
    field = static_cast<model::FieldIdx>(lag->HistBase + at);
  } else {
    return false;  // outside the reference's scope, which Supports refuses
  }
  const Cell& cell = e.Fields.at(static_cast<size_t>(field));
  const bool floatField = m.Fields.at(static_cast<size_t>(field)).ValueType == model::ValueTypeEnum::kFloat;
  // The field is read as the threshold's kind.
  switch (c.Threshold.Kind) {
    case model::ValueTypeEnum::kInt:
      return CompareInt(c.Operator, floatField ? static_cast<int64_t>(cell.F) : cell.I, c.Threshold.I);
    case model::ValueTypeEnum::kFloat:
      return CompareFloat(c.Operator, floatField ? cell.F : static_cast<double>(cell.I), c.Threshold.F);
    case model::ValueTypeEnum::kDimension:
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return false;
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
  return "";
}

}  // namespace ot::reference
