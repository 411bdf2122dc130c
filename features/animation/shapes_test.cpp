// The shapes' statements run against real DuckDB files; the answers are compared as JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/animation/animation_testing.h"

namespace ot::animation {
namespace {

using nlohmann::json;
using testing::DatasetFile;
using testing::Ev;

// The prefix check is repeated after the expectation because EXPECT_EQ does not stop the test: a
// failed projection yields a null JSON value instead of an exception from parsing the error text.
json Answer(const DatasetFile& f, const std::string& request) {
  std::string out = f.Project(request);
  EXPECT_EQ(out.rfind("error: ", 0), std::string::npos) << out;
  if (out.rfind("error: ", 0) == 0) return json();
  return json::parse(out);
}

// Only the first event differs between the two rounds, and the expected answer is the same in
// both: a boundary on an entity's first row must not leave an empty episode before it or shift the
// numbers.
TEST(Episodes, SplitAtTheBoundaryWhetherOrNotTheFirstEventIsOne) {
  for (std::string first : {"Leave", "Arrive"}) {
    DatasetFile f;
    f.Add(
        {{.turn = 0, .type = "Customer", .id = "C1", .action = "transition", .event = first, .from = "a", .to = "b"},
         {.turn = 1, .type = "Customer", .id = "C1", .action = "transition", .event = "Arrive", .from = "b", .to = "c"},
         {.turn = 2, .type = "Customer", .id = "C1", .action = "update", .from = "c", .fields = R"({"n":1})"},
         {.turn = 3,
          .type = "Customer",
          .id = "C1",
          .action = "transition",
          .event = "Arrive",
          .from = "c",
          .to = "d"}});
    // The running boundary count over the four events is 0,1,1,2 when the first is Leave and
    // 1,2,2,3 when it is Arrive. Less its first value, both give episodes 0,1,1,2.
    json a = Answer(
        f, R"({"shape":"episodes","episode_boundary":"transition:Arrive","step":[{"name":"s","from":"state"}]})");
    // Each Arrive is the first step of its episode. The update at turn 2 names no new state, so it
    // reads as c, the state it came from, and joins episode 1.
    EXPECT_EQ(a, json::parse(R"({"episodes":{"shape":"episodes","episodes":[
        {"id":"C1#0","steps":[{"s":"b","turn":0}]},
        {"id":"C1#1","steps":[{"s":"c","turn":1},{"s":"c","turn":2}]},
        {"id":"C1#2","steps":[{"s":"d","turn":3}]}]}})"))
        << first;
    // Without a boundary: one episode named by the entity; without slots one row per step.
    EXPECT_EQ(Answer(f, R"({"shape":"episodes"})"), json::parse(R"({"episodes":{"shape":"episodes","episodes":[
        {"id":"C1","steps":[{"turn":0},{"turn":1},{"turn":2},{"turn":3}]}]}})"));
  }
}

// The middle event holds a text where a number is summed. It must still produce a step, with the
// total unchanged.
TEST(Episodes, SumStepSlotSkipsTexts) {
  DatasetFile f;
  f.Add({{.turn = 0, .type = "Till", .id = "T1", .action = "update", .fields = R"({"amount":2})"},
         {.turn = 1, .type = "Till", .id = "T1", .action = "update", .fields = R"({"amount":"lots"})"},
         {.turn = 2, .type = "Till", .id = "T1", .action = "update", .fields = R"({"amount":3})"}});
  // The totals go 2, then 2 + nothing = 2, then 2 + 3 = 5.
  json a = Answer(f, R"({"shape":"episodes","step":[{"name":"total","from":"detail:amount","accumulate":"sum"}]})");
  EXPECT_EQ(a["episodes"]["episodes"][0]["steps"],
            json::parse(R"([{"total":2,"turn":0},{"total":2,"turn":1},{"total":5,"turn":2}])"));
  // The raw text is compared as well, because parsed JSON numbers compare equal across types: 2.0
  // would pass the check above, while here the total has to be written as 2.
  EXPECT_EQ(
      f.Project(R"({"shape":"episodes","step":[{"name":"total","from":"detail:amount","accumulate":"sum"}]})"),
      R"({"episodes":{"shape":"episodes","episodes":[{"id":"T1","steps":[{"total":2,"turn":0},{"total":2,"turn":1},{"total":5,"turn":2}]}]}})");
}

