// The fault report at the end of a run call: rows sorted by text, each count reported once,
// and the two kinds of warning.
#include "core/engine/runtime/logs/fault_report.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/engine/render/render.h"
#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using calc::Outcome;
using eval::Surface;

}  // namespace

// It sits in ot::runtime, outside the unnamed namespace, because GoogleTest finds PrintTo by
// argument-dependent lookup in the namespace of FaultRow. Without it a failed row comparison would
// not print the fields readably.
void PrintTo(const FaultRow& r, std::ostream* os) {
  *os << "{" << r.Machine << " | " << r.Surface << " | " << r.Site << " | " << r.Outcome << " | " << r.Count << " | "
      << r.Fault << "}";
}

namespace {

// The tests take sites by position, so the order of the lists matters: Actions[0] is "set zeta",
// [1] "add alpha", [2] the wake delay and [3] the expression update, and Conditions[0] reads zeta.
// Inserting or moving an entry changes what the expected rows must say.
std::string Machine(const std::string& name) {
  return "  " + name + R"(:
    init_state: Busy
    spawn: {seed: 1}
    fields:
      counters: [{name: zeta, init: 0}, {name: alpha, init: 0}]
    states:
      Busy:
        events:
          - name: work
            conditions: [{field: zeta, operator: atLeast, value: 2}]
            actions:
              - {type: update, field: zeta, operator: set, value: 1}
              - {type: update, field: alpha, operator: add, value: 1}
              - {type: set_next_wake, value: 2}
              - {type: update, field: alpha, operator: set, expr: "zeta * 2"}
        probabilities: [[0, 1]]
)";
}

// Bees and ants never meet: two partitions. Each bee keeps a wake of its own.
struct Hive {
  // Declared before `run`, which is built from it: members are initialised in declaration order.
  std::shared_ptr<const model::Config> cfg = testing::CompileScenario(
      "type: ostrel_scenario\nname: Hive\nstate_machines:\n" + Machine("Bee") + Machine("Ant"));
  std::unique_ptr<Experiment> run = NewExperiment(cfg);

  model::MachineIdx Idx(const std::string& name) const { return cfg->StateMachineIndex.at(name); }
  // Returns a reference into the shared config, not a copy, because a fault's site is the address
  // of the action or condition itself.
  const model::Event& Work(const std::string& name) const {
    return cfg->StateMachines[static_cast<size_t>(Idx(name))].States[0].Events[0];
  }
  // Finds the counts of the partition that holds the machine, so a recorded fault lands where that
  // machine's own task would count it. A machine in no partition falls back to the initialisation
  // counts.
  eval::Faults& FaultsOf(const std::string& name) {
    for (const auto& p : run->partitions) {
      for (model::MachineIdx m : p->machines) {
        if (m == Idx(name)) return p->faults;
      }
    }
    return run->initFaults;
  }
  // Records one fault per pass under the same key, so times = 3 comes out as one row with Count 3,
  // not as three rows.
  void Record(const std::string& name, Surface surface, const void* site, Outcome outcome, int times) {
    for (int i = 0; i < times; ++i) FaultsOf(name).Record(Idx(name), surface, site, outcome);
  }
};

TEST(FaultReport, RowsComeOutSortedByTextWithTheirCounts) {
  Hive h;
  ASSERT_NE(h.cfg, nullptr);
  // With both machines in one partition the test would no longer show that counts from several
  // partitions merge into one sorted list.
  ASSERT_EQ(h.run->partitions.size(), 2u);
  const model::Event& bee = h.Work("Bee");
  // Recorded out of order, and the later action ("add alpha") sorts first.
  h.Record("Bee", Surface::kUpdate, &bee.Actions[0], Outcome::kOverflow, 3);
  h.Record("Bee", Surface::kUpdate, &bee.Actions[1], Outcome::kDivideByZero, 1);
  h.Record("Bee", Surface::kSetNextWake, &bee.Actions[2], Outcome::kNoValue, 2);
  h.Record("Ant", Surface::kCondition, &h.Work("Ant").Conditions[0], Outcome::kNarrowing, 2);
  // A fault with no machine and a null site: its machine text is empty, which sorts before "Ant",
  // and its site reads "unknown".
  h.run->initFaults.Record(eval::kNoMachine, Surface::kEnvironment, nullptr, Outcome::kNonFinite);

  // The keys compare left to right: "Ant" precedes "Bee", then within Bee "set_next_wake" precedes
  // "update", then "add alpha" precedes "set zeta". The wake row alone has Fault false.
  const std::vector<FaultRow> want = {
      {"", "environment", "unknown", "non_finite", 1, true},
      {"Ant", "condition", "zeta", "narrowing", 2, true},
      {"Bee", "set_next_wake", "delay", "no_value", 2, false},
      {"Bee", "update", "add alpha", "divide_by_zero", 1, true},
      {"Bee", "update", "set zeta", "overflow", 3, true},
  };
  EXPECT_EQ(DrainFaults(*h.run), want);
  EXPECT_TRUE(DrainFaults(*h.run).empty());  // each count is reported once
}

