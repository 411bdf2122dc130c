// Entity expressions through the store operand source: own fields, age, turn, paths, payload,
// the random stream and the world; conversion to the wanted type; location-valued expressions,
// field initialisers and the fault counts.
#include "core/engine/runtime/eval/expr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/runtime/eval/expr_test_world.h"

namespace ot::eval {
namespace {

using calc::Outcome;
using model::PayloadValue;
using model::ValueTypeEnum;
using spatial::LocationID;
using testing::At;
using testing::ExprWorld;
using testing::Float;
using testing::Int;

// Both the entity's own fields and everything it reaches through paths or the world are read as
// they are now, not from a snapshot.
constexpr model::Reads kLive{.Own = model::Frame::kLive, .Other = model::Frame::kLive};

// The parameter is the name of a storage layout, so each TEST_P below runs once per layout and
// must give the same answers in all of them.
class ExprTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExprTest, OperandsAndConversions) {
  ExprWorld x(GetParam());
  // The entity stands at (0, 0), so this is the cell its dir_east neighbour read must find.
  x.world->Write(testing::kCount, At(0, 1), model::UpdateOp::kSet, Int(3));
  // Slot 0 is payload.amount, which is read as an int. A float there is narrowing, while an empty
  // value counts as missing, just like having no message at all.
  const model::Message wrongKind{.Sender = x.me, .Payload = {Float(5), Float(1.5)}};
  const model::Message absent{.Sender = x.me, .Payload = {PayloadValue{}, Float(1.5)}};
  struct Case {
    std::string src;
    ValueTypeEnum want;
    PayloadValue value;
    Outcome outcome = Outcome::kOK;
    const model::Message* msg = nullptr;
    bool handler = false;
  };
  // The entity has score 7 and cash 2.5, and its home has value 250.5, so cash * score is 17.5 and
  // the home path less 0.5 is 250. The path to (2, 2) takes 4 steps around the wall at (1, 1), and
  // the wall itself cannot be reached. Friend is not set here, which makes its path unresolved.
  const Case cases[] = {
      {"score * 2 + 1", ValueTypeEnum::kInt, Int(15)},
      {"cash * score", ValueTypeEnum::kFloat, Float(17.5)},
      {"score", ValueTypeEnum::kFloat, Float(7)},  // an int result widens into a float
      {"cash", ValueTypeEnum::kInt, {}, Outcome::kNarrowing},
      {"score", ValueTypeEnum::kDimension, {}, Outcome::kNarrowing},
      {"Age + turn", ValueTypeEnum::kInt, Int(16)},
      {"self.home.value - 0.5", ValueTypeEnum::kFloat, Float(250)},
      {"self.home.Age", ValueTypeEnum::kInt, Int(2)},
      {"self.friend.score", ValueTypeEnum::kInt, {}, Outcome::kUnresolvedPath},
      {"score / (score - 7)", ValueTypeEnum::kFloat, {}, Outcome::kDivideByZero},
      {"payload.amount * 2", ValueTypeEnum::kInt, Int(10), Outcome::kOK, &x.msg, true},
      {"payload.rate", ValueTypeEnum::kFloat, Float(1.5), Outcome::kOK, &x.msg, true},
      {"payload.amount", ValueTypeEnum::kInt, {}, Outcome::kMissingPayload, nullptr, true},
      {"payload.amount", ValueTypeEnum::kInt, {}, Outcome::kNarrowing, &wrongKind, true},
      {"payload.amount", ValueTypeEnum::kInt, {}, Outcome::kMissingPayload, &absent, true},
      {"random()", ValueTypeEnum::kFloat, {}, Outcome::kNoValue},  // no random stream
      {"cell_value(food, spot)", ValueTypeEnum::kFloat, Float(1.5)},
      {"cell_value(count, neighbour(spot, dir_east))", ValueTypeEnum::kInt, Int(3)},
      {"num_occupants(Person, spot)", ValueTypeEnum::kInt, Int(1)},
      {"path_distance(spot, located_at(2, 2))", ValueTypeEnum::kInt, Int(4)},
      {"path_distance(spot, located_at(1, 1))", ValueTypeEnum::kInt, {}, Outcome::kUnreachable},
      {"cell_value(food, located_at(7, 7))", ValueTypeEnum::kFloat, {}, Outcome::kOutOfBounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto [value, outcome] = Expr(*x.Program(c.src, c.handler), x.Ctx(c.msg), x.View(), c.want);
    EXPECT_EQ(outcome, c.outcome) << calc::String(outcome);
    // Compared for failures too: a failed evaluation must return the empty value, not a partial
    // result.
    EXPECT_EQ(value, c.value);
  }
}

// The random builtins draw from the context's stream, and only from it.
TEST_P(ExprTest, RandomDrawsFromTheContextStream) {
  ExprWorld x(GetParam());
  // Two generators with the same seed and stream: the program draws from the first, and the second
  // predicts what it must have drawn.
  ot::random::Pcg a(7, 1);
  ot::random::Pcg b(7, 1);
  auto [value, outcome] = Expr(*x.Program("random()"), x.Ctx(nullptr, &a), x.View(), ValueTypeEnum::kFloat);
  ASSERT_EQ(outcome, Outcome::kOK);
  EXPECT_GE(value.F, 0);
  EXPECT_LT(value.F, 1);
  // The low 53 bits of one draw are scaled by 2 to the power -53. A double holds 53 bits exactly,
  // so the comparison can be exact, and the largest result, (2^53 - 1) / 2^53, stays below 1.
  EXPECT_EQ(value.F, static_cast<double>(b.Uint64() & ((uint64_t{1} << 53) - 1)) * 0x1p-53);
}

// An entity row beyond the Own frame's rows is not evaluated at all.
TEST_P(ExprTest, RowOutsideTheOwnFrameIsUnresolved) {
  ExprWorld x(GetParam());
  const model::MachineIdx machines[] = {0, 1};
  x.st->SnapshotPartition(machines);
  // Must be added after the snapshot, so that the live frame has this row and the snapshot does
  // not.
  const model::EntityHandle pending{0, store::testing::TestWorld::Add(*x.st, 0, &x.w.idle, 1)};
  ot::random::Pcg rng(1, 1);
  // A copy of the untouched state. If the evaluation drew even one number, the two generators
  // would no longer agree below.
  const ot::random::Pcg before = rng;
  const model::Reads snapshotOwn{.Own = model::Frame::kSnapshot, .Other = model::Frame::kLive};
  auto [value, outcome] =
      Expr(*x.Program("random()"), x.Ctx(nullptr, &rng, snapshotOwn), x.View(pending), ValueTypeEnum::kFloat);
  EXPECT_EQ(outcome, Outcome::kUnresolvedPath);
  EXPECT_EQ(value, PayloadValue{});
  EXPECT_EQ(rng.Uint64(), ot::random::Pcg(before).Uint64()) << "nothing was drawn";
  // A default view belongs to no archetype. Even a constant program, which reads nothing from the
  // entity, is refused for it.
  EXPECT_EQ(Expr(*x.Program("1"), x.Ctx(), store::ArchetypeView{}, ValueTypeEnum::kInt).second,
            Outcome::kUnresolvedPath);
}

// Own fields come from the Own frame, paths and world reads from the Other frame.
TEST_P(ExprTest, ReadsTheFramesOfTheContext) {
  // The world is built for synchronous updates because this test reads its cells from a snapshot
  // as well as live.
  ExprWorld x(GetParam(), model::UpdateMode::kSync);
  const model::MachineIdx machines[] = {0, 1};
  x.st->SnapshotPartition(machines);
  x.world->Snapshot(std::vector<int64_t>{0}, std::vector<int64_t>{testing::kFood});
  // These writes come after both snapshots, so the frames now differ in every operand: score is 7
  // in the snapshot and 8 live, home value 250.5 and 1, food 1.5 and 9.
  x.View().SetInt(x.w.pScore, 8);
  x.st->Access(x.home).SetFloat(x.w.hValue, 1);
  x.world->Write(testing::kFood, At(0, 0), model::UpdateOp::kSet, Float(9));
  const auto program = x.Program("score + self.home.value + cell_value(food, spot)");
  struct Case {
    model::Reads reads;
    // The three sums are 18, 17 and 260. They all differ, so a read from the wrong frame cannot
    // give the expected total by chance.
    double want;
  } cases[] = {
      {kLive, 8 + 1 + 9},
      {{.Own = model::Frame::kSnapshot, .Other = model::Frame::kLive}, 7 + 1 + 9},
      {{.Own = model::Frame::kLive, .Other = model::Frame::kSnapshot}, 8 + 250.5 + 1.5},
  };
  for (const Case& c : cases) {
    auto [value, outcome] = Expr(*program, x.Ctx(nullptr, nullptr, c.reads), x.View(), ValueTypeEnum::kFloat);
    EXPECT_EQ(outcome, Outcome::kOK) << calc::String(outcome);
    EXPECT_EQ(value.F, c.want) << static_cast<int>(c.reads.Own) << static_cast<int>(c.reads.Other);
  }
}

// Reads of a neighbour's cell or count that the run form makes in one call, and a repeated read
// that it makes once, answer what the compiled program answers through the calls one by one:
// from every cell of a bounded and of a wrapping grid, off the grid and unplaced, for float and
// int layers.
TEST_P(ExprTest, JoinedNeighbourReadsAnswerAsTheCallsOneByOne) {
  // In the first source the >= tests run in the order north, east, south, west, so a tie goes to
  // the earlier direction. The second reads the same count twice, and the third mixes an occupant
  // count with a cell read.
  const char* sources[] = {
      // The first direction with the most food, the climb of walkers up a layer.
      ("if(cell_value(food, neighbour(spot, dir_north)) >= max(max(cell_value(food, neighbour(spot, dir_east)), "
      "cell_value(food, neighbour(spot, dir_south))), cell_value(food, neighbour(spot, dir_west))), dir_north, "
      "if(cell_value(food, neighbour(spot, dir_east)) >= max(cell_value(food, neighbour(spot, dir_south)), "
      "cell_value(food, neighbour(spot, dir_west))), dir_east, if(cell_value(food, neighbour(spot, dir_south)) >= "
      "cell_value(food, neighbour(spot, dir_west)), dir_south, dir_west)))"),
      ("cell_value(count, neighbour(spot, dir_east)) * 2 - cell_value(count, neighbour(spot, dir_east)) + "
      "cell_value(food, neighbour(spot, dir_east))"),
      "num_occupants(Person, neighbour(spot, dir_west)) + cell_value(food, neighbour(spot, dir_south)) * 3",
  };
  // Renders outcome, kind and both number members, so an int 1 and a float 1 do not compare equal.
  // The six decimals of to_string are enough because the food values are multiples of one half.
  const auto show = [](const calc::Answer& a) {
    return std::string(calc::String(a.Outcome)) + (a.Value.Float ? " float " : " int ") + std::to_string(a.Value.I) +
           " " + std::to_string(a.Value.F);
  };
  for (const spatial::Boundary boundary : {spatial::Boundary::kBounded, spatial::Boundary::kToroidal}) {
    ExprWorld x(GetParam());
    const auto env = testing::Grid({"...", ".#.", "..."}, spatial::Neighbourhood::kVonNeumann, boundary);
    x.cfg.Environment = env;
    x.world = space::World::New(env, x.cfg.StateMachines, nullptr, model::UpdateMode::kAsync);
    // Puts one occupant of machine 0 in the new grid, so the occupant count in the third source is
    // 1 when read from (0, 2), whose west neighbour is this cell.
    x.world->Move(0, LocationID::Unplaced(), At(0, 1));
    // Two places off the grid and one unplaced come first; the loop below adds the nine real
    // cells, the wall included.
    std::vector<LocationID> places = {At(3, 0), At(0, -1), LocationID::Unplaced()};
    // Around (1, 1) the food is 1.5 to the north and east and 3.5 to the south and west. That tie
    // for the most must resolve to dir_south in the first source.
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t c = 0; c < 3; ++c) {
        // Values that differ in every cell, with ties between some neighbours.
        ASSERT_TRUE(x.world->Write(testing::kFood, At(r, c), model::UpdateOp::kSet, Float((r * 3 + c) % 4 + 0.5)));
        // Gives counts of either sign, such as -4 at (0, 2), while food is always positive, so
        // mixing up the layers shows.
        ASSERT_TRUE(x.world->Write(testing::kCount, At(r, c), model::UpdateOp::kSet, Int(r - 2 * c)));
        places.push_back(At(r, c));
      }
    }
    for (const char* src : sources) {
      const auto joined = x.Program(src);
      const model::ExprProgram compiled = *joined;  // a copy keeps no run form
      const calc::RunProgram* run = joined->Run.Get();
      ASSERT_NE(run, nullptr);
      // Without at least one joined neighbour read in the run form, the comparison below would
      // pass without testing the joining.
      EXPECT_TRUE(std::any_of(run->Ops.begin(), run->Ops.end(), [](const calc::RunOp& op) {
        return (op.Conv & calc::kConvNeighbourCell) != 0;
      })) << src;
      for (const LocationID at : places) {
        SCOPED_TRACE(std::string(src) + (boundary == spatial::Boundary::kToroidal ? " toroidal " : " bounded ") +
                     std::to_string(at.Value()));
        // Changes only the stored field. The world's occupants stay as set up above, so each place
        // is evaluated against the same world.
        x.View().SetInt(x.w.pSpot, at.Value());
        // Failing answers are compared as well, so off the grid and unplaced both forms must
        // report the same outcome and the same leftover value.
        EXPECT_EQ(show(ExprAnswer(*joined, x.Ctx(), x.View())), show(ExprAnswer(compiled, x.Ctx(), x.View())));
      }
    }
  }
}

