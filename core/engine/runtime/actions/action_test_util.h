// A small compiled scenario and an engine run over it, for running single actions on entities
// made by hand.
//
//   ActionRun r;                                  // Shop and Person on a 3 by 3 grid
//   model::EntityHandle shop = r.Make("Shop");
//   auto [spawned, updates] = r.Act(shop, model::Action{.Type = model::ActionType::kPassivate});
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/compile/compile.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/logs/partition_logs.h"
#include "core/engine/telemetry/memory_sink.h"

namespace ot::model {

// Readable failures: {field op value at reason}.
inline void PrintTo(const ResolvedUpdate& u, std::ostream* os) {
  *os << "{" << u.FieldName << " " << u.Operator << " " << ToString(u.Value);
  if (u.At) *os << " at " << u.At->Value();
  if (!u.Reason.empty()) *os << " reason " << u.Reason;
  *os << "}";
}

}  // namespace ot::model

namespace ot::runtime::testing {

// Shops employ persons; a person works for a shop and may have a friend. Shop has a family of
// four counters b0..b3 (made a family by ActionRun) and a tracked location; the actions of its
// event "tools" compute their values with expressions.
inline constexpr std::string_view kShops = R"(type: ostrel_scenario
name: Shops
environment:
  type: grid2d
  size: [3, 3]
  layers:
    heat: {type: float}
    count: {type: int}
state_machines:
  Shop:
    init_state: Open
    reference: [{name: owner, entity: Person}]
    collections: [{name: staff, entity: Person}]
    fields:
      counters: [{name: zone}, {name: stock}, {name: b0}, {name: b1}, {name: b2}, {name: b3}, {name: opened}]
      measures: [{name: cash}]
      dimensions: [{name: label}]
      locations: [{name: pos, tracked: true}]
    states:
      Open:
        events:
          - name: close
            actions: [{type: transition, state: Closed}]
      Closed:
        events:
          - name: open
            actions: [{type: transition, state: Open}]
          - name: tools
            actions:
              - {type: update, field: stock, operator: set, expr: "zone + 1"}
              - {type: update, field: env.count, at: pos, value: 2}
              - {type: move, direction: dir_north}
              - {type: move, to: "pos"}
  Person:
    init_state: Idle
    reference: [{name: employer, entity: Shop}, {name: friend, entity: Person}]
    fields:
      counters: [{name: zone}, {name: hired}]
      measures: [{name: wage}]
    states:
      Idle:
        events:
          - name: work
            actions: [{type: transition, state: Busy}]
      Busy:
        events:
          - name: rest
            actions: [{type: transition, state: Idle}]
)";

struct ActionRun {
  std::shared_ptr<const model::Config> cfg;
  std::unique_ptr<Experiment> run;
  std::shared_ptr<telemetry::MemorySink> sink;

