/*
 * Turns the evaluation faults and message-budget overruns that a run has counted into text rows,
 * and logs each row as a warning. DrainFaults empties the counters of the run and its partitions;
 * if there are evaluation faults it builds a SiteIndex, which walks the config once and maps
 * element addresses to text, and rowOf joins each fault key with that text. ReportFaults then
 * picks the wording of the warning from the row. Because keys are addresses, lookups need the same
 * config object whose elements the run recorded, not an equal copy.
 */
#include "core/engine/runtime/fault_report.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <variant>

#include "base/gofmt/gofmt.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/runtime/step.h"

// A fault key names its site by identity (the compiled element's address). The report finds
// what the address is by walking the compiled scenario, so every site is named by text, and
// rows sort by that text rather than by address: two runs of one scenario report alike.

namespace ot::runtime {
namespace {

// An index outside the machine's fields, or a null machine, still gives a usable name: index 7 on
// a machine with three fields becomes field#7.
std::string fieldName(const model::StateMachine* m, model::FieldIdx f) {
  if (m == nullptr || f < 0 || static_cast<size_t>(f) >= m->Fields.size()) return gofmt::Sprintf("field#%d", f);
  return m->Fields[static_cast<size_t>(f)].Name;
}

std::string valueText(const model::PayloadValue& v) {
  switch (v.Kind) {
    case model::ValueTypeEnum::kInt:
      return gofmt::Sprintf("%d", v.I);
    case model::ValueTypeEnum::kFloat:
      return gofmt::Sprintf("%g", v.F);
    case model::ValueTypeEnum::kDimension:
      return gofmt::Sprintf("dim#%d", v.D);
    case model::ValueTypeEnum::kAbsent:
      return "";
  }
  return "";
}

std::string programText(const std::shared_ptr<const model::ExprProgram>& p) { return p == nullptr ? "" : p->Raw; }

// Writes the operator, then the member machine and field in parentheses, such as (Cat.Energy); a
// negative ChildField leaves just (Cat). With an unknown member the machine name is empty and
// fieldName gets null, so field 2 reads (.field#2).
std::string aggregateText(const model::Config& cfg, const model::Aggregate& a) {
  const model::StateMachine* member = a.Member >= 0 && static_cast<size_t>(a.Member) < cfg.StateMachines.size()
                                          ? &cfg.StateMachines[static_cast<size_t>(a.Member)]
                                          : nullptr;
  std::string out(model::String(a.Op));
  out += "(";
  if (member != nullptr) out += member->Name;
  if (a.ChildField >= 0) out += "." + fieldName(member, a.ChildField);
  out += ")";
  return out;
}

std::string operandText(const model::Config& cfg, const model::StateMachine& m, const model::ConditionOperand& op) {
  return std::visit(
      [&](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, model::FieldRead>) {
          return fieldName(&m, o.Field);
        } else if constexpr (std::is_same_v<T, model::AgeRead>) {
          return "age";
        } else if constexpr (std::is_same_v<T, model::LagRead>) {
          return gofmt::Sprintf("lag(%s, %d)", fieldName(&m, o.Field), o.Lag);
        } else if constexpr (std::is_same_v<T, model::PathRead>) {
          return o.Path.Raw;
        } else if constexpr (std::is_same_v<T, model::AggregateFold>) {
          return aggregateText(cfg, o.Aggregate);
        } else if constexpr (std::is_same_v<T, model::Expr>) {
          return programText(o.Program);
        } else if constexpr (std::is_same_v<T, model::PayloadRead>) {
          return "payload";
        } else if constexpr (std::is_same_v<T, model::BracketRead>) {
          return "bracket";
        } else {
          // A new operand alternative stops compilation here until it gets a branch of its own, so
          // it cannot slip into reports as empty text.
          static_assert(std::is_same_v<T, std::monostate>, "every condition operand is handled");
          return "";
        }
      },
      op);
}

std::string actionText(const model::Config& cfg, const model::StateMachine& m, const model::Action& a) {
  // Actions other than updates share this one word, so two of them on the same machine read alike
  // in the Site column.
  if (a.Type != model::ActionType::kUpdate) return "delay";
  std::string target;
  // A path wins over a layer write, and a layer is named only when its index is valid in the
  // environment; otherwise the action's own field is used.
  if (a.Path) {
    target = a.Path->Raw;
  } else if (a.LayerWrite && cfg.Environment != nullptr && a.LayerWrite->Layer >= 0 &&
             static_cast<size_t>(a.LayerWrite->Layer) < cfg.Environment->Layers.size()) {
    target = "env." + cfg.Environment->Layers[static_cast<size_t>(a.LayerWrite->Layer)].Name;
  } else {
    target = fieldName(&m, a.Field);
  }
  return std::string(model::String(a.Operator)) + " " + target;
}

// Gives the bare slot name when the parameter is absent or its expression has no program, "min: 5"
// for a literal 5, and "min_expr: " plus the source for an expression. std::get throws on another
// alternative, so a new kind of DwellParam needs a branch before it.
std::string dwellSlotText(std::string_view slot, const std::optional<model::DwellParam>& param) {
  if (!param) return std::string(slot);
  if (const auto* lit = std::get_if<model::Literal>(&*param)) return std::string(slot) + ": " + valueText(lit->V);
  const auto& expr = std::get<model::ExprOrElse>(*param);
  if (expr.Program != nullptr) return std::string(slot) + "_expr: " + expr.Program->Raw;
  return std::string(slot);
}

// Every site of the compiled scenario by address, with its text; surfaces that render the same
// element differently (a program under update or payload) share the program's source text.
class SiteIndex {
 public:
  // The keys are addresses inside cfg and cfg_ is a reference, so the config must outlive the
  // index and its vectors must not be changed meanwhile. The loops bind by reference for the same
  // reason: a copy would register the address of a short-lived object. emplace keeps the first
  // text stored for an address, so a program reached twice has one entry.
  explicit SiteIndex(const model::Config& cfg) : cfg_(cfg) {
    for (const model::StateMachine& m : cfg.StateMachines) {
      for (const model::Field& f : m.Fields) program(f.InitExpr);
      for (const model::MessagesAccepted& group : m.MessagesAccepted) accepted(m, group);
      for (const model::State& s : m.States) {
        if (s.Dwell) dwell(*s.Dwell);
        for (const model::Event& e : s.Events) {
          for (const model::Condition& c : e.Conditions) condition(m, c);
          for (const model::Action& a : e.Actions) action(m, a);
        }
        for (const model::MessagesAccepted& group : s.MessagesAccepted) accepted(m, group);
      }
    }
    for (const model::EnvironmentRule& rule : cfg.EnvironmentRules) {
      for (const model::ExprProgram* p : rule.Programs()) texts_.emplace(p, p->Raw);
    }
    for (const auto& init : cfg.LayerInits) program(init);
  }

