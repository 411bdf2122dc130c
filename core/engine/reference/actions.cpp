#include "core/engine/reference/actions.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/random/bounded.h"
#include "core/engine/model/action_type.h"
#include "core/engine/model/operand.h"
#include "core/engine/model/value.h"
#include "core/engine/reference/aggregates.h"
#include "core/engine/reference/arming.h"
#include "core/engine/reference/collections.h"
#include "core/engine/reference/expressions.h"
#include "core/engine/reference/families.h"
#include "core/engine/reference/faults.h"
#include "core/engine/reference/paths.h"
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
  Stamp(e, to.EnterTimestampFields, turn);
}

// The int write refuses a result that leaves 64 bits; the float write one that is not finite.
// A dimension field is written by set alone; add and subtract leave it as it was, and succeed.
bool Write(model::UpdateOp op, const model::Field& f, Cell& cell, const model::PayloadValue& v) {
  if (f.ValueType == model::ValueTypeEnum::kDimension) {
    if (op == model::UpdateOp::kSet) cell.I = v.D;
    return true;
  }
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

// What the acting entity's reads through references reach, by the action's frames.
Reach ReachOf(const Firing& f, const Entity& e, const model::Action& a) {
  return {.Cfg = f.Cfg,
          .Pop = f.Born->Pop,
          .Self = f.Self,
          .SelfCopy = &e,
          .Turn = f.Turn,
          .Active = f.Active,
          .Snapshot = f.Snapshot,
          .SnapshotActive = f.SnapshotActive,
          .Reads = a.Reads};
}

// A value converted to the update's target type: an int joins a float field as a float, any
// other change of kind narrows.
bool Into(const model::Action& a, model::PayloadValue& v, canonjson::Value& recorded, std::string& reason) {
  if (a.Into == model::ValueTypeEnum::kFloat && v.Kind == model::ValueTypeEnum::kInt) {
    v = {.Kind = model::ValueTypeEnum::kFloat, .F = static_cast<double>(v.I)};
  } else if (a.Into != v.Kind) {
    reason = std::string(calc::String(calc::Outcome::kNarrowing));
    return false;
  }
  v.Taxonomy = -1;
  recorded =
      telemetry::JSONValue(v.Kind == model::ValueTypeEnum::kFloat ? model::PlainValue(v.F) : model::PlainValue(v.I));
  return true;
}

// The operand of an update: a literal as written (the record carries its authored form), or a
// real drawn from the value distribution.
// An expression answers by its outcome: anything but ok leaves the field as it was and names
// the outcome in `reason`, counted as a fault of `surface` (an aggregate's as the aggregate's).
bool Operand(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f, model::PayloadValue& v,
             canonjson::Value& recorded, std::string& reason, eval::Surface surface) {
  if (const auto* p = std::get_if<model::PayloadRead>(&a.Value)) {
    const PayloadAnswer ans = ReadPayload(f.Handled, *p);
    if (ans.Outcome != calc::Outcome::kOK) {
      RecordFault(&m, surface, &a, ans.Outcome);
      reason = std::string(calc::String(ans.Outcome));
      return false;
    }
    // An int joins a float field as a float; a float never joins an int field.
    v = ans.Value;
    if (a.Into == model::ValueTypeEnum::kFloat && v.Kind == model::ValueTypeEnum::kInt) {
      v = {.Kind = model::ValueTypeEnum::kFloat, .F = static_cast<double>(v.I)};
    } else if (a.Into != v.Kind) {
      RecordFault(&m, surface, &a, calc::Outcome::kNarrowing);
      reason = std::string(calc::String(calc::Outcome::kNarrowing));
      return false;
    }
    recorded = v.Kind == model::ValueTypeEnum::kFloat ? canonjson::Value(v.F) : canonjson::Value(v.I);
    return true;
  }
  if (const auto* fold = std::get_if<model::AggregateFold>(&a.Value)) {
    const Reach reach = ReachOf(f, e, a);
    const FoldAnswer ans = Fold(fold->Aggregate, reach);
    if (ans.Outcome != calc::Outcome::kOK) {
      RecordFault(&m, eval::Surface::kAggregate, &fold->Aggregate, ans.Outcome);
      reason = std::string(calc::String(ans.Outcome));
      return false;
    }
    v = ans.Value.Float ? model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat, .F = ans.Value.F}
                        : model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = ans.Value.I};
    if (Into(a, v, recorded, reason)) return true;
    RecordFault(&m, eval::Surface::kAggregate, &fold->Aggregate, calc::Outcome::kNarrowing);
    return false;
  }
  if (const auto* sender = std::get_if<model::SenderRead>(&a.Value)) {
    const Reach reach = ReachOf(f, e, a);
    const model::FieldIdx field =
        f.Handled != nullptr ? model::For(sender->Fields, f.Handled->Sender.Machine) : model::FieldIdx{-1};
    const Entity* from = field >= 0 ? EntityAt(reach, f.Handled->Sender) : nullptr;
    if (from == nullptr) {
      RecordFault(&m, surface, &a, calc::Outcome::kUnresolvedPath);
      reason = std::string(calc::String(calc::Outcome::kUnresolvedPath));
      return false;
    }
    v = FieldValue(*f.Cfg, f.Handled->Sender.Machine, *from, field, f.Turn);
    if (Into(a, v, recorded, reason)) return true;
    RecordFault(&m, surface, &a, calc::Outcome::kNarrowing);
    return false;
  }
  if (const auto* x = std::get_if<model::Expr>(&a.Value)) {
    // The entity's own fields and age are read in the action's own frame.
    const Reach reach = ReachOf(f, e, a);
    const Entity& own = OwnAt(reach) != nullptr ? *OwnAt(reach) : e;
    const ExprAnswer ans = Evaluate(*x->Program, m, own, AgeOf(own, f.Turn), f.Turn, f.Rng, f.Handled, a.Into, &reach);
    if (ans.Outcome != calc::Outcome::kOK) {
      RecordFault(&m, surface, x->Program.get(), ans.Outcome);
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

// Writes `field` of `target` (of machine `tm`) and fills the write's entry.
void WriteField(const model::Action& a, const model::StateMachine& m, const model::StateMachine& tm, Entity& target,
                model::FieldIdx field, const model::PayloadValue& v, canonjson::Value recorded, const Firing& fire,
                telemetry::EventLogEntry& entry) {
  const model::Field& f = tm.Fields.at(static_cast<size_t>(field));
  if (!Write(a.Operator, f, target.Fields.at(static_cast<size_t>(field)), v)) {
    // A refused write is the fold's fault when an aggregate gave the value, else the update's.
    const auto* fold = std::get_if<model::AggregateFold>(&a.Value);
    RecordFault(&m, fold != nullptr ? eval::Surface::kAggregate : eval::Surface::kUpdate,
                fold != nullptr ? static_cast<const void*>(&fold->Aggregate) : &a,
                f.ValueType == model::ValueTypeEnum::kFloat ? calc::Outcome::kNonFinite : calc::Outcome::kOverflow);
    entry.Fields = {{"reason", std::string(f.ValueType == model::ValueTypeEnum::kFloat ? "non_finite" : "overflow")}};
    return;
  }
  entry.Operator = std::string(model::String(a.Operator));
  // The record carries the operand, not the field's new value; a location as the place it names.
  if (f.Category == "location") recorded = spatial::Format(fire.Cfg->Environment.get(), spatial::LocationID(v.I));
  entry.Fields = {{f.Name, std::move(recorded)}};
  if (a.Path) entry.Fields["indirect_path"] = a.Path->Raw;
}

// The entries of an update: one for the field written (or the reason nothing was), and for an
// update of every member of a family one per member (one that names no field when the family
// is unknown).
std::vector<telemetry::EventLogEntry> Update(const model::Action& a, const model::StateMachine& m, Entity& e,
                                             Firing& fire, telemetry::EventLogEntry entry) {
  model::PayloadValue v;
  canonjson::Value recorded;
  std::string reason;
  if (!Operand(a, m, e, fire, v, recorded, reason, eval::Surface::kUpdate)) {
    if (!reason.empty()) entry.Fields = {{"reason", reason}};
    return {std::move(entry)};
  }
  if (a.LayerWrite && fire.Live != nullptr) {
    WriteLayer(a, m, e, fire, v, std::move(recorded), entry);
    return {std::move(entry)};
  }
  if (a.ApplyAll) {
    std::vector<telemetry::EventLogEntry> entries;
    for (const model::FieldIdx member : FamilyMembers(m, a.Field)) {
      entries.push_back(entry);
      WriteField(a, m, m, e, member, v, recorded, fire, entries.back());
    }
    if (entries.empty()) entries.push_back(std::move(entry));
    return entries;
  }
  // Through a path the field written is the path's, of the entity it reaches.
  Entity* target = &e;
  const model::StateMachine* tm = &m;
  model::FieldIdx field = a.Field;
  if (a.Path) {
    const std::optional<Handle> h = ResolvePath(ReachOf(fire, e, a), *a.Path);
    if (!h) {
      entry.Fields = {{"reason", std::string(calc::String(calc::Outcome::kUnresolvedPath))}};
      return {std::move(entry)};
    }
    target = *h == fire.Self ? &e : &(*fire.Born->Pop)[static_cast<size_t>(h->Machine)][static_cast<size_t>(h->Row)];
    tm = &fire.Cfg->StateMachines[static_cast<size_t>(h->Machine)];
    field = a.Path->FieldIdx;
  }
  if (a.Bracket) {
    // The member the bracket names, read by the action's frames; none writes nothing.
    const Reach reach = ReachOf(fire, e, a);
    const Entity& own = OwnAt(reach) != nullptr ? *OwnAt(reach) : e;
    const Member member = BracketMember(*a.Bracket, m, own, fire.Handled, &reach);
    if (member.Field < 0) {
      RecordFault(&m, eval::Surface::kUpdate, &a, member.Outcome);
      const calc::Outcome why = member.Outcome == calc::Outcome::kOK ? calc::Outcome::kNoValue : member.Outcome;
      entry.Fields = {{"reason", std::string(calc::String(why))}};
      return {std::move(entry)};
    }
    field = member.Field;
  }
  WriteField(a, m, *tm, *target, field, v, std::move(recorded), fire, entry);
  return {std::move(entry)};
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
      const Reach reach = ReachOf(f, e, a);
      const ExprAnswer ans = Evaluate(*x->Program, m, e, age, f.Turn, f.Rng, f.Handled, into, &reach);
      if (ans.Outcome != calc::Outcome::kOK) {
        RecordFault(&m, eval::Surface::kNewEntityField, x->Program.get(), ans.Outcome);
        continue;
      }
      v = ans.Value;
    } else if (const auto* read = std::get_if<model::FieldRead>(&sf.Value)) {
      const model::ValueTypeEnum from = m.Fields[static_cast<size_t>(read->Field)].ValueType;
      const Cell& cell = e.Fields[static_cast<size_t>(read->Field)];
      if (from == into) {
        v = {.Kind = from, .I = cell.I, .F = cell.F};
      } else if (from == model::ValueTypeEnum::kInt && into == model::ValueTypeEnum::kFloat) {
        v = {.Kind = into, .F = static_cast<double>(cell.I)};
      } else {
        RecordFault(&m, eval::Surface::kNewEntityField, read, calc::Outcome::kNarrowing);
        continue;
      }
      if (v.Kind == model::ValueTypeEnum::kFloat && !std::isfinite(v.F)) {
        RecordFault(&m, eval::Surface::kNewEntityField, read, calc::Outcome::kNonFinite);
        continue;
      }
    }
    out.push_back({sf.Field, v.Kind == model::ValueTypeEnum::kFloat ? Cell{.F = v.F} : Cell{.I = v.I}});
  }
  return out;
}

