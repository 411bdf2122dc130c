// Moves, layer writes and the placing of activated entities on the run's world.
#include "core/engine/runtime/environment/env_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/runtime/actions/action_test_util.h"

namespace ot::runtime {
namespace {

using calc::Outcome;
using eval::Surface;
using model::ActionType;
using model::EntityHandle;
using model::ResolvedUpdate;
using spatial::LocationID;
using testing::ActionRun;
using Faults = std::vector<std::pair<Surface, Outcome>>;

struct Placed {
  ActionRun r;
  EntityHandle shop = r.Make("Shop");
  model::FieldIdx pos = r.Field("Shop", "pos");

  // The shop stands at `at`, in its field and in the occupancy.
  void PlaceAt(LocationID at) {
    r.View(shop).SetInt(pos, at.Value());
    PlaceActivated(*r.run, r.Part(shop.MachineIdx), shop, r.View(shop));
  }
  int64_t Occupants(LocationID at) const { return r.run->grid->Occupants(shop.MachineIdx, at).value_or(-1); }
  model::Action Move(model::MoveStep step) const {
    return model::Action{.Type = ActionType::kMove, .Move = model::MoveSpec{.Field = pos, .Step = std::move(step)}};
  }
};

TEST(ExecuteMove, LeavingRemovesTheEntityFromTheWorldOnce) {
  Placed p;
  const LocationID at = LocationID::FromGrid(1, 2);
  p.PlaceAt(at);
  EXPECT_EQ(p.Occupants(at), 1);

  EXPECT_EQ(p.r.Act(p.shop, p.Move(model::MoveLeave{})).second,
            (std::vector<ResolvedUpdate>{
                {.FieldName = "pos", .Operator = "set", .Value = int64_t{LocationID::kUnplacedValue}}}));
  EXPECT_EQ(p.r.Int(p.shop, p.pos), LocationID::kUnplacedValue);
  EXPECT_EQ(p.Occupants(at), 0);

  // Leaving again, or stepping while unplaced, is "unplaced": not a fault, nothing moves.
  EXPECT_EQ(p.r.Act(p.shop, p.Move(model::MoveLeave{})).second, std::vector<ResolvedUpdate>{{.Reason = "unplaced"}});
  const auto north = std::make_shared<const model::ExprProgram>();
  EXPECT_EQ(p.r.Act(p.shop, p.Move(model::MoveBy{.Direction = north})).second,
            std::vector<ResolvedUpdate>{{.Reason = "unplaced"}});
  EXPECT_EQ(p.r.Faults(p.shop.MachineIdx), Faults{});
}

TEST(ExecuteMove, AStepWithoutADestinationIsUnsupportedAndCounted) {
  Placed p;
  p.PlaceAt(LocationID::FromGrid(0, 0));
  EXPECT_EQ(p.r.Act(p.shop, p.Move(model::MoveTo{})).second, std::vector<ResolvedUpdate>{{.Reason = "unsupported"}});
  EXPECT_EQ(p.r.Act(p.shop, model::Action{.Type = ActionType::kMove}).second,
            std::vector<ResolvedUpdate>{{.Reason = "unsupported"}});
  EXPECT_EQ(p.r.Faults(p.shop.MachineIdx),
            (Faults{{Surface::kUpdate, Outcome::kUnsupported}, {Surface::kUpdate, Outcome::kUnsupported}}));
  EXPECT_EQ(p.Occupants(LocationID::FromGrid(0, 0)), 1);
}

TEST(PlaceActivated, PlacesByTheFirstTrackedFieldOnly) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  const EntityHandle person = r.Make("Person");  // Person tracks no field
  const LocationID at = LocationID::FromGrid(2, 2);
  r.View(shop).SetInt(r.Field("Shop", "pos"), at.Value());
  PlaceActivated(*r.run, r.Part(shop.MachineIdx), shop, r.View(shop));
  PlaceActivated(*r.run, r.Part(person.MachineIdx), person, r.View(person));
  EXPECT_EQ(r.run->grid->Occupants(shop.MachineIdx, at), 1);
  EXPECT_EQ(r.run->grid->Occupants(person.MachineIdx, at), 0);

