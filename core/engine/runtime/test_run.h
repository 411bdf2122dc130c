// An engine run of a compiled scenario driven by hand, for the tests of the entity step and the
// message cascade: the run is seeded and its entities activated, turns are opened by setting the
// partition's turn, entities are stepped one at a time and the cascade drained, and the
// decision and event logs are read back as text.
//
//   TestRun t(kScenarioYAML);                 // compiled, seeded, every entity active
//   t.OpenLogs();
//   t.BeginTurn(1);
//   model::StepResult r = t.StepEntity({0, 0});
//   std::vector<std::string> rows = t.DecisionRows();   // closes the logs
//
// `DecisionTrace` steps every entity of every partition turn after turn (waking only the due ones
// under a wake-gated regime) and renders the decision log: the trace of a run's choices.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/arrow/test_batches.h"
#include "core/engine/compile/compile.h"
#include "core/engine/runtime/delivery/delivery.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/logs/log_entries.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/seed/seed.h"
#include "core/engine/telemetry/memory_sink.h"

namespace ot::runtime::testing {

// The loader's errors among a compile's issues. Validation's findings are left out: runtime
// tests run configs that validation refuses on purpose (every selector kind, states without
// rows), whose behaviour the runtime still defines.
inline issue::IssueList LoaderErrors(const issue::IssueList& issues) {
  issue::IssueList errors = compile::ErrorIssues(issues);
  std::erase_if(errors, [](const issue::ValidationIssue& i) { return i.Stage == issue::Stage::kValidation; });
  return errors;
}

// The scenario compiled; a failed test when the loader finds errors.
inline std::shared_ptr<const model::Config> CompileScenario(std::string yaml) {
  compile::CompileResult r =
      compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(std::move(yaml), "")});
  EXPECT_EQ(compile::Join(LoaderErrors(r.Issues)), "");
  EXPECT_NE(r.Config, nullptr) << compile::Join(r.Issues);
  return r.Config;
}

// Every row of the batches, one line per row with the named columns only ("col=value ...").
inline std::vector<std::string> ShowColumns(const std::vector<arrow::RecordBatchPtr>& batches,
                                            const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  for (const auto& b : batches) {
    for (int64_t r = 0; r < b->num_rows(); ++r) {
      std::string line;
      for (const std::string& name : columns) {
        for (size_t c = 0; c < b->num_columns(); ++c) {
          if (b->schema()->field(c).name() != name) continue;
          if (!line.empty()) line += " ";
          line += name + "=" + arrow::testing::Show(b->column(c), r);
        }
      }
      out.push_back(line);
    }
  }
  return out;
}

// The decision-log columns a step or a delivery decides (the run id, turn and partition left out).
inline const std::vector<std::string>& DecisionColumns() {
  static const std::vector<std::string> columns = {"instance_id",
                                                   "state",
                                                   "age",
                                                   "age_key",
                                                   "original_probability_row",
                                                   "condition_mask",
                                                   "condition_results",
                                                   "probability_row",
                                                   "rng_roll",
                                                   "selected_column",
                                                   "selected_event",
                                                   "conditions_passed",
                                                   "fallback_to_stay",
                                                   "outcome",
                                                   "message_name",
                                                   "selector_kind"};
  return columns;
}

struct TestRun {
  std::shared_ptr<const model::Config> cfg;
  std::unique_ptr<Experiment> run;
  std::shared_ptr<telemetry::MemorySink> sink = std::make_shared<telemetry::MemorySink>();

  // `count`: entities per machine seeded by count when its spawn block names none.
  explicit TestRun(std::string yaml, int64_t count = 1, Options options = {})
      : TestRun(CompileScenario(std::move(yaml)), count, std::move(options)) {}
  TestRun(std::shared_ptr<const model::Config> config, int64_t count = 1, Options options = {})
      : cfg(std::move(config)) {
    if (cfg == nullptr) return;
    run = NewExperiment(cfg, std::move(options));
    const Status seeded = seed::SeedAll(run->SeedCreator(), model::SeedCount(0), count, 0);
    EXPECT_TRUE(seeded.ok()) << (seeded.ok() ? std::string() : seeded.error().message());
    run->Store->ActivatePending();
  }

  PartitionRuntime& Part(size_t p = 0) { return *run->partitions[p]; }
  store::ArchetypeView View(model::EntityHandle h) { return run->Store->Access(h); }