// One active entity of the scanned machine that matches the scan, drawn at random; none when
// nothing matches. The acting entity's own record is the caller's copy.
Handle Scan(const model::PopulationScan& scan, const model::StateMachine& m, const Reach& r, Firing& f) {
  const model::StateMachine& tm = f.Cfg->StateMachines[static_cast<size_t>(scan.Entity)];
  model::FieldIdx targetField = -1;
  if (scan.MatchField >= 0) {
    const std::string& name = m.Fields[static_cast<size_t>(scan.MatchField)].Name;
    for (size_t i = 0; i < tm.Fields.size() && targetField < 0; ++i) {
      if (tm.Fields[i].Name == name) targetField = static_cast<model::FieldIdx>(i);
    }
    if (targetField < 0) return {};
  }
  // The acting entity's value is read in its own frame; a field's value is the stored cell,
  // except the age's, which is the derived age.
  const Entity& e = *OwnAt(r);
  Cell source = scan.MatchField >= 0 ? e.Fields[static_cast<size_t>(scan.MatchField)] : Cell{};
  if (scan.MatchField >= 0 && scan.MatchField == m.AgeIdx) source.I = AgeOf(e, f.Turn);
  // The candidates are the rows active in the frame of others, read there.
  std::vector<Handle> candidates;
  for (size_t row = 0; row < ActiveIn(r, scan.Entity); ++row) {
    const Handle h{scan.Entity, static_cast<int64_t>(row)};
    const Entity& c = *EntityAt(r, h);
    if (scan.MatchState >= 0 && c.State != scan.MatchState) continue;
    if (targetField >= 0) {
      const model::Field& tf = tm.Fields[static_cast<size_t>(targetField)];
      bool equal = false;
      if (targetField == tm.AgeIdx) {
        // The age is the derived one, not the stored field.
        equal = AgeOf(c, f.Turn) == source.I;
      } else if (tf.ValueType == model::ValueTypeEnum::kFloat) {
        equal = c.Fields[static_cast<size_t>(targetField)].F == source.F;
      } else {
        equal = c.Fields[static_cast<size_t>(targetField)].I == source.I;
      }
      if (!equal) continue;
    }
    candidates.push_back(h);
  }
  if (candidates.empty()) return {};
  return candidates[static_cast<size_t>(random::Uint64n(*f.Rng, candidates.size()))];
}