  std::string Text(const void* site) const {
    const auto it = texts_.find(site);
    return it == texts_.end() ? "unknown" : it->second;
  }

 private:
  void program(const std::shared_ptr<const model::ExprProgram>& p) {
    if (p != nullptr) texts_.emplace(p.get(), p->Raw);
  }
  void accepted(const model::StateMachine& m, const model::MessagesAccepted& group) {
    for (const model::Handler& h : group.Handlers) {
      for (const model::Condition& c : h.Conditions) condition(m, c);
      for (const model::Action& a : h.Actions) action(m, a);
    }
  }
  void condition(const model::StateMachine& m, const model::Condition& c) {
    std::string text = operandText(cfg_, m, c.Operand);
    // The aggregate is also registered under its own address, with the operand text alone. This
    // has to happen before the comparison is appended and the text is moved into the condition's
    // entry.
    if (const auto* fold = std::get_if<model::AggregateFold>(&c.Operand)) texts_.emplace(&fold->Aggregate, text);
    if (const auto* e = std::get_if<model::Expr>(&c.Operand)) program(e->Program);
    text += " " + std::string(model::String(c.Operator)) + " " + valueText(c.Threshold);
    texts_.emplace(&c, std::move(text));
  }
  void dwell(const model::Dwell& d) {
    const auto* computed = std::get_if<model::ComputedDwell>(&d);
    if (computed == nullptr) return;
    // Each slot has its own key, so a fault in the minimum is reported apart from one in the
    // maximum. A dwell that is not computed has returned above and adds no sites.
    texts_.emplace(DwellSite(*computed, DwellSlot::kValue), dwellSlotText("value", computed->Value));
    texts_.emplace(DwellSite(*computed, DwellSlot::kMin), dwellSlotText("min", computed->Min));
    texts_.emplace(DwellSite(*computed, DwellSlot::kMax), dwellSlotText("max", computed->Max));
    texts_.emplace(DwellSite(*computed, DwellSlot::kMean), dwellSlotText("mean", computed->Mean));
    texts_.emplace(DwellSite(*computed, DwellSlot::kStd), dwellSlotText("stddev", computed->Std));
  }
  void action(const model::StateMachine& m, const model::Action& a) {
    texts_.emplace(&a, actionText(cfg_, m, a));
    if (a.Dwell) dwell(*a.Dwell);
    if (const auto* e = std::get_if<model::Expr>(&a.Value)) program(e->Program);
    if (const auto* fold = std::get_if<model::AggregateFold>(&a.Value)) {
      texts_.emplace(&fold->Aggregate, aggregateText(cfg_, fold->Aggregate));
    }
    for (const model::PayloadCell& cell : a.Cells) {
      if (const auto* e = std::get_if<model::Expr>(&cell)) program(e->Program);
      if (const auto* e = std::get_if<model::ExprOrElse>(&cell)) program(e->Program);
    }
    for (const model::SpawnField& f : a.SpawnFields) {
      if (const auto* e = std::get_if<model::Expr>(&f.Value)) program(e->Program);
      // The key is the address of the read inside the variant, and the field name is looked up on
      // m, the machine that owns the action.
      if (const auto* read = std::get_if<model::FieldRead>(&f.Value)) {
        texts_.emplace(read, "from: " + fieldName(&m, read->Field));
      }
    }
  }

