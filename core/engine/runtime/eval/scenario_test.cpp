// A small grid scenario driven turn by turn the way a partition turn loop drives the world:
// each partition snapshots its machines and trail layer, moves its entities (ants climb the
// food gradient, beetles follow the shortest path to the food's source) leaving a trail, commits, and when every
// partition has closed the turn the rules partition applies the environment rules. The layer dump after 20 turns is
// golden, and running the movers as one partition or as two partitions on two threads gives the same world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/golden.h"
#include "core/engine/runtime/eval/move.h"
#include "core/engine/runtime/eval/rules.h"
#include "core/engine/runtime/eval/test_cells.h"

namespace ot::eval {
namespace {

using spatial::LocationID;
using testing::At;
using testing::kFood;

constexpr int64_t kAnts = 0;
constexpr int64_t kBeetles = 1;
constexpr uint64_t kRunSeed = 2026;
const LocationID kSource = At(4, 18);

const std::vector<std::string>& Map() {
  static const std::vector<std::string> rows = {
      "......................", "......................", "...........#..........", "...........#..........",
      "...........#..........", "...........#..........", "...........#..........", "......................",
      "....#######...........", "......................", "......................", "......................",
  };
  return rows;
}

struct Mover {
  int64_t machine;
  LocationID at;
};

// Each machine leaves a trail in a layer of its own: ants in layer 3, beetles in layer 4.
int64_t TrailOf(int64_t machine) { return 3 + machine; }

struct Partition {
  std::vector<int64_t> machines;
  std::vector<int64_t> layers;  // the trails its machines write
  space::Search search;
};

// The direction an ant takes: toward the open neighbour with the most food, in slot order,
// when it holds more than the ant's own cell, no fellow stood there when the turn began and
// ants had crossed it fewer than 3 times by then.
int64_t AntDirection(const space::World& w, LocationID at) {
  const space::World& start = w.Frame(model::Frame::kSnapshot);
  double best = w.Read(kFood, at)->F;
  int64_t direction = 0;
  for (int64_t d : {1, 4, 3, 2}) {
    if (!w.Open(at, d)) continue;
    const LocationID next = *w.Neighbour(at, d);
    const double food = w.Read(kFood, next)->F;
    if (food > best && start.Occupants(kAnts, next) == 0 && start.Read(TrailOf(kAnts), next)->I < 3) {
      best = food;
      direction = d;
    }
  }
  return direction;
}

// One partition's step phase: snapshot, move every entity of its machines, commit.
void StepPartition(space::World& w, Partition& p, std::vector<Mover>& movers) {
  w.Snapshot(p.machines, p.layers);
  const model::MoveStep by = model::MoveBy{.Direction = std::make_shared<const model::ExprProgram>()};
  for (Mover& m : movers) {
    if (std::find(p.machines.begin(), p.machines.end(), m.machine) == p.machines.end()) continue;
    const auto direction = [&](const model::ExprProgram&) {
      if (m.machine == kAnts) return calc::Answer{.Value = {.Float = false, .I = AntDirection(w, m.at)}};
      const std::optional<int64_t> d = w.PathDirection(p.search, m.at, kSource);
      return calc::Answer{.Value = {.Float = false, .I = d.value_or(0)}};
    };
    const Destination dest = MoveDestination(w, w.Frame(model::Frame::kSnapshot), by, m.at, direction);
    if (dest.Outcome != calc::Outcome::kOK) continue;
    w.Move(m.machine, m.at, dest.To);
    m.at = dest.To;
    w.Write(TrailOf(m.machine), m.at, model::UpdateOp::kAdd, testing::Int(1));
  }
  w.Commit(p.machines, p.layers);
}

// Runs 20 turns with the movers split into `partitions` (1 or 2) and dumps the world.
std::string RunTurns(int partitions) {
  auto env = testing::Grid(Map());
  for (const char* trail : {"ant_trail", "beetle_trail"}) {
    auto zeros = std::make_shared<spatial::Int8Cells>();
    zeros->Values.assign(static_cast<size_t>(env->Rows * env->Cols), 0);
    env->LayerIndex[trail] = static_cast<int64_t>(env->Layers.size());
    env->Layers.push_back(spatial::Layer{.Name = trail, .Cells = zeros});
  }
  testing::Cells cells(env);
  const auto machines = space::testing::Machines({true, true});
  auto w = space::World::New(env, machines, nullptr, model::UpdateMode::kSync);

  const std::vector<model::EnvironmentRule> rules_list = {
      {.Layer = kFood,
       .Step = model::Assign{.Op = model::UpdateOp::kAdd,
                             .Expr = cells.Program("10"),
                             .Where = cells.Program("and(row_of(cell) == 4, col_of(cell) == 18)")}},
      {.Layer = kFood, .Step = model::Diffuse{.Rate = 0.3, .RespectWalls = true}},
      {.Layer = kFood, .Every = 2, .Offset = 1, .Step = model::Decay{.Rate = 0.05}},
      {.Layer = kFood,
       .Every = 5,
       .Step = model::Assign{.Op = model::UpdateOp::kAdd, .Expr = cells.Program("random() * 0.001")}},
  };
  Rules rules(*w, rules_list);

  std::vector<Mover> movers;
  for (int32_t k = 0; k < 6; ++k) {
    movers.push_back({kAnts, At(10, 2 + 3 * k)});
    movers.push_back({kBeetles, At(k, 0)});
  }
  for (const Mover& m : movers) w->Move(m.machine, LocationID::Unplaced(), m.at);

  std::vector<Partition> parts(static_cast<size_t>(partitions));
  if (partitions == 1) {
    parts[0].machines = {kAnts, kBeetles};
    parts[0].layers = {TrailOf(kAnts), TrailOf(kBeetles)};
  } else {
    parts[0].machines = {kAnts};
    parts[0].layers = {TrailOf(kAnts)};
    parts[1].machines = {kBeetles};
    parts[1].layers = {TrailOf(kBeetles)};
  }
  // The rules belong to partition 0: its stream (stream 1) and its faults.
  ot::random::Pcg rules_rng(kRunSeed, 1);
  Faults faults;
  for (int64_t turn = 0; turn < 20; ++turn) {
    if (partitions == 1) {
      StepPartition(*w, parts[0], movers);
    } else {
      std::vector<std::thread> tasks;
      for (Partition& p : parts) tasks.emplace_back([&w, &p, &movers] { StepPartition(*w, p, movers); });
      for (std::thread& t : tasks) t.join();
    }
    rules.Step(turn, parts[0].search, &rules_rng, faults);
  }
  EXPECT_TRUE(faults.Counts().empty());

  std::string out = "food x 1000 after 20 turns\n";
  char buf[64];
  for (int32_t r = 0; r < env->Rows; ++r) {
    for (int32_t c = 0; c < env->Cols; ++c) {
      std::snprintf(buf, sizeof buf, c == 0 ? "%6.0f" : " %6.0f", w->Read(kFood, At(r, c))->F * 1000);
      out += buf;
    }
    out += '\n';
  }
  out += "occupants (ants, beetles)\n";
  for (int32_t r = 0; r < env->Rows; ++r) {
    for (int32_t c = 0; c < env->Cols; ++c) {
      const int64_t ants = *w->Occupants(kAnts, At(r, c));
      const int64_t beetles = *w->Occupants(kBeetles, At(r, c));
      out += ants + beetles == 0 ? '.' : (beetles == 0 ? static_cast<char>('0' + ants) : 'B');
    }
    out += '\n';
  }
  out += "trails (ant steps / beetle steps per cell)\n";
  for (int32_t r = 0; r < env->Rows; ++r) {
    for (int32_t c = 0; c < env->Cols; ++c) {
      std::snprintf(buf, sizeof buf, " %lld/%lld", static_cast<long long>(w->Read(TrailOf(kAnts), At(r, c))->I),
                    static_cast<long long>(w->Read(TrailOf(kBeetles), At(r, c))->I));
      out += buf;
    }
    out += '\n';
  }
  out += "exact food bits\n";
  for (int64_t i = 0; i < w->CellCount(); ++i) {
    std::snprintf(buf, sizeof buf, "%a\n", w->Read(kFood, w->Location(i))->F);
    out += buf;
  }
  return out;
}

TEST(Scenario, TwentyTurnsAtOneAndTwoPartitions) {
  const std::string one = RunTurns(1);
  const std::string two = RunTurns(2);
  EXPECT_EQ(one, two);
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/scenario_20_turns.golden", one);
}

}  // namespace
}  // namespace ot::eval