// The entry of a message the acting entity could not send.
void Dropped(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f, const char* reason) {
  const int64_t depth = f.Handled != nullptr ? f.Handled->Depth : 0;
  f.Logged->push_back({.Turn = f.Turn,
                       .EntityType = m.Name,
                       .InstanceID = DisplayID(m, e),
                       .ActionType = std::string(telemetry::kMessageDropped),
                       .Fields = {{"message", f.Cfg->MessageNames[static_cast<size_t>(a.MessageIdx)]},
                                  {"reason", std::string(reason)},
                                  {"depth", depth}}});
}

// The payload a send carries, or none when a cell's expression gives no value (the message is
// then dropped, and logged as such).
std::optional<std::vector<model::PayloadValue>> Payload(const model::Action& a, const model::StateMachine& m,
                                                        const Entity& e, Firing& f) {
  if (!a.StaticPayload.empty() || a.Cells.empty()) return a.StaticPayload;
  std::vector<model::PayloadValue> payload;
  const model::MessageSchema& schema = f.Cfg->MessageSchemas[static_cast<size_t>(a.MessageIdx)];
  const Reach reach = ReachOf(f, e, a);
  // The sender's own fields are read in the action's own frame.
  const Entity& own = OwnAt(reach) != nullptr ? *OwnAt(reach) : e;
  const int64_t age = AgeOf(own, f.Turn);
  for (size_t k = 0; k < a.Cells.size(); ++k) {
    const model::PayloadKey* key = k < schema.Keys.size() ? &schema.Keys[k] : nullptr;
    const model::ValueTypeEnum kind = key != nullptr ? key->Kind : model::ValueTypeEnum::kInt;
    model::PayloadValue v{.Kind = model::ValueTypeEnum::kAbsent};
    const model::PayloadCell& cell = a.Cells[k];
    if (const auto* lit = std::get_if<model::Literal>(&cell)) {
      v = lit->V;
    } else if (const auto* read = std::get_if<model::FieldRead>(&cell)) {
      const model::Field& field = m.Fields[static_cast<size_t>(read->Field)];
      const Cell& c = own.Fields[static_cast<size_t>(read->Field)];
      v = field.ValueType == model::ValueTypeEnum::kFloat
              ? model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat, .F = c.F}
          : field.ValueType == model::ValueTypeEnum::kDimension
              ? model::PayloadValue{.Kind = model::ValueTypeEnum::kDimension,
                                    .D = static_cast<model::DimensionIdx>(c.I)}
              : model::PayloadValue{.Kind = field.ValueType, .I = read->Field == m.AgeIdx ? age : c.I};
      v.Taxonomy = key != nullptr ? key->Dim : -1;
    } else if (const auto* x = std::get_if<model::Expr>(&cell)) {
      const ExprAnswer ans = Evaluate(*x->Program, m, own, age, f.Turn, f.Rng, f.Handled, kind, &reach);
      if (ans.Outcome != calc::Outcome::kOK) {
        RecordFault(&m, eval::Surface::kPayload, x->Program.get(), ans.Outcome);
        Dropped(a, m, e, f, calc::String(ans.Outcome).data());
        return std::nullopt;
      }
      v = ans.Value;
    } else if (const auto* orElse = std::get_if<model::ExprOrElse>(&cell)) {
      const ExprAnswer ans = Evaluate(*orElse->Program, m, own, age, f.Turn, f.Rng, f.Handled, kind, &reach);
      RecordFault(&m, eval::Surface::kPayload, orElse->Program.get(), ans.Outcome);
      v = ans.Outcome == calc::Outcome::kOK ? ans.Value : orElse->Fallback;
    }
    v.Taxonomy = v.Kind == model::ValueTypeEnum::kAbsent ? -1 : v.Taxonomy;
    payload.push_back(v);
  }
  return payload;
}

