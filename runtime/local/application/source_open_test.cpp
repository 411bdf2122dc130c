// "source.open" over a real local lab: scenario folders of the lab open their scenario, other
// folders are copied in as new scenarios, and folders that hold the data folder are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/jsonrecord/record.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations_fixture_test.h"
#include "runtime/local/application/source_open.h"

namespace ot::application {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A config that validates. The copy test compares it byte for byte with what "source.yaml"
// returns, so a deployment that reordered keys or dropped the last line break would fail there.
constexpr std::string_view kFarm = R"(type: ostrel_scenario
name: farm
default_turns: 3
state_machines:
  Cow:
    init_state: Grazing
    spawn: {seed: 2}
    states:
      Grazing: {}
)";

// Parents come first because a stream creates no folders. The temporary stream closes at the end
// of its statement, so the text is on disk before the next Open; an existing file is replaced,
// which the later-edit step relies on.
void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class SourceOpenTest : public OperationsTest {
 protected:
  // Calls OpenSource directly with the fixture's root as data folder, so the lab folder is root +
  // "/local". OpenApp must have run first, since app is dereferenced.
  Result<Address> Open(std::string_view path) { return OpenSource(*app, ctx, root, path); }

  // The scenario's stored config, through the line operation.
  std::string StoredYAML(const std::string& scenario_id) {
    Result<canonjson::Value> yaml = Run("source.yaml", R"({"identity":{"scenarioId":")" + scenario_id + R"("}})");
    EXPECT_TRUE(yaml.ok()) << yaml.error().message();
    // A failed read has already been recorded above; the empty string then fails the caller's
    // comparison instead of reaching into a missing value.
    return yaml.ok() ? std::get<std::string>(yaml->V) : std::string();
  }

  // The id of the shipped example with this slug.
  std::string ExampleID(std::string_view slug) {
    Result<canonjson::Value> rows = Run("scenario.list");
    EXPECT_TRUE(rows.ok());
    if (!rows.ok()) return "";
    for (const canonjson::Value& row : std::get<canonjson::Value::Array>(rows->V)) {
      const auto& object = std::get<canonjson::Value::Object>(row.V);
      const auto& slugs = std::get<canonjson::Value::Object>(object.at("slugs").V);
      if (std::get<std::string>(slugs.at("scenario").V) == slug) return std::get<std::string>(object.at("id").V);
    }
    // No row has the slug. Callers assert that the id is not empty, or they would compare against
    // nothing.
    return "";
  }

  std::string Lab() const { return root + "/local"; }
  fs::path Outside() const { return scratch.path() / "outside"; }
};