// Six events give six frames, one per event and not one per turn. The three slots cover a keyed
// map, a value carried forward and a value present on every event.
TEST(GlobalSnapshot, LastWriteWinsMapOfStates) {
  DatasetFile f;
  f.Add({{.turn = 0, .type = "Cow", .id = "A", .action = "entity_created", .to = "idle"},
         {.turn = 0, .type = "Cow", .id = "B", .action = "entity_created", .to = "idle"},
         {.turn = 1, .type = "Cow", .id = "A", .action = "transition", .event = "go", .from = "idle", .to = "busy"},
         // One event: a transition, then an update that still carries the state before it.
         {.turn = 2, .type = "Cow", .id = "B", .action = "transition", .event = "go", .from = "idle", .to = "busy"},
         {.turn = 2, .type = "Cow", .id = "B", .action = "update", .from = "idle", .fields = R"({"n":1})"},
         // A cascade row's fields are no field values.
         {.turn = 3, .type = "Cow", .id = "A", .action = "message_sent", .from = "busy", .fields = R"({"n":99})"}});
  json a = Answer(f, R"({"shape":"global-snapshot","frame":[
      {"name":"states","from":"state","accumulate":"last-write-wins","key":"instance_id"},
      {"name":"n","from":"detail:n"}, {"name":"turn","from":"turn"}]})");
  // Step 4 is the update whose row still says idle, yet B stays busy. n is left out, not null,
  // until that step supplies 1, and step 5 keeps 1 although the message row carries 99.
  EXPECT_EQ(a, json::parse(R"({"global_snapshot":{"shape":"global-snapshot","frames":[
      {"step":0,"values":{"states":{"A":"idle"},"turn":0}},
      {"step":1,"values":{"states":{"A":"idle","B":"idle"},"turn":0}},
      {"step":2,"values":{"states":{"A":"busy","B":"idle"},"turn":1}},
      {"step":3,"values":{"states":{"A":"busy","B":"busy"},"turn":2}},
      {"step":4,"values":{"states":{"A":"busy","B":"busy"},"n":1,"turn":2}},
      {"step":5,"values":{"states":{"A":"busy","B":"busy"},"n":1,"turn":3}}]}})"));
  // An include list keeps two events: two frames, and a key seen on no kept event yet stays empty.
  json kept = Answer(
      f, R"({"shape":"global-snapshot","events":{"include":["transition"]},"frame":[{"name":"turn","from":"turn"}]})");
  // Steps are counted over the kept events, so they start at 0 even though the first transition is
  // at turn 1.
  EXPECT_EQ(kept["global_snapshot"]["frames"],
            json::parse(R"([{"step":0,"values":{"turn":1}},{"step":1,"values":{"turn":2}}])"));
  // An empty slot list still gives one frame per kept event.
  EXPECT_EQ(Answer(f, R"({"shape":"global-snapshot"})")["global_snapshot"]["frames"].size(), 6u);
  // Include entries reach SQL only as literals.
  json odd =
      Answer(f, R"({"shape":"global-snapshot","events":{"include":["x'); DROP TABLE event_log; --\n", "update"]}})");
  // The first entry matches no action and selects nothing; the single update event gives the one
  // frame. Without slots its values are an empty object.
  EXPECT_EQ(odd["global_snapshot"]["frames"], json::parse(R"([{"step":0,"values":{}}])"));
  // Six frames again show that the table and its rows are still there after the statement with the
  // odd entry has run.
  EXPECT_EQ(Answer(f, R"({"shape":"global-snapshot"})")["global_snapshot"]["frames"].size(), 6u);
}

