// The features the reference interprets; a config that uses any other is refused before it runs.
#include <string>
#include <variant>

#include "base/errors/status.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/model/action_type.h"
#include "core/engine/model/environment_rule.h"
#include "core/engine/model/operand.h"
#include "core/engine/reference/expressions.h"
#include "core/engine/reference/reference.h"

namespace ot::reference {
namespace {

Status Outside(const std::string& what) { return Error::New("reference: " + what + " is not interpreted"); }

Status CheckDwell(const std::optional<model::Dwell>& d, const std::string& at) {
  const auto* computed = d ? std::get_if<model::ComputedDwell>(&*d) : nullptr;
  if (computed == nullptr) return {};
  for (const auto* p : {&computed->Value, &computed->Min, &computed->Max, &computed->Mean, &computed->Std}) {
    const auto* x = *p ? std::get_if<model::ExprOrElse>(&**p) : nullptr;
    if (x != nullptr && !Evaluable(*x->Program))
      return Outside(at + ": a dwell expression reading paths or the environment");
  }
  return {};
}

Status CheckCondition(const model::Condition& c, const std::string& at) {
  if (std::holds_alternative<model::AgeRead>(c.Operand)) return {};
  if (const auto* x = std::get_if<model::Expr>(&c.Operand)) {
    if (!Evaluable(*x->Program)) return Outside(at + ": an expression reading paths, payloads or the environment");
    return {};
  }
  if (std::holds_alternative<model::PayloadRead>(c.Operand)) return {};
  if (!std::holds_alternative<model::FieldRead>(c.Operand) && !std::holds_alternative<model::LagRead>(c.Operand))
    return Outside(at + ": a condition other than a field or age read");
  if (c.Threshold.Kind != model::ValueTypeEnum::kInt && c.Threshold.Kind != model::ValueTypeEnum::kFloat) {
    return Outside(at + ": a threshold that is not a number");
  }
  return {};
}

Status CheckAction(const model::Action& a, const std::string& at) {
  switch (a.Type) {
    case model::ActionType::kTransition:
    case model::ActionType::kPassivate:
      return {};
    case model::ActionType::kMove: {
      if (!a.Move) return Outside(at + ": a move without its step");
      const model::ExprProgram* p = nullptr;
      if (const auto* to = std::get_if<model::MoveTo>(&a.Move->Step)) p = to->Dest.get();
      if (const auto* by = std::get_if<model::MoveBy>(&a.Move->Step)) p = by->Direction.get();
      if (p != nullptr && !Evaluable(*p)) return Outside(at + ": a move by an expression the reference does not read");
      return {};
    }
    case model::ActionType::kNewEntity:
      for (const auto& [slot, source] : a.References) {
        if (!std::holds_alternative<model::Self>(source)) return Outside(at + ": a spawn reference other than self");
      }
      for (const model::SpawnField& sf : a.SpawnFields) {
        const auto* x = std::get_if<model::Expr>(&sf.Value);
        if (x != nullptr && !Evaluable(*x->Program))
          return Outside(at + ": a spawn field reading paths or the environment");
      }
      if (!a.BindName.empty()) {
        return Outside(at + ": a spawn that binds a name");
      }
      return {};
    case model::ActionType::kSetNextWake:
      if (!a.Dwell || a.Path) return Outside(at + ": set_next_wake other than by an own dwell");
      return CheckDwell(a.Dwell, at);
    case model::ActionType::kUpdate:
      if (const auto* x = std::get_if<model::Expr>(&a.Value); x != nullptr && !Evaluable(*x->Program)) {
        return Outside(at + ": an expression reading paths, payloads or the environment");
      }
      if (!std::holds_alternative<model::Literal>(a.Value) && !std::holds_alternative<model::Draw>(a.Value) &&
          !std::holds_alternative<model::Expr>(a.Value) && !std::holds_alternative<model::PayloadRead>(a.Value)) {
        return Outside(at + ": an update by anything but a literal, a draw or an expression");
      }
      if (a.LayerWrite && (a.LayerWrite->At == nullptr || !Evaluable(*a.LayerWrite->At)))
        return Outside(at + ": a layer write at a place the reference does not read");
      if (a.Path || a.Bracket || a.ApplyAll) return Outside(at + ": an update of another field than its own");
      if (a.Into == model::ValueTypeEnum::kDimension) return Outside(at + ": an update of a dimension");
      return {};
    case model::ActionType::kSetReference:
      if (!std::holds_alternative<model::PopulationScan>(a.RefSource) || a.Path) {
        return Outside(at + ": set_reference other than by a scan into an own slot");
      }
      return {};
    case model::ActionType::kEmitMessage:
      for (const model::PayloadCell& cell : a.Cells) {
        const model::ExprProgram* p = nullptr;
        if (const auto* x = std::get_if<model::Expr>(&cell)) p = x->Program.get();
        if (const auto* x = std::get_if<model::ExprOrElse>(&cell)) p = x->Program.get();
        if (p != nullptr && !Evaluable(*p))
          return Outside(at + ": a payload expression reading paths or the environment");
      }
      return {};
    default:
      return Outside(at + ": the action " + std::string(model::String(a.Type)));
  }
}

Status CheckMachine(const model::StateMachine& m) {
  if (!m.CollectionSlots.empty()) return Outside(m.Name + ": collections");
  if (!m.CreateTimestampFields.empty()) return Outside(m.Name + ": timestamps");
  for (model::FieldIdx f : m.InitExprFields) {
    const model::Field& field = m.Fields[static_cast<size_t>(f)];
    if (field.InitExpr != nullptr && !Evaluable(*field.InitExpr))
      return Outside(m.Name + "." + field.Name + ": an init expression the reference does not read");
  }
  for (const model::HistorySpec& h : m.Histories) {
    if (h.ValueType == model::ValueTypeEnum::kDimension) return Outside(m.Name + ": history of a dimension");
  }
  for (const model::Field& f : m.Fields) {
    if (f.ValueType == model::ValueTypeEnum::kDimension || f.IsTimestamp) {
      return Outside(m.Name + "." + f.Name + ": a field of this kind");
    }
  }
  for (const model::State& s : m.States) {
    const std::string at = m.Name + "." + s.Name;
    if (s.Policy) return Outside(at + ": policy tables");
    for (const model::MessagesAccepted& g : s.MessagesAccepted) {
      for (const model::Handler& h : g.Handlers) {
        for (const model::Condition& c : h.Conditions) OT_RETURN_IF_ERROR(CheckCondition(c, at + "." + h.Name));
        for (const model::Action& a : h.Actions) OT_RETURN_IF_ERROR(CheckAction(a, at + "." + h.Name));
      }
    }
    if (!s.EnterTimestampFields.empty()) return Outside(at + ": timestamps");
    OT_RETURN_IF_ERROR(CheckDwell(s.Dwell, at));
    for (const model::Event& e : s.Events) {
      for (const model::Condition& c : e.Conditions) OT_RETURN_IF_ERROR(CheckCondition(c, at + "." + e.Name));
      for (const model::Action& a : e.Actions) OT_RETURN_IF_ERROR(CheckAction(a, at + "." + e.Name));
    }
  }
  return {};
}

// What a rule or a layer initialiser reads: the cell, the turn, draws and the environment calls
// the reference answers.
bool CellEvaluable(const model::ExprProgram* p) {
  if (p == nullptr) return true;
  for (const model::ExprOp& op : p->Ops) {
    switch (static_cast<calc::ExprOpCode>(op.Code)) {
      case calc::ExprOpCode::kPushPath:
      case calc::ExprOpCode::kPushPathAge:
        return false;
      case calc::ExprOpCode::kCallEnv:
        if (!EnvironmentCall(op.Func)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

Status CheckEnvironment(const model::Config& cfg) {
  if (cfg.Environment == nullptr) return {};
  for (const auto& init : cfg.LayerInits) {
    if (!CellEvaluable(init.get())) return Outside("a layer initialiser the reference does not read");
  }
  for (const model::EnvironmentRule& r : cfg.EnvironmentRules) {
    for (const model::ExprProgram* p : r.Programs()) {
      if (!CellEvaluable(p)) return Outside("an environment rule the reference does not read");
    }
  }
  return {};
}

}  // namespace

Status Supports(const model::Config& cfg) {
  const model::Regime& r = cfg.Regime;
  // Under synchronous update the steps read the turn's snapshot, which differs from the live
  // values only where one entity's step changes another's: a message's handler.
  if (r.Clock == model::ClockMode::kTick && r.Work == model::WorkMode::kEvent) {
    return Outside("event work under the tick clock");
  }
  OT_RETURN_IF_ERROR(CheckEnvironment(cfg));
  bool messages = false;
  for (const model::StateMachine& m : cfg.StateMachines) {
    OT_RETURN_IF_ERROR(CheckMachine(m));
    messages = messages || !m.ReferenceSlots.empty();
    for (const model::State& s : m.States) messages = messages || !s.MessagesAccepted.empty();
  }
  // Handlers read the snapshot, which under synchronous update lags the steps' writes.
  if (messages && r.Update == model::UpdateMode::kSync) return Outside("messages under synchronous update");
  return {};
}

}  // namespace ot::reference