TEST_F(SourceOpenTest, PathsThatNameNoScenarioOfTheLabAreRefused) {
  OpenApp();
  struct Case {
    std::string path;
    std::string message;  // a prefix of the error's text
  };
  // The cases follow OpenSource's branches. "published" gives one part and
  // "published/ping-pong/docs" three, where OpenInLab wants two; a capital letter passes the count
  // but fails ParseSlug; "no-such-scenario" parses and fails only at the lookup. The lab folder
  // gives "." and goes to Import.
  const Case cases[] = {
      {"", R"(scenario folder "" is not an absolute path)"},
      {"local/published/ping-pong", R"(scenario folder "local/published/ping-pong" is not an absolute path)"},
      {Lab() + "/published", "published is not a scenario folder of the local lab"},
      {Lab() + "/published/", "published is not a scenario folder of the local lab"},
      {Lab() + "/published/ping-pong/docs", "published/ping-pong/docs is not a scenario folder of the local lab"},
      {Lab() + "/Published/ping-pong",
       "Published/ping-pong is not a scenario folder of the local lab: invalid slug \"Published\": must match"},
      {Lab() + "/published/Ping-pong",
       "published/Ping-pong is not a scenario folder of the local lab: invalid slug \"Ping-pong\""},
      {Lab() + "/published/no-such-scenario", "laboratory record not found"},
      // The lab folder itself and a folder beside it are imported: they hold no config.
      {Lab(), "no scenario config in \"" + Lab() + "\""},
      {Lab() + "/../localx", "no scenario config in \"" + root + "/localx\""},
  };
  // The folder must exist so that the config search fails for want of a config. Its name begins
  // with "local" on purpose: relative to the lab folder it is "../localx", so it counts as
  // outside, where a plain text prefix test would put it inside.
  fs::create_directories(root + "/localx");
  for (const Case& c : cases) {
    Result<Address> got = Open(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_THAT(got.error().message(), StartsWith(c.message)) << c.path;
  }
  // The absolute-path refusal is no fault of its own: the shell sees it as internal.
  EXPECT_EQ(Classify(Open("x").error()).Code, kInternal);
  // Here the error keeps its own class, so the shell can tell a missing scenario from an internal
  // failure.
  EXPECT_EQ(Classify(Open(Lab() + "/published/no-such-scenario").error()).Code, kNotFound);
}

TEST_F(SourceOpenTest, AScenarioFolderOfTheLabOpensItsScenario) {
  OpenApp();
  const std::string id = ExampleID("ping-pong");
  ASSERT_FALSE(id.empty());
  // Each spelling cleans to the same path by its text alone: "published/x/../ping-pong" loses
  // "x/.." without x being looked up, so x need not exist.
  for (const std::string& path : {Lab() + "/published/ping-pong", Lab() + "/published/ping-pong/",
                                  Lab() + "//published/./ping-pong", Lab() + "/published/x/../ping-pong"}) {
    Result<Address> got = Open(path);
    ASSERT_TRUE(got.ok()) << path << ": " << got.error().message();
    EXPECT_EQ(*got, (Address{.ScenarioID = id, .ExperimentID = ""})) << path;
  }
  // Opening names no scenario for the event lines.
  EXPECT_FALSE(app->Followed(id));
}

TEST_F(SourceOpenTest, AFolderOutsideTheLabIsCopiedInAsANewScenario) {
  OpenApp();
  WriteFile(Outside() / "farm.yaml", kFarm);
  WriteFile(Outside() / "notes.txt", "grass\n");
  // The trailing slash is removed before the folder is used, so this and the later Open without it
  // name the same folder.
  Result<Address> got = Open(Outside().string() + "/");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->ExperimentID, "");
  EXPECT_EQ(StoredYAML(got->ScenarioID), kFarm);
  Result<canonjson::Value> notes =
      Run("source.file", R"({"identity":{"scenarioId":")" + got->ScenarioID + R"("},"path":"notes.txt"})");
  ASSERT_TRUE(notes.ok()) << notes.error().message();
  // "source.file" answers in Base64: these eight characters are the six bytes of "grass\n". The
  // note shows that the whole folder is copied, not just its config.
  EXPECT_EQ(std::get<std::string>(notes->V), "Z3Jhc3MK");

  // A later edit outside changes nothing inside.
  WriteFile(Outside() / "farm.yaml", std::string(kFarm) + "# edited\n");
  // Had the deployment kept a reference to the folder, the added "# edited" line would show here.
  EXPECT_EQ(StoredYAML(got->ScenarioID), kFarm);

  // Opened again, the folder is a second scenario beside the first.
  Result<Address> again = Open(Outside().string());
  // Import looks for no earlier copy: the same folder and the same config name still deploy again
  // under a new id.
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_NE(again->ScenarioID, got->ScenarioID);
}

TEST_F(SourceOpenTest, FoldersWithoutOneValidConfigAreRefused) {
  OpenApp();
  // Both extensions count, and both files declare the scenario type, so the search refuses to
  // choose between them.
  WriteFile(Outside() / "two" / "a.yaml", kFarm);
  WriteFile(Outside() / "two" / "b.yml", kFarm);
  Result<Address> two = Open((Outside() / "two").string());
  ASSERT_FALSE(two.ok());
  EXPECT_THAT(two.error().message(), HasSubstr("declares more than one scenario config (a.yaml and b.yml)"));

  fs::create_directories(Outside() / "none");
  // The extension fits but the type does not, so the file is no candidate and the folder counts as
  // having no config.
  WriteFile(Outside() / "none" / "other.yaml", "type: something_else\n");
  Result<Address> none = Open((Outside() / "none").string());
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().message(), StartsWith("no scenario config in \"" + (Outside() / "none").string() + "\""));

  // The type line alone gets this file through the config search; the refusal comes from
  // validation during deployment, and must be classed as the request's error, not as an internal
  // one.
  WriteFile(Outside() / "broken" / "broken.yaml", "type: ostrel_scenario\nname: broken\n");
  Result<Address> broken = Open((Outside() / "broken").string());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(Classify(broken.error()).Code, kInvalidRequest) << broken.error().message();
}

TEST_F(SourceOpenTest, AFolderThatIsOrHoldsTheDataFolderIsRefused) {
  OpenApp();
  // Makes sure the token file that the refusal protects is really there.
  ASSERT_TRUE(fs::exists(root + "/admin-token"));
  // Each would pass the config search: the refusal comes first.
  WriteFile(fs::path(root) / "farm.yaml", kFarm);
  // The scratch folder is an ancestor of the data folder, so it is refused for what it holds, not
  // for what it is.
  WriteFile(scratch.path() / "farm.yaml", kFarm);
  fs::create_directory_symlink(root, scratch.path() / "data-link");
  // All but the last are caught by their text: Lab() + "/.." cleans to root, and "/" is an
  // ancestor of every absolute path. The link's own path neither is nor contains root, so only the
  // comparison of canonical paths catches it.
  const std::string refused[] = {
      root, root + "/", Lab() + "/..", scratch.path().string(), "/", (scratch.path() / "data-link").string(),
  };
  for (const std::string& path : refused) {
    Result<Address> got = Open(path);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_THAT(got.error().message(), HasSubstr("is or contains the app data folder")) << path;
  }
}

}  // namespace
}  // namespace ot::application
