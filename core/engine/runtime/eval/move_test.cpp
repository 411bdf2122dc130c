/*
 * Checks how a move step and a layer write resolve to a destination or to a specific failure
 * outcome. The move tests pass a callable that returns a fixed answer in place of evaluating a
 * program, so each case controls exactly what the step's expression gives. They cover a table of
 * outcomes, the split between the live and the reading world, and the agreement of two toroidal
 * grids. The last test writes through real layers and reads the cells back.
 */
#include "core/engine/runtime/eval/move.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "core/engine/runtime/eval/layer_write.h"
#include "core/engine/runtime/eval/test_cells.h"

namespace ot::eval {
namespace {

using calc::Outcome;
using spatial::LocationID;
using testing::At;

// Float is false, so AsInt passes the value through and no case built with this ends in narrowing.
calc::Answer IntAnswer(int64_t v) { return calc::Answer{.Value = {.Float = false, .I = v}}; }

TEST(MoveDestination, OutcomeTable) {
  // A 3 x 3 grid with a wall in the middle.
  auto grid = space::World::New(testing::Grid({"...", ".#.", "..."}), testing::NoMachines(), nullptr,
                                model::UpdateMode::kAsync);
  // Three locations joined by the one-way edges 0 to 1 and 1 to 2, so a move from 0 straight to 2
  // has no edge to follow.
  auto topology = space::World::New(space::testing::Topology(3, {{0, 1}, {1, 2}}, /*directed=*/true),
                                    testing::NoMachines(), nullptr, model::UpdateMode::kAsync);
  // Left empty because the test's callable ignores it; it only has to be non-null, or
  // MoveDestination would skip the branch and give unsupported.
  const auto program = std::make_shared<const model::ExprProgram>();
  const model::MoveStep by = model::MoveBy{.Direction = program};
  const model::MoveStep to = model::MoveTo{.Dest = program};
  const model::MoveStep leave = model::MoveLeave{};
  // Dest stays null, which takes the step past both program branches to the final unsupported
  // result.
  const model::MoveStep no_program = model::MoveTo{};
  const LocationID unplaced = LocationID::Unplaced();

  struct Case {
    const char* name;
    const space::World* world;
    model::MoveStep step;
    LocationID from;
    calc::Answer answer;  // what the step's expression gives
    Destination want;
  };
  // The direction codes used here are 1 up, 2 right and 3 down, with At taking row then column.
  // From At(0, 1), code 3 leads to the wall at At(1, 1): the neighbour exists but the way is
  // closed, hence blocked. From At(0, 0), code 1 has no neighbour at all, hence out_of_bounds.
  // Code 0 is blocked before the world is asked.
  const Case cases[] = {
      {"by from unplaced", grid.get(), by, unplaced, IntAnswer(2), {{}, Outcome::kUnplaced}},
      {"by direction 0", grid.get(), by, At(0, 0), IntAnswer(0), {{}, Outcome::kBlocked}},
      {"by off the edge", grid.get(), by, At(0, 0), IntAnswer(1), {{}, Outcome::kOutOfBounds}},
      {"by into a wall", grid.get(), by, At(0, 1), IntAnswer(3), {{}, Outcome::kBlocked}},
      {"by diagonal under von_neumann", grid.get(), by, At(0, 0), IntAnswer(6), {{}, Outcome::kOutOfBounds}},
      {"by east", grid.get(), by, At(0, 0), IntAnswer(2), {At(0, 1), Outcome::kOK}},
      {"by a float direction", grid.get(), by, At(0, 0), {.Value = {.Float = true, .F = 2}}, {{}, Outcome::kNarrowing}},
      {"by a failed expression",
       grid.get(),
       by,
       At(0, 0),
       {.Outcome = Outcome::kDivideByZero},
       {{}, Outcome::kDivideByZero}},
      {"by on a topology", topology.get(), by, LocationID(0), IntAnswer(2), {{}, Outcome::kOutOfBounds}},
      {"to a wall", grid.get(), to, At(0, 0), IntAnswer(At(1, 1).Value()), {{}, Outcome::kBlocked}},
      {"to outside", grid.get(), to, At(0, 0), IntAnswer(At(3, 0).Value()), {{}, Outcome::kOutOfBounds}},
      {"to unplaced", grid.get(), to, At(0, 0), IntAnswer(unplaced.Value()), {{}, Outcome::kUnplaced}},
      {"to a far cell", grid.get(), to, At(0, 0), IntAnswer(At(2, 2).Value()), {At(2, 2), Outcome::kOK}},
      {"to placing", grid.get(), to, unplaced, IntAnswer(At(2, 2).Value()), {At(2, 2), Outcome::kOK}},
      {"to along an edge", topology.get(), to, LocationID(0), IntAnswer(1), {LocationID(1), Outcome::kOK}},
      {"to without an edge", topology.get(), to, LocationID(0), IntAnswer(2), {{}, Outcome::kBlocked}},
      {"leave", grid.get(), leave, At(0, 0), IntAnswer(0), {unplaced, Outcome::kOK}},
      {"leave twice", grid.get(), leave, unplaced, IntAnswer(0), {{}, Outcome::kUnplaced}},
      {"no program", grid.get(), no_program, At(0, 0), IntAnswer(0), {{}, Outcome::kUnsupported}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One world serves as both live and reading, so the outcomes here depend on the step alone and
    // not on the frame.
    const Destination got =
        MoveDestination(*c.world, *c.world, c.step, c.from, [&](const model::ExprProgram&) { return c.answer; });
    // Only Outcome and To are compared. Cell differs by path: a move to a location carries its
    // index, while a move by direction leaves it at -1.
    EXPECT_EQ(got.Outcome, c.want.Outcome) << calc::String(got.Outcome);
    EXPECT_EQ(got.To, c.want.To) << got.To.String();
  }
}

// Under synchronous updates a move that reads other entities in the snapshot frame sees the
// ways as they were when the turn began.
TEST(MoveDestination, ReadsWaysInTheReadingWorld) {
  auto w = space::World::New(testing::Grid({"..."}), testing::NoMachines(), nullptr, model::UpdateMode::kSync);
  const int64_t walls[] = {testing::kWall};
  // The snapshot has to come before the write below; taken after it, both frames would hold the
  // wall and the first expectation would fail.
  w->Snapshot({}, walls);
  ASSERT_TRUE(w->Write(testing::kWall, At(0, 1), model::UpdateOp::kSet, testing::Int(1)));
  const model::MoveStep by = model::MoveBy{.Direction = std::make_shared<const model::ExprProgram>()};
  const auto east = [](const model::ExprProgram&) { return IntAnswer(2); };
  // The neighbour At(0, 1) is looked up in the live world both times; only the world asked whether
  // the way is open changes. The snapshot still has the cell open, while the live frame already
  // has the wall.
  EXPECT_EQ(MoveDestination(*w, w->Frame(model::Frame::kSnapshot), by, At(0, 0), east).To, At(0, 1));
  EXPECT_EQ(MoveDestination(*w, w->Frame(model::Frame::kLive), by, At(0, 0), east).Outcome, Outcome::kBlocked);
}

// A toroidal grid without walls takes every step a walled grid of open cells takes, and
// refuses the same ones: across the wrap, in either neighbourhood, for every direction code.
TEST(MoveDestination, StepsOnAnUnwalledTorusAsOnAnOpenWalledOne) {
  for (const spatial::Neighbourhood n : {spatial::Neighbourhood::kVonNeumann, spatial::Neighbourhood::kMoore}) {
    SCOPED_TRACE(static_cast<int>(n));
    auto walled = space::World::New(testing::Grid({"...", "..."}, n, spatial::Boundary::kToroidal),
                                    testing::NoMachines(), nullptr, model::UpdateMode::kAsync);
    std::shared_ptr<spatial::Environment> bare = testing::Grid({"...", "..."}, n, spatial::Boundary::kToroidal);
    // Set before the world is built from this environment, so that the world is made without a
    // blocking layer. The walled grid keeps its layer but has no wall cell in it.
    bare->BlockedBy = -1;
    auto unwalled = space::World::New(bare, testing::NoMachines(), nullptr, model::UpdateMode::kAsync);
    const model::MoveStep by = model::MoveBy{.Direction = std::make_shared<const model::ExprProgram>()};
    // The ranges go one past the 2 x 3 grid on each side, and the directions below run from -1 to
    // 16, so starts off the grid and codes that name no neighbour must also agree between the two
    // worlds.
    for (int32_t r = -1; r <= 2; ++r) {
      for (int32_t c = -1; c <= 3; ++c) {
        for (int64_t d = -1; d <= 16; ++d) {
          const auto step = [d](const model::ExprProgram&) { return IntAnswer(d); };
          const Destination want = MoveDestination(*walled, *walled, by, At(r, c), step);
          const Destination got = MoveDestination(*unwalled, *unwalled, by, At(r, c), step);
          EXPECT_EQ(got.Outcome, want.Outcome) << r << ":" << c << " dir " << d;
          EXPECT_EQ(got.To, want.To) << r << ":" << c << " dir " << d;
        }
      }
    }
  }
}

// Follows one write that is applied, two refused by the layer and two whose location does not
// resolve. FromAt tells the last two kinds apart, since the caller uses it to choose what the
// fault is recorded against.
TEST(WriteLayer, OutcomesAndRefusals) {
  auto w = space::World::New(testing::Grid({".."}), testing::NoMachines(), nullptr, model::UpdateMode::kAsync);
  const auto at = [](LocationID l) { return IntAnswer(l.Value()); };
  const LayerWriteResult added = WriteLayer(*w, testing::kFood, at(At(0, 1)), model::UpdateOp::kAdd,
                                            testing::Float(1.5), model::ValueTypeEnum::kFloat);
  EXPECT_EQ(added.Outcome, Outcome::kOK);
  EXPECT_EQ(added.At, At(0, 1));
  EXPECT_EQ(w->Read(testing::kFood, At(0, 1))->F, 1.5);

  // Adding infinity to the 1.5 already stored is not finite. The read below shows that a refused
  // write leaves the earlier value in place.
  const LayerWriteResult not_finite =
      WriteLayer(*w, testing::kFood, at(At(0, 1)), model::UpdateOp::kAdd,
                 testing::Float(std::numeric_limits<double>::infinity()), model::ValueTypeEnum::kFloat);
  EXPECT_EQ(not_finite.Outcome, Outcome::kNonFinite);
  EXPECT_FALSE(not_finite.FromAt);
  EXPECT_EQ(w->Read(testing::kFood, At(0, 1))->F, 1.5);

  // Fills the cell to the largest int64 first, so that adding 1 has no room and the int target
  // reports overflow.
  ASSERT_TRUE(
      w->Write(testing::kCount, At(0, 0), model::UpdateOp::kSet, testing::Int(std::numeric_limits<int64_t>::max())));
  EXPECT_EQ(
      WriteLayer(*w, testing::kCount, at(At(0, 0)), model::UpdateOp::kAdd, testing::Int(1), model::ValueTypeEnum::kInt)
          .Outcome,
      Outcome::kOverflow);
  // The grid has a single row, so row 5 is placed but has no index. The failure comes from the
  // location and no write is tried.
  const LayerWriteResult outside =
      WriteLayer(*w, testing::kCount, at(At(5, 0)), model::UpdateOp::kSet, testing::Int(1), model::ValueTypeEnum::kInt);
  EXPECT_EQ(outside.Outcome, Outcome::kOutOfBounds);
  EXPECT_TRUE(outside.FromAt);
  // A default LocationID is unplaced, which is reported ahead of any index lookup and so differs
  // from the case above.
  EXPECT_EQ(WriteLayer(*w, testing::kCount, at(LocationID()), model::UpdateOp::kSet, testing::Int(1),
                       model::ValueTypeEnum::kInt)
                .Outcome,
            Outcome::kUnplaced);
}

}  // namespace
}  // namespace ot::eval
