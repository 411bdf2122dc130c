/*
 * Sends HTTP calls to the scenario routes and checks both the answers and the files they leave on
 * disk. Each test deploys a small scenario as ada and calls Settle before going on, because the
 * deployment starts a preview whose experiment files appear in the scenario's folder. The path
 * taken from the deployment's answer then serves the edits, copies, validations and downloads.
 * ExperimentFiles takes snapshots of the experiments folder, so a test can compare the state
 * before and after a call.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include "endpoints/api/scenario/scenario_fixture_test.h"

namespace ot::scenario::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The files of the scenario's experiments folder, relative, sorted.
std::vector<std::string> ExperimentFiles(const fs::path& folder) {
  std::vector<std::string> out;
  const fs::path experiments = folder / "experiments";
  // A scenario without an experiments folder gives an empty list; the directory iterator would
  // throw on a missing path.
  if (!fs::exists(experiments)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(experiments)) {
    // Directories are left out. Paths are relative to the experiments folder, so
    // experiments/a/b.duckdb is listed as a/b.duckdb and lists from different scenario folders can
    // be compared.
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), experiments).string());
  }
  // Directory iteration has no fixed order; sorting makes two snapshots comparable with ==. The
  // comparison covers names, not contents.
  std::sort(out.begin(), out.end());
  return out;
}

// Sends two saves through the same route: 600 seeds against a limit of 550 must leave the
// experiment files in place, and 30 seeds must start a new preview.
TEST_F(ScenarioRoutesTest, AnEditReplacesThePreviewOnlyWhenTheNewVersionFitsTheTier) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();
  const std::vector<std::string> before = ExperimentFiles(Folder(path));
  // Stops here on an empty list, since the later comparison with this snapshot would also hold
  // between two empty lists and prove nothing.
  ASSERT_FALSE(before.empty()) << "the deployment's preview made no experiment: " << ::testing::PrintToString(Logged());
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const std::string& f) { return f.ends_with(".duckdb"); }));

  // A free writer's version that seeds 600 entities: refused before the old experiment goes.
  Answer over = Call("PUT", path, ada_token, Herd("herd", 600));
  // The save itself answers 200 even though its preview is refused; the refusal shows in the
  // preview object of the body.
  ASSERT_EQ(over.status, 200) << over.body;
  EXPECT_EQ(over.json()["preview"]["outcome"], "failed");
  EXPECT_THAT(over.json()["preview"]["message"].get<std::string>(),
              StartsWith("seed count exceeds tier limit: 600 entities requested, limit is 550"));
  EXPECT_EQ(ExperimentFiles(Folder(path)), before);

  Answer fits = Call("PUT", path, ada_token, Herd("herd", 30));
  ASSERT_EQ(fits.status, 200) << fits.body;
  EXPECT_EQ(fits.json()["preview"]["outcome"], "started") << fits.body;
  // The same id shows that the save changed the scenario in place instead of creating another one.
  EXPECT_EQ(fits.json()["id"], created.json()["id"]);
  Settle();
}

// Depends on timing: the second save must arrive while the first one's preview is still running,
// so there is no Settle between the two.
TEST_F(ScenarioRoutesTest, ASecondEditWhileThePreviewRunsIsAlreadyRunning) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();
  // Long enough that the second save meets the first one's run.
  Answer first = Call("PUT", path, ada_token, Herd("herd", 200, 10'000));
  // An assertion, not an expectation: "already-running" below means something only if this save
  // really started a run.
  ASSERT_EQ(first.json()["preview"]["outcome"], "started") << first.body;
  Answer second = Call("PUT", path, ada_token, Herd("herd", 200, 10'000));
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.json()["preview"]["outcome"], "already-running") << second.body;
  // Deleting waits for the run, then the folder is gone.
  Answer deleted = Call("DELETE", path, ada_token);
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body, "{\"status\":\"deleted\"}\n");
  // Checked straight after the answer, without Settle, so the folder must already be gone when
  // DELETE returns.
  EXPECT_FALSE(fs::exists(Folder(path)));
  EXPECT_EQ(Call("GET", path, ada_token).status, 404);
}

// Runs a table of refused calls against one scenario and then compares its YAML with the text read
// beforehand. Two calls that succeed follow: a rename to the current name and a copy without a
// target.
TEST_F(ScenarioRoutesTest, SourceEditsAnswerTheirFailuresWithoutChangingAnything) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();
  const std::string yaml_before = Call("GET", path + "/yaml", ada_token).body;

  // `text` is the expected start of the body, so messages may end in details that vary; an empty
  // `text` matches any body. A `body` of nullopt stands for a call without one.
  struct Case {
    std::string name, method, suffix, token;
    std::optional<std::string> body;
    int status;
    std::string text;
  };
  // 4 MiB is 4 * 1024 * 1024 = 4,194,304 bytes, so the bodies of 4,194,305 are one byte over the
  // limit. A caller who cannot see the scenario gets 404, the same wording as for an unknown one,
  // and not 403.
  const std::vector<Case> cases = {
      {"PUT over 4 MiB", "PUT", "", ada_token, std::string(4'194'305, '#'), 413,
       R"({"error":"request body too large: )"},
      {"PUT of a text that fails", "PUT", "", ada_token, "type: ostrel_scenario\nname: herd\nbogus: 1\n", 422, ""},
      {"PUT by a caller who cannot see it", "PUT", "", zed_token, Herd("herd"), 404, R"({"error":"unknown scenario: )"},
      {"empty rename body", "POST", "/rename", ada_token, std::nullopt, 400,
       R"({"error":"invalid rename body (want {\"name\": \"...\"}): )"},
      {"rename over 4 MiB", "POST", "/rename", ada_token, std::string(4'194'305, ' '), 413,
       R"({"error":"request body too large: )"},
      {"copy with lab only", "POST", "/copy?lab=" + acme.ID.String(), ada_token, std::nullopt, 400,
       R"({"error":"invalid lab or workbench UUID"})"},
      {"copy into a read-only workbench", "POST", "/copy" + Query(acme.ID.String(), acme_published.ID.String()),
       ada_token, std::nullopt, 403, R"({"error":"workbench is read-only"})"},
      {"copy into an unknown workbench", "POST",
       "/copy" + Query(acme.ID.String(), "00000000-0000-4000-8000-00000000abcd"), ada_token, std::nullopt, 404,
       R"({"error":"writable workbench not found"})"},
      {"copy by a caller who cannot see it", "POST", "/copy", zed_token, std::nullopt, 404,
       R"({"error":"unknown scenario: )"},
      {"validate by a caller who cannot see it", "POST", "/validate", zed_token, Herd("herd"), 404,
       R"({"error":"unknown scenario: )"},
  };
  for (const Case& c : cases) {
    Answer got = Call(c.method, path + c.suffix, c.token, c.body);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body.substr(0, 300);
    EXPECT_THAT(got.body, StartsWith(c.text)) << c.name;
  }
  // Compared once after the whole table, so a difference here says that some case changed the
  // text, not which one.
  EXPECT_EQ(Call("GET", path + "/yaml", ada_token).body, yaml_before);

  // Renaming to the name it already has succeeds and leaves the YAML byte for byte the same.
  Answer same = Call("POST", path + "/rename", ada_token, std::string(R"({"name":"herd"})"));
  EXPECT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(Call("GET", path + "/yaml", ada_token).body, yaml_before);

  // Without a lab and workbench in the query, the copy goes to ada's home workbench and gets an id
  // of its own.
  Answer copy = Call("POST", path + "/copy", ada_token);
  ASSERT_EQ(copy.status, 201) << copy.body;
  EXPECT_EQ(copy.json()["workbench_id"], ada_home.ID.String());
  EXPECT_NE(copy.json()["id"], created.json()["id"]);
  Settle();
}

TEST_F(ScenarioRoutesTest, ACopyCarriesTheCompanionFilesAndRunsAPreviewOfItsOwn) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();
  // The companion file is written straight into the scenario's folder, so the copy has to pick it
  // up from disk.
  fs::create_directories(Folder(path) / "docs");
  std::ofstream(Folder(path) / "docs" / "LICENSE") << "free";
  // Taken after the source has settled and before the copy, so that the last check can show
  // whether copying touched the source's experiment.
  const std::vector<std::string> source_experiment = ExperimentFiles(Folder(path));

  Answer copy = Call("POST", path + "/copy" + Query(acme.ID.String(), acme_dev.ID.String()), ada_token);
  ASSERT_EQ(copy.status, 201) << copy.body;
  EXPECT_EQ(copy.json()["workbench_id"], acme_dev.ID.String());
  EXPECT_EQ(copy.json()["name"], "herd");
  Settle();
  const fs::path copied = Folder(PathOf(copy));
  EXPECT_EQ(Call("GET", PathOf(copy) + "/files/content?path=docs/LICENSE", ada_token).body, "free");
  EXPECT_EQ(Call("GET", PathOf(copy) + "/yaml", ada_token).body, Herd("herd"));
  const std::vector<std::string> preview = ExperimentFiles(copied);
  EXPECT_TRUE(std::any_of(preview.begin(), preview.end(), [](const std::string& f) { return f.ends_with(".duckdb"); }))
      << ::testing::PrintToString(preview);
  // The source keeps its own experiment as it was.
  EXPECT_EQ(ExperimentFiles(Folder(path)), source_experiment);
}

// Covers the read-like calls that take a YAML body, validate and model, and then the model of the
// experiment the preview left behind.
TEST_F(ScenarioRoutesTest, ValidationAndTheScenarioViews) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();

  nlohmann::json good = Call("POST", path + "/validate", ada_token, Herd("herd")).json();
  EXPECT_EQ(good["valid"], true) << good.dump();
  // For a valid text the error keys are absent altogether, not present and empty.
  EXPECT_FALSE(good.contains("errors"));
  EXPECT_FALSE(good.contains("parse_error"));
  std::string broken = Herd("herd");
  // 16 is the length of "init_state: idle". The result is still well-formed YAML but names another
  // initial state, so the answer must carry `errors` and no `parse_error`. If Herd stopped
  // containing that text, find would give npos and replace would throw.
  broken.replace(broken.find("init_state: idle"), 16, "init_state: nowhere");
  nlohmann::json bad = Call("POST", path + "/validate", ada_token, broken).json();
  EXPECT_EQ(bad["valid"], false) << bad.dump();
  EXPECT_TRUE(bad["errors"].is_array());
  EXPECT_FALSE(bad.contains("parse_error"));

  // The form value is case-sensitive: LOWERED is not taken as lowered and gives the same body as a
  // call without a form.
  Answer authored = Call("POST", path + "/model?form=LOWERED", ada_token, Herd("herd"));
  Answer default_form = Call("POST", path + "/model", ada_token, Herd("herd"));
  Answer lowered = Call("POST", path + "/model?form=lowered", ada_token, Herd("herd"));
  ASSERT_EQ(authored.status, 200) << authored.body;
  ASSERT_EQ(lowered.status, 200) << lowered.body;
  EXPECT_EQ(authored.body, default_form.body);

  Answer frozen = Call("GET", path + "/experiment/model", ada_token);
  EXPECT_EQ(frozen.status, 200) << frozen.body;
  EXPECT_EQ(Call("GET", path + "/experiment/model", zed_token).status, 404);
}

// The é is two bytes in UTF-8, C3 A9. The plain filename replaces the whole character with one
// underscore, while filename* carries both bytes percent-encoded.
TEST_F(ScenarioRoutesTest, TheYAMLDownloadNamesTheFileAfterTheDisplayNameInOneHeader) {
  Answer created = Deploy(Herd("Café"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = PathOf(created);
  Settle();
  Answer yaml = Call("GET", path + "/yaml", ada_token);
  ASSERT_EQ(yaml.status, 200) << yaml.body;
  EXPECT_EQ(yaml.Header("Content-Type"), "application/x-yaml; charset=utf-8");
  EXPECT_EQ(yaml.Count("Content-Disposition"), 1);
  EXPECT_EQ(yaml.Header("Content-Disposition"), "attachment; filename=\"Caf_.yaml\"; filename*=UTF-8''Caf%C3%A9.yaml");
  EXPECT_EQ(yaml.body, Herd("Café"));

  // A display name that would break the header never gets that far: the deployment's name
  // rule refuses it and nothing is created.
  const std::string hostile = R"("a\"b\r\nSet-Cookie: x")";
  Answer odd = Deploy(Herd(hostile), ada_token);
  EXPECT_NE(odd.status, 201) << odd.body;
  EXPECT_EQ(odd.Count("Set-Cookie"), 0);
  // One scenario is listed, the first deployment, so the refused one left nothing behind.
  EXPECT_EQ(Call("GET", "/scenarios", ada_token).json().size(), 1u);
}

}  // namespace
}  // namespace ot::scenario::testing
