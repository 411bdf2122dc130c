#include "endpoints/api/scenario/scenario_fixture_test.h"

namespace ot::scenario::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(ScenarioRoutesTest, GuardsAnswerBeforeTheHandlers) {
  const std::string acme_id = acme.ID.String();
  std::string upper = acme_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name, method, path, token;
    int status;
    std::string body;  // a prefix of the answer's body
  };
  const std::vector<Case> cases = {
      {"malformed lab id", "GET", "/labs/not-a-uuid", ada_token, 404, "404 page not found"},
      {"malformed workbench id", "GET", "/workbenches/nope/scenarios", ada_token, 404, "404 page not found"},
      {"guest link of a malformed lab", "DELETE", "/labs/bad/guest-links/k", ada_token, 404, "404 page not found"},
      {"unknown lab", "GET", "/labs/00000000-0000-4000-8000-00000000abcd", ada_token, 404,
       R"({"error":"lab not found"})"},
      {"a lab the caller sees no workbench of", "GET", "/labs/" + acme_id, zed_token, 404,
       R"({"error":"lab not found"})"},
      {"unknown workbench", "GET", "/workbenches/00000000-0000-4000-8000-00000000abcd", ada_token, 404,
       R"({"error":"workbench not found"})"},
      {"invisible workbench", "GET", "/workbenches/" + ada_home.ID.String(), zed_token, 404,
       R"({"error":"workbench not found"})"},
      {"slug of 64 characters", "GET", "/scenarios/acme/dev/" + std::string(64, 'a'), ada_token, 400,
       R"({"error":"invalid scenario path: )"},
      {"invisible scenario", "GET", "/scenarios/acme/ada/nope", zed_token, 404,
       R"({"error":"unknown scenario: nope"})"},
      {"unknown guest key of a valid lab", "DELETE", "/labs/" + acme_id + "/guest-links/k", ada_token, 204, ""},
      {"agent configuration is absent", "GET", "/agent/config", ada_token, 404, "404 page not found"},
  };
  for (const Case& c : cases) {
    Answer got = Call(c.method, c.path, c.token);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    EXPECT_THAT(got.body, StartsWith(c.body)) << c.name;
  }
  Answer lower = Call("GET", "/labs/" + acme_id, ada_token);
  Answer upper_case = Call("GET", "/labs/" + upper, ada_token);
  EXPECT_EQ(lower.status, 200) << lower.body;
  EXPECT_EQ(upper_case.body, lower.body);
}

TEST_F(ScenarioRoutesTest, ListsAreEmptyArraysForACallerWhoSeesNothing) {
  for (std::string_view path : {"/scenarios", "/labs"}) {
    Answer got = Call("GET", path);
    EXPECT_EQ(got.status, 200) << path;
    EXPECT_EQ(got.body, "[]\n") << path;
  }
}

TEST_F(ScenarioRoutesTest, TheHierarchyShowsWhatTheCallerMayDoInListingOrder) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  nlohmann::json scenario = created.json();
  EXPECT_EQ(scenario["editable"], scenario["owned"]);
  EXPECT_EQ(scenario["workbench_id"], ada_home.ID.String());

  nlohmann::json labs = Call("GET", "/labs", ada_token).json();
  ASSERT_TRUE(labs.is_array());
  nlohmann::json acme_answer;
  for (const auto& lab : labs) {
    if (lab["id"] == acme.ID.String()) acme_answer = lab;
  }
  ASSERT_TRUE(acme_answer.is_object()) << labs.dump();
  for (const auto& bench : acme_answer["workbenches"]) {
    ASSERT_TRUE(bench["scenarios"].is_array()) << bench.dump();
    if (bench["id"] == ada_home.ID.String()) {
      EXPECT_EQ(bench["access"], "read-write");
      ASSERT_EQ(bench["scenarios"].size(), 1u);
      EXPECT_EQ(bench["scenarios"][0]["id"], scenario["id"]);
    }
    if (bench["id"] == acme_published.ID.String()) {
      EXPECT_EQ(bench["access"], "read-only");
    }
  }
  Answer lab_benches = Call("GET", "/labs/" + acme.ID.String() + "/workbenches", ada_token);
  EXPECT_EQ(nlohmann::json::parse(lab_benches.body), acme_answer["workbenches"]);

  Answer empty = Call("GET", "/workbenches/" + acme_dev.ID.String() + "/scenarios", ada_token);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");
  nlohmann::json home = Call("GET", "/workbenches/" + ada_home.ID.String(), ada_token).json();
  EXPECT_EQ(home["kind"], "personal");
  EXPECT_EQ(home["scenarios"].size(), 1u);

  nlohmann::json rows = Call("GET", "/scenarios", ada_token).json();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["lab_id"], acme.ID.String());
  EXPECT_EQ(rows[0]["access"], "read-write");
  EXPECT_EQ(rows[0]["workbench_kind"], "personal");
  EXPECT_EQ(rows[0]["scenario"]["id"], scenario["id"]);
}

}  // namespace
}  // namespace ot::scenario::testing
