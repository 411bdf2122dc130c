#include "core/engine/reference/actions.h"

#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/random/bounded.h"
#include "core/engine/model/action_type.h"
#include "core/engine/model/operand.h"
#include "core/engine/model/value.h"
#include "core/engine/reference/arming.h"
#include "core/engine/reference/expressions.h"
#include "core/engine/reference/spatial_actions.h"
#include "core/engine/telemetry/entity_entries.h"

namespace ot::reference {
namespace {

void Transition(const model::Action& a, const model::StateMachine& m, Entity& e, int64_t turn,
                telemetry::EventLogEntry& entry) {
  if (a.StateIdx < 0) return;
  const model::State& to = m.States.at(static_cast<size_t>(a.StateIdx));
  entry.ToState = to.Name;
  e.State = a.StateIdx;
  if (to.PassiveOnEntry) e.Passive = true;
  // Age counts from the turn after the one the state was entered in.
  e.EntryTurn = turn + 1;
  if (m.AgeIdx >= 0) e.Fields[static_cast<size_t>(m.AgeIdx)].I = 0;
}

// The int write refuses a result that leaves 64 bits; the float write one that is not finite.
bool Write(model::UpdateOp op, const model::Field& f, Cell& cell, const model::PayloadValue& v) {
  if (f.ValueType == model::ValueTypeEnum::kFloat) {
    const double operand = v.Kind == model::ValueTypeEnum::kFloat ? v.F : static_cast<double>(v.I);
    const double next = op == model::UpdateOp::kSet   ? operand
                        : op == model::UpdateOp::kAdd ? cell.F + operand
                                                      : cell.F - operand;
    if (!std::isfinite(next)) return false;
    cell.F = next;
    return true;
  }
  int64_t next = v.I;
  if (op == model::UpdateOp::kAdd && __builtin_add_overflow(cell.I, v.I, &next)) return false;
  if (op == model::UpdateOp::kSubtract && __builtin_sub_overflow(cell.I, v.I, &next)) return false;
  cell.I = next;
  return true;
}

// The operand of an update: a literal as written (the record carries its authored form), or a
// real drawn from the value distribution.
// An expression answers by its outcome: anything but ok leaves the field as it was and names
// the outcome in `reason`.
bool Operand(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f, model::PayloadValue& v,
             gojson::Value& recorded, std::string& reason) {
  if (const auto* p = std::get_if<model::PayloadRead>(&a.Value)) {
    const PayloadAnswer ans = ReadPayload(f.Handled, *p);
    if (ans.Outcome != calc::Outcome::kOK) {
      reason = std::string(calc::String(ans.Outcome));
      return false;
    }
    // An int joins a float field as a float; a float never joins an int field.
    v = ans.Value;
    if (a.Into == model::ValueTypeEnum::kFloat && v.Kind == model::ValueTypeEnum::kInt) {
      v = {.Kind = model::ValueTypeEnum::kFloat, .F = static_cast<double>(v.I)};
    } else if (a.Into != v.Kind) {
      reason = std::string(calc::String(calc::Outcome::kNarrowing));
      return false;
    }
    recorded = v.Kind == model::ValueTypeEnum::kFloat ? gojson::Value(v.F) : gojson::Value(v.I);
    return true;
  }
  if (const auto* x = std::get_if<model::Expr>(&a.Value)) {
    const int64_t age = f.Turn - e.EntryTurn > 0 ? f.Turn - e.EntryTurn : 0;
    const ExprAnswer ans = Evaluate(*x->Program, m, e, age, f.Turn, f.Rng, f.Handled, a.Into);
    if (ans.Outcome != calc::Outcome::kOK) {
      reason = std::string(calc::String(ans.Outcome));
      return false;
    }
    v = ans.Value;
    recorded =
        telemetry::JSONValue(v.Kind == model::ValueTypeEnum::kFloat ? model::PlainValue(v.F) : model::PlainValue(v.I));
    return true;
  }
  if (const auto* literal = std::get_if<model::Literal>(&a.Value)) {
    v = literal->V;
    recorded = telemetry::JSONValue(literal->Boxed());
    return true;
  }
  if (const auto* draw = std::get_if<model::Draw>(&a.Value)) {
    const Result<double> x = draw->Dist.Sample(*f.Rng);
    if (!x.ok()) return false;
    v = {.Kind = model::ValueTypeEnum::kFloat, .F = *x};
    recorded = *x;
    return true;
  }
  return false;  // outside the reference's scope, which Supports refuses
}

void Update(const model::Action& a, const model::StateMachine& m, Entity& e, Firing& fire,
            telemetry::EventLogEntry& entry) {
  model::PayloadValue v;
  gojson::Value recorded;
  std::string reason;
  if (!Operand(a, m, e, fire, v, recorded, reason)) {
    if (!reason.empty()) entry.Fields = {{"reason", reason}};
    return;
  }
  if (a.LayerWrite && fire.Live != nullptr) return WriteLayer(a, m, e, fire, v, std::move(recorded), entry);
  const model::Field& f = m.Fields.at(static_cast<size_t>(a.Field));
  if (!Write(a.Operator, f, e.Fields.at(static_cast<size_t>(a.Field)), v)) {
    entry.Fields = {{"reason", std::string(f.ValueType == model::ValueTypeEnum::kFloat ? "non_finite" : "overflow")}};
    return;
  }
  entry.Operator = std::string(model::String(a.Operator));
  // The record carries the operand, not the field's new value; a location as the place it names.
  if (f.Category == "location") recorded = spatial::Format(fire.Cfg->Environment.get(), spatial::LocationID(v.I));
  entry.Fields = {{f.Name, std::move(recorded)}};
}

// The child's fields a spawn sets: an expression's answer as the child field's type, or a field
// of the spawner, an int joining a float field as a float. What does not evaluate, a float for
// an int field and a float that is not finite set nothing.
std::vector<std::pair<model::FieldIdx, Cell>> SpawnOverrides(const model::Action& a, const model::StateMachine& child,
                                                             const model::StateMachine& m, const Entity& e, Firing& f) {
  std::vector<std::pair<model::FieldIdx, Cell>> out;
  for (const model::SpawnField& sf : a.SpawnFields) {
    const model::ValueTypeEnum into = child.Fields[static_cast<size_t>(sf.Field)].ValueType;
    model::PayloadValue v;
    if (const auto* x = std::get_if<model::Expr>(&sf.Value)) {
      const int64_t age = f.Turn - e.EntryTurn > 0 ? f.Turn - e.EntryTurn : 0;
      const ExprAnswer ans = Evaluate(*x->Program, m, e, age, f.Turn, f.Rng, f.Handled, into);
      if (ans.Outcome != calc::Outcome::kOK) continue;
      v = ans.Value;
    } else if (const auto* read = std::get_if<model::FieldRead>(&sf.Value)) {
      const model::ValueTypeEnum from = m.Fields[static_cast<size_t>(read->Field)].ValueType;
      const Cell& cell = e.Fields[static_cast<size_t>(read->Field)];
      if (from == into) {
        v = {.Kind = from, .I = cell.I, .F = cell.F};
      } else if (from == model::ValueTypeEnum::kInt && into == model::ValueTypeEnum::kFloat) {
        v = {.Kind = into, .F = static_cast<double>(cell.I)};
      } else {
        continue;
      }
      if (v.Kind == model::ValueTypeEnum::kFloat && !std::isfinite(v.F)) continue;
    }
    out.push_back({sf.Field, v.Kind == model::ValueTypeEnum::kFloat ? Cell{.F = v.F} : Cell{.I = v.I}});
  }
  return out;
}

// One active entity of the scanned machine that matches the scan, drawn at random; none when
// nothing matches. The acting entity's own record is the caller's copy.
Handle Scan(const model::PopulationScan& scan, const model::StateMachine& m, const Entity& e, Firing& f) {
  const model::StateMachine& tm = f.Cfg->StateMachines[static_cast<size_t>(scan.Entity)];
  model::FieldIdx targetField = -1;
  if (scan.MatchField >= 0) {
    const std::string& name = m.Fields[static_cast<size_t>(scan.MatchField)].Name;
    for (size_t i = 0; i < tm.Fields.size() && targetField < 0; ++i) {
      if (tm.Fields[i].Name == name) targetField = static_cast<model::FieldIdx>(i);
    }
    if (targetField < 0) return {};
  }
  // A field's value is the stored cell, except the age's, which is the derived age.
  Cell source = scan.MatchField >= 0 ? e.Fields[static_cast<size_t>(scan.MatchField)] : Cell{};
  if (scan.MatchField >= 0 && scan.MatchField == m.AgeIdx)
    source.I = f.Turn - e.EntryTurn > 0 ? f.Turn - e.EntryTurn : 0;
  std::vector<Handle> candidates;
  const std::vector<Entity>& rows = (*f.Born->Pop)[static_cast<size_t>(scan.Entity)];
  for (size_t row = 0; row < (*f.Active)[static_cast<size_t>(scan.Entity)]; ++row) {
    const Handle h{scan.Entity, static_cast<int64_t>(row)};
    const Entity& c = h == f.Self ? e : rows[row];
    if (scan.MatchState >= 0 && c.State != scan.MatchState) continue;
    if (targetField >= 0) {
      const model::Field& tf = tm.Fields[static_cast<size_t>(targetField)];
      bool equal = false;
      if (targetField == tm.AgeIdx) {
        // The age is the derived one, not the stored field.
        equal = (f.Turn - c.EntryTurn > 0 ? f.Turn - c.EntryTurn : 0) == source.I;
      } else if (tf.ValueType == model::ValueTypeEnum::kFloat) {
        equal = c.Fields[static_cast<size_t>(targetField)].F == source.F;
      } else if (tf.ValueType == model::ValueTypeEnum::kInt) {
        equal = c.Fields[static_cast<size_t>(targetField)].I == source.I;
      }
      if (!equal) continue;
    }
    candidates.push_back(h);
  }
  if (candidates.empty()) return {};
  return candidates[static_cast<size_t>(random::Uint64n(*f.Rng, candidates.size()))];
}

// A message to the handled message's sender or to the entity a reference slot holds, queued for
// this turn one level deeper than the context it is sent from.
void Emit(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f) {
  const int64_t depth = f.Handled != nullptr ? f.Handled->Depth : 0;
  const std::string& name = f.Cfg->MessageNames[static_cast<size_t>(a.MessageIdx)];
  auto dropped = [&](const char* reason) {
    f.Logged->push_back({.Turn = f.Turn,
                         .EntityType = m.Name,
                         .InstanceID = DisplayID(m, e),
                         .ActionType = std::string(telemetry::kMessageDropped),
                         .Fields = {{"message", name}, {"reason", std::string(reason)}, {"depth", depth}}});
  };
  Handle target;
  if (a.TargetIsSender && f.Handled != nullptr) {
    target = f.Handled->Sender;
  } else if (a.TargetRefIdx < 0) {
    return;
  } else {
    target = e.Refs[static_cast<size_t>(a.TargetRefIdx)];
    if (target.Machine < 0) return dropped("unset_reference");
  }
  if (target.Machine < 0) return dropped("invalid_target");
  std::vector<model::PayloadValue> payload;
  if (!a.StaticPayload.empty() || a.Cells.empty()) {
    payload = a.StaticPayload;
  } else {
    const model::MessageSchema& schema = f.Cfg->MessageSchemas[static_cast<size_t>(a.MessageIdx)];
    const int64_t age = f.Turn - e.EntryTurn > 0 ? f.Turn - e.EntryTurn : 0;
    for (size_t k = 0; k < a.Cells.size(); ++k) {
      const model::PayloadKey* key = k < schema.Keys.size() ? &schema.Keys[k] : nullptr;
      const model::ValueTypeEnum kind = key != nullptr ? key->Kind : model::ValueTypeEnum::kInt;
      model::PayloadValue v{.Kind = model::ValueTypeEnum::kAbsent};
      const model::PayloadCell& cell = a.Cells[k];
      if (const auto* lit = std::get_if<model::Literal>(&cell)) {
        v = lit->V;
      } else if (const auto* read = std::get_if<model::FieldRead>(&cell)) {
        const model::Field& field = m.Fields[static_cast<size_t>(read->Field)];
        const Cell& c = e.Fields[static_cast<size_t>(read->Field)];
        v = field.ValueType == model::ValueTypeEnum::kFloat
                ? model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat, .F = c.F}
                : model::PayloadValue{.Kind = field.ValueType, .I = read->Field == m.AgeIdx ? age : c.I};
        v.Taxonomy = key != nullptr ? key->Dim : -1;
      } else if (const auto* x = std::get_if<model::Expr>(&cell)) {
        const ExprAnswer ans = Evaluate(*x->Program, m, e, age, f.Turn, f.Rng, f.Handled, kind);
        if (ans.Outcome != calc::Outcome::kOK) return dropped(calc::String(ans.Outcome).data());
        v = ans.Value;
      } else if (const auto* orElse = std::get_if<model::ExprOrElse>(&cell)) {
        const ExprAnswer ans = Evaluate(*orElse->Program, m, e, age, f.Turn, f.Rng, f.Handled, kind);
        v = ans.Outcome == calc::Outcome::kOK ? ans.Value : orElse->Fallback;
      }
      v.Taxonomy = v.Kind == model::ValueTypeEnum::kAbsent ? -1 : v.Taxonomy;
      payload.push_back(v);
    }
  }
  const model::StateMachine& tm = f.Cfg->StateMachines[static_cast<size_t>(target.Machine)];
  // The target may be the acting entity itself, whose record is the caller's copy.
  const Entity& recipient =
      target == f.Self ? e : (*f.Born->Pop)[static_cast<size_t>(target.Machine)][static_cast<size_t>(target.Row)];
  f.Logged->push_back({.Turn = f.Turn,
                       .EntityType = m.Name,
                       .InstanceID = DisplayID(m, e),
                       .ActionType = std::string(telemetry::kMessageSent),
                       .MessageName = name,
                       .Fields = payload.empty()
                                     ? gojson::Value::Object{{"depth", depth + 1}}
                                     : gojson::Value::Object{{"depth", depth + 1},
                                                             {"payload", PayloadLog(*f.Cfg, a.MessageIdx, payload)}},
                       .TargetEntityType = tm.Name,
                       .TargetInstanceID = DisplayID(tm, recipient)});
  const Envelope env{.Recipient = target,
                     .Sender = f.Self,
                     .Message = a.MessageIdx,
                     .Depth = depth + 1,
                     .When = f.Turn + a.Delay,
                     .Payload = std::move(payload)};
  if (a.Delay > 0) {
    f.Later->Push(env);
  } else {
    f.Queue->push_back(env);
  }
}

}  // namespace