TEST_P(ExprTest, LocationAt) {
  ExprWorld x(GetParam());
  struct Case {
    std::string src;
    LocationID want;
    Outcome outcome;
  } cases[] = {
      {"spot", At(0, 0), Outcome::kOK},
      {"neighbour(spot, dir_south)", At(1, 0), Outcome::kOK},
      {"located_at(1, 1)", At(1, 1), Outcome::kOK},  // a wall is still a location
      {"located_at(3, 0)", LocationID::Unplaced(), Outcome::kOutOfBounds},
      {"neighbour(spot, dir_north)", LocationID::Unplaced(), Outcome::kOutOfBounds},
      {"self.friend.spot", LocationID::Unplaced(), Outcome::kUnresolvedPath},
  };
  for (const Case& c : cases) {
    auto [at, outcome] = LocationAt(*x.Program(c.src), x.Ctx(), x.View());
    EXPECT_EQ(outcome, c.outcome) << c.src << ": " << calc::String(outcome);
    EXPECT_EQ(at, c.want) << c.src;
  }
  // Here the expression itself succeeds, and it is the value it yields that is no place.
  x.View().SetInt(x.w.pSpot, LocationID::kUnplacedValue);
  EXPECT_EQ(LocationAt(*x.Program("spot"), x.Ctx(), x.View()),
            std::make_pair(LocationID::Unplaced(), Outcome::kUnplaced));
  // With no world there is no grid to check a cell against, so even a plain location gives no
  // value.
  Context noWorld = x.Ctx();
  noWorld.Space = {};
  EXPECT_EQ(LocationAt(*x.Program("located_at(0, 1)"), noWorld, x.View()),
            std::make_pair(LocationID::Unplaced(), Outcome::kNoValue));
}

