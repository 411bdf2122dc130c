// The features the reference interprets; a config that uses any other is refused before it runs.
#include <string>
#include <variant>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/model/action_type.h"
#include "core/engine/model/environment_rule.h"
#include "core/engine/model/operand.h"
#include "core/engine/reference/expressions.h"
#include "core/engine/reference/reference.h"
#include "core/engine/reference/taxonomies.h"

namespace ot::reference {
namespace {

// Gives refusals one form: "M.S: a move without its step" becomes "reference: M.S: a move without
// its step is not interpreted".
Status Outside(const std::string& what) { return Error::New("reference: " + what + " is not interpreted"); }

// Only a computed dwell is looked into; a state without a dwell, or with one of another form,
// passes.
Status CheckDwell(const model::Boxed<model::Dwell>& d, const std::string& at) {
  const auto* computed = d ? std::get_if<model::ComputedDwell>(&*d) : nullptr;
  if (computed == nullptr) return {};
  // Each of the five parts is tested only if it is set and holds an expression. Evaluable is
  // called without its second argument, so reads through references are refused here, while
  // CheckCondition allows them.
  for (const auto* p : {&computed->Value, &computed->Min, &computed->Max, &computed->Mean, &computed->Std}) {
    const auto* x = *p ? std::get_if<model::ExprOrElse>(&**p) : nullptr;
    if (x != nullptr && !Evaluable(*x->Program))
      return Outside(at + ": a dwell expression reading paths or the environment");
  }
  return {};
}

// An aggregate over the acting entity's reference slots or a collection, whose where predicates
// read only the member.
Status CheckAggregate(const model::Aggregate& a, const std::string& at) {
  for (const model::WherePredicate& w : a.Where) {
    // Predicates that compare with something other than an expression pass, as does an expression
    // without a program.
    const auto* x = std::get_if<model::Expr>(&w.Operand);
    if (x != nullptr && x->Program != nullptr && !Evaluable(*x->Program))
      return Outside(at + ": a where expression reading paths or the environment");
  }
  return {};
}

// Operand kinds that need no further test return early, so the threshold test at the end applies
// to field and lag reads alone. An age read without a threshold, for example, is accepted here.
Status CheckCondition(const model::Condition& c, const std::string& at) {
  if (std::holds_alternative<model::AgeRead>(c.Operand)) return {};
  if (const auto* x = std::get_if<model::Expr>(&c.Operand)) {
    // The second argument admits reads through references; an expression that reads the
    // environment is still refused.
    if (!Evaluable(*x->Program, true)) return Outside(at + ": an expression reading the environment");
    return {};
  }
  if (std::holds_alternative<model::PathRead>(c.Operand)) return {};
  if (const auto* fold = std::get_if<model::AggregateFold>(&c.Operand)) return CheckAggregate(fold->Aggregate, at);
  if (std::holds_alternative<model::PayloadRead>(c.Operand)) return {};
  if (std::holds_alternative<model::BracketRead>(c.Operand)) return {};
  if (!std::holds_alternative<model::FieldRead>(c.Operand) && !std::holds_alternative<model::LagRead>(c.Operand))
    return Outside(at + ": a condition other than a field or age read");
  if (c.Threshold.Kind == model::ValueTypeEnum::kAbsent) return Outside(at + ": a condition without a threshold");
  return {};
}

Status CheckAction(const model::Action& a, const std::string& at) {
  // An expression may read through references wherever the action evaluates one for the acting
  // entity.
  auto expr = [&](const model::ExprProgram& p, const char* what) -> Status {
    if (!Evaluable(p, true)) return Outside(at + ": " + what + " reading the environment");
    return {};
  };
  // The default case refuses, so a new action type stays outside the reference until it is given a
  // case here.
  switch (a.Type) {
    case model::ActionType::kTransition:
    case model::ActionType::kPassivate:
      return {};
    case model::ActionType::kMove: {
      if (!a.Move) return Outside(at + ": a move without its step");
      // A step holds one form at a time, so `p` ends as the destination or the direction. It stays
      // null for a step of another form, which then passes.
      const model::ExprProgram* p = nullptr;
      if (const auto* to = std::get_if<model::MoveTo>(&a.Move->Step)) p = to->Dest.get();
      if (const auto* by = std::get_if<model::MoveBy>(&a.Move->Step)) p = by->Direction.get();
      if (p != nullptr && !Evaluable(*p)) return Outside(at + ": a move by an expression the reference does not read");
      return {};
    }
    case model::ActionType::kNewEntity:
      for (const model::SpawnField& sf : a.SpawnFields) {
        // Only spawn fields given by an expression are checked; the other sources pass.
        const auto* x = std::get_if<model::Expr>(&sf.Value);
        if (x != nullptr) OT_RETURN_IF_ERROR(expr(*x->Program, "a spawn field"));
      }
      return {};
    case model::ActionType::kSetNextWake:
      if (!a.Dwell) {
        // A wake by a value: a literal, a payload key or a field of the sender.
        if (!std::holds_alternative<model::Literal>(a.Value) && !std::holds_alternative<model::PayloadRead>(a.Value) &&
            !std::holds_alternative<model::SenderRead>(a.Value)) {
          return Outside(at + ": set_next_wake by an expression or a fold");
        }
        return {};
      }
      return CheckDwell(a.Dwell, at);
    case model::ActionType::kUpdate:
    case model::ActionType::kAggregate:
      // These tests build on one another, and an action has to pass each of them. Their order
      // decides which reason is reported when several apply.
      if (const auto* x = std::get_if<model::Expr>(&a.Value)) OT_RETURN_IF_ERROR(expr(*x->Program, "an expression"));
      if (const auto* fold = std::get_if<model::AggregateFold>(&a.Value))
        OT_RETURN_IF_ERROR(CheckAggregate(fold->Aggregate, at));
      if (std::holds_alternative<std::monostate>(a.Value)) return Outside(at + ": an update without a value");
      if (a.LayerWrite && (a.LayerWrite->At == nullptr || !Evaluable(*a.LayerWrite->At)))
        return Outside(at + ": a layer write at a place the reference does not read");
      // An expression that passed the first test is still refused if it is to fill a dimension,
      // and so is a literal written through a path.
      if (a.Into == model::ValueTypeEnum::kDimension &&
          (a.Path ||
           !(std::holds_alternative<model::Literal>(a.Value) || std::holds_alternative<model::PayloadRead>(a.Value))))
        return Outside(at + ": an update of a dimension other than an own field by a literal or a payload key");
      return {};
    case model::ActionType::kSetReference:
      // The path is optional. Without one only the source is required; with one, the path has to
      // end at a reference slot.
      if (std::holds_alternative<std::monostate>(a.RefSource) || (a.Path && !a.Path->IsRefTarget())) {
        return Outside(at + ": set_reference without a source or a slot");
      }
      return {};
    case model::ActionType::kForEach:
    case model::ActionType::kEmitMessage:
      // Two of the forms a payload cell can take carry an expression, one of them with a fallback.
      // Both are held to the same rule, since the fallback does not make an unreadable expression
      // readable.
      for (const model::PayloadCell& cell : a.Cells) {
        const model::ExprProgram* p = nullptr;
        if (const auto* x = std::get_if<model::Expr>(&cell)) p = x->Program.get();
        if (const auto* x = std::get_if<model::ExprOrElse>(&cell)) p = x->Program.get();
        if (p != nullptr) OT_RETURN_IF_ERROR(expr(*p, "a payload expression"));
      }
      return {};
    default:
      return Outside(at + ": the action " + std::string(model::String(a.Type)));
  }
}

// A taxonomy field drawn at creation by a distribution, weights or options of its own.
Status CheckDrawn(const model::Config& cfg, const model::StateMachine& m, const model::Field& f) {
  const auto t = cfg.Taxonomy.find(f.TaxonomyName);
  // The lookup is tested first because the last test reads through the iterator.
  if (t == cfg.Taxonomy.end() || f.ValueType != model::ValueTypeEnum::kInt || DrawnBy(t->second) == Strategy::kNone) {
    return Outside(m.Name + "." + f.Name + ": a taxonomy field drawn by another strategy");
  }
  const model::TaxonomyDefinition& def = t->second;
  // A taxonomy that follows no parent needs nothing more than a known way of drawing it.
  if (def.Dependency.empty()) return {};
  // The parent is a field of the machine drawn before this one, and each of its values has a
  // case here that names a value of this taxonomy.
  bool parentFirst = false;
  // The walk stops at this field's own name, so a parent counts only if it comes earlier. With the
  // order region, city, a city that follows region finds it; with city, region the walk ends at
  // once and the field is refused. The parent must also be a field of this machine that is drawn
  // at random.
  for (const std::string& name : cfg.TaxonomyOrder) {
    if (name == f.Name) break;
    for (const model::Field& p : m.Fields)
      parentFirst = parentFirst || (name == def.Dependency && p.Name == name && p.Func == "random");
  }
  const auto parent = cfg.Taxonomy.find(def.Dependency);
  // Guards the loop below, whose condition reads through `parent` only while `cases` holds.
  bool cases = parentFirst && parent != cfg.Taxonomy.end();
  // Stops at the first parent value without a usable case; a parent with no values asks for none.
  for (size_t v = 0; cases && v < parent->second.Values.size(); ++v) {
    const std::string& value = parent->second.Values[v];
    if (DrawnBy(def) == Strategy::kNested) {
      // A nested draw needs a table for the parent's value, and the table must have at least one
      // key to draw from.
      const auto table = def.ConditionalTable.find(value);
      cases = table != def.ConditionalTable.end() && !table->second.Keys.empty();
    } else if (DrawnBy(def) == Strategy::kKeyedWeights) {
      // Keyed weights use the parent's value as it is, so the same text must also be a value of
      // this taxonomy.
      cases = def.Weights.contains(value) && def.ValueIndex.contains(value);
    } else {
      // A lookup translates the parent's value first, so it is the translated text that must be a
      // value of this taxonomy, not the parent's.
      const auto lookup = def.Lookups.find(value);
      cases = lookup != def.Lookups.end() && def.ValueIndex.contains(model::ToString(lookup->second));
    }
  }
  if (!cases) return Outside(m.Name + "." + f.Name + ": a taxonomy that follows a parent not drawn before it");
  return {};
}

Status CheckMachine(const model::Config& cfg, const model::StateMachine& m) {
  for (model::FieldIdx f : m.InitExprFields) {
    const model::Field& field = m.Fields[static_cast<size_t>(f)];
    if (field.InitExpr != nullptr && !Evaluable(*field.InitExpr))
      return Outside(m.Name + "." + field.Name + ": an init expression the reference does not read");
  }
  for (const model::Field& f : m.Fields) {
    if (f.Func == "faker" || f.Func == "asset") return Outside(m.Name + "." + f.Name + ": a field of this kind");
    if (f.Func == "random" && !f.TaxonomyName.empty()) OT_RETURN_IF_ERROR(CheckDrawn(cfg, m, f));
  }
  // The walk takes handlers, then the dwell, then events, and returns at the first refusal. The
  // label grows along the way, so an error names machine, state and then the handler or event.
  for (const model::State& s : m.States) {
    const std::string at = m.Name + "." + s.Name;

    for (const model::MessagesAccepted& g : s.MessagesAccepted) {
      for (const model::Handler& h : g.Handlers) {
        for (const model::Condition& c : h.Conditions) OT_RETURN_IF_ERROR(CheckCondition(c, at + "." + h.Name));
        for (const model::Action& a : h.Actions) OT_RETURN_IF_ERROR(CheckAction(a, at + "." + h.Name));
      }
    }
    OT_RETURN_IF_ERROR(CheckDwell(s.Dwell, at));
    for (const model::Event& e : s.Events) {
      for (const model::Condition& c : e.Conditions) OT_RETURN_IF_ERROR(CheckCondition(c, at + "." + e.Name));
      for (const model::Action& a : e.Actions) OT_RETURN_IF_ERROR(CheckAction(a, at + "." + e.Name));
    }
  }
  return {};
}

// Each partition runs on its own, so what an entity reaches through a reference slot or
// creates must belong to its partition.
Status CheckPartitions(const model::Config& cfg) {
  // Without partitions there is no boundary to cross.
  if (cfg.Partitions.empty()) return {};
  // A machine that no partition lists keeps -1. Two such machines count as being together, while a
  // listed and an unlisted one count as apart.
  std::vector<int64_t> partition(cfg.StateMachines.size(), -1);
  for (size_t p = 0; p < cfg.Partitions.size(); ++p) {
    for (model::MachineIdx m : cfg.Partitions[p]) partition[static_cast<size_t>(m)] = static_cast<int64_t>(p);
  }
  // A negative or out-of-range target is not judged, so it never counts as being in another
  // partition. The range test must come before the lookup.
  auto apart = [&](size_t m, int64_t other) {
    return other >= 0 && static_cast<size_t>(other) < partition.size() &&
           partition[m] != partition[static_cast<size_t>(other)];
  };
  for (size_t m = 0; m < cfg.StateMachines.size(); ++m) {
    const model::StateMachine& sm = cfg.StateMachines[m];
    for (const model::ReferenceSlot& slot : sm.ReferenceSlots) {
      if (apart(m, slot.EntityIdx)) return Outside(sm.Name + "." + slot.Name + ": a reference into another partition");
    }
    for (const model::State& s : sm.States) {
      for (const model::Event& e : s.Events) {
        for (const model::Action& a : e.Actions) {
          if (a.Type == model::ActionType::kNewEntity && apart(m, a.EntityIdx))
            return Outside(sm.Name + "." + s.Name + "." + e.Name + ": a spawn into another partition");
        }
      }
    }
  }
  return {};
}

// What a rule or a layer initialiser reads: the cell, the turn, draws and the environment calls
// the reference answers.
bool CellEvaluable(const model::ExprProgram* p) { return p == nullptr || Evaluable(*p, false, true); }

Status CheckEnvironment(const model::Config& cfg) {
  // Without an environment, neither initialisers nor rules are looked at.
  if (cfg.Environment == nullptr) return {};
  for (const auto& init : cfg.LayerInits) {
    if (!CellEvaluable(init.get())) return Outside("a layer initialiser the reference does not read");
  }
  for (const model::EnvironmentRule& r : cfg.EnvironmentRules) {
    // A rule may list a null program; CellEvaluable accepts it.
    for (const model::ExprProgram* p : r.Programs()) {
      if (!CellEvaluable(p)) return Outside("an environment rule the reference does not read");
    }
  }
  return {};
}

}  // namespace

// Returns the first refusal, checking the regime, the environment and the partitions before the
// machines. A config with both a foreign reference and an unreadable condition is therefore
// reported for the reference.
Status Supports(const model::Config& cfg) {
  const model::Regime& r = cfg.Regime;
  // Only this pairing is refused; each of the two settings is accepted in combination with
  // another.
  if (r.Clock == model::ClockMode::kTick && r.Work == model::WorkMode::kEvent) {
    return Outside("event work under the tick clock");
  }
  OT_RETURN_IF_ERROR(CheckEnvironment(cfg));
  OT_RETURN_IF_ERROR(CheckPartitions(cfg));
  for (const model::StateMachine& m : cfg.StateMachines) OT_RETURN_IF_ERROR(CheckMachine(cfg, m));
  return {};
}

}  // namespace ot::reference
