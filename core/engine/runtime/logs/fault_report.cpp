/*
 * Turns the evaluation faults and message-budget overruns counted during a run into sorted text
 * rows, and logs each row as a warning. DrainFaults collects the counts from the run's
 * initialisation and from its partitions, then builds one SiteIndex over the compiled scenario and
 * asks it for the text of each fault key. The index matches keys by address, so it must be built
 * from the same Config whose elements the keys point to. ReportFaults logs what DrainFaults
 * returns, while FaultSite describes a single key without touching any counts.
 */
#include "core/engine/runtime/logs/fault_report.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <variant>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/render/render.h"
#include "core/engine/runtime/step/step.h"

// A fault key names its site by identity (the compiled element's address). The report finds
// what the address is by walking the compiled scenario, so every site is named by text, and
// rows sort by that text rather than by address: two runs of one scenario report alike.

namespace ot::runtime {
namespace {

// A missing machine or an index outside its fields gives a numbered placeholder, so index 7 of a
// machine with five fields reads "field#7" instead of reading past the end.
std::string fieldName(const model::StateMachine* m, model::FieldIdx f) {
  if (m == nullptr || f < 0 || static_cast<size_t>(f) >= m->Fields.size()) return printfmt::Sprintf("field#%d", f);
  return m->Fields[static_cast<size_t>(f)].Name;
}

// The display text of a value in its slot, as every other view of the scenario renders it.
std::string rendered(const model::Config& cfg, const render::Slot& slot) { return render::Value(cfg, slot).Text; }

// Any action that is not an update reads "delay". An update reads as its operator and a target:
// the path if it has one, else the layer, else the field. A layer named "heat" gives the target
// "env.heat"; a layer index outside the environment falls through to the field name.
std::string actionText(const model::Config& cfg, const model::StateMachine& m, const model::Action& a) {
  if (a.Type != model::ActionType::kUpdate) return "delay";
  std::string target;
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

// What a fault key's site is. Keys name their site by address; the index learns each address's
// kind by walking the compiled scenario, and the text is rendered when a row asks for it, since
// one program reads differently on different surfaces.
struct Site {
  // The kind decides which of the pointers below are filled, and Text dereferences only those of
  // its own kind. Apart from the shared program, they borrow from the configuration, so a Site
  // must not outlive it.
  enum class Kind { kAggregate, kDwellParam, kCondition, kFieldRead, kProgram, kAction };
  Kind kind = Kind::kProgram;
  const model::StateMachine* owner = nullptr;               // the machine whose element it is
  const model::Aggregate* aggregate = nullptr;              // kAggregate
  std::string_view slot{};                                  // kDwellParam: "value", "min", ...
  const std::optional<model::DwellParam>* param = nullptr;  // kDwellParam
  const model::Condition* condition = nullptr;              // kCondition
  const model::MessageSchema* schema = nullptr;             // kCondition: its handler's message, if any
  const model::FieldRead* read = nullptr;                   // kFieldRead
  // Held as a shared pointer because the render slots take a model::Expr, which is built from one.
  std::shared_ptr<const model::ExprProgram> program{};      // kProgram
  const model::ExprProgram* raw = nullptr;                  // kProgram without an owner (environment rules)
  const model::Action* action = nullptr;                    // kAction
};

// The whole scenario is walked once, in the constructor, and lookups change nothing afterwards.
// Entries go in by emplace, which leaves an existing entry alone, so when an address is met twice
// the first visit decides its owner and kind.
class SiteIndex {
 public:
  explicit SiteIndex(const model::Config& cfg) : cfg_(cfg) {
    for (const model::StateMachine& m : cfg.StateMachines) {
      for (const model::Field& f : m.Fields) program(&m, f.InitExpr);
      for (const model::MessagesAccepted& group : m.MessagesAccepted) accepted(m, group);
      for (const model::State& s : m.States) {
        if (s.Dwell) dwell(&m, *s.Dwell);
        for (const model::Event& e : s.Events) {
          for (const model::Condition& c : e.Conditions) condition(m, c, nullptr);
          for (const model::Action& a : e.Actions) action(m, a);
        }
        for (const model::MessagesAccepted& group : s.MessagesAccepted) accepted(m, group);
      }
    }
    // Rules hand out plain pointers, so only the raw text of their programs can be shown, with no
    // machine attached.
    for (const model::EnvironmentRule& rule : cfg.EnvironmentRules) {
      for (const model::ExprProgram* p : rule.Programs())
        sites_.emplace(p, Site{.kind = Site::Kind::kProgram, .raw = p});
    }
    // Layer initialisers belong to no machine, so their owner stays null.
    for (const auto& init : cfg.LayerInits) program(nullptr, init);
  }

  // The address selects the site and its kind; the key's surface then selects how an aggregate or
  // a program is worded. An address that the walk did not meet reads "unknown".
  std::string Text(const eval::FaultKey& key) const {
    const auto it = sites_.find(key.Site);
    if (it == sites_.end()) return "unknown";
    const Site& site = it->second;
    // Taken from the key, not from the site's owner, and null when the key's machine index is out
    // of range, as with -1.
    const model::StateMachine* machine = machineOf(key);
    switch (site.kind) {
      case Site::Kind::kAggregate: {
        // The key addresses the aggregate inside its fold, but the slots take a fold, so one is
        // built around it again.
        const model::AggregateFold fold{.Aggregate = *site.aggregate};
        if (key.Surface == eval::Surface::kCondition) {
          return rendered(cfg_, render::ConditionSlot{.Machine = machine, .Operand = fold});
        }
        return rendered(cfg_, render::UpdateSlot{.Machine = machine, .Value = fold});
      }
      case Site::Kind::kDwellParam: {
        const std::optional<model::DwellParam>& param = *site.param;
        const std::string slot(site.slot);
        // All five parameters of a computed dwell are indexed, set or not, so an unset one is
        // answered with its bare name, such as "min".
        if (!param) return slot;
        const std::string text = rendered(cfg_, render::DwellSlot{.Machine = machine, .Param = slot, .Value = param});
        // A literal minimum reads "min: " and its text, and one computed by a program reads
        // "min_expr: " and its text. Any other form keeps just the slot name.
        if (std::holds_alternative<model::Literal>(*param)) return slot + ": " + text;
        const auto* expr = std::get_if<model::ExprOrElse>(&*param);
        if (expr != nullptr && expr->Program != nullptr) return slot + "_expr: " + text;
        return slot;
      }
      case Site::Kind::kCondition:
        return rendered(cfg_, render::ConditionSlot{
                                  .Machine = machine, .Message = site.schema, .Operand = site.condition->Operand});
      case Site::Kind::kFieldRead:
        return "from: " + rendered(cfg_, render::SpawnSlot{.Parent = machine, .Value = *site.read});
      case Site::Kind::kProgram: {
        // Only environment rules are stored without a shared program, so this branch answers for
        // them before the surface is looked at.
        if (site.program == nullptr) return site.raw != nullptr ? site.raw->Raw : "unknown";
        const model::Expr expr{.Program = site.program};
        switch (key.Surface) {
          case eval::Surface::kEnvironment:
          case eval::Surface::kFieldInit:
            return site.program->Raw;
          case eval::Surface::kCondition:
            return rendered(cfg_, render::ConditionSlot{.Machine = machine, .Operand = expr});
          case eval::Surface::kPayload:
            return rendered(cfg_, render::PayloadSlot{.Machine = machine, .Cell = expr});
          case eval::Surface::kNewEntityField:
            return rendered(cfg_, render::SpawnSlot{.Parent = machine, .Value = expr});
          // Every surface not listed above is worded as the value of an update.
          default:
            return rendered(cfg_, render::UpdateSlot{.Machine = machine, .Value = expr});
        }
      }
      case Site::Kind::kAction:
        return actionText(cfg_, site.owner != nullptr ? *site.owner : *machine, *site.action);
    }
    return "unknown";
  }

 private:
  const model::StateMachine* machineOf(const eval::FaultKey& key) const {
    if (key.Machine < 0 || static_cast<size_t>(key.Machine) >= cfg_.StateMachines.size()) return nullptr;
    return &cfg_.StateMachines[static_cast<size_t>(key.Machine)];
  }
  // Null programs are skipped here, so callers pass optional expressions on unchecked. The copied
  // pointer keeps the program alive as long as the index.
  void program(const model::StateMachine* m, const std::shared_ptr<const model::ExprProgram>& p) {
    if (p != nullptr) sites_.emplace(p.get(), Site{.kind = Site::Kind::kProgram, .owner = m, .program = p});
  }
  void accepted(const model::StateMachine& m, const model::MessagesAccepted& group) {
    for (const model::Handler& h : group.Handlers) {
      // A handler whose message index is out of range still has its conditions indexed, only
      // without a schema to render them by.
      const model::MessageSchema* schema =
          h.MessageIdx >= 0 && static_cast<size_t>(h.MessageIdx) < cfg_.MessageSchemas.size()
              ? &cfg_.MessageSchemas[static_cast<size_t>(h.MessageIdx)]
              : nullptr;
      for (const model::Condition& c : h.Conditions) condition(m, c, schema);
      for (const model::Action& a : h.Actions) action(m, a);
    }
  }
  void condition(const model::StateMachine& m, const model::Condition& c, const model::MessageSchema* schema) {
    // The operand's aggregate or program gets an entry of its own beside the condition's, since a
    // key may carry either address.
    if (const auto* fold = std::get_if<model::AggregateFold>(&c.Operand)) aggregate(m, fold->Aggregate);
    if (const auto* e = std::get_if<model::Expr>(&c.Operand)) program(&m, e->Program);
    // The machine's own handler groups come first, so the first handler holding a condition wins.
    sites_.emplace(&c, Site{.kind = Site::Kind::kCondition, .owner = &m, .condition = &c, .schema = schema});
  }
  void aggregate(const model::StateMachine& m, const model::Aggregate& a) {
    sites_.emplace(&a, Site{.kind = Site::Kind::kAggregate, .owner = &m, .aggregate = &a});
  }
  void dwell(const model::StateMachine* m, const model::Dwell& d) {
    // Only a computed dwell has parameters that can be named as sites; the other forms add
    // nothing.
    const auto* computed = std::get_if<model::ComputedDwell>(&d);
    if (computed == nullptr) return;
    const std::pair<DwellSlot, const std::optional<model::DwellParam>*> slots[] = {
        {DwellSlot::kValue, &computed->Value},
        {DwellSlot::kMin, &computed->Min},
        {DwellSlot::kMax, &computed->Max},
        {DwellSlot::kMean, &computed->Mean},
        {DwellSlot::kStd, &computed->Std}};
    // Paired with the slots above by position, so both lists must keep the same order: index 4 is
    // kStd, shown as "stddev".
    static constexpr std::string_view kNames[] = {"value", "min", "max", "mean", "stddev"};
    for (size_t i = 0; i < std::size(slots); ++i) {
      // The address comes from DwellSite, so it has to stay the one that fault keys carry for that
      // slot.
      sites_.emplace(DwellSite(*computed, slots[i].first),
                     Site{.kind = Site::Kind::kDwellParam, .owner = m, .slot = kNames[i], .param = slots[i].second});
    }
  }
  // Indexes the action and everything nested in it that can have its own key: dwell parameters,
  // the assigned value, payload cells and spawn fields.
  void action(const model::StateMachine& m, const model::Action& a) {
    sites_.emplace(&a, Site{.kind = Site::Kind::kAction, .owner = &m, .action = &a});
    if (a.Dwell) dwell(&m, *a.Dwell);
    if (const auto* e = std::get_if<model::Expr>(&a.Value)) program(&m, e->Program);
    if (const auto* fold = std::get_if<model::AggregateFold>(&a.Value)) aggregate(m, fold->Aggregate);
    for (const model::PayloadCell& cell : a.Cells) {
      if (const auto* e = std::get_if<model::Expr>(&cell)) program(&m, e->Program);
      if (const auto* e = std::get_if<model::ExprOrElse>(&cell)) program(&m, e->Program);
    }
    for (const model::SpawnField& f : a.SpawnFields) {
      if (const auto* e = std::get_if<model::Expr>(&f.Value)) program(&m, e->Program);
      if (const auto* read = std::get_if<model::FieldRead>(&f.Value)) {
        sites_.emplace(read, Site{.kind = Site::Kind::kFieldRead, .owner = &m, .read = read});
      }
    }
  }

  const model::Config& cfg_;
  // Iteration order follows addresses and differs between runs, so nothing reported may depend on
  // it; the map serves lookups only.
  std::map<const void*, Site> sites_{};
};

// The machine name stays empty when the key has no valid machine index.
FaultRow rowOf(const model::Config& cfg, const SiteIndex& sites, const eval::FaultKey& key, int64_t count) {
  std::string machine;
  if (key.Machine >= 0 && static_cast<size_t>(key.Machine) < cfg.StateMachines.size()) {
    machine = cfg.StateMachines[static_cast<size_t>(key.Machine)].Name;
  }
  return FaultRow{.Machine = std::move(machine),
                  .Surface = std::string(eval::String(key.Surface)),
                  .Site = sites.Text(key),
                  .Outcome = std::string(calc::String(key.Outcome)),
                  .Count = count,
                  .Fault = calc::Fault(key.Outcome)};
}

}  // namespace

// Walks the whole scenario for one key. To describe many keys, build one SiteIndex and reuse it,
// as DrainFaults does.
std::string FaultSite(const model::Config& cfg, const eval::FaultKey& key) { return SiteIndex(cfg).Text(key); }

std::vector<FaultRow> DrainFaults(Experiment& run) {
  // One map per source, the initialisation's first. They stay separate for the rows: a key counted
  // 3 times in one partition and 2 in another gives two rows, but a single total of 5 in
  // reportedFaults.
  std::vector<std::map<eval::FaultKey, int64_t>> drained;
  drained.push_back(run.initFaults.Drain());
  for (const auto& p : run.partitions) drained.push_back(p->faults.Drain());
  // Cleared on each call, so it holds the totals of the latest drain, not of the whole run.
  run.reportedFaults.clear();
  for (const auto& counts : drained) {
    for (const auto& [key, count] : counts) run.reportedFaults[key] += count;
  }
  std::vector<FaultRow> rows;
  // The turns whose message budget ran out, summed over the partitions: one row for the run.
  FaultRow budget{
      .Surface = std::string(kMessageBudgetSurface),
      .Site = printfmt::Sprintf("the %d messages a partition's cascade delivers in one turn", run.messageBudget),
      .Outcome = "exhausted",
      .Fault = true};
  int64_t dropped = 0;
  for (const auto& p : run.partitions) {
    // Reading and zeroing in one step makes each exhausted turn count in one report only. Two
    // turns in one partition and one in another, with 40 and 10 messages dropped, give a count of
    // 3 and "exhausted (50 messages dropped)".
    budget.Count += std::exchange(p->budget.exhaustedTurns, 0);
    dropped += std::exchange(p->budget.dropped, 0);
  }
  if (budget.Count > 0) {
    budget.Outcome = printfmt::Sprintf("exhausted (%d messages dropped)", dropped);
    rows.push_back(std::move(budget));
  }
  bool any = false;
  for (const auto& counts : drained) any = any || !counts.empty();
  // Without faults the scenario walk is skipped. At most the budget row is present then, so there
  // is nothing to sort.
  if (!any) return rows;
  const model::Config& cfg = *run.Config;
  const SiteIndex sites(cfg);
  for (const auto& counts : drained) {
    for (const auto& [key, count] : counts) rows.push_back(rowOf(cfg, sites, key, count));
  }
  // The count comes last, to order rows from different partitions whose text is the same. Rows
  // without a machine, the budget row among them, come first because an empty name sorts before
  // any other.
  std::sort(rows.begin(), rows.end(), [](const FaultRow& a, const FaultRow& b) {
    return std::tie(a.Machine, a.Surface, a.Site, a.Outcome, a.Count) <
           std::tie(b.Machine, b.Surface, b.Site, b.Outcome, b.Count);
  });
  return rows;
}

// Logging uses up the budget counts through DrainFaults, so a caller that also needs the rows must
// take them from DrainFaults itself.
void ReportFaults(Experiment& run, log::Logger& logger) {
  for (const FaultRow& row : DrainFaults(run)) {
    // Tested before Fault, because the budget row sets that flag too and would otherwise be logged
    // as an evaluation fault.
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
      // Every outcome that calc::Fault does not class as a fault ends up here, so a new outcome of
      // that sort would also be logged as a skipped wake.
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