  // `tweak` may change the compiled config before the run is built; `sync` sets the
  // synchronous update mode.
  explicit ActionRun(const std::function<void(model::Config&)>& tweak = {}, bool sync = false) {
    compile::CompileResult r =
        compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(std::string(kShops), "")});
    // Validation refuses states with events and no rows, which these tests step on purpose.
    for (const issue::ValidationIssue& i : compile::ErrorIssues(r.Issues)) {
      EXPECT_EQ(i.Stage, issue::Stage::kValidation) << i.String();
    }
    if (r.Config == nullptr) return;
    auto c = std::make_shared<model::Config>(*r.Config);
    model::StateMachine& shop = c->StateMachines[static_cast<size_t>(Idx("Shop", *c))];
    shop.Families.push_back(model::FieldFamily{.Name = "b", .BaseIdx = model::ResolveField(shop, "b0"), .Size = 4});
    if (sync) c->Regime.Update = model::UpdateMode::kSync;
    if (tweak) tweak(*c);
    cfg = c;
    run = NewExperiment(cfg);
    if (run->grid == nullptr) {
      run->grid = space::World::New(cfg->Environment, cfg->StateMachines, nullptr, cfg->Regime.Update);
      for (auto& p : run->partitions) p->space.World = run->grid.get();
    }
  }

  static model::MachineIdx Idx(std::string_view machine, const model::Config& c) {
    return c.StateMachineIndex.at(std::string(machine));
  }
  model::MachineIdx Idx(std::string_view machine) const { return Idx(machine, *cfg); }
  const model::StateMachine& Machine(std::string_view machine) const {
    return cfg->StateMachines[static_cast<size_t>(Idx(machine))];
  }
  model::FieldIdx Field(std::string_view machine, std::string_view field) const {
    return model::ResolveField(Machine(machine), field);
  }
  model::StateIdx State(std::string_view machine, std::string_view state) const {
    return Machine(machine).StateIndex.at(std::string(state));
  }
  model::ReferenceIdx Slot(std::string_view machine, std::string_view slot) const {
    return Machine(machine).ReferenceIndex.at(std::string(slot));
  }

  // `src` compiled as an expression of the machine's state, its run form kept only when
  // `lowered`, so that a test can set a fast path against the evaluator in full.
  std::shared_ptr<const model::ExprProgram> Program(std::string_view machine, std::string_view state,
                                                    std::string_view src, bool lowered) const {
    const calc::Scope scope = calc::EventScope{.Machine = &Machine(machine), .Config = cfg.get()};
    Result<model::ExprProgram> compiled = calc::CompileExpression(
        src, scope, calc::Want::kWantAnyKind, provenance::ConfigPath::Machine(machine).State(state));
    EXPECT_TRUE(compiled.has_value()) << src;
    auto program = std::make_shared<const model::ExprProgram>(compiled.value_or(model::ExprProgram{}));
    if (lowered) calc::KeepLowered(*program);
    return program;
  }

  // The compiled action `i` of the machine's event.
  const model::Action& Compiled(std::string_view machine, std::string_view state, std::string_view event, size_t i) {
    for (const model::Event& e : Machine(machine).States[static_cast<size_t>(State(machine, state))].Events) {
      if (e.Name == event) return e.Actions.at(i);
    }
    ADD_FAILURE() << "no event " << event;
    static const model::Action none{};
    return none;
  }

  // The partition that steps the machine.
  PartitionRuntime& Part(model::MachineIdx machine) {
    for (auto& p : run->partitions) {
      for (model::MachineIdx m : p->machines) {
        if (m == machine) return *p;
      }
    }
    ADD_FAILURE() << "machine " << machine << " is in no partition";
    return *run->partitions[0];
  }

  // An active entity in the machine's initial state.
  model::EntityHandle Make(std::string_view machine) {
    const model::StateMachine& m = Machine(machine);
    auto made = run->SeedCreator().CreateEntity(m, &m.States[static_cast<size_t>(m.InitState)], store::Sampled{});
    EXPECT_TRUE(made.ok()) << (made.ok() ? std::string() : made.error().message());
    return made.ok() ? made->Handle : model::EntityHandle{};
  }

  store::ArchetypeView View(model::EntityHandle h) { return run->Store->Access(h); }
  int64_t Int(model::EntityHandle h, model::FieldIdx f) { return run->live().Int(View(h), f); }
  double Float(model::EntityHandle h, model::FieldIdx f) { return run->live().Float(View(h), f); }
  std::optional<model::EntityHandle> Ref(model::EntityHandle h, model::ReferenceIdx slot) {
    return run->live().Reference(h, slot);
  }

  // Runs one action for the entity in its partition's step scratch.
  std::pair<model::EntityHandle, std::vector<model::ResolvedUpdate>> Act(model::EntityHandle h,
                                                                         const model::Action& action,
                                                                         const model::Message* msg = nullptr,
                                                                         bool recordEffects = true) {
    PartitionRuntime& p = Part(h.MachineIdx);
    return ExecuteAction(*run, p, h, View(h), action, msg, msg == nullptr ? 0 : 1, &p.scratch.step, recordEffects);
  }

  // Opens the event log of every partition into `sink`.
  void OpenEventLog() {
    sink = std::make_shared<telemetry::MemorySink>();
    const telemetry::RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = true};
    for (auto& p : run->partitions) OpenPartitionLogs(std::span<PartitionLogs>(&p->logs, 1), &outputs, std::nullopt);
  }
  // Closes the event logs; each row written as "action_type|fields".
  std::vector<std::string> EventRows() {
    for (auto& p : run->partitions) ClosePartitionLogs(std::span<PartitionLogs>(&p->logs, 1));
    std::vector<std::string> rows;
    for (const auto& b : sink->Batches(telemetry::EventLog{})) {
      auto text = [&](int c, int64_t i) {
        arrow::StringArray a(b->column(c));
        return a.IsNull(i) ? std::string("-") : std::string(a.Value(i));
      };
      for (int64_t i = 0; i < b->num_rows(); ++i) rows.push_back(text(7, i) + "|" + text(13, i));
    }
    return rows;
  }

  // The fault counts of the machine's partition, drained, as {surface, outcome} per count.
  std::vector<std::pair<eval::Surface, calc::Outcome>> Faults(model::MachineIdx machine) {
    std::vector<std::pair<eval::Surface, calc::Outcome>> out;
    for (const auto& [key, n] : Part(machine).faults.Drain()) {
      for (int64_t i = 0; i < n; ++i) out.emplace_back(key.Surface, key.Outcome);
    }
    return out;
  }
};

inline model::Literal IntLit(int64_t v) { return model::NewLiteral({.Kind = model::ValueTypeEnum::kInt, .I = v}); }
inline model::Literal FloatLit(double v) { return model::NewLiteral({.Kind = model::ValueTypeEnum::kFloat, .F = v}); }

}  // namespace ot::runtime::testing