TEST(FaultReport, SitesReadAsTheScenarioViewRendersThem) {
  Hive h;
  ASSERT_NE(h.cfg, nullptr);
  const model::Event& bee = h.Work("Bee");
  const model::Action& doubled = bee.Actions[3];
  // Value is a variant, so get_if yields null when the fourth action does not hold an expression;
  // the assertion below stops the test before the pointer is used.
  const auto* expr = std::get_if<model::Expr>(&doubled.Value);
  ASSERT_NE(expr, nullptr);
  const model::StateMachine& machine = h.cfg->StateMachines[static_cast<size_t>(h.Idx("Bee"))];
  auto site = [&](Surface surface, const void* where) {
    return FaultSite(*h.cfg, eval::FaultKey{.Machine = h.Idx("Bee"), .Surface = surface, .Site = where});
  };
  // One program, rendered for the surface it ran on.
  EXPECT_EQ(site(Surface::kUpdate, expr->Program.get()),
            render::Value(*h.cfg, render::UpdateSlot{.Machine = &machine, .Value = *expr}).Text);
  EXPECT_EQ(site(Surface::kCondition, expr->Program.get()),
            render::Value(*h.cfg, render::ConditionSlot{.Machine = &machine, .Operand = *expr}).Text);
  EXPECT_EQ(site(Surface::kFieldInit, expr->Program.get()), "zeta * 2");
  EXPECT_EQ(site(Surface::kUpdate, &doubled), "set alpha");
  EXPECT_EQ(
      site(Surface::kCondition, &bee.Conditions[0]),
      render::Value(*h.cfg, render::ConditionSlot{.Machine = &machine, .Operand = bee.Conditions[0].Operand}).Text);
  // The address of the fixture belongs to no part of the compiled scenario, so it gets the same
  // text as a null site.
  EXPECT_EQ(site(Surface::kUpdate, &h), "unknown");
}

TEST(FaultReport, EachRowIsOneWarningAndARunCallReportsAndEmptiesTheCounts) {
  Hive h;
  ASSERT_NE(h.cfg, nullptr);
  const model::Event& bee = h.Work("Bee");
  h.Record("Bee", Surface::kUpdate, &bee.Actions[0], Outcome::kOverflow, 3);
  h.Record("Bee", Surface::kSetNextWake, &bee.Actions[2], Outcome::kNoValue, 1);
  std::vector<std::string> lines;
  // Cuts the prefix up to the first space at or after index 11, so a space at index 10, as after a
  // ten-character date, does not end the cut. Without such a space npos + 1 wraps to 0 and the
  // whole line is kept.
  log::Logger logger([&](std::string_view line) { lines.emplace_back(line.substr(line.find(' ', 11) + 1)); });
  ReportFaults(*h.run, logger);
  // The wake warning comes first although it was recorded second, since the lines follow the row
  // order. A site containing a space is quoted, while "delay" is not.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN set_next_wake skipped: its delay had no value, so the wake was left as it was "
                       "context=scheduling machine=Bee surface=set_next_wake site=delay outcome=no_value count=1",
                       "WARN evaluation fault: the run continued on the fallback machine=Bee surface=update "
                       "site=\"set zeta\" outcome=overflow count=3",
                   }));

  // A run call reports (and so empties) what was counted before it, also without run outputs,
  // and keeps the counts it reported for its caller, until the next report.
  h.Record("Ant", Surface::kUpdate, &h.Work("Ant").Actions[1], Outcome::kOverflow, 1);
  ASSERT_TRUE(h.run->Run(ot::Context::Background(), 0, std::nullopt).ok());
  const eval::FaultKey ant{
      .Machine = h.Idx("Ant"), .Surface = Surface::kUpdate, .Site = &h.Work("Ant").Actions[1], .Outcome = Outcome::kOverflow};
  // Checked before the next DrainFaults, which replaces reportedFaults. The run call has already
  // emptied the live counts, so that drain returns no rows and leaves the map empty as well.
  EXPECT_EQ(h.run->reportedFaults, (std::map<eval::FaultKey, int64_t>{{ant, 1}}));
  EXPECT_TRUE(DrainFaults(*h.run).empty());
  EXPECT_TRUE(h.run->reportedFaults.empty());
}

}  // namespace
}  // namespace ot::runtime