  // Without a world nothing is placed (and nothing breaks).
  r.run->grid.reset();
  PlaceActivated(*r.run, r.Part(shop.MachineIdx), shop, r.View(shop));
}

// The compiled "tools" event writes layer "count" at the shop's cell and moves it north.
TEST(ExecuteMove, LayerWritesAndDirectedMoves) {
  Placed p;
  const LocationID at = LocationID::FromGrid(1, 1);
  p.PlaceAt(at);
  const model::Action& write = p.r.Compiled("Shop", "Closed", "tools", 1);
  EXPECT_EQ(
      p.r.Act(p.shop, write).second,
      (std::vector<ResolvedUpdate>{{.FieldName = "env.count", .Operator = "add", .Value = int64_t{2}, .At = at}}));
  EXPECT_EQ(p.r.run->grid->Read(write.LayerWrite->Layer, at)->I, 2);

  const model::Action& north = p.r.Compiled("Shop", "Closed", "tools", 2);
  const LocationID above = LocationID::FromGrid(0, 1);
  EXPECT_EQ(p.r.Act(p.shop, north).second,
            (std::vector<ResolvedUpdate>{{.FieldName = "pos", .Operator = "set", .Value = int64_t{above.Value()}}}));
  EXPECT_EQ(p.Occupants(at), 0);
  EXPECT_EQ(p.Occupants(above), 1);
  // Off the grid's edge.
  EXPECT_EQ(p.r.Act(p.shop, north).second, std::vector<ResolvedUpdate>{{.Reason = "out_of_bounds"}});
}

// What an action left behind: the entity's location, the occupancy and the "count" layer of
// every cell, and the faults counted.
struct Outcomes {
  int64_t pos = 0;
  std::vector<int64_t> occupants{};
  std::vector<int64_t> counts{};
  Faults faults{};
  bool operator==(const Outcomes&) const = default;
};

// What the run shows of the shop after an action.
Outcomes Observe(Placed& p) {
  Outcomes out{.pos = p.r.Int(p.shop, p.pos), .faults = p.r.Faults(p.shop.MachineIdx)};
  const int64_t count = p.r.run->grid->Env().LayerIndex.at("count");
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t col = 0; col < 3; ++col) {
      out.occupants.push_back(p.Occupants(LocationID::FromGrid(row, col)));
      out.counts.push_back(p.r.run->grid->Read(count, LocationID::FromGrid(row, col))->I);
    }
  }
  return out;
}

// A move or layer write carried out with nothing recorded (ExecuteAction's own way to them,
// past the dispatch) changes the run as the recorded one does, refusals and faults included.
TEST(ExecuteMove, WithoutRecordsChangesWhatTheRecordedActionChanges) {
  const LocationID unplaced = LocationID::Unplaced();
  struct Case {
    std::string name;
    LocationID start;
    std::function<model::Action(Placed&)> action;
    bool withoutWorld = false;
  };
  const auto compiled = [](size_t i) { return [i](Placed& p) { return p.r.Compiled("Shop", "Closed", "tools", i); }; };
  const std::vector<Case> cases = {
      {"layer_write_at_own_cell", LocationID::FromGrid(1, 1), compiled(1)},
      {"layer_write_unplaced", unplaced, compiled(1)},
      {"layer_write_without_world", LocationID::FromGrid(1, 1), compiled(1), true},
      {"step_north", LocationID::FromGrid(1, 1), compiled(2)},
      {"step_off_the_edge", LocationID::FromGrid(0, 1), compiled(2)},
      {"step_unplaced", unplaced, compiled(2)},
      {"step_without_world", LocationID::FromGrid(1, 1), compiled(2), true},
      {"move_to_own_cell", LocationID::FromGrid(2, 0), compiled(3)},
      {"leave", LocationID::FromGrid(1, 2), [](Placed& p) { return p.Move(model::MoveLeave{}); }},
      {"leave_unplaced", unplaced, [](Placed& p) { return p.Move(model::MoveLeave{}); }},
      {"no_destination", LocationID::FromGrid(1, 1), [](Placed& p) { return p.Move(model::MoveTo{}); }},
      {"no_move_step", LocationID::FromGrid(1, 1), [](Placed&) { return model::Action{.Type = ActionType::kMove}; }},
  };
  const auto run = [](const Case& c, bool recordEffects) {
    Placed p;
    p.PlaceAt(c.start);
    const model::Action action = c.action(p);
    std::unique_ptr<space::World> world;
    if (c.withoutWorld) world = std::move(p.r.run->grid);
    p.r.Act(p.shop, action, nullptr, recordEffects);
    if (c.withoutWorld) p.r.run->grid = std::move(world);
    return Observe(p);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c, false), run(c, true));
  }
}