// Queues the message for this turn (or its delay) one level deeper than the context it is sent
// from, and logs it as sent.
void Send(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f, Handle target,
          std::vector<model::PayloadValue> payload) {
  const int64_t depth = f.Handled != nullptr ? f.Handled->Depth : 0;
  const model::StateMachine& tm = f.Cfg->StateMachines[static_cast<size_t>(target.Machine)];
  // The target may be the acting entity itself, whose record is the caller's copy.
  const Entity& recipient =
      target == f.Self ? e : (*f.Born->Pop)[static_cast<size_t>(target.Machine)][static_cast<size_t>(target.Row)];
  f.Logged->push_back({.Turn = f.Turn,
                       .EntityType = m.Name,
                       .InstanceID = DisplayID(m, e),
                       .ActionType = std::string(telemetry::kMessageSent),
                       .MessageName = f.Cfg->MessageNames[static_cast<size_t>(a.MessageIdx)],
                       .Fields = payload.empty()
                                     ? canonjson::Value::Object{{"depth", depth + 1}}
                                     : canonjson::Value::Object{{"depth", depth + 1},
                                                             {"payload", PayloadLog(*f.Cfg, a.MessageIdx, payload)}},
                       .TargetEntityType = tm.Name,
                       .TargetInstanceID = DisplayID(tm, recipient)});
  Envelope env{.Recipient = target,
               .Sender = f.Self,
               .Message = a.MessageIdx,
               .Depth = depth + 1,
               .When = f.Turn + a.Delay,
               .Payload = std::move(payload)};
  if (a.Delay > 0) {
    f.Later->Push(std::move(env));
  } else {
    f.Queue->push_back(std::move(env));
  }
}