// Field initialisers write an ok value; any other outcome leaves the field as it was, and only
// the faults are counted.
TEST_P(ExprTest, InitFieldWritesOrKeepsTheField) {
  ExprWorld x(GetParam());
  model::StateMachine& person = x.w.person;
  // Replaces the initialiser in the machine definition that the view reads, and returns the
  // program's address, which is the site under which InitField records its faults.
  const auto init = [&](model::FieldIdx field, std::string_view src) {
    person.Fields[static_cast<size_t>(field)].InitExpr = x.Program(src);
    return person.Fields[static_cast<size_t>(field)].InitExpr.get();
  };
  struct Case {
    std::string name;
    model::FieldIdx field;
    std::string src;
    int64_t wantInt;  // the field afterwards (its bits for cash)
    Outcome counted = Outcome::kOK;
  };
  const int64_t start = At(0, 0).Value();
  // A friend without a place, so that self.friend.spot evaluates properly but yields an unplaced
  // location.
  const model::EntityHandle drifter = x.AddPerson(1);
  x.View(drifter).SetInt(x.w.pSpot, LocationID::kUnplacedValue);
  x.st->SetReference(x.me, 1, drifter);
  // The rejected locations leave the field at its start value yet expect no count: unplaced, off
  // the grid and blocked are ordinary outcomes here. Narrowing and division by zero also keep the
  // field but are counted.
  const Case cases[] = {
      {"tracked on an open cell", x.w.pSpot, "located_at(2, 1)", At(2, 1).Value()},
      {"tracked on a wall is blocked", x.w.pSpot, "located_at(1, 1)", start},
      {"tracked off the grid", x.w.pSpot, "located_at(0, 3)", start},
      {"tracked unplaced", x.w.pSpot, "self.friend.spot", start},
      {"an int", x.w.pScore, "score * 3", 21},
      {"a float into an int is narrowing", x.w.pScore, "cash", 7, Outcome::kNarrowing},
      {"divide by zero", x.w.pScore, "score / 0", 7, Outcome::kDivideByZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fields are reset because a successful case overwrites them: without this, the 21 from
    // score * 3 would carry over into the next case.
    x.View().SetInt(x.w.pSpot, start);
    x.View().SetInt(x.w.pScore, 7);
    const void* site = init(c.field, c.src);
    Faults faults;
    InitField(x.View(), c.field, x.Ctx(), faults);
    EXPECT_EQ(x.st->Frame(model::Frame::kLive).Int(x.View(), c.field), c.wantInt);
    std::map<FaultKey, int64_t> want;
    if (c.counted != Outcome::kOK) {
      want[{.Machine = 0, .Surface = Surface::kFieldInit, .Site = site, .Outcome = c.counted}] = 1;
    }
    // Compares the whole map, so an extra count under another site or outcome fails the test too.
    EXPECT_EQ(faults.Drain(), want);
  }
  // Score is still 7, as the last case wrote nothing. Dividing two ints gives the float 3.5 here,
  // not 3.
  init(x.w.pCash, "score / 2");
  Faults faults;
  InitField(x.View(), x.w.pCash, x.Ctx(), faults);
  EXPECT_EQ(x.st->Frame(model::Frame::kLive).Float(x.View(), x.w.pCash), 3.5);
  // Without a world a tracked location cannot be checked: nothing is written.
  init(x.w.pSpot, "located_at(2, 2)");
  Context noWorld = x.Ctx();
  noWorld.Space = {};
  InitField(x.View(), x.w.pSpot, noWorld, faults);
  EXPECT_EQ(x.st->Frame(model::Frame::kLive).Int(x.View(), x.w.pSpot), start);
  // The counter is shared by the last two calls: neither the good write nor the missing world may
  // count as a fault.
  EXPECT_TRUE(faults.Counts().empty());
}

// Runs the suite for every layout, with the layout's name in the test name so that a failure shows
// which one broke.
INSTANTIATE_TEST_SUITE_P(Layouts, ExprTest, ::testing::ValuesIn(store::testing::kLayouts), store::testing::LayoutName);

TEST(Faults, RecordCountsFaultsAndEveryOutcomeOfSetNextWake) {
  Faults faults;
  // Only the address is used, as a key; the value is never read.
  const int site = 0;
  faults.Record(3, Surface::kUpdate, &site, Outcome::kUnresolvedPath);  // not a fault: dropped
  faults.Record(3, Surface::kUpdate, &site, Outcome::kOK);
  // The same outcome that was dropped for an update is kept on this surface. An ok outcome still
  // leaves no entry on either.
  faults.Record(3, Surface::kSetNextWake, &site, Outcome::kUnresolvedPath);
  faults.Record(3, Surface::kSetNextWake, &site, Outcome::kOK);
  faults.Record(3, Surface::kCondition, &site, Outcome::kNarrowing);
  faults.Record(3, Surface::kCondition, &site, Outcome::kNarrowing);
  // The two narrowing records share machine, surface, site and outcome, so they become one entry
  // with count 2.
  const std::map<FaultKey, int64_t> want = {
      {{.Machine = 3, .Surface = Surface::kCondition, .Site = &site, .Outcome = Outcome::kNarrowing}, 2},
      {{.Machine = 3, .Surface = Surface::kSetNextWake, .Site = &site, .Outcome = Outcome::kUnresolvedPath}, 1},
  };
  EXPECT_EQ(faults.Drain(), want);
  // Draining hands over the counts and leaves the counter empty, so nothing is reported twice.
  EXPECT_TRUE(faults.Drain().empty());
  EXPECT_EQ(String(Surface::kFieldInit), "field init");
  // A number that matches no surface must still give a printable name.
  EXPECT_EQ(String(static_cast<Surface>(10)), "unknown");
}

}  // namespace
}  // namespace ot::eval