// A location the compiler marked as the read of an own field (`at: pos`, `to: "pos"`) is read
// from the store: the run changes as it does when the same program is evaluated, outcome for
// outcome.
TEST(ExecuteMove, AnOwnFieldLocationActsAsItsEvaluation) {
  struct Case {
    std::string name;
    LocationID start;
    size_t action;  // of the event "tools"
  };
  const std::vector<Case> cases = {
      {"layer_write_placed", LocationID::FromGrid(1, 1), 1},
      {"layer_write_unplaced", LocationID::Unplaced(), 1},
      {"move_to_placed", LocationID::FromGrid(2, 0), 3},
      {"move_to_unplaced", LocationID::Unplaced(), 3},
  };
  const auto run = [](const Case& c, bool marked, bool recordEffects) {
    Placed p;
    p.PlaceAt(c.start);
    model::Action action = p.r.Compiled("Shop", "Closed", "tools", c.action);
    model::FieldIdx& mark = action.LayerWrite ? action.LayerWrite->AtField : action.Move->ToField;
    EXPECT_EQ(mark, p.pos);
    if (!marked) mark = -1;
    const std::vector<ResolvedUpdate> records = p.r.Act(p.shop, action, nullptr, recordEffects).second;
    return std::pair{Observe(p), records};
  };
  for (const Case& c : cases) {
    for (const bool recordEffects : {false, true}) {
      SCOPED_TRACE(c.name + (recordEffects ? " recorded" : " quiet"));
      EXPECT_EQ(run(c, true, recordEffects), run(c, false, recordEffects));
    }
  }
}

// A direction drawn as `c + random_int(n)` is drawn without the evaluator: a few moves change
// the run, give the records and leave the stream as the program evaluated in full does, with
// its outcomes (a zero direction blocked, one past every neighbour out of bounds, an
// overflowing sum a fault).
TEST(ExecuteMove, ADrawnDirectionActsAsItsEvaluation) {
  const auto run = [](std::string_view src, bool lowered, bool recordEffects) {
    Placed p;
    p.PlaceAt(LocationID::FromGrid(1, 1));
    const auto program = p.r.Program("Shop", "Open", src, lowered);
    const model::Action move = p.Move(model::MoveBy{.Direction = program});
    std::vector<std::vector<ResolvedUpdate>> records;
    for (int k = 0; k < 8; ++k) records.push_back(p.r.Act(p.shop, move, nullptr, recordEffects).second);
    random::Pcg after = p.r.Part(p.shop.MachineIdx).births.sampler->Rand();
    return std::tuple{Observe(p), records, after.Uint64()};
  };
  for (const char* src : {"random_int(5)", "1 + random_int(4)", "9223372036854775807 + random_int(2)"}) {
    for (const bool recordEffects : {false, true}) {
      SCOPED_TRACE(std::string(src) + (recordEffects ? " recorded" : " quiet"));
      EXPECT_EQ(run(src, true, recordEffects), run(src, false, recordEffects));
    }
  }
}

// A move to `located_at(r, c)` of two own fields when a count of entities there passes a test,
// else to `pos`, by its lowered run form: each move changes the run and gives the records as
// the program evaluated in full does, a free cell, an occupied one (the shop's own), one off
// the grid and coordinates past every location included.
TEST(ExecuteMove, ACountedCellTargetActsAsItsEvaluation) {
  struct Case {
    std::string name;
    int64_t row;
    int64_t col;
  };
  const std::vector<Case> cases = {
      {"free", 0, 2}, {"occupied", 1, 1}, {"off_the_grid", 5, 0}, {"past_every_location", int64_t{1} << 40, 0}};
  const auto run = [](std::string_view src, const Case& c, bool lowered, bool recordEffects) {
    Placed p;
    p.PlaceAt(LocationID::FromGrid(1, 1));
    p.r.View(p.shop).SetInt(p.r.Field("Shop", "zone"), c.row);
    p.r.View(p.shop).SetInt(p.r.Field("Shop", "stock"), c.col);
    const auto program = p.r.Program("Shop", "Open", src, lowered);
    const std::vector<ResolvedUpdate> records =
        p.r.Act(p.shop, p.Move(model::MoveTo{.Dest = program}), nullptr, recordEffects).second;
    return std::pair{Observe(p), records};
  };
  const char* const targets[] = {
      "if(num_occupants(Shop, located_at(zone, stock)) + num_occupants(Shop, located_at(zone, stock)) == 0, "
      "located_at(zone, stock), pos)",
      "if(num_occupants(Shop, located_at(zone, stock)) >= 1, located_at(zone, stock), pos)",
  };
  for (const char* src : targets) {
    for (const Case& c : cases) {
      for (const bool recordEffects : {false, true}) {
        SCOPED_TRACE(c.name + (recordEffects ? " recorded: " : " quiet: ") + src);
        EXPECT_EQ(run(src, c, true, recordEffects), run(src, c, false, recordEffects));
      }
    }
  }
}

}  // namespace
}  // namespace ot::runtime