std::vector<telemetry::EventLogEntry> Execute(const model::Action& a, const model::StateMachine& m, Entity& e,
                                              Firing& f, const telemetry::EventLogEntry& base) {
  telemetry::EventLogEntry entry = base;
  entry.ActionType = std::string(model::String(a.Type));
  const ReadingFrame reading(a.Reads.Other);
  switch (a.Type) {
    case model::ActionType::kTransition:
      Transition(a, m, e, f.Turn, entry);
      break;
    case model::ActionType::kUpdate:
      Update(a, m, e, f, entry);
      break;
    case model::ActionType::kNewEntity:
      if (a.EntityIdx >= 0) {
        const model::MachineIdx target = static_cast<model::MachineIdx>(a.EntityIdx);
        const std::vector<std::pair<model::FieldIdx, Cell>> overrides =
            SpawnOverrides(a, f.Cfg->StateMachines[static_cast<size_t>(target)], m, e, f);
        size_t row = Create(*f.Cfg, *f.Born, target, a.StateIdx);
        // The overrides are written over the child's initial values.
        for (const auto& [field, cell] : overrides) {
          (*f.Born->Pop)[static_cast<size_t>(target)][row].Fields[static_cast<size_t>(field)] = cell;
        }
        std::vector<model::FieldIdx> overridden;
        for (const auto& [field, cell] : overrides) overridden.push_back(field);
        InitFields(f.Cfg->StateMachines[static_cast<size_t>(target)], (*f.Born->Pop)[static_cast<size_t>(target)][row],
                   overridden, f.Turn, *f.Rng, f.Live);
        // A child's references name its spawner.
        for (const auto& [slot, source] : a.References) {
          (void)source;
          (*f.Born->Pop)[static_cast<size_t>(target)][row].Refs[static_cast<size_t>(slot)] = f.Self;
        }
        const model::StateMachine& tm = f.Cfg->StateMachines[static_cast<size_t>(target)];
        if (a.Visibility == model::SpawnVisibility::kInstant && f.Cfg->Regime.Update != model::UpdateMode::kSync) {
          // Active at once: the child takes the first pending row, whose entity moves to the end.
          std::vector<Entity>& rows = (*f.Born->Pop)[static_cast<size_t>(target)];
          size_t& active = (*f.Active)[static_cast<size_t>(target)];
          std::swap(rows[active], rows[row]);
          row = active++;
          Entity& child = rows[row];
          child.EntryTurn = f.Turn + 1;
          // Placed before its dwell is armed, which may count the occupants where it stands.
          Place(f.Live, target, tm, child);
          if (!child.Passive && child.State >= 0) {
            ArmDwell(tm, tm.States[static_cast<size_t>(child.State)], child, {target, static_cast<int64_t>(row)},
                     f.Turn, *f.Rng, *f.Wake);
          }
          f.Logged->push_back(CreatedEntry(*f.Cfg, *f.Born->Pop, tm, child, f.Turn));
        }
        entry.TargetEntityType = tm.Name;
        entry.TargetInstanceID = DisplayID(tm, (*f.Born->Pop)[static_cast<size_t>(target)][row]);
      }
      break;
    case model::ActionType::kEmitMessage:
      Emit(a, m, e, f);
      break;
    case model::ActionType::kSetReference:
      if (a.ReferenceIdx >= 0) {
        const auto& scan = std::get<model::PopulationScan>(a.RefSource);
        const Handle target = Scan(scan, m, e, f);
        Handle& slot = e.Refs[static_cast<size_t>(a.ReferenceIdx)];
        if (target.Machine >= 0) slot = target;
        entry.TargetEntityType = f.Cfg->StateMachines[static_cast<size_t>(scan.Entity)].Name;
        if (slot.Machine >= 0) {
          const Entity& held =
              slot == f.Self ? e : (*f.Born->Pop)[static_cast<size_t>(slot.Machine)][static_cast<size_t>(slot.Row)];
          entry.TargetInstanceID = DisplayID(f.Cfg->StateMachines[static_cast<size_t>(slot.Machine)], held);
        }
        entry.Fields = {{"reference", m.ReferenceSlots[static_cast<size_t>(a.ReferenceIdx)].Name}};
      }
      break;
    case model::ActionType::kPassivate:
      e.Passive = true;
      break;
    case model::ActionType::kMove:
      Move(a, m, e, f, entry);
      break;
    case model::ActionType::kSetNextWake:
      if (a.Dwell && !a.Path) {
        SetWake(e, f.Self, WakeAfter(f.Turn, Wait(*a.Dwell, m, e, f.Turn, *f.Rng, f.Handled)), *f.Wake);
        f.SelfWakeArmed = true;
      }
      break;
    default:  // outside the reference's scope, which Supports refuses
      break;
  }
  return {std::move(entry)};
}

}  // namespace ot::reference
