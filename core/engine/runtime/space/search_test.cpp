#include "core/engine/runtime/space/search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "core/engine/runtime/space/test_worlds.h"
#include "core/engine/runtime/space/world.h"
#include "core/engine/spatial/steps.h"

namespace ot::space {
namespace {

using spatial::LocationID;
using spatial::Neighbourhood;

LocationID At(int32_t row, int32_t col) { return LocationID::FromGrid(row, col); }

const std::vector<model::StateMachine>& NoMachines() {
  static const std::vector<model::StateMachine> none;
  return none;
}

// A world that builds its own wall structure (no all-pairs tables).
std::unique_ptr<World> Own(std::shared_ptr<spatial::Environment> env) {
  return World::New(std::move(env), NoMachines(), nullptr, model::UpdateMode::kAsync);
}

TEST(Search, TrivialAndImpossibleQuestionsDoNotSearch) {
  auto w = Own(testing::DrawnGrid({"..#..", "..#..", "..#.#"}));
  Search s;
  EXPECT_EQ(s.PathDistance(*w, At(1, 1), At(1, 1)), 0);
  EXPECT_EQ(s.PathDirection(*w, At(1, 1), At(1, 1)), 0);
  const int64_t searches = s.Stats().Searches;
  EXPECT_EQ(s.PathDistance(*w, At(0, 2), At(0, 0)), std::nullopt);   // a wall as source
  EXPECT_EQ(s.PathDirection(*w, At(0, 0), At(2, 4)), std::nullopt);  // a wall as target
  EXPECT_EQ(s.PathDistance(*w, At(0, 0), At(0, 4)), std::nullopt);   // walled off: labels say so
  EXPECT_EQ(s.PathDistance(*w, At(0, 0), At(9, 9)), std::nullopt);   // not indexed
  EXPECT_EQ(s.Stats().Searches, searches);
}

TEST(Search, WallChangesAnswerAnew) {
  auto w = Own(testing::DrawnGrid({"...", "...", "..."}));
  Search s;
  EXPECT_EQ(s.PathDistance(*w, At(0, 0), At(2, 0)), 2);
  const int64_t searches = s.Stats().Searches;
  EXPECT_EQ(s.PathDistance(*w, At(0, 0), At(2, 0)), 2);  // the memo
  EXPECT_EQ(s.Stats().Searches, searches);
  ASSERT_TRUE(w->Write(0, At(1, 0), model::UpdateOp::kSet, {.Kind = model::ValueTypeEnum::kInt, .I = 1}));
  EXPECT_EQ(s.PathDistance(*w, At(0, 0), At(2, 0)), 4);
  EXPECT_EQ(s.PathDirection(*w, At(0, 0), At(2, 0)), 2);  // east, round the new wall
  EXPECT_EQ(s.Stats().Searches, searches + 1);
}

TEST(Search, HalfWayRoundATorusGoesWithThePlainDifference) {
  auto env = testing::OpenGrid(4, 4, Neighbourhood::kVonNeumann, spatial::Boundary::kToroidal);
  std::vector<bool> written = {false, false};
  auto shared = World::New(env, NoMachines(), &written, model::UpdateMode::kAsync);  // all-pairs tables
  auto own = Own(testing::OpenGrid(4, 4, Neighbourhood::kVonNeumann, spatial::Boundary::kToroidal));
  ASSERT_NE(shared->Tables(), nullptr);
  ASSERT_EQ(own->Tables(), nullptr);
  for (World* w : {shared.get(), own.get()}) {
    Search s;
    EXPECT_EQ(s.PathDirection(*w, At(0, 0), At(2, 0)), 3);  // south
    EXPECT_EQ(s.PathDirection(*w, At(2, 0), At(0, 0)), 1);  // north
    EXPECT_EQ(s.PathDirection(*w, At(0, 0), At(0, 2)), 2);  // east
    EXPECT_EQ(s.PathDistance(*w, At(0, 0), At(2, 2)), 4);
  }
}

// Among first steps on shortest paths the earlier slot wins: north, west, south, east, then the
// diagonals.
TEST(Search, DirectionTiesGoToTheEarlierSlot) {
  struct Case {
    Neighbourhood n;
    LocationID from;
    LocationID to;
    int64_t want;
  };
  const Case cases[] = {
      {Neighbourhood::kVonNeumann, At(0, 0), At(2, 2), 3},  // south before east
      {Neighbourhood::kVonNeumann, At(2, 2), At(0, 0), 1},  // north before west
      {Neighbourhood::kVonNeumann, At(2, 0), At(0, 2), 1},  // north before east
      {Neighbourhood::kMoore, At(0, 0), At(2, 1), 3},       // south before south-east
      {Neighbourhood::kMoore, At(0, 0), At(2, 2), 6},       // only the diagonal is one step nearer
      {Neighbourhood::kMoore, At(2, 2), At(0, 1), 1},       // north before north-west
  };
  for (const Case& c : cases) {
    auto w = Own(testing::OpenGrid(3, 3, c.n));
    Search s;
    EXPECT_EQ(s.PathDirection(*w, c.from, c.to), c.want) << c.from.String() << " -> " << c.to.String();
  }
}

// A* distances and directions agree with a breadth-first field and its first step (the first
// slot in step order that is open and one step nearer) on random walled grids, in every grid
// kind, with and without all-pairs tables.
TEST(Search, AgreesWithBreadthFirstFields) {
  ot::random::Pcg rng(7, 1);
  for (const Neighbourhood n : {Neighbourhood::kVonNeumann, Neighbourhood::kMoore}) {
    for (const spatial::Boundary b : {spatial::Boundary::kBounded, spatial::Boundary::kToroidal}) {
      for (int trial = 0; trial < 6; ++trial) {
        std::vector<std::string> rows(12, std::string(13, '.'));
        for (std::string& row : rows) {
          for (char& c : row) c = ot::random::Int64n(rng, 4) == 0 ? '#' : '.';
        }
        auto env = testing::DrawnGrid(rows, n, b);
        std::vector<bool> written = {false, false};
        auto shared = World::New(env, NoMachines(), &written, model::UpdateMode::kAsync);
        auto own = Own(env);
        std::vector<int32_t> dist;
        std::vector<int32_t> queue;
        Search with_tables;
        Search astar;
        for (int q = 0; q < 40; ++q) {
          const int64_t source = ot::random::Int64n(rng, 156);
          const int64_t target = ot::random::Int64n(rng, 156);
          if (rows[source / 13][source % 13] == '#' || rows[target / 13][target % 13] == '#') continue;
          spatialalgo::FillField(*own->Walls(), target, dist, queue);
          const LocationID from = own->Location(source);
          const LocationID to = own->Location(target);
          const std::optional<int64_t> want =
              dist[static_cast<size_t>(source)] < 0 ? std::nullopt : std::optional<int64_t>(dist[source]);
          const auto step = static_cast<int64_t>(spatialalgo::FirstStep(*own->Walls(), source, target, dist));
          SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << from.String() << " -> " << to.String());
          // Direction first on one search (it runs the distance search itself), distance first
          // on the other (the direction then continues that search).
          EXPECT_EQ(astar.PathDistance(*own, from, to), want);
          EXPECT_EQ(astar.PathDirection(*own, from, to), want ? std::optional<int64_t>(step) : std::nullopt);
          EXPECT_EQ(with_tables.PathDirection(*shared, from, to), want ? std::optional<int64_t>(step) : std::nullopt);
          EXPECT_EQ(with_tables.PathDistance(*shared, from, to), want);
        }
      }
    }
  }
}

TEST(Search, TargetsEarnADistanceField) {
  auto w = Own(testing::OpenGrid(100, 100));
  Search s;
  const LocationID target = At(50, 50);
  int64_t closed = 0;
  int32_t col = 0;
  // A* searches toward the target until they have closed 400 cells (25 x 400 = the grid).
  while (closed < 400) {
    const int64_t searches = s.Stats().Searches;
    EXPECT_EQ(s.PathDistance(*w, At(0, col), target), 50 + std::abs(50 - col));
    ASSERT_EQ(s.Stats().Searches, searches + 1) << "question " << col;
    closed += s.Stats().Settled;
    ++col;
  }
  EXPECT_EQ(s.Stats().FieldsBuilt, 0);
  const int64_t searches = s.Stats().Searches;
  EXPECT_EQ(s.PathDistance(*w, At(99, 99), target), 98);
  EXPECT_EQ(s.PathDirection(*w, At(99, 99), target), 1);
  EXPECT_EQ(s.Stats().FieldsBuilt, 1);
  EXPECT_EQ(s.PathDistance(*w, At(0, 99), target), 99);
  EXPECT_EQ(s.PathDistance(*w, At(0, 99), target), 99);  // the memo
  EXPECT_EQ(s.Stats().Searches, searches);
  EXPECT_EQ(s.Stats().FieldsBuilt, 1);
  // Another target has earned nothing yet.
  EXPECT_EQ(s.PathDistance(*w, At(0, 0), At(10, 10)), 20);
  EXPECT_EQ(s.Stats().Searches, searches + 1);
}

TEST(Search, LargeGraphsKeepABoundedRouteCache) {
  EXPECT_EQ(Search::RouteCapacity(2000), 64);
  EXPECT_EQ(Search::RouteCapacity(10'000'000), 1);
  std::vector<testing::Edge> ring;
  for (int32_t n = 0; n < 2000; ++n) ring.push_back({n, (n + 1) % 2000});
  auto env = testing::Topology(2000, ring, /*directed=*/false);
  auto w = World::New(env, NoMachines(), nullptr, model::UpdateMode::kAsync);
  Search s;
  for (int32_t t = 0; t < 100; ++t) {
    EXPECT_EQ(w->PathDistance(s, LocationID(0), LocationID(t * 7))->I, std::min(t * 7, 2000 - t * 7));
  }
  EXPECT_EQ(s.RoutesKept(), 64);
  EXPECT_EQ(w->PathNext(s, LocationID(0), LocationID(1990)), LocationID(1999));
}

TEST(Search, SmallGraphsShareRoutes) {
  auto env = testing::Topology(3, {{0, 1}, {1, 2}}, /*directed=*/false);
  auto w = World::New(env, NoMachines(), nullptr, model::UpdateMode::kAsync);
  Search a;
  Search b;
  const spatial::Route& first = a.RouteToward(*w->Graph(), 2);
  EXPECT_EQ(&b.RouteToward(*w->Graph(), 2), &first);
  EXPECT_EQ(a.RoutesKept(), 0);
}

}  // namespace
}  // namespace ot::space