// The references form a chain, D1 to P1 to T1, so a path with two hops can be followed. D1 appears
// at turn 1 and loses its owner at turn 3, and X1 has no reference at all.
TEST(EntityTimeline, ValuesPerTurnThroughReferences) {
  DatasetFile f;
  f.Add({{.turn = 0, .type = "Team", .id = "T1", .action = "entity_created", .to = "on", .fields = R"({"name":"red"})"},
         {.turn = 0,
          .type = "Person",
          .id = "P1",
          .action = "entity_created",
          .to = "on",
          .fields = R"({"name":"ann"})",
          .refs = {{"team", "T1"}}},
         {.turn = 1,
          .type = "Dog",
          .id = "D1",
          .action = "entity_created",
          .to = "on",
          .fields = R"({"age":1})",
          .refs = {{"owner", "P1"}}},
         {.turn = 3,
          .type = "Dog",
          .id = "D1",
          .action = "set_reference",
          .from = "on",
          .fields = R"({"reference":"owner"})",
          .target = "-"},
         {.turn = 3, .type = "Dog", .id = "X1", .action = "entity_created", .to = "on", .fields = R"({"age":5})"}});
  const std::string request = R"({"shape":"entity-timeline","frame":[{"name":"age","from":"detail:age"},
      {"name":"owner","from":"ref:owner.name"},{"name":"team","from":"ref:owner.team.name"}]})";
  json a = Answer(f, request);
  ASSERT_TRUE(a.contains("entity_timeline")) << a;
  const json& t = a["entity_timeline"];
  // Turns run from 0 to the last one logged, 3, so there are 4. Turn 2 has no event but still
  // takes a place in each list.
  EXPECT_EQ(t["turns"], 4);
  ASSERT_EQ(t["entities"].size(), 4u);
  // Entities come in order of their first event, T1, P1, D1, X1, which puts D1 at index 2. Its age
  // carries on through turn 3, while both reference slots turn null there because the owner is
  // cleared, and the longer path breaks with its first hop.
  EXPECT_EQ(t["entities"][2], json::parse(R"({"id":"D1","fields":{"age":[null,1,1,1],
      "owner":[null,"ann","ann",null],"team":[null,"red","red",null]}})"));
  // X1 is created at turn 3, so the earlier turns are filled with nulls to keep its lists as long
  // as the others.
  EXPECT_EQ(t["entities"][3], json::parse(R"({"id":"X1","fields":{"age":[null,null,null,5],
      "owner":[null,null,null,null],"team":[null,null,null,null]}})"));
  // The second path reuses the first's field and slot CTEs and adds only the team's.
  auto p = DecodeProjection(request);
  // std::get throws if the request decoded to something other than a Spec, so the request has to
  // name a declarative shape.
  auto sql = CompileProjectionSQL(std::get<Spec>(*p));
  ASSERT_TRUE(sql);
  // Both paths start at owner and end in name. Searching for the text with its opening parenthesis
  // finds the definition of a CTE and not a mere use of its name.
  for (const char* cte : {"fw0 AS (", "rt0 AS (", "rt1 AS ("}) EXPECT_THAT(*sql, ::testing::HasSubstr(cte));
  for (const char* cte : {"fw1 AS (", "rt2 AS ("}) EXPECT_THAT(*sql, ::testing::Not(::testing::HasSubstr(cte)));
  // Only ref: slots: no per-turn values, the grid alone.
  json refs = Answer(f, R"({"shape":"entity-timeline","frame":[{"name":"owner","from":"ref:owner.name"}]})");
  // The values match those of the mixed request: a reference slot does not depend on a plain slot
  // being present.
  EXPECT_EQ(refs["entity_timeline"]["entities"][2]["fields"]["owner"], json::parse(R"([null,"ann","ann",null])"));
  // An empty slot list: entities with empty field maps, turns counted from the rows.
  json bare = Answer(f, R"({"shape":"entity-timeline"})");
  // The turn count must not rely on slot values, since here the rows carry only null names and
  // values.
  EXPECT_EQ(bare["entity_timeline"]["turns"], 4);
  EXPECT_EQ(bare["entity_timeline"]["entities"][0], json::parse(R"({"id":"T1","fields":{}})"));
}

// The rows are built by hand to break one expectation at a time, and each must come back as an
// error naming the shape or the value at fault.
TEST(Reshape, RefusesRowsOfAnotherShape) {
  Spec spec{.Shape = std::string(kShapeGlobalSnapshot), .Frame = {{.Name = "a", .From = "turn"}}};
  // There are no rows at all here, so the column count has to be checked on its own, before any
  // row is read.
  model::DatasetRows five{.Columns = {"a", "b", "c", "d", "e"}};
  EXPECT_EQ(ReshapeProjectionRows(spec, &five).error().message(),
            "reshaping global-snapshot: got 5 columns, want 3 (step, name, val)");
  EXPECT_EQ(ReshapeProjectionRows(spec, nullptr).error().message(), "reshaping projection: nil rows");
  // From here the columns are right and the cell types fit, so only the value of a cell can be
  // refused. bad is reused, with one fault replacing the last.
  model::DatasetRows bad{.Columns = {"step", "name", "val"},
                         .Rows = {{std::any(int64_t{-1}), std::any(std::string("a")), std::any(std::string("1"))}}};
  EXPECT_EQ(ReshapeProjectionRows(spec, &bad).error().message(), "reshaping global-snapshot step: step -1 is negative");
  // Every frame has at least one row, so a step number cannot reach the row count. With one row
  // read only step 0 is possible, and a step of 2^40 must be refused.
  bad.Rows[0][0] = std::any(int64_t{1} << 40);
  EXPECT_THAT(ReshapeProjectionRows(spec, &bad).error().message(), ::testing::HasSubstr("is beyond the 1 rows read"));
  // The step is valid again, which leaves the unknown slot name as the only fault.
  bad.Rows[0] = {std::any(int64_t{0}), std::any(std::string("zz")), std::any(std::string("1"))};
  EXPECT_EQ(ReshapeProjectionRows(spec, &bad).error().message(), "reshaping global-snapshot: no slot named \"zz\"");
  Spec timeline{.Shape = std::string(kShapeEntityTimeline), .Frame = {{.Name = "a", .From = "turn"}}};
  // Three entities and a highest turn of 1 make a grid of 3 x 2 = 6 places, more than the 3 rows
  // given. Each turn number is plausible alone; only the product shows that rows are lacking.
  model::DatasetRows wide{.Columns = {"id", "turn", "name", "val"},
                          .Rows = {{std::any(std::string("x")), std::any(int64_t{1}), std::any(), std::any()},
                                   {std::any(std::string("y")), std::any(int64_t{0}), std::any(), std::any()},
                                   {std::any(std::string("z")), std::any(int64_t{0}), std::any(), std::any()}}};
  EXPECT_THAT(ReshapeProjectionRows(timeline, &wide).error().message(), ::testing::HasSubstr("do not fit 3 rows"));
}

}  // namespace
}  // namespace ot::animation