  const model::Config& cfg_;
  std::map<const void*, std::string> texts_{};
};

// A machine index outside the config leaves Machine empty, which sorts the row ahead of those with
// a name.
FaultRow rowOf(const model::Config& cfg, const SiteIndex& sites, const eval::FaultKey& key, int64_t count) {
  std::string machine;
  if (key.Machine >= 0 && static_cast<size_t>(key.Machine) < cfg.StateMachines.size()) {
    machine = cfg.StateMachines[static_cast<size_t>(key.Machine)].Name;
  }
  return FaultRow{.Machine = std::move(machine),
                  .Surface = std::string(eval::String(key.Surface)),
                  .Site = sites.Text(key.Site),
                  .Outcome = std::string(calc::String(key.Outcome)),
                  .Count = count,
                  .Fault = calc::Fault(key.Outcome)};
}

}  // namespace

// Walks the whole scenario for a single lookup, so it suits occasional use. Text returns a copy,
// so the result outlives the temporary index.
std::string FaultSite(const model::Config& cfg, const eval::FaultKey& key) { return SiteIndex(cfg).Text(key.Site); }

// Reading the counts also resets them, so each is reported once. It changes every partition's
// counters without a lock and must therefore not overlap a run call, during which those records
// belong to the partitions' tasks.
std::vector<FaultRow> DrainFaults(Experiment& run) {
  std::vector<std::map<eval::FaultKey, int64_t>> drained;
  drained.push_back(run.initFaults.Drain());
  for (const auto& p : run.partitions) drained.push_back(p->faults.Drain());
  std::vector<FaultRow> rows;
  // The turns whose message budget ran out, summed over the partitions: one row for the run.
  FaultRow budget{
      .Surface = std::string(kMessageBudgetSurface),
      .Site = gofmt::Sprintf("the %d messages a partition's cascade delivers in one turn", run.messageBudget),
      .Outcome = "exhausted",
      .Fault = true};
  int64_t dropped = 0;
  for (const auto& p : run.partitions) {
    // If one partition ran out in 1 turn and dropped 40 messages, and another in 2 turns and
    // dropped 60, the row has a count of 3 and the outcome "exhausted (100 messages dropped)".
    budget.Count += std::exchange(p->budgetTurns, 0);
    dropped += std::exchange(p->budgetDropped, 0);
  }
  if (budget.Count > 0) {
    budget.Outcome = gofmt::Sprintf("exhausted (%d messages dropped)", dropped);
    rows.push_back(std::move(budget));
  }
  // The index is built only when an evaluation fault was drained, which spares a quiet run the
  // walk; a budget row on its own is returned from here.
  bool any = false;
  for (const auto& counts : drained) any = any || !counts.empty();
  if (!any) return rows;
  const model::Config& cfg = *run.Config;
  const SiteIndex sites(cfg);
  for (const auto& counts : drained) {
    for (const auto& [key, count] : counts) rows.push_back(rowOf(cfg, sites, key, count));
  }
  // Rows are not merged: the same site faulting in two partitions gives two rows, and Count as the
  // last key fixes their order. Rows that tie on all five keys look the same in the log, so an
  // unstable sort is enough.
  std::sort(rows.begin(), rows.end(), [](const FaultRow& a, const FaultRow& b) {
    return std::tie(a.Machine, a.Surface, a.Site, a.Outcome, a.Count) <
           std::tie(b.Machine, b.Surface, b.Site, b.Outcome, b.Count);
  });
  return rows;
}

void ReportFaults(Experiment& run, log::Logger& logger) {
  for (const FaultRow& row : DrainFaults(run)) {
    // The surface is tested first because the budget row also has Fault set and would otherwise be
    // logged as an evaluation fault.
    if (row.Surface == kMessageBudgetSurface) {
      logger.Warn("message budget exhausted: turns ended with their cascade cut short",
                  {{"surface", row.Surface}, {"site", row.Site}, {"outcome", row.Outcome}, {"count", row.Count}});
    } else if (row.Fault) {
      logger.Warn("evaluation fault: the run continued on the fallback", {{"machine", row.Machine},
                                                                          {"surface", row.Surface},
                                                                          {"site", row.Site},
                                                                          {"outcome", row.Outcome},
                                                                          {"count", row.Count}});
    } else {
      // Reached for outcomes that calc::Fault does not class as faults, so the message speaks of a
      // skipped wake rather than a fallback.
      logger.Warn("set_next_wake skipped: its delay had no value, so the wake was left as it was",
                  {{"context", "scheduling"},
                   {"machine", row.Machine},
                   {"surface", row.Surface},
                   {"site", row.Site},
                   {"outcome", row.Outcome},
                   {"count", row.Count}});
    }
  }
}

}  // namespace ot::runtime