  // Opens both log writers of every partition on the test's sink.
  void OpenLogs(bool events = true, bool decisions = true) {
    const telemetry::RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = events, .Decision = decisions};
    for (auto& p : run->partitions) {
      if (events) p->logs.eventLog = std::make_unique<telemetry::EventLogWriter>(outputs, cfg->Timing, p->id, 0);
      if (decisions) p->logs.decisionLog = std::make_unique<telemetry::DecisionLogWriter>(outputs, p->id);
    }
  }
  void CloseLogs() {
    for (auto& p : run->partitions) {
      if (p->logs.eventLog) p->logs.eventLog->Close();
      if (p->logs.decisionLog) p->logs.decisionLog->Close();
      p->logs.eventLog.reset();
      p->logs.decisionLog.reset();
    }
  }
  std::vector<std::string> DecisionRows(const std::vector<std::string>& columns = DecisionColumns()) {
    CloseLogs();
    return ShowColumns(sink->Batches(telemetry::DecisionLog{}), columns);
  }
  std::vector<std::string> EventRows(const std::vector<std::string>& columns) {
    CloseLogs();
    return ShowColumns(sink->Batches(telemetry::EventLog{}), columns);
  }

  // The partition's turn and its machines' current turn (from which ages count).
  void BeginTurn(int64_t turn, size_t p = 0) {
    PartitionRuntime& part = Part(p);
    part.clock.prevTurn = part.clock.turn;
    part.clock.turn = turn;
    for (model::MachineIdx m : part.machines) run->Store->Archetype(m)->CurrentTurn = turn;
  }

  model::StepResult StepEntity(model::EntityHandle h, bool requested = false, int64_t event = -1, size_t p = 0) {
    return Step(*run, Part(p), h, View(h), requested, event);
  }

  // Steps every active entity of the partition's stepping machines in row order (under a
  // wake-gated regime only those whose wake has come), logging each result, then drains.
  void StepAll(size_t p = 0) {
    PartitionRuntime& part = Part(p);
    const LogContext at{.Store = *run->Store, .Config = *cfg, .Logs = part.logs, .Turn = part.clock.turn};
    for (model::MachineIdx m : part.stepMachines) {
      store::Archetype* a = run->Store->Archetype(m);
      for (int64_t row = 0; row < a->ActiveCount; ++row) {
        const model::EntityHandle h{m, row};
        const store::ArchetypeView v = View(h);
        if (run->wakeGated && run->live().NextWake(v) > part.clock.turn) continue;
        LogStepResult(at, h, Step(*run, part, h, v, false, -1));
      }
    }
    DrainCascade(*run, part);
  }
};

// The decision log of `turns` turns of the scenario under the run seed, one line per row.
inline std::string DecisionTrace(std::string yaml, int64_t turns, uint64_t seed, int64_t count = 1) {
  TestRun t(std::move(yaml), count, Options{.Seed = FixedSeed{.Value = seed}});
  if (t.run == nullptr) return "";
  t.OpenLogs(false, true);
  for (int64_t turn = 1; turn <= turns; ++turn) {
    for (size_t p = 0; p < t.run->partitions.size(); ++p) {
      t.BeginTurn(turn, p);
      t.StepAll(p);
    }
  }
  std::vector<std::string> columns = DecisionColumns();
  columns.insert(columns.begin(), {"turn", "partition"});
  std::string out;
  for (const std::string& line : t.DecisionRows(columns)) out += line + "\n";
  return out;
}

// A fresh run of the config whose population is seeded (`count` per machine without a seed
// count of its own) and left pending for the first turn to activate, writing its logs to `sink`.
inline std::unique_ptr<Experiment> SeededRun(std::shared_ptr<const model::Config> cfg, uint64_t seed, int64_t count,
                                             const std::shared_ptr<telemetry::MemorySink>& sink, bool events = true,
                                             bool decisions = true) {
  auto run = NewExperiment(std::move(cfg), Options{.Seed = FixedSeed{.Value = seed}});
  const Status seeded = seed::SeedAll(run->SeedCreator(), model::SeedCount(0), count, 0);
  EXPECT_TRUE(seeded.ok()) << (seeded.ok() ? std::string() : seeded.error().message());
  if (sink != nullptr) {
    run->ConfigureRunOutputs({.Sink = sink, .RunID = 1, .Event = events, .Decision = decisions});
  }
  return run;
}

// Every row of the table, every column, partition by partition (each partition's rows in the
// order it wrote them): batches of several partitions reach a sink in any interleaving.
inline std::string RowsByPartition(const telemetry::MemorySink& sink, const telemetry::RunTable& table) {
  std::map<std::string, std::string> byPartition;
  for (const auto& b : sink.Batches(table)) {
    std::vector<std::string> names;
    for (size_t c = 0; c < b->num_columns(); ++c) names.push_back(b->schema()->field(c).name());
    for (const std::string& line : ShowColumns({b}, names)) {
      const size_t at = line.find("partition=");
      const std::string partition = line.substr(at, line.find(' ', at) - at);
      byPartition[partition] += line + "\n";
    }
  }
  std::string out;
  for (const auto& [partition, rows] : byPartition) out += rows;
  return out;
}

// Every entity of the run with its fields (system fields included), machine by machine.
inline std::string Population(Experiment& run) {
  std::string out;
  for (size_t m = 0; m < run.Config->StateMachines.size(); ++m) {
    store::Archetype* a = run.Store->Archetype(static_cast<model::MachineIdx>(m));
    for (int64_t row = 0; row < a->TotalCount; ++row) {
      const auto fields = run.Store->ExportFields({static_cast<model::MachineIdx>(m), row}, true);
      out += run.Config->StateMachines[m].Name + "#" + std::to_string(row) + ":";
      if (fields) {
        for (const auto& [key, value] : *fields) out += " " + key + "=" + model::ToString(value);
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace ot::runtime::testing
