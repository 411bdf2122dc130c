/*
 * Checks the planner on small made-up configs whose machines are named by single letters. Scenario
 * builds a config from a list of edges, and Capture collects what the planner logs, so that a test
 * can compare the partitions, the returned status and the exact log lines.
 */
#include "core/engine/compile/plan/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/compile/plan/rules.h"

namespace ot::plan {
namespace {

using model::Reason;
using Partitions = std::vector<std::vector<model::MachineIdx>>;
using Names = std::vector<std::string>;

// One relationship to create, with `from` and `to` as positions: 0 is machine a, 1 is machine b.
struct Edge {
  model::MachineIdx from, to;
  Reason reason;
};

// Machines a, b, c, ... and one relationship per edge, sorted as the tables leave them.
model::Config Scenario(int machines, std::vector<Edge> edges) {
  model::Config cfg;
  cfg.Name = "demo";
  for (int i = 0; i < machines; ++i) {
    cfg.StateMachines.push_back(model::StateMachine{.Name = std::string(1, static_cast<char>('a' + i))});
  }
  // Edges are ordered by their two ends only; the reason takes no part in the comparison.
  std::sort(edges.begin(), edges.end(),
            [](const Edge& x, const Edge& y) { return std::pair(x.from, x.to) < std::pair(y.from, y.to); });
  for (const Edge& e : edges) {
    cfg.Connectivity.Relationships.push_back({.From = e.from, .To = e.to, .Reasons = {e.reason}});
  }
  return cfg;
}

// The logger's callback holds `this`, so a Capture has to stay where it was created while its
// logger is in use. Each line must be at least 20 characters long, or substr throws.
struct Capture {
  std::vector<std::string> lines;
  log::Logger logger{[this](std::string_view line) { lines.emplace_back(line.substr(20)); }};  // drop the time
};

// Sends, references and spawns all join machines alike, and an edge from 3 to 0 groups them as 0
// to 3 would.
TEST(Partition, GroupsRelatedMachinesByLowestIndex) {
  EXPECT_EQ(Partition(Scenario(3, {{0, 1, Reason::kSend}})), (Partitions{{0, 1}, {2}}));
  EXPECT_EQ(Partition(Scenario(4, {{3, 0, Reason::kReference}, {2, 1, Reason::kSpawn}})), (Partitions{{0, 3}, {1, 2}}));
  EXPECT_EQ(Partition(Scenario(0, {})), (Partitions{{}}));
}

TEST(FinalizeSchedule, SpawnCyclesAreFatalMessageCyclesLogged) {
  {
    model::Config cfg = Scenario(2, {{0, 1, Reason::kSpawn}, {1, 0, Reason::kSpawn}});
    Capture log;
    Status s = FinalizeSchedule(cfg, log.logger);
    ASSERT_FALSE(s.ok());
    const auto* v = As<issue::Violation>(s.error());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Rule, &ruleSpawnCycle);
    EXPECT_EQ(v->Error(), "fatal spawn cycle detected: a -> b -> a");
    EXPECT_EQ(v->Path.String(), "machine \"a\"");
    EXPECT_EQ(cfg.Partitions, (Partitions{{0, 1}}));  // set even when refused
  }
  {
    model::Config cfg = Scenario(2, {{0, 1, Reason::kSend}, {1, 0, Reason::kSend}});
    Capture log;
    EXPECT_THAT(FinalizeSchedule(cfg, log.logger), testing::IsOk());
    EXPECT_EQ(
        log.lines,
        Names{"WARN message cycle detected (handled at runtime by cascade guard) config=demo cycle=\"a -> b -> a\""});
  }
  {
    // Replies between two machines are no message cycle.
    model::Config cfg = Scenario(2, {{0, 1, Reason::kReply}, {1, 0, Reason::kReply}});
    // The replies also put both machines in one partition, so no parallel plan is logged either
    // and the log stays empty.
    Capture log;
    EXPECT_THAT(FinalizeSchedule(cfg, log.logger), testing::IsOk());
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(FinalizeSchedule, LogsTheParallelPlanForTwoOrMoreLoneMachines) {
  model::Config four = Scenario(4, {});
  Capture log;
  EXPECT_THAT(FinalizeSchedule(four, log.logger), testing::IsOk());
  EXPECT_EQ(log.lines, Names{"INFO parallel execution plan: independent machines detected config=demo "
                             "independent=\"[a b c d]\" partitions=4"});

  // a and b share a partition, which leaves c as the one lone machine, below the two needed for
  // the log line.
  model::Config one_alone = Scenario(3, {{0, 1, Reason::kSend}});
  Capture quiet;
  EXPECT_THAT(FinalizeSchedule(one_alone, quiet.logger), testing::IsOk());
  EXPECT_TRUE(quiet.lines.empty());
}

TEST(FindCycles, OnlyCyclesTheSearchClosesRotationsOnce) {
  // c is finished before the edge from a to c is tried, so a -> c -> a is never closed.
  EXPECT_EQ(FindCycles({{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {"a"}}}), (std::vector<Names>{{"a", "b", "c", "a"}}));
  // Both rotations of one cycle give the same key, and a path too short to be a cycle comes back
  // as it is.
  EXPECT_EQ(CanonicalCycleKey({"b", "a", "b"}), "a->b->a");
  EXPECT_EQ(CanonicalCycleKey({"a", "b", "a"}), "a->b->a");
  EXPECT_EQ(CanonicalCycleKey({"x"}), "x");
}

}  // namespace
}  // namespace ot::plan