// A message to the handled message's sender or to the entity a reference slot holds.
void Emit(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f) {
  Handle target;
  if (a.TargetIsSender && f.Handled != nullptr) {
    target = f.Handled->Sender;
  } else if (a.TargetRefIdx < 0) {
    return;
  } else {
    // The slot is read in the action's own frame: under synchronous update a set_reference
    // earlier in the turn is not yet seen there.
    const Entity* own = OwnAt(ReachOf(f, e, a));
    if (own != nullptr) target = own->Refs[static_cast<size_t>(a.TargetRefIdx)];
    if (target.Machine < 0) return Dropped(a, m, e, f, "unset_reference");
  }
  if (target.Machine < 0) return Dropped(a, m, e, f, "invalid_target");
  if (std::optional<std::vector<model::PayloadValue>> payload = Payload(a, m, e, f)) {
    Send(a, m, e, f, target, std::move(*payload));
  }
}

// A message to every active child of a collection, each with the one payload built for all.
void ForEach(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f) {
  if (a.CollectionIdx < 0) return;
  const std::optional<std::vector<model::PayloadValue>> payload = Payload(a, m, e, f);
  if (!payload) return;
  for (const Handle child : ActiveChildren(ReachOf(f, e, a), a.CollectionIdx)) Send(a, m, e, f, child, *payload);
}

}  // namespace

