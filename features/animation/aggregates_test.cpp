// Aggregate series and raw SQL, run against real DuckDB files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "features/animation/animation_testing.h"

namespace ot::animation {
namespace {

using nlohmann::json;
using testing::DatasetFile;
using testing::Ev;

// The table's rows of one series: group_key -> values by turn.
std::map<std::string, std::vector<json>> Series(const std::string& answer, const std::string& name) {
  std::map<std::string, std::vector<json>> out;
  // With exceptions off, an answer that is not JSON, such as an "error: " text, parses to a
  // discarded value and is reported as a failure with its text.
  json a = json::parse(answer, nullptr, false);
  EXPECT_FALSE(a.is_discarded()) << answer;
  if (a.is_discarded() || !a.contains("table")) {
    ADD_FAILURE() << answer;
    return out;
  }
  EXPECT_EQ(a["table"]["columns"], json::parse(R"(["name","group_key","turn","value"])"));
  for (const auto& row : a["table"]["rows"]) {
    if (row[0] != name) continue;
    auto& values = out[row[1].get<std::string>()];
    // Values are stored by position, so this also checks that each group starts at turn 0 and has
    // no gap or disorder; otherwise an index in the tests would not be a turn.
    EXPECT_EQ(row[2].get<size_t>(), values.size());
    values.push_back(row[3]);
  }
  return out;
}

// Takes one aggregate object or several separated by commas.
std::string Agg(const std::string& aggregates) { return R"({"aggregates":[)" + aggregates + "]}"; }

// A log of nine turns, 0 to 8, with two counted customers. C1 (spend 2) turns from idle to busy at
// turn 7; C2 (spend 4) stays idle and loses its server reference at turn 4. The Server event at
// turn 8 only lengthens the log, so the customers' values must be carried into a turn without
// events of their own.
class Customers : public ::testing::Test {
 protected:
  void SetUp() override {
    f.Add(
        {{.turn = 0,
          .type = "Customer",
          .id = "C1",
          .action = "entity_created",
          .to = "idle",
          .fields = R"({"tier":"gold","label":"a","spend":2})",
          .refs = {{"server", "S1"}}},
         {.turn = 0,
          .type = "Customer",
          .id = "C2",
          .action = "entity_created",
          .to = "idle",
          .fields = R"({"label":"b","spend":4,"tier":"x--;\n"})",
          .refs = {{"server", "S1"}}},
         // Events but no entity_created: never counted.
         {.turn = 1, .type = "Customer", .id = "C3", .action = "update", .from = "idle", .fields = R"({"spend":100})"},
         {.turn = 4,
          .type = "Customer",
          .id = "C2",
          .action = "set_reference",
          .from = "idle",
          .fields = R"({"reference":"server"})",
          .target = "-"},
         {.turn = 7,
          .type = "Customer",
          .id = "C1",
          .action = "transition",
          .event = "serve",
          .from = "idle",
          .to = "busy"},
         {.turn = 8, .type = "Server", .id = "S1", .action = "update", .from = "on", .fields = R"({"spend":1})"}});
  }
  DatasetFile f;
};

TEST_F(Customers, CountByStateIsDenseFromTheFirstTurn) {
  auto s = Series(f.Project(Agg(R"({"name":"customers by state","over":"Customer","agg":"count","group_by":"state"})")),
                  "customers by state");
  // Both customers are idle up to turn 6, then C1 moves over: idle goes from 2 to 1 and busy from
  // 0 to 1. C3's update at turn 1 must not lift idle to 3.
  std::vector<json> busy(9, 0.0), idle(9, 2.0);
  busy[7] = busy[8] = 1.0;
  idle[7] = idle[8] = 1.0;
  EXPECT_EQ(s["busy"], busy);
  EXPECT_EQ(s["idle"], idle);
  EXPECT_EQ(s.size(), 2u);
}

TEST_F(Customers, FilterLiteralsAndTextFields) {
  auto gold = Series(
      f.Project(Agg(R"({"name":"g","over":"Customer","agg":"count","group_by":"state","filter":"tier == 'gold'"})")),
      "g");
  // Only C1 is gold. At turn 8 it is busy, so idle still has a row, with 0, because filtering does
  // not remove groups.
  EXPECT_EQ(gold["idle"][0], 1.0);
  EXPECT_EQ(gold["busy"][8], 1.0);
  EXPECT_EQ(gold["idle"][8], 0.0);
  // A literal holding a dash pair, a semicolon and a line break is compared as it stands.
  auto odd = Series(
      f.Project(Agg(R"({"name":"o","over":"Customer","agg":"count","group_by":"state","filter":"tier == 'x--;\n'"})")),
      "o");
  // The raw strings leave the backslash-n to the JSON decoder, so both the stored tier and the
  // filter literal hold a real line break. The match is C2, which is never busy.
  EXPECT_EQ(odd["idle"][0], 1.0);
  EXPECT_EQ(odd["busy"][8], 0.0);
  auto avg =
      Series(f.Project(Agg(R"({"name":"a","over":"Customer","agg":"avg","field":"label","group_by":"state"})")), "a");
  // The labels "a" and "b" do not cast to numbers, so the average has no input and stays null in
  // all nine turns; the sum below turns the same lack of input into 0.
  EXPECT_EQ(avg["idle"], std::vector<json>(9, nullptr));
  auto sum =
      Series(f.Project(Agg(R"({"name":"s","over":"Customer","agg":"sum","field":"label","group_by":"state"})")), "s");
  EXPECT_EQ(sum["idle"], std::vector<json>(9, 0.0));
  auto spend =
      Series(f.Project(Agg(R"({"name":"m","over":"Customer","agg":"max","field":"spend","group_by":"state"})")), "m");
  // The larger of 2 and 4 at turn 0. At turn 7 C2 alone is left in idle, still 4, and busy holds
  // C1's 2; before that, busy has no member and its maximum is null, not 0.
  EXPECT_EQ(spend["idle"][0], 4.0);
  EXPECT_EQ(spend["idle"][7], 4.0);
  EXPECT_EQ(spend["busy"][7], 2.0);
  EXPECT_EQ(spend["busy"][0], nullptr);
}

TEST_F(Customers, RefGroupsAndTwoSeriesInOrder) {
  const std::string request = Agg(R"({"name":"b","over":"Customer","agg":"count","group_by":"ref:server"},
             {"name":"a","over":"Customer","agg":"count","group_by":"ref:server","filter":"state == 'idle'"})");
  std::string out = f.Project(request);
  auto b = Series(out, "b");
  std::vector<json> per_turn(9, 2.0);
  // C2's cleared reference takes it out of S1 from turn 4 on, leaving C1.
  for (int t = 4; t < 9; ++t) per_turn[t] = 1.0;
  EXPECT_EQ(b["S1"], per_turn);
  auto a = Series(out, "a");
  EXPECT_EQ(a["S1"][0], 2.0);
  // At turn 7 C1 refers to S1 but is busy, and C2 is idle but has no reference, so nothing matches
  // both conditions.
  EXPECT_EQ(a["S1"][7], 0.0);
  // Ordered by name: every row of "a" before those of "b".
  json rows = json::parse(out)["table"]["rows"];
  EXPECT_EQ(rows.front()[0], "a");
  EXPECT_EQ(rows.back()[0], "b");
  // Both aggregates group by the slot "server", so the statement must define its reference CTE
  // once: rt0 and no rt1.
  auto sql = CompileProjectionSQL(std::get<Spec>(*DecodeProjection(request)));
  EXPECT_THAT(*sql, ::testing::HasSubstr("rt0 AS ("));
  EXPECT_THAT(*sql, ::testing::Not(::testing::HasSubstr("rt1 AS (")));
}

// No events means no turns and no groups; the columns are still named.
TEST(Aggregates, RunWithoutEventsHasNoRows) {
  DatasetFile f;
  EXPECT_EQ(f.Project(Agg(R"({"name":"n","over":"Customer","agg":"count","group_by":"state"})")),
            R"({"table":{"columns":["name","group_key","turn","value"],"rows":[]}})");
}

TEST(NoEventLog, AnswersEmptyWithoutRunningAStatement) {
  // This file has a table "other" and no event_log; it serves the last check, where a real query
  // must run.
  DatasetFile f(/*event_log=*/false);
  // A query that fails whenever it is called shows that nothing ran.
  ProjectionDataset ds{
      .Query = [](const Context&, int64_t, const std::string&,
                  const std::vector<std::any>&) -> ot::Result<model::DatasetRows> { return Fail(std::string("ran")); },
      .EventLog = false};
  auto run = [&](const std::string& request) {
    auto r = ProjectEvents(ds, *DecodeProjection(request));
    return r ? EncodeResult(*r).value() : "error: " + r.error().message();
  };
  EXPECT_EQ(run(R"({"shape":"global-snapshot","frame":[{"name":"t","from":"turn"}]})"),
            R"({"global_snapshot":{"shape":"global-snapshot","frames":[]},"no_event_log":true})");
  // Raw SQL that names the event log in another case and fully qualified is still recognized and
  // answered empty.
  EXPECT_EQ(run(R"({"sql":"select * FROM dataset.MAIN.EVENT_LOG"})"),
            R"({"table":{"columns":[],"rows":[]},"no_event_log":true})");
  // SQL that does not touch the event log reaches the query even without one, so the stub's
  // failure comes back.
  EXPECT_EQ(run(R"({"sql":"SELECT 1"})"), "error: executing duckdb projection: ran");
  EXPECT_EQ(f.Project(R"({"sql":"SELECT count(*) AS n FROM other"})", false),
            R"({"table":{"columns":["n"],"rows":[[0]]}})");
}

TEST(RawSQL, ErrorsAreSortedByWhoseFaultTheyAre) {
  DatasetFile f;
  // Raw SQL comes from the client, so its parser errors count as an invalid spec, unlike the
  // failing declarative statement at the end.
  EXPECT_THAT(f.Project(R"({"sql":"SELEC 1"})"),
              ::testing::StartsWith("error: invalid projection spec: Parser Error: syntax error"));
  EXPECT_EQ(f.Project(R"({"sql":"SELECT 1; SELECT 2"})"),
            "error: invalid projection spec: raw sql must be a single statement, got 2");
  // One statement with a trailing semicolon or comment runs.
  EXPECT_EQ(f.Project(R"({"sql":"SELECT 1 AS one; -- done"})"), R"({"table":{"columns":["one"],"rows":[[1]]}})");
  // A declarative statement that fails is the server's: here the event log lacks its columns.
  DatasetFile broken(false);
  // The file has an event_log, so the statement is run, but only with a turn column, so it fails
  // inside DuckDB.
  broken.Exec("CREATE TABLE event_log (turn BIGINT)");
  EXPECT_THAT(broken.Project(R"({"shape":"global-snapshot"})"),
              ::testing::StartsWith("error: executing duckdb projection: "));
}

TEST(RawSQL, RowsAreCutAtTheLimitAndCellsHaveAFixedForm) {
  DatasetFile f;
  // The J delimiter is needed because the SQL contains a parenthesis followed by a quote, which
  // would end a plain raw string. Of 12000 rows, kMaxProjectionTableRows are kept and the answer
  // is marked truncated.
  json a = json::parse(f.Project(R"J({"sql":"SELECT range AS i FROM range(12000)"})J"));
  EXPECT_EQ(a["table"]["rows"].size(), 10000u);
  EXPECT_EQ(a["table"]["truncated"], true);
  // Compared as text, since parsing would lose the trailing zero of 12.50 and digits of the
  // HUGEINT. The struct's keys come out sorted, NaN becomes null, and the blob's byte 0xFF, which
  // is not valid UTF-8, becomes U+FFFD.
  EXPECT_EQ(
      f.Project(
          R"({"sql":"SELECT TIMESTAMP '2024-05-01 12:00:00.5' AS t, MAP {'k': 1} AS m, 12.50::DECIMAL(5,2) AS d, 170141183460469231731687303715884105727::HUGEINT AS h, '8d9d6ee6-0000-4000-8000-000000000001'::UUID AS u, INTERVAL 3 DAY AS i, {'b': 1, 'a': 'x'} AS s, 'a\\xff'::BLOB AS b, 0.1::DOUBLE AS f, 'nan'::DOUBLE AS n"})"),
      R"({"table":{"columns":["t","m","d","h","u","i","s","b","f","n"],"rows":[["2024-05-01T12:00:00.5Z",[{"key":"k","value":1}],12.50,170141183460469231731687303715884105727,"8d9d6ee6-0000-4000-8000-000000000001",{"days":3,"micros":0,"months":0},{"a":"x","b":1},"a\ufffd",0.1,null]]}})");
}

TEST(RawSQL, ConfinedToReading) {
  DatasetFile f;
  f.Add({{.turn = 0, .type = "A", .id = "a", .action = "entity_created"}});
  const std::string target = f.dir() + "/target.csv";
  { std::ofstream(target) << "keep,me\n1,2\n"; }
  // Reads the file afresh on each call, so a write by any of the statements below would show.
  auto bytes = [&] {
    std::ifstream in(target);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Covers writing, reading files, attaching, extensions and settings, and last a COPY placed
  // behind a harmless SELECT. Each must be refused as the client's fault and leave the target as
  // it was.
  for (const std::string& sql : std::vector<std::string>{
           "COPY (SELECT 1) TO " + sqlname::SQLString(target),
           "SELECT * FROM read_text(" + sqlname::SQLString(target) + ")",
           "SELECT * FROM read_csv(" + sqlname::SQLString(target) + ")",
           "ATTACH " + sqlname::SQLString(f.dir() + "/x.duckdb") + " AS x", "INSTALL httpfs", "LOAD httpfs",
           "SET enable_external_access=true", "SELECT 1; COPY (SELECT 1) TO " + sqlname::SQLString(target)}) {
    std::string out = f.Project(json{{"sql", sql}}.dump());
    EXPECT_THAT(out, ::testing::StartsWith("error: invalid projection spec: ")) << sql;
    EXPECT_EQ(bytes(), "keep,me\n1,2\n") << sql;
  }
  // The refused ATTACH must not have created its database file either.
  EXPECT_FALSE(std::filesystem::exists(f.dir() + "/x.duckdb"));
}

// The cross join has 10^12 times 10^3 rows, far too many to finish, so only the time limit can end
// it; the test takes as long as that limit.
TEST(RawSQL, TheTimeLimitInterruptsARunawayQuery) {
  DatasetFile f;
  EXPECT_EQ(f.Project(R"({"sql":"SELECT count(*) FROM range(1000000000000) a, range(1000) b"})"),
            "error: invalid projection spec: query exceeded its time limit");
}

}  // namespace
}  // namespace ot::animation
