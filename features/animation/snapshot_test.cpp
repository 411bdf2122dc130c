// Snapshot index and windows over real snapshot tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/animation/animation_testing.h"
#include "features/animation/internal.h"

namespace ot::animation {
namespace {

using nlohmann::json;
using testing::DatasetFile;

class Snapshots : public ::testing::Test {
 protected:
  // Five turns with four rows each. For i from 1 to 3, t * 3 + i runs from 1 to 15, so modulo 13
  // it reaches each of 0 to 12; with i = 0 included, modulo 14 reaches 0 to 13. The only finite
  // loads are those of i = 0, which equal t.
  void SetUp() override {
    // 13 distinct levels (and NULLs) in "level", 14 in "wide"; NaN and infinities in "load".
    f.Exec(
        "CREATE TABLE snapshot_coffee_shop AS SELECT t * 5 AS turn, CASE WHEN i = 0 THEN NULL ELSE (t * 3 + i) % 13 "
        "END "
        "AS level, (t * 3 + i) % 14 AS wide, CASE WHEN i = 1 THEN 'nan'::DOUBLE WHEN i = 2 THEN 'inf'::DOUBLE WHEN i "
        "= 3 THEN '-inf'::DOUBLE ELSE t + i / 10 END AS load, 'n' || i AS name FROM range(0, 5) r(t), range(0, 4) "
        "s(i)");
    f.Exec("CREATE TABLE snapshot_environment (turn BIGINT, label VARCHAR)");
    f.Exec("INSERT INTO snapshot_environment VALUES (0, 'a'), (0, 'b'), (1, 'c')");
  }
  DatasetFile f;
};

// The request gives the display name, so this also covers its mapping to snapshot_coffee_shop. The
// turn column is not among the four columns.
TEST_F(Snapshots, IndexListsTurnsRangesAndSmallDomains) {
  json a = json::parse(f.Project(R"({"snapshot_index":{"of":"Coffee Shop"}})"));
  const json& s = a["snapshot"];
  EXPECT_EQ(s["of"], "Coffee Shop");
  EXPECT_EQ(s["snapshotted"], true);
  EXPECT_EQ(s["turns"], json::parse("[0,5,10,15,20]"));
  EXPECT_EQ(s["max_rows"], 4);
  EXPECT_EQ(s["frames"], json::array());
  ASSERT_EQ(s["columns"].size(), 4u);
  EXPECT_EQ(s["columns"][0]["name"], "level");
  EXPECT_EQ(s["columns"][0]["type"], "int");
  EXPECT_EQ(s["columns"][0]["distinct"], json::parse("[0,1,2,3,4,5,6,7,8,9,10,11,12]"));
  // With 14 values, wide is one above the limit that level just meets, so its list is left out
  // whole.
  EXPECT_FALSE(s["columns"][1].contains("distinct")) << s["columns"][1];
  // The range spans the finite loads 0 to 4; NaN or an infinity would show here if it were not
  // turned into NULL first.
  EXPECT_EQ(s["columns"][2], json::parse(R"({"name":"load","type":"float","min":0,"max":4})"));
  EXPECT_EQ(s["columns"][3], json::parse(R"({"name":"name","type":"text"})"));
  json env = json::parse(f.Project(R"({"snapshot_index":{"of":"environment"}})"));
  EXPECT_EQ(env["snapshot"]["turns"], json::parse("[0,1]"));
  EXPECT_EQ(env["snapshot"]["max_rows"], 2);
}

// Turn 10 is t = 2, where the levels are NULL, 7, 8 and 9. The row with the NULL level holds the
// only finite load, 2, and sorts last, which gives the expected order of loads.
TEST_F(Snapshots, WindowsReadFramesOfTheSnapshotTurns) {
  json a = json::parse(f.Project(R"({"snapshot":{"of":"Coffee Shop","from":10,"to":20}})"));
  const json& frames = a["snapshot"]["frames"];
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]["turn"], 10);
  EXPECT_EQ(frames[2]["turn"], 20);
  EXPECT_EQ(frames[0]["values"]["name"].size(), 4u);
  // Non-finite floats read as null; rows ordered by every column (level first, NULL last).
  EXPECT_EQ(frames[0]["values"]["load"], json::parse("[null,null,null,2]")) << frames[0];
  EXPECT_EQ(a["snapshot"]["turns"], json::array());
}

// A name full of quotes, SQL text and a newline is only a name without a table: it comes back
// unchanged in a normal result.
TEST_F(Snapshots, MissingTablesAndBadWindows) {
  EXPECT_EQ(
      f.Project(R"({"snapshot_index":{"of":"Herd\"; DROP TABLE x; --\n"}})"),
      R"({"snapshot":{"of":"Herd\"; DROP TABLE x; --\n","snapshotted":false,"turns":[],"max_rows":0,"columns":[],"frames":[]}})");
  // Both ends of a window count, so 0 to 10000 is 10001 turns. The last case has a width one above
  // the largest signed 64-bit number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"snapshot":{}})", "snapshot names no table: give \"environment\" or a machine's name"},
      {R"({"snapshot_index":{"of":"  "}})", "snapshot names no table: give \"environment\" or a machine's name"},
      {R"({"snapshot":{"of":"x","from":5,"to":4}})", "snapshot turns 5 to 4 are not a window"},
      {R"({"snapshot":{"of":"x","from":-1,"to":3}})", "snapshot turns -1 to 3 are not a window"},
      {R"({"snapshot":{"of":"x","from":0,"to":10000}})", "snapshot window of 10001 turns is wider than 10000"},
      {R"({"snapshot":{"of":"x","from":0,"to":9223372036854775807}})",
       "snapshot window of 9223372036854775808 turns is wider than 10000"},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(f.Project(request), "error: invalid projection spec: " + want);
  // Exactly 10000 turns is still accepted, and the request gets as far as finding no table for x.
  EXPECT_THAT(f.Project(R"({"snapshot":{"of":"x","from":0,"to":9999}})"),
              ::testing::HasSubstr("\"snapshotted\":false"));
}

TEST(SnapshotNames, TablesAndTypes) {
  EXPECT_EQ(SnapshotTable("environment"), "snapshot_environment");
  EXPECT_EQ(SnapshotTable("Coffee Shop"), "snapshot_coffee_shop");
  // The lower-case entry checks that case does not matter.
  for (const char* t : {"BIGINT", "SMALLINT", "UINTEGER", "HUGEINT", "integer"}) EXPECT_EQ(SnapshotType(t), "int") << t;
  for (const char* t : {"DOUBLE", "FLOAT", "REAL", "DECIMAL(5,2)"}) EXPECT_EQ(SnapshotType(t), "float") << t;
  for (const char* t : {"VARCHAR", "INTERVAL", "BOOLEAN"}) EXPECT_EQ(SnapshotType(t), "text") << t;
}

}  // namespace
}  // namespace ot::animation