void SettleEntries(const std::vector<model::Action>& actions, const model::StateMachine& m, const Entity& e,
                   const Firing& f, std::vector<std::vector<telemetry::EventLogEntry>>& byAction) {
  for (size_t i = 0; i < actions.size() && i < byAction.size(); ++i) {
    const model::Action& a = actions[i];
    // Only an update of a family's every member makes more than one entry, and it needs no settling.
    if (byAction[i].size() != 1) continue;
    telemetry::EventLogEntry& entry = byAction[i].front();
    // An update of an own dimension field shows the field's text as it stands now.
    if (a.Type == model::ActionType::kUpdate && !a.Path && a.Field >= 0 && a.Into == model::ValueTypeEnum::kDimension) {
      const std::string& name = m.Fields[static_cast<size_t>(a.Field)].Name;
      if (entry.Fields.contains(name))
        entry.Fields[name] = DimensionText(f.Born->Dimensions, e.Fields[static_cast<size_t>(a.Field)].I);
      continue;
    }
    if (a.Type != model::ActionType::kSetReference || a.ReferenceIdx < 0) continue;
    Handle slot = e.Refs[static_cast<size_t>(a.ReferenceIdx)];
    if (a.Path && a.Path->IsRefTarget()) {
      // The slot at the path's end, followed again as the entity's references stand now.
      const Reach now = WithReads(ReachOf(f, e, a), {.Own = model::Frame::kLive, .Other = model::Frame::kLive});
      const std::optional<Handle> holder = ResolvePath(now, *a.Path);
      slot = holder ? EntityAt(now, *holder)->Refs[static_cast<size_t>(a.Path->RefSlotIdx)] : Handle{};
    }
    if (slot.Machine < 0) continue;
    const Entity& held =
        slot == f.Self ? e : (*f.Born->Pop)[static_cast<size_t>(slot.Machine)][static_cast<size_t>(slot.Row)];
    entry.TargetInstanceID = DisplayID(f.Cfg->StateMachines[static_cast<size_t>(slot.Machine)], held);
  }
}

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
    case model::ActionType::kAggregate:
      return Update(a, m, e, f, std::move(entry));
    case model::ActionType::kNewEntity:
      if (a.EntityIdx >= 0) {
        const model::MachineIdx target = static_cast<model::MachineIdx>(a.EntityIdx);
        // A child's references, in slot order: its spawner, the handled message's sender, what
        // one of the spawner's slots holds, an entity an earlier spawn of the event bound, or one
        // a scan finds. They are found before the child's fields are worked out.
        std::vector<std::pair<int64_t, Handle>> refs;
        for (const auto& [slot, source] : a.References) {
          Handle h = f.Self;
          if (const auto* bound = std::get_if<model::Bound>(&source)) {
            const auto it = f.Bindings.find(bound->Name);
            h = it != f.Bindings.end() ? it->second : Handle{};
          } else if (std::holds_alternative<model::Sender>(source)) {
            h = f.Handled != nullptr ? f.Handled->Sender : Handle{};
          } else if (const auto* own = std::get_if<model::OwnSlot>(&source)) {
            h = e.Refs[static_cast<size_t>(own->Slot)];
          } else if (const auto* scan = std::get_if<model::PopulationScan>(&source)) {
            h = Scan(*scan, m, ReachOf(f, e, a), f);
          }
          if (h.Machine >= 0) refs.push_back({slot, h});
        }
        const std::vector<std::pair<model::FieldIdx, Cell>> overrides =
            SpawnOverrides(a, f.Cfg->StateMachines[static_cast<size_t>(target)], m, e, f);
        size_t row = Create(*f.Cfg, *f.Born, target, a.StateIdx, *f.Rng, overrides);
        // The child's computed fields that no override sets are worked out after its creation.
        std::vector<model::FieldIdx> overridden;
        for (const auto& [field, cell] : overrides) overridden.push_back(field);
        InitFields(f.Cfg->StateMachines[static_cast<size_t>(target)], (*f.Born->Pop)[static_cast<size_t>(target)][row],
                   overridden, f.Turn, *f.Rng, f.Live);
        for (const auto& [slot, h] : refs) {
          (*f.Born->Pop)[static_cast<size_t>(target)][row].Refs[static_cast<size_t>(slot)] = h;
        }
        const model::StateMachine& tm = f.Cfg->StateMachines[static_cast<size_t>(target)];
        if (a.Visibility == model::SpawnVisibility::kInstant && f.Cfg->Regime.Update != model::UpdateMode::kSync) {
          // Active at once: the child takes the first pending row, whose entity moves to the end.
          std::vector<Entity>& rows = (*f.Born->Pop)[static_cast<size_t>(target)];
          size_t& active = (*f.Active)[static_cast<size_t>(target)];
          std::swap(rows[active], rows[row]);
          const Handle to{target, static_cast<int64_t>(row)};
          row = active++;
          Entity& child = rows[row];
          // The entity that was the first pending row is now where the child was made: every
          // reference to it follows, and so does a name the event bound it to.
          const Handle from{target, static_cast<int64_t>(row)};
          for (auto& [name, h] : f.Bindings) h = h == from ? to : h;
          Repoint(*f.Born->Pop, e, from, to, *f.Queue, *f.Later, f.Wake->Wakes);
          child.EntryTurn = f.Turn + 1;
          Stamp(child, tm.CreateTimestampFields, f.Turn);
          // Placed before its dwell is armed, which may count the occupants where it stands.
          Place(f.Live, target, tm, child);
          if (!child.Passive && child.State >= 0) {
            ArmDwell(tm, tm.States[static_cast<size_t>(child.State)], child, {target, static_cast<int64_t>(row)},
                     f.Turn, *f.Rng, *f.Wake);
          }
          f.Logged->push_back(CreatedEntry(*f.Cfg, *f.Born->Pop, tm, child, f.Turn, f.Born->Dimensions));
        }
        const Handle made{target, static_cast<int64_t>(row)};
        if (!a.BindName.empty()) f.Bindings[a.BindName] = made;
        JoinCollections(*f.Cfg, *f.Born->Pop, f.Self, e, made);
        entry.TargetEntityType = tm.Name;
        entry.TargetInstanceID = DisplayID(tm, (*f.Born->Pop)[static_cast<size_t>(target)][row]);
      }
      break;
    case model::ActionType::kEmitMessage:
      Emit(a, m, e, f);
      break;
    case model::ActionType::kForEach:
      ForEach(a, m, e, f);
      break;
    case model::ActionType::kSetReference:
      if (a.ReferenceIdx >= 0) {
        // The entity stored: one a scan finds, the handled message's sender, or what the slot
        // at a path's end holds.
        Handle target;
        if (const auto* scan = std::get_if<model::PopulationScan>(&a.RefSource)) {
          target = Scan(*scan, m, ReachOf(f, e, a), f);
          entry.TargetEntityType = f.Cfg->StateMachines[static_cast<size_t>(scan->Entity)].Name;
        } else if (std::holds_alternative<model::Sender>(a.RefSource)) {
          target = f.Handled != nullptr ? f.Handled->Sender : Handle{};
        } else if (const auto* path = std::get_if<model::PathToSlot>(&a.RefSource)) {
          const Reach reach = ReachOf(f, e, a);
          if (const std::optional<Handle> at = ResolvePath(reach, path->Path)) {
            target = EntityAt(reach, *at)->Refs[static_cast<size_t>(path->Path.RefSlotIdx)];
          }
        }
        // The slot written is the entity's own, or through a path the slot of the entity the
        // path reaches, named as that machine names it; a path that reaches no one writes nothing.
        if (a.Path && a.Path->IsRefTarget()) {
          const model::StateMachine& end = f.Cfg->StateMachines[static_cast<size_t>(a.Path->EndMachine())];
          entry.Fields = {{"reference", end.ReferenceSlots[static_cast<size_t>(a.Path->RefSlotIdx)].Name}};
          const std::optional<Handle> holder = ResolvePath(ReachOf(f, e, a), *a.Path);
          if (!holder || target.Machine < 0) break;
          Entity& held = *holder == f.Self
                             ? e
                             : (*f.Born->Pop)[static_cast<size_t>(holder->Machine)][static_cast<size_t>(holder->Row)];
          held.Refs[static_cast<size_t>(a.Path->RefSlotIdx)] = target;
          break;
        }
        if (target.Machine >= 0) e.Refs[static_cast<size_t>(a.ReferenceIdx)] = target;
        // The entry names the slot's target once the event's actions have run (SettleEntries).
        entry.Fields = {{"reference", m.ReferenceSlots[static_cast<size_t>(a.ReferenceIdx)].Name}};
      }
      break;
    case model::ActionType::kPassivate:
      e.Passive = true;
      break;
    case model::ActionType::kMove:
      Move(a, m, e, f, entry);
      break;
    case model::ActionType::kSetNextWake: {
      // A wake by a dwell or by a value; a value's wait that is not in the future wakes the
      // entity next turn.
      model::PayloadValue v;
      canonjson::Value recorded;
      std::string reason;
      if (!a.Dwell && !Operand(a, m, e, f, v, recorded, reason, eval::Surface::kSetNextWake)) break;
      const int64_t wake = a.Dwell   ? WakeAfter(f.Turn, Wait(*a.Dwell, m, e, f.Turn, *f.Rng, f.Handled))
                           : v.I > 0 ? WakeAfter(f.Turn, v.I)
                                     : f.Turn + 1;
      if (!a.Path) {
        SetWake(e, f.Self, wake, *f.Wake);
        f.SelfWakeArmed = true;
        break;
      }
      // The wake of the entity a path reaches.
      if (const std::optional<Handle> at = ResolvePath(ReachOf(f, e, a), *a.Path)) {
        Entity& held =
            *at == f.Self ? e : (*f.Born->Pop)[static_cast<size_t>(at->Machine)][static_cast<size_t>(at->Row)];
        SetWake(held, *at, wake, *f.Wake);
      }
    } break;
    default:  // outside the reference's scope, which Supports refuses
      break;
  }
  return {std::move(entry)};
}

}  // namespace ot::reference
