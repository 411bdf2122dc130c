/*
 * Checks the environment builtins against small worlds whose answers can be worked out by hand,
 * then checks the combined neighbour reads against the separate calls they replace. Each test
 * builds a world, changes it through Write and Move, and hands it to EnvCall inside an Access that
 * also holds a Search. Where a test uses snapshots, the order of writes, moves and Snapshot
 * decides what each frame sees. The combined reads take a world already chosen by FrameWorld,
 * while EnvCall picks the frame itself on each call.
 */
#include "core/engine/runtime/eval/env_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/runtime/eval/test_cells.h"

namespace ot::eval {
namespace {

using calc::Outcome;
using spatial::LocationID;
using testing::At;

// Expressions carry a location as the plain int of its Value(), so an unplaced one is an ordinary
// int too, and EnvCall tells it apart only after rebuilding the LocationID.
model::ExprValue Loc(LocationID at) { return {.Float = false, .I = at.Value()}; }
model::ExprValue Num(int64_t v) { return {.Float = false, .I = v}; }

// The wall column splits the grid into two halves, which gives is_open a blocked side and
// path_distance a target it cannot reach.
TEST(EnvCall, GridAnswersAndOutcomes) {
  const auto machines = space::testing::Machines({false, true});
  auto w = space::World::New(testing::Grid({"..#..", "..#.."}), machines, nullptr, model::UpdateMode::kAsync);
  ASSERT_TRUE(w->Write(testing::kFood, At(0, 1), model::UpdateOp::kSet, testing::Float(2.5)));
  // Cells (1, 0) and (0, 1) are the two neighbours of (0, 0). Their counts, the int64 maximum and
  // 1, add up to one more than an int64 holds, so sum_neighbours must answer kOverflow, while
  // count_neighbours over the same cells still answers 2.
  ASSERT_TRUE(
      w->Write(testing::kCount, At(1, 0), model::UpdateOp::kSet, testing::Int(std::numeric_limits<int64_t>::max())));
  ASSERT_TRUE(w->Write(testing::kCount, At(0, 1), model::UpdateOp::kSet, testing::Int(1)));
  // Moving from Unplaced puts a new occupant on the cell. Only machine 1 is tracked, so
  // num_occupants at (0, 0) answers 1 for it and 0, not a failure, for machine 0.
  w->Move(1, LocationID::Unplaced(), At(0, 0));
  space::Search search;
  const space::Access access{.World = w.get(), .Search = &search};

  struct Case {
    const char* name;
    model::ExprOp op;
    model::ExprValue x;
    model::ExprValue y;
    calc::Answer want;
  };
  // A layer of -1 stands in the cases that read no layer. Builtins take what they need from the op
  // itself: cell_value reads Layer, num_occupants reads Machine.
  const auto op = [](model::ExprFunc f, int64_t layer = -1, int64_t machine = 0) {
    return model::ExprOp{.Func = f, .Layer = layer, .Machine = machine};
  };
  const Case cases[] = {
      {"cell_value", op(calc::kExprFuncCellValue, testing::kFood), Loc(At(0, 1)), {}, {{true, 0, 2.5}}},
      {"cell_value outside",
       op(calc::kExprFuncCellValue, testing::kFood),
       Loc(At(2, 0)),
       {},
       {{}, Outcome::kOutOfBounds}},
      {"cell_value unplaced",
       op(calc::kExprFuncCellValue, testing::kFood),
       Loc(LocationID()),
       {},
       {{}, Outcome::kUnplaced}},
      {"num_occupants", op(calc::kExprFuncNumOccupants, -1, 1), Loc(At(0, 0)), {}, {{false, 1, 0}}},
      {"num_occupants untracked", op(calc::kExprFuncNumOccupants, -1, 0), Loc(At(0, 0)), {}, {{false, 0, 0}}},
      {"sum_neighbours overflows",
       op(calc::kExprFuncSumNeighbours, testing::kCount),
       Loc(At(0, 0)),
       {},
       {{}, Outcome::kOverflow}},
      {"count_neighbours", op(calc::kExprFuncCountNeighbours, testing::kCount), Loc(At(0, 0)), {}, {{false, 2, 0}}},
      {"is_open toward the wall", op(calc::kExprFuncIsOpen), Loc(At(0, 1)), Num(2), {{false, 0, 0}}},
      {"is_open south", op(calc::kExprFuncIsOpen), Loc(At(0, 1)), Num(3), {{false, 1, 0}}},
      {"neighbour", op(calc::kExprFuncNeighbour), Loc(At(0, 1)), Num(3), {{false, At(1, 1).Value(), 0}}},
      {"neighbour off the grid", op(calc::kExprFuncNeighbour), Loc(At(0, 1)), Num(1), {{}, Outcome::kOutOfBounds}},
      {"out_degree", op(calc::kExprFuncOutDegree), Loc(At(0, 0)), {}, {{false, 2, 0}}},
      {"path_distance", op(calc::kExprFuncPathDistance), Loc(At(0, 0)), Loc(At(1, 1)), {{false, 2, 0}}},
      {"path_distance walled off",
       op(calc::kExprFuncPathDistance),
       Loc(At(0, 0)),
       Loc(At(0, 4)),
       {{}, Outcome::kUnreachable}},
      {"path_direction to itself", op(calc::kExprFuncPathDirection), Loc(At(0, 0)), Loc(At(0, 0)), {{false, 0, 0}}},
      {"path_next on a grid", op(calc::kExprFuncPathNext), Loc(At(0, 0)), Loc(At(1, 1)), {{}, Outcome::kUnreachable}},
      {"euclidean on a grid", op(calc::kExprFuncEuclidean), Loc(At(0, 0)), Loc(At(1, 1)), {{}, Outcome::kOutOfBounds}},
      {"in_degree on a grid", op(calc::kExprFuncInDegree), Loc(At(0, 0)), {}, {{}, Outcome::kOutOfBounds}},
      {"a pure builtin", op(calc::kExprFuncSqrt), Loc(At(0, 0)), {}, {{}, Outcome::kUnsupported}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const calc::Answer got = EnvCall(access, model::Frame::kLive, c.op, c.x, c.y);
    EXPECT_EQ(got.Outcome, c.want.Outcome) << calc::String(got.Outcome);
    // The value is compared after failures too, so a failed answer must carry a zeroed value and
    // not a partial result.
    EXPECT_EQ(got.Value.Float, c.want.Value.Float);
    EXPECT_EQ(got.Value.I, c.want.Value.I);
    EXPECT_EQ(got.Value.F, c.want.Value.F);
  }
  // A default Access has a null World. EnvCall must hand this to AnyEnvCall before it touches the
  // world, and the answer is kNoValue.
  EXPECT_EQ(EnvCall(space::Access{}, model::Frame::kLive, op(calc::kExprFuncOutDegree), Loc(At(0, 0)), {}).Outcome,
            Outcome::kNoValue);
}

TEST(EnvCall, SnapshotFrameReadsTheTurnStart) {
  auto w = space::World::New(testing::Grid({".."}), testing::NoMachines(), nullptr, model::UpdateMode::kSync);
  const int64_t layers[] = {testing::kFood};
  // The snapshot has to come before the write below: it keeps food as it was, 0 at (0, 0), so the
  // two frames differ afterwards, 0.0 against 4.0.
  w->Snapshot({}, layers);
  ASSERT_TRUE(w->Write(testing::kFood, At(0, 0), model::UpdateOp::kSet, testing::Float(4)));
  space::Search search;
  const space::Access access{.World = w.get(), .Search = &search};
  const model::ExprOp read{.Func = calc::kExprFuncCellValue, .Layer = testing::kFood};
  EXPECT_EQ(EnvCall(access, model::Frame::kSnapshot, read, Loc(At(0, 0)), {}).Value.F, 0.0);
  EXPECT_EQ(EnvCall(access, model::Frame::kLive, read, Loc(At(0, 0)), {}).Value.F, 4.0);
}

// num_occupants and cell_value of a neighbour as one call answer what num_occupants or
// cell_value answers on neighbour's answer, or neighbour's failure: counts and values in both
// frames, edges, directions out of range, an unplaced or float location, an untracked machine,
// float, int and unknown layers, no world; and a sum of counts as those counts one by one.
TEST(EnvCall, NeighbourOccupantsAnswersAsTheTwoCalls) {
  const auto machines = space::testing::Machines({false, true});
  auto w = space::World::New(testing::Grid({"...", "..."}, spatial::Neighbourhood::kMoore), machines, nullptr,
                             model::UpdateMode::kSync);
  // What is placed or written before Snapshot shows in both frames for the machines and layers
  // passed to it; later changes show in the live frame only. The occupant therefore stands on (0,
  // 1) in the snapshot and on (1, 1) live.
  w->Move(1, LocationID::Unplaced(), At(0, 1));
  ASSERT_TRUE(w->Write(testing::kFood, At(0, 1), model::UpdateOp::kSet, testing::Float(2.5)));
  ASSERT_TRUE(w->Write(testing::kCount, At(1, 2), model::UpdateOp::kSet, testing::Int(7)));
  const int64_t movers[] = {1};
  const int64_t layers[] = {testing::kFood};
  w->Snapshot(movers, layers);
  w->Move(1, At(0, 1), At(1, 1));  // the snapshot still has it on (0, 1)
  ASSERT_TRUE(w->Write(testing::kFood, At(1, 1), model::UpdateOp::kSet, testing::Float(4.0)));  // live only
  space::Search search;
  const space::Access with{.World = w.get(), .Search = &search};
  const space::Access without{};

  const model::ExprOp neighbour{.Func = calc::kExprFuncNeighbour};
  // (0, 2) and (1, 2) are corners, so several directions leave the grid from them, and (2, 0) is
  // placed but lies below the last row. These reach kOutOfBounds by different routes than the
  // unplaced location reaches kUnplaced.
  const std::vector<model::ExprValue> places = {
      Loc(At(0, 0)), Loc(At(0, 2)),    Loc(At(1, 2)), Loc(At(2, 0)), Loc(LocationID()),
      {.Float = true, .F = 0.0},  // (0, 0) held as a float
  };
  std::vector<model::ExprValue> directions;
  for (int64_t d = -1; d <= 9; ++d) directions.push_back(Num(d));
  // A float direction must be cut to an int as EnvCall does, so 3.0 has to answer like 3.
  directions.push_back({.Float = true, .F = 3.0});
  for (const space::Access& access : {with, without}) {
    for (const model::Frame frame : {model::Frame::kLive, model::Frame::kSnapshot}) {
      // Pairs the op of the second call with the function that answers both calls at once.
      // NeighbourOccupantsCall and NeighbourCellCall do not look at Func, so each row must match
      // its function to the builtin by hand.
      const struct {
        model::ExprOp then;
        calc::Answer (*paired)(const space::World*, const model::ExprOp&, model::ExprValue, model::ExprValue);
      } pairs[] = {
          {{.Func = calc::kExprFuncNumOccupants, .Machine = 0}, NeighbourOccupantsCall},
          {{.Func = calc::kExprFuncNumOccupants, .Machine = 1}, NeighbourOccupantsCall},
          {{.Func = calc::kExprFuncCellValue, .Layer = testing::kFood}, NeighbourCellCall},
          {{.Func = calc::kExprFuncCellValue, .Layer = testing::kCount}, NeighbourCellCall},
          {{.Func = calc::kExprFuncCellValue, .Layer = 7}, NeighbourCellCall},
      };
      for (const auto& pair : pairs) {
        for (const model::ExprValue x : places) {
          for (const model::ExprValue y : directions) {
            SCOPED_TRACE(std::string(access.World != nullptr ? "world" : "no world") +
                         (frame == model::Frame::kLive ? " live" : " snapshot") + " builtin " +
                         std::to_string(pair.then.Func) + " machine " + std::to_string(pair.then.Machine) + " layer " +
                         std::to_string(pair.then.Layer) + " x " +
                         (x.Float ? std::to_string(x.F) : std::to_string(x.I)) + " y " +
                         (y.Float ? std::to_string(y.F) : std::to_string(y.I)));
            const calc::Answer n = EnvCall(access, frame, neighbour, x, y);
            // The first failure wins: if neighbour fails, its answer is the expected one and the
            // second call is not made. For x (0, 0) and y 6 in the live frame, neighbour gives (1,
            // 1), and machine 1 has one occupant there, so both routes answer 1.
            const calc::Answer want = n.Outcome == Outcome::kOK ? EnvCall(access, frame, pair.then, n.Value, {}) : n;
            const calc::Answer got = pair.paired(FrameWorld(access, frame), pair.then, x, y);
            EXPECT_EQ(got.Outcome, want.Outcome) << calc::String(got.Outcome);
            EXPECT_EQ(got.Value.Float, want.Value.Float);
            EXPECT_EQ(got.Value.I, want.Value.I);
            EXPECT_EQ(got.Value.F, want.Value.F);
          }
        }
      }
    }
  }
  // A sum of counts over several directions answers as the counts one by one: their sum, or
  // the outcome of the first that fails.
  const std::vector<std::vector<int64_t>> summed = {{1, 2, 3, 4, 5, 6, 7, 8}, {6, 6}, {2, 0, 9}, {15}};
  // The lists cover a full round of directions, a repeated one that must be counted twice ({6, 6}
  // from (0, 0) gives 2 live for machine 1), and values with no neighbour. Packed directions are
  // unsigned fields, so negative ones are not tried here.
  for (const space::Access& access : {with, without}) {
    for (const model::Frame frame : {model::Frame::kLive, model::Frame::kSnapshot}) {
      for (const int64_t m : {0, 1}) {
        const model::ExprOp occupants{.Func = calc::kExprFuncNumOccupants, .Machine = m};
        for (const model::ExprValue x : places) {
          for (const auto& list : summed) {
            calc::Answer want{.Value = {.Float = false, .I = 0}};
            uint64_t packed = 0;
            for (size_t k = 0; k < list.size(); ++k) {
              const calc::Answer n = NeighbourOccupantsCall(FrameWorld(access, frame), occupants, x, Num(list[k]));
              // Once a count has failed, later counts no longer change the expected answer, which
              // keeps the outcome of the first failure.
              if (want.Outcome == Outcome::kOK)
                want = n.Outcome == Outcome::kOK
                           ? calc::Answer{.Value = {.Float = false, .I = want.Value.I + n.Value.I}}
                           : n;
              // Packing goes on after a failure, so the combined call still receives the whole
              // list. The first direction sits in the lowest bits: 6 then 2 packs as 6 | 2 << 4,
              // which is 0x26.
              packed |= static_cast<uint64_t>(list[k]) << (calc::kDirectionBits * k);
            }
            const calc::Answer got = NeighbourOccupantsSumCall(FrameWorld(access, frame), occupants, x, packed,
                                                               static_cast<int>(list.size()));
            EXPECT_EQ(got.Outcome, want.Outcome) << calc::String(got.Outcome) << " machine " << m << " x " << x.I;
            EXPECT_EQ(got.Value.Float, want.Value.Float);
            EXPECT_EQ(got.Value.I, want.Value.I);
          }
        }
      }
    }
  }
  // The loops above only compare two routes with each other, and both could be wrong in the same
  // way, so these checks pin known numbers. 0x26 asks for directions 6 and 2 from (0, 0), that is
  // (1, 1) and (0, 1); live, they hold 1 and 0 occupants.
  const model::ExprOp occupants{.Func = calc::kExprFuncNumOccupants, .Machine = 1};
  EXPECT_EQ(NeighbourOccupantsSumCall(FrameWorld(with, model::Frame::kLive), occupants, Loc(At(0, 0)), 0x26, 2).Value.I,
            1);
  EXPECT_EQ(NeighbourOccupantsCall(FrameWorld(with, model::Frame::kLive), occupants, Loc(At(0, 0)), Num(6)).Value.I, 1);
  EXPECT_EQ(NeighbourOccupantsCall(FrameWorld(with, model::Frame::kSnapshot), occupants, Loc(At(0, 0)), Num(2)).Value.I, 1);
  const model::ExprOp food{.Func = calc::kExprFuncCellValue, .Layer = testing::kFood};
  EXPECT_EQ(NeighbourCellCall(FrameWorld(with, model::Frame::kLive), food, Loc(At(0, 0)), Num(6)).Value.F, 4.0);
  // The 4.0 at (1, 1) was written after Snapshot, so this frame still reads 0.0 there, while the
  // 2.5 at (0, 1) came before it and is seen.
  EXPECT_EQ(NeighbourCellCall(FrameWorld(with, model::Frame::kSnapshot), food, Loc(At(0, 0)), Num(6)).Value.F, 0.0);
  EXPECT_EQ(NeighbourCellCall(FrameWorld(with, model::Frame::kSnapshot), food, Loc(At(0, 0)), Num(2)).Value.F, 2.5);
}

TEST(EnvCall, TopologyAnswers) {
  // 0 -> 1 (tag 2), 1 -> 2 (tag 5); node 3 isolated; laid out as a 2 x 2 lattice.
  auto env = space::testing::Topology(4, {{0, 1, 1, 2}, {1, 2, 1, 5}}, /*directed=*/true);
  // Topology hands out the graph as const, hence the cast. With two columns, node n lies in row n
  // / 2 and column n % 2, so node 3 is at (1, 1).
  std::const_pointer_cast<spatial::Graph>(env->Graph)->Rows = 2;
  std::const_pointer_cast<spatial::Graph>(env->Graph)->Cols = 2;
  auto w = space::World::New(env, testing::NoMachines(), nullptr, model::UpdateMode::kAsync);
  space::Search search;
  const space::Access access{.World = w.get(), .Search = &search};
  // Arguments are plain ints: node numbers for most builtins, but row and column for located_at
  // and an index or tag for the exit builtins. With Attr 1, the edge builtins answer with the
  // edge's tag.
  const auto call = [&](model::ExprFunc f, int64_t x, int64_t y, int64_t attr = 1) {
    return EnvCall(access, model::Frame::kLive, model::ExprOp{.Func = f, .Attr = attr}, Num(x), Num(y));
  };
  // Row 1, column 0 is node 1 * 2 + 0 = 2; row 2 is past the last row.
  EXPECT_EQ(call(calc::kExprFuncLocatedAt, 1, 0).Value.I, 2);
  EXPECT_EQ(call(calc::kExprFuncLocatedAt, 2, 0).Outcome, Outcome::kOutOfBounds);
  EXPECT_EQ(call(calc::kExprFuncRowOf, 3, 0).Value.I, 1);
  EXPECT_EQ(call(calc::kExprFuncColOf, 3, 0).Value.I, 1);
  EXPECT_EQ(call(calc::kExprFuncPathNext, 0, 2).Value.I, 1);
  EXPECT_EQ(call(calc::kExprFuncPathNext, 0, 3).Outcome, Outcome::kUnreachable);
  EXPECT_EQ(call(calc::kExprFuncPathDistance, 0, 3).Outcome, Outcome::kUnreachable);
  EXPECT_EQ(call(calc::kExprFuncPathDistance, 0, 2).Value.I, 2);
  EXPECT_EQ(call(calc::kExprFuncEdgeValue, 1, 2).Value.I, 5);
  // Links are one-way here, so 2 to 1 has no edge although 1 to 2 does. Two existing nodes without
  // an edge give kUnreachable, whereas node 7 does not exist and gives kOutOfBounds.
  EXPECT_EQ(call(calc::kExprFuncEdgeValue, 2, 1).Outcome, Outcome::kUnreachable);
  EXPECT_EQ(call(calc::kExprFuncEdgeValue, 1, 7).Outcome, Outcome::kOutOfBounds);
  EXPECT_EQ(call(calc::kExprFuncExitValue, 0, 0).Value.I, 2);
  // find_exit turns a tag back into an exit's index: node 1's only exit carries tag 5, so the
  // index is 0.
  EXPECT_EQ(call(calc::kExprFuncFindExit, 1, 5).Value.I, 0);
  EXPECT_EQ(call(calc::kExprFuncNeighbourAt, 0, 0).Value.I, 1);
  EXPECT_EQ(call(calc::kExprFuncNeighbourAt, 0, 1).Outcome, Outcome::kOutOfBounds);
  EXPECT_EQ(call(calc::kExprFuncInDegree, 2, 0).Value.I, 1);
  // Nodes 0 and 3 are opposite corners of the lattice, about 1.41 apart by row and column, so an
  // answer of 3.0 shows that Rows and Cols play no part in this distance.
  EXPECT_EQ(call(calc::kExprFuncEuclidean, 0, 3).Value.F, 3.0);
  // The second location is checked as well as the first: node 0 is placed, yet the answer is
  // kUnplaced.
  EXPECT_EQ(call(calc::kExprFuncEuclidean, 0, LocationID::Unplaced().Value()).Outcome, Outcome::kUnplaced);
}

}  // namespace
}  // namespace ot::eval
