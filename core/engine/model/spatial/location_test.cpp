/*
 * Follows a place from text to a LocationID and back to text, using small environments built in
 * memory. ParseLocation and Locate are tested separately, then Resolve takes raw text against a
 * grid, a topology or no environment, and Format covers the way back. The tables carry exact error
 * texts, so a changed wording fails here. Where a table has an err column, an empty text marks a
 * case that must succeed.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/location.h"

namespace ot::spatial {
namespace {

LocationID At(int32_t row, int32_t col) { return LocationID::FromGrid(row, col); }

// Builds an environment without a graph. The two markers are the same for every size; on the 3 by
// 4 grids used below, 1:2 and 0:0 are both cells. The caller owns the result, and the case tables
// hold raw pointers to it, so it has to outlive them.
std::unique_ptr<Environment> Grid(int64_t rows, int64_t cols) {
  auto env = std::make_unique<Environment>();
  env->Rows = rows;
  env->Cols = cols;
  env->Markers = {{"gate", At(1, 2)}, {"Home base", At(0, 0)}};
  return env;
}

// Builds an environment whose nodes are numbered by their place in the list: {"a", "b"} gives a
// the index 0 and b the index 1.
std::unique_ptr<Environment> Topology(std::vector<std::string> ids) {
  auto graph = std::make_shared<Graph>();
  // The ids are read here and moved away on the next line, so this loop has to come first.
  for (size_t i = 0; i < ids.size(); ++i) graph->NodeIndex[ids[i]] = static_cast<int32_t>(i);
  graph->IDs = std::move(ids);
  auto env = std::make_unique<Environment>();
  // The graph is complete before it is handed over, since the local pointer is null after the
  // move.
  env->Graph = std::move(graph);
  return env;
}

TEST(ParseLocation, Table) {
  struct Case {
    const char* text;
    Location want;
  };
  // Leading zeros stay decimal, so 007:010 is 7 and 10, and -0 is 0. Among the refusals, "+-3:1"
  // fails because only one sign is taken off, "+:1" because a sign needs a digit, and "1:2:3"
  // because the split is at the first colon. The numbers ending in 808:0 and 809 lie one past
  // either end of int64_t.
  const Case cases[] = {
      {"3:4", GridCoord{3, 4}},
      {"+3:-0", GridCoord{3, 0}},
      {"-12:+7", GridCoord{-12, 7}},
      {"0:0", GridCoord{0, 0}},
      {"007:010", GridCoord{7, 10}},
      {"-9223372036854775808:9223372036854775807",
       GridCoord{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}},
      // Refused as coordinates: the whole text is a marker name.
      {"3:", Marker{"3:"}},
      {":4", Marker{":4"}},
      {"3 :4", Marker{"3 :4"}},
      {"3: 4", Marker{"3: 4"}},
      {"1:2:3", Marker{"1:2:3"}},
      {"gate", Marker{"gate"}},
      {"", Marker{""}},
      {":", Marker{":"}},
      {"+:1", Marker{"+:1"}},
      {"-:1", Marker{"-:1"}},
      {"+-3:1", Marker{"+-3:1"}},
      {"3:4x", Marker{"3:4x"}},
      {"0x1:2", Marker{"0x1:2"}},
      {"1_000:2", Marker{"1_000:2"}},
      {"9223372036854775808:0", Marker{"9223372036854775808:0"}},
      {"0:-9223372036854775809", Marker{"0:-9223372036854775809"}},
      {"a:b", Marker{"a:b"}},
  };
  // Comparing variants checks the kind as well as the contents, so a coordinate never equals a
  // marker with the same text.
  for (const Case& c : cases) EXPECT_EQ(ParseLocation(c.text), c.want) << '"' << c.text << '"';
}

TEST(Locate, Table) {
  const auto grid = Grid(3, 4);
  // 2^31 is one past the largest coordinate. Its negative fits a column but not a row, whose range
  // starts at -(2^31-1).
  const int64_t big = int64_t{1} << 31;
  struct Case {
    const char* name;
    const Environment* env;
    Location location;
    LocationID want;  // when err is empty
    const char* err;  // the exact error text, or ""
  };
  // The range check comes before the grid check: row -1 is refused by the grid, while row -2^31
  // never gets that far. Without an environment just the range counts, so -5:99 is accepted.
  // Failing cases leave want as {}, the unplaced location, and it is not compared.
  const Case cases[] = {
      {"on the grid", grid.get(), GridCoord{2, 3}, At(2, 3), ""},
      {"row past the grid", grid.get(), GridCoord{3, 0}, {}, "location 3:0 is outside the 3×4 grid"},
      {"column past the grid", grid.get(), GridCoord{0, 4}, {}, "location 0:4 is outside the 3×4 grid"},
      {"negative row is a grid error", grid.get(), GridCoord{-1, 0}, {}, "location -1:0 is outside the 3×4 grid"},
      {"row -2^31 is out of range",
       grid.get(),
       GridCoord{-big, 0},
       {},
       "location -2147483648:0 is outside the coordinate range"},
      {"row 2^31 is out of range",
       nullptr,
       GridCoord{big, 0},
       {},
       "location 2147483648:0 is outside the coordinate range"},
      {"column 2^31 is out of range",
       nullptr,
       GridCoord{0, big},
       {},
       "location 0:2147483648 is outside the coordinate range"},
      {"column -2^31 is in range", nullptr, GridCoord{0, -big}, At(0, std::numeric_limits<int32_t>::min()), ""},
      {"no environment: unchecked", nullptr, GridCoord{-5, 99}, At(-5, 99), ""},
      {"marker", grid.get(), Marker{"gate"}, At(1, 2), ""},
      {"marker with a space", grid.get(), Marker{"Home base"}, At(0, 0), ""},
      {"marker match is exact",
       grid.get(),
       Marker{"Gate"},
       {},
       "unknown marker \"Gate\" (not a marker of the map, nor row:col)"},
      {"marker needs an environment", nullptr, Marker{"gate"}, {}, "marker \"gate\" needs an environment: declaration"},
      {"marker text is quoted with escapes",
       grid.get(),
       Marker{"a\"b"},
       {},
       "unknown marker \"a\\\"b\" (not a marker of the map, nor row:col)"},
      {"no location", grid.get(), Location{}, {}, "unsupported location <nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<LocationID> got = Locate(c.env, c.location);
    if (*c.err == '\0') {
      // ASSERT ends the test here on a failure, so that the next line does not read a value from a
      // failed result.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << got->String();
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

// On a grid the text may be row:col or a marker name. On a topology the whole text has to equal a
// node id, so "0:1" is looked up as an id and not split.
TEST(Resolve, GridAndTopology) {
  const auto grid = Grid(3, 4);
  // The third id starts with a space, which the lookup has to respect: " c" is node 2, while " a "
  // does not match "a".
  const auto topo = Topology({"a", "b", " c"});
  struct Case {
    const char* name;
    const Environment* env;
    const char* text;
    LocationID want;
    const char* err;
  };
  const Case cases[] = {
      {"grid row:col", grid.get(), "2:1", At(2, 1), ""},
      {"grid marker", grid.get(), "gate", At(1, 2), ""},
      {"grid off the grid", grid.get(), "9:9", {}, "location 9:9 is outside the 3×4 grid"},
      {"no environment", nullptr, "-1:-1", At(-1, -1), ""},
      {"no environment, marker", nullptr, "gate", {}, "marker \"gate\" needs an environment: declaration"},
      {"node id", topo.get(), "b", LocationID(1), ""},
      {"node id kept as written", topo.get(), " c", LocationID(2), ""},
      {"surrounding spaces do not match",
       topo.get(),
       " a ",
       {},
       "unknown node \" a \" (not the id of a node of the topology)"},
      {"row:col is not a node id",
       topo.get(),
       "0:1",
       {},
       "unknown node \"0:1\" (not the id of a node of the topology)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<LocationID> got = Resolve(c.env, c.text);
    if (*c.err == '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(Format, GridAndTopology) {
  const auto grid = Grid(3, 4);
  const auto topo = Topology({"a", "b"});
  struct Case {
    const char* name;
    const Environment* env;
    LocationID id;
    const char* want;
  };
  // On a grid the location is printed without a bounds check, so 7:-1 appears although the grid is
  // 3 by 4. On a topology the node's id is printed; with two nodes, index 2 is the first beyond
  // the end and yields an empty text, as do the negative and unplaced values.
  const Case cases[] = {
      {"grid", grid.get(), At(1, 2), "1:2"},
      {"grid, off the grid still prints", grid.get(), At(7, -1), "7:-1"},
      {"grid, unplaced", grid.get(), LocationID::Unplaced(), ""},
      {"no environment", nullptr, At(-1, 3), "-1:3"},
      {"topology node", topo.get(), LocationID(1), "b"},
      {"topology beyond the nodes", topo.get(), LocationID(2), ""},
      {"topology negative", topo.get(), LocationID(-1), ""},
      {"topology unplaced", topo.get(), LocationID::Unplaced(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.env, c.id), c.want) << c.name;
}

}  // namespace
}  // namespace ot::spatial
