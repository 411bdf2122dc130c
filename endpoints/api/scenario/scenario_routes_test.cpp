#include "endpoints/api/scenario/routes.h"
#include "endpoints/api/scenario/scenario_fixture_test.h"

namespace ot::scenario::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The route's pattern made into a request path for the scenario at `path`.
std::string RequestPath(std::string_view pattern, const std::string& path) {
  std::string out(pattern.substr(pattern.find(' ') + 1));
  out.replace(0, std::string_view("/scenarios/{lab}/{workbench}/{scenario}").size(), path);
  if (size_t file = out.find("{file}"); file != std::string::npos) out.replace(file, 6, "index.html");
  // The file route refuses a request without its path before it resolves anything.
  if (out.ends_with("/files/content")) out += "?path=herd.yaml";
  return out;
}

TEST_F(ScenarioRoutesTest, EveryScenarioRouteHidesAScenarioTheCallerCannotSee) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();
  const std::string yaml_before = Call("GET", path + "/yaml", ada_token).body;
  for (const RouteRow& row : RouteTable()) {
    const std::string_view pattern = row.Pattern;
    if (row.Built != Built::kHere || row.Guard != Guard::kSlugs) continue;
    const std::string method(pattern.substr(0, pattern.find(' ')));
    std::optional<std::string> body;
    if (method == "POST" || method == "PUT") body = pattern.ends_with("/rename") ? R"({"name":"mine"})" : Herd("herd");
    // The export and the experiment's view resolve through the request core, which answers
    // its own not-found text; every other route names the scenario as sent.
    const bool core_answer = row.Handler == "handleScenarioExport" || row.Handler == "handleScenarioModel";
    // The move names the whole path, as every move route does.
    const bool move_answer = row.Handler == "handleMoveScenario";
    Answer got = Call(method, RequestPath(pattern, path), zed_token, body);
    EXPECT_EQ(got.status, 404) << pattern << ": " << got.body;
    EXPECT_EQ(got.body, move_answer   ? R"({"error":"scenario acme/ada/herd: laboratory record not found"})"
                                        "\n"
                        : core_answer ? R"({"error":"laboratory record not found"})"
                                        "\n"
                                      : R"({"error":"unknown scenario: herd"})"
                                        "\n")
        << pattern;
  }
  // Nothing of it changed for its owner.
  EXPECT_EQ(Call("GET", path + "/yaml", ada_token).body, yaml_before);
  EXPECT_EQ(Call("GET", path, ada_token).status, 200);
}

TEST_F(ScenarioRoutesTest, AScenarioWhosePackageFilesAreMissingCannotBeRead) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();
  const models::ScenarioID id = *models::ParseScenarioID(created.json()["id"].get<std::string>());
  ASSERT_TRUE(set.Scenarios->SetContentMissing(ctx, id, true).ok());
  Answer got = Call("GET", path, ada_token);
  EXPECT_EQ(got.status, 404) << got.body;
  EXPECT_EQ(got.json()["error"],
            "scenario herd exists but its package files are missing from this checkout; it cannot be read until the "
            "files are restored");
}

TEST_F(ScenarioRoutesTest, ValidationSeparatesErrorsFromWarnings) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();
  std::string broken = Herd("herd");
  broken.replace(broken.find("init_state: idle"), 16, "init_state: nowhere");
  // A seed file outside the folder is never read: the machine is seeded by count instead.
  const std::string outside =
      "type: ostrel_scenario\nname: herd\nstate_machines:\n  Cow:\n    init_state: idle\n"
      "    load_file: ../../../etc/passwd\n    states: {idle: {}}\n";
  struct Case {
    std::string name, body;
    bool valid, errors, warnings;
  };
  const std::vector<Case> cases = {
      {"a text that compiles", Herd("herd"), true, false, false},
      {"a text that does not compile", broken, false, true, true},
      {"a text that does not parse", "a: [unclosed\n", false, true, false},
      {"a seed file that leaves the folder", outside, true, false, true},
  };
  for (const Case& c : cases) {
    Answer got = Call("POST", path + "/validate", ada_token, c.body);
    ASSERT_EQ(got.status, 200) << c.name << ": " << got.body;
    nlohmann::json j = got.json();
    EXPECT_EQ(j["valid"], c.valid) << c.name << ": " << got.body;
    EXPECT_EQ(j.contains("errors"), c.errors) << c.name << ": " << got.body;
    EXPECT_EQ(j.contains("warnings"), c.warnings) << c.name << ": " << got.body;
    // Every one of these could be checked: none is a failure to validate.
    EXPECT_FALSE(j.contains("parse_error")) << c.name << ": " << got.body;
  }
}

}  // namespace
}  // namespace ot::scenario::testing
