// The lab group's scenario names and the scenario group over a real local lab.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/canonjson/json.h"
#include "base/text/base64.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/laboratory/scenario/scenario.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations_fixture_test.h"

namespace ot::application {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A small valid config with one machine in one state. Tests append top-level YAML to it and
// replace its "name: farm", so it has to keep its final newline and that line.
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

// These accessors throw when the value holds another kind, so a reply of the wrong shape fails the
// test at the point of access.
const canonjson::Value::Object& ObjectOf(const canonjson::Value& v) { return std::get<canonjson::Value::Object>(v.V); }
const canonjson::Value::Array& ArrayOf(const canonjson::Value& v) { return std::get<canonjson::Value::Array>(v.V); }
const std::string& TextOf(const canonjson::Value& v) { return std::get<std::string>(v.V); }
// Keeps characters such as "<" unescaped, so expectations can be written literally. A value that
// can't be encoded becomes a word that matches no expected JSON.
std::string JSON(const canonjson::Value& v) { return canonjson::Encode(v, canonjson::HTML::kKeep).value_or("unencodable"); }

// A JSON text member.
std::string Quoted(std::string_view text) {
  // AppendString adds the quotes and the escapes, so YAML with line breaks fits inside a one-line
  // request.
  std::string out;
  canonjson::AppendString(out, text, canonjson::HTML::kKeep);
  return out;
}

// The rule of a validation refusal's one issue.
std::string RuleOf(const Error& err) {
  // Insists on exactly one issue; with none or several it returns a text that equals no rule code,
  // and the comparison fails.
  const auto* refused = As<labscenario::ValidationError>(err);
  if (refused == nullptr || refused->Issues.size() != 1) return "not one issue";
  return std::string(refused->Issues[0].Rule->Code);
}

// Drives the operations through request lines, as a client would, and reads the disk or the
// registry only for what the replies don't show. Most tests first get an id, from IDOf for an
// example or from OwnFarm for an editable scenario, and then call On or MustOn with it.
class ScenarioOperationsTest : public OperationsTest {
 protected:
  // Runs an operation on the scenario with more members of the request line after the identity.
  Result<canonjson::Value> On(const std::string& scenario_id, std::string_view operation, std::string_view members = "") {
    // Closes the identity object but not the outer one, whose brace is added on return. With
    // members "source":"x" the line ends as {"identity":{"scenarioId":"..."},"source":"x"}.
    std::string line = R"({"identity":{"scenarioId":")" + scenario_id + R"("})";
    if (!members.empty()) line += "," + std::string(members);
    return Run(operation, line + "}");
  }
  canonjson::Value MustOn(const std::string& scenario_id, std::string_view operation, std::string_view members = "") {
    // A helper that returns a value can't use ASSERT, so a failure is recorded and a null value
    // handed back. The error is read only when the expectation fails.
    Result<canonjson::Value> r = On(scenario_id, operation, members);
    EXPECT_TRUE(r.ok()) << operation << ": " << r.error().message();
    return r.value_or(canonjson::Value());
  }

  // Returns an empty vector after a recorded failure, so callers that index into it check the size
  // first.
  std::vector<canonjson::Value> List() {
    Result<canonjson::Value> rows = Run("scenario.list");
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    return rows.ok() ? ArrayOf(*rows) : std::vector<canonjson::Value>{};
  }
  std::string IDOf(std::string_view slug) {
    for (const canonjson::Value& row : List()) {
      // Matches on the slug, not the name: the example named "ping_pong" has the slug "ping-pong".
      if (TextOf(ObjectOf(ObjectOf(row).at("slugs")).at("scenario")) == slug) return TextOf(ObjectOf(row).at("id"));
    }
    // Records the failure without stopping the test; the empty id then goes to whatever the caller
    // does next.
    ADD_FAILURE() << "no scenario " << slug;
    return "";
  }

  // Imports the config text as the file `name`; the row of the new scenario.
  canonjson::Value Import(std::string_view name, std::string_view data) {
    // The data travels as base64, the encoding the import record expects, while the name is quoted
    // as ordinary JSON text.
    Result<canonjson::Value> row =
        Run("scenario.import", R"({"name":)" + Quoted(name) + R"(,"data":")" + text::Base64Encode(data) + R"("})");
    EXPECT_TRUE(row.ok()) << name << ": " << row.error().message();
    return row.value_or(canonjson::Value());
  }
  // A scenario of the operator's own, editable, made from the farm config; its previews done.
  std::string OwnFarm() {
    canonjson::Value row = Import("farm.yaml", kFarm);
    // Index 0 is the null value that Import returns after a failure; reading it as an object would
    // throw.
    if (row.V.index() == 0) return "";
    const std::string id = TextOf(ObjectOf(row).at("id"));
    // The import starts a background preview that writes into the scenario's folder, so waiting
    // here keeps later checks of that folder from racing with it.
    AwaitRuns(id);
    return id;
  }
  // Returns once no run of the scenario is in flight (its preview checkpointed).
  void AwaitRuns(const std::string& id) { boot.registry->DrainScenarioRuns(*models::ParseScenarioID(id)); }
  std::string FolderOf(const std::string& id) {
    // Goes through the app, so it works only while the app is open.
    Result<Resolved> resolved = app->Objects(ctx, ScenarioByID{*models::ParseScenarioID(id)});
    EXPECT_TRUE(resolved.ok());
    return resolved.ok() ? resolved->Objects.Scenario->ContentRoot() : "";
  }
};

TEST_F(ScenarioOperationsTest, ListsTheLabsScenariosAsRows) {
  OpenApp(/*examples=*/false);
  Result<canonjson::Value> empty = Run("scenario.list");
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  // An empty lab has to answer an empty array, not null.
  EXPECT_EQ(JSON(*empty), "[]");
}

TEST_F(ScenarioOperationsTest, ListedRowsCarryTheScenariosPlaceAndRights) {
  OpenApp();
  std::vector<canonjson::Value> rows = List();
  ASSERT_EQ(rows.size(), 2u);
  // Finds the example by its slug, so the test doesn't depend on the order of the two rows.
  const bool first = TextOf(ObjectOf(ObjectOf(rows[0]).at("slugs")).at("scenario")) == "ping-pong";
  const auto& row = ObjectOf(rows[first ? 0 : 1]);
  EXPECT_EQ(TextOf(row.at("id")).size(), 36u);
  EXPECT_EQ(JSON(row.at("slugs")), R"({"lab":"local","scenario":"ping-pong","workbench":"published"})");
  EXPECT_EQ(TextOf(row.at("name")), "ping_pong");
  EXPECT_EQ(JSON(row.at("machines")), "2");
  EXPECT_EQ(TextOf(row.at("workbenchKind")), "published");
  EXPECT_TRUE(row.contains("editable"));
  // Metadata that isn't set is left out of the row altogether, rather than sent as null or an
  // empty object.
  EXPECT_FALSE(row.contains("metadata"));
}

// Exports a scenario as a bundle, inspects the archive on disk and imports the same bytes under
// several names, so only the name decides how they are read.
TEST_F(ScenarioOperationsTest, ImportReadsBundlesByTheirExtensionAndEverythingElseAsAConfig) {
  OpenApp();
  const std::string farm = OwnFarm();
  ASSERT_FALSE(farm.empty());
  Result<canonjson::Value> bundle = On(farm, "source.bundle");
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  // The reply is base64 text. Text that doesn't decode turns into an empty string, which the next
  // assertion catches.
  const std::string archive = text::Base64Decode(TextOf(*bundle)).value_or("");
  ASSERT_FALSE(archive.empty());

  // A source-only bundle: the package and its manifest, no experiment.
  const std::string zip = (scratch.path() / "farm.ostrel").string();
  // The temporary stream is flushed and closed at the end of this statement, so the archive is
  // complete before it is unzipped. Binary mode keeps its bytes unchanged.
  std::ofstream(zip, std::ios::binary) << archive;
  const fs::path unpacked = scratch.path() / "unpacked";
  ASSERT_TRUE(fsutil::UnzipToDir(zip, unpacked.string()).ok());
  // One top-level folder holds the scenario.
  std::vector<fs::path> top;
  for (const auto& entry : fs::directory_iterator(unpacked)) top.push_back(entry.path());
  ASSERT_EQ(top.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(top[0] / "scenario.json"));
  EXPECT_TRUE(fs::is_regular_file(top[0] / "farm.yaml"));
  // The farm has already run its preview, so this shows that run output is kept out of the bundle.
  EXPECT_FALSE(fs::exists(top[0] / "experiments"));

  // The extension is matched without regard to case, so all three spellings lead to the bundle
  // reader.
  for (std::string_view name : {"farm.ostrel", "Farm.OSTREL", "x.OsTrEl"}) {
    canonjson::Value row = Import(name, archive);
    ASSERT_NE(row.V.index(), 0u) << name;
    EXPECT_EQ(TextOf(ObjectOf(row).at("name")), "farm") << name;
  }
  // None of these ends in the bundle extension: the first has another, the second has none, the
  // third has its "." in a folder name and the last ends in ".txt".
  for (std::string_view name : {"farm.yaml", "farm", "dir.ostrel/farm", "farm.ostrel.txt"}) {
    canonjson::Value row = Import(name, kFarm);
    ASSERT_NE(row.V.index(), 0u) << name;
    // The operator's home workbench.
    EXPECT_EQ(TextOf(ObjectOf(row).at("workbenchKind")), "dev") << name;
  }
  // Config bytes named as a bundle are read as a bundle, and refused as one.
  Result<canonjson::Value> misnamed =
      Run("scenario.import", R"({"name":"farm.ostrel","data":")" + text::Base64Encode(kFarm) + R"("})");
  // There is no second attempt to read the bytes as a config.
  EXPECT_FALSE(misnamed.ok());
}

// Separates two kinds of bad import: a readable request whose scenario is invalid succeeds with a
// description of what is wrong, while a request that can't be decoded is an error.
TEST_F(ScenarioOperationsTest, AnInvalidImportIsAnAnswerWithItsIssuesAndADraft) {
  OpenApp();
  Result<canonjson::Value> refused =
      Run("scenario.import",
          R"({"name":"broken.yaml","data":")" + text::Base64Encode("type: ostrel_scenario\nname: broken\n") + R"("})");
  // The config lacks state machines, yet the operation itself must succeed.
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  const auto& out = ObjectOf(*refused);
  ASSERT_TRUE(out.contains("errors")) << JSON(*refused);
  EXPECT_FALSE(ArrayOf(out.at("errors")).empty());
  // The refused import still has a scenario behind it, and the reply says which one.
  ASSERT_TRUE(out.contains("scenario_id")) << JSON(*refused);
  EXPECT_THAT(TextOf(out.at("api_path")), HasSubstr("/broken"));

  Result<canonjson::Value> bad = Run("scenario.import", R"({"name":"x.yaml","data":"not base64!"})");
  ASSERT_FALSE(bad.ok());
  // Bad base64 fails while the payload is decoded, before the workbench is asked for anything.
  EXPECT_EQ(Classify(bad.error()).Code, kInvalidRequest);
}

TEST_F(ScenarioOperationsTest, AnImportRunsAPreviewThatCheckpointsBeforeClose) {
  OpenApp();
  canonjson::Value row = Import("farm.yaml", kFarm);
  ASSERT_NE(row.V.index(), 0u);
  // Looked up before Close, because FolderOf needs the open app; the path is used afterwards to
  // inspect the disk.
  const std::string folder = FolderOf(TextOf(ObjectOf(row).at("id")));
  ASSERT_FALSE(folder.empty());
  // Close waits for the preview's run and its checkpoint.
  ASSERT_TRUE(app->Close(ctx).ok());
  opened = false;
  // The new scenario is announced as a change; no operation of this group follows it, so its
  // opening progress reaches no event line.
  bool changed = false;
  // One pass checks both halves: at least one line must be a change, and no line may be scenario
  // progress.
  for (const std::string& line : host.Events()) {
    changed = changed || line.find(R"("kind":"change")") != std::string::npos;
    EXPECT_EQ(line.find(R"("kind":"scenario")"), std::string::npos) << line;
  }
  EXPECT_TRUE(changed);
  bool checkpoint = false;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Looks for a regular file directly inside a folder named "checkpoints", at any depth, so an
    // empty folder doesn't count.
    checkpoint = checkpoint || (entry.is_regular_file() && entry.path().parent_path().filename() == "checkpoints");
  }
  EXPECT_TRUE(checkpoint);
}

TEST_F(ScenarioOperationsTest, ARowShowsTheMetadataThatIsSet) {
  OpenApp(/*examples=*/false);
  // Appends a top-level block after the farm's final newline. The angle brackets show whether the
  // text comes back unescaped.
  const std::string config = std::string(kFarm) + "metadata:\n  display_name: \"Farm <1>\"\n  tags: [cows]\n";
  canonjson::Value row = Import("farm.yaml", config);
  ASSERT_NE(row.V.index(), 0u);
  EXPECT_EQ(JSON(ObjectOf(row).at("metadata")), R"({"display_name":"Farm <1>","tags":["cows"]})");
  EXPECT_TRUE(std::get<bool>(ObjectOf(row).at("editable").V));
  // Lets the preview finish, so the listed row is compared with the import's row after the run has
  // settled.
  AwaitRuns(TextOf(ObjectOf(row).at("id")));
  std::vector<canonjson::Value> rows = List();
  ASSERT_EQ(rows.size(), 1u);
  // The whole rows must match, so importing and listing have to describe a scenario in the same
  // way.
  EXPECT_EQ(JSON(rows[0]), JSON(row));
}

TEST_F(ScenarioOperationsTest, ValidateAnswersEveryTextWithAVerdict) {
  OpenApp();
  const std::string id = IDOf("ping-pong");
  struct Case {
    std::string name;
    std::string source;
    bool valid;
    bool errors;
  };
  // The first case feeds the scenario's own stored text back; the others fail at different depths,
  // from a missing section to text that isn't YAML and no text at all.
  const Case cases[] = {
      {"the stored config", TextOf(MustOn(id, "source.yaml")), true, false},
      {"no state machines", "type: ostrel_scenario\nname: ping_pong\n", false, true},
      {"no YAML", "type: [unclosed\n  : : :", false, true},
      {"empty", "", false, true},
  };
  for (const Case& c : cases) {
    Result<canonjson::Value> verdict = On(id, "validate", R"("source":)" + Quoted(c.source));
    // Holds for the invalid texts too, since the verdict is in the reply and not in the
    // operation's result.
    ASSERT_TRUE(verdict.ok()) << c.name << ": " << verdict.error().message();
    const auto& out = ObjectOf(*verdict);
    EXPECT_EQ(std::get<bool>(out.at("valid").V), c.valid) << c.name << ": " << JSON(*verdict);
    // Checks for the member's presence: a valid text has no "errors" at all, not an empty list.
    EXPECT_EQ(out.contains("errors"), c.errors) << c.name << ": " << JSON(*verdict);
    EXPECT_FALSE(out.contains("parse_error")) << c.name << ": " << JSON(*verdict);
  }
  // A member of the wrong type is the request's fault.
  Result<canonjson::Value> bad = On(id, "validate", R"("source":3)");
  ASSERT_FALSE(bad.ok());
  // A number where text is expected fails during decoding, so Validate is never reached and no
  // verdict is given.
  EXPECT_EQ(Classify(bad.error()).Code, kInvalidRequest);
}

TEST_F(ScenarioOperationsTest, SourceSettingsDescribeTheEditedText) {
  OpenApp();
  const std::string id = IDOf("ping-pong");
  std::string source = TextOf(MustOn(id, "source.yaml"));
  canonjson::Value settings = MustOn(id, "source.settings", R"("source":)" + Quoted(source));
  const auto& out = ObjectOf(settings);
  // Taken from the example's own "default_turns: 10".
  EXPECT_EQ(JSON(out.at("turns")), "10");
  EXPECT_EQ(JSON(out.at("seedCount")), "100");
  EXPECT_EQ(JSON(out.at("tables")), R"({"Club":"club","Player":"player"})");
  EXPECT_EQ(JSON(out.at("logs")),
            R"({"decision_log":{"on":false,"source":"default"},"event_log":{"on":true,"source":"default"}})");
  const auto& manifest = ObjectOf(out.at("manifest"));
  EXPECT_EQ(TextOf(manifest.at("name")), "ping_pong");
  EXPECT_EQ(JSON(manifest.at("machine_count")), "2");
  EXPECT_EQ(TextOf(manifest.at("config_fingerprint")).size(), 16u);
  // A config without catalogs still reports the member, as an empty object.
  EXPECT_EQ(JSON(manifest.at("catalog_fingerprints")), "{}");

  // Seeded from the text's own count or not, the editor's runs seed 100; a refused text fails.
  source.replace(source.find("default_turns: 10"), 17, "default_turns: 4");
  canonjson::Value edited = MustOn(id, "source.settings", R"("source":)" + Quoted(source));
  EXPECT_EQ(JSON(ObjectOf(edited).at("turns")), "4");
  EXPECT_EQ(JSON(ObjectOf(edited).at("seedCount")), "100");
  Result<canonjson::Value> refused = On(id, "source.settings", R"("source":"type: ostrel_scenario\n")");
  // The same kind of text that validate answers with a verdict is an error here, because there is
  // no config to describe.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(Classify(refused.error()).Code, kInvalidRequest);
}

TEST_F(ScenarioOperationsTest, SaveWritesTheConfigUnderTheScenariosName) {
  OpenApp(/*examples=*/false);
  const std::string id = OwnFarm();
  // A comment changes the bytes but not the meaning, so reading it back shows that the text is
  // stored as written rather than generated again.
  const std::string edited = std::string(kFarm) + "# edited\n";
  canonjson::Value saved = MustOn(id, "source.save", R"("source":)" + Quoted(edited));
  // The path is relative to the scenario's folder, and the members come in sorted order.
  EXPECT_EQ(JSON(saved), R"({"configPath":"farm.yaml","name":"farm","source":)" + Quoted(edited) + "}");
  EXPECT_EQ(TextOf(MustOn(id, "source.yaml")), edited);

  // Another top-level name is refused and the stored text stays.
  std::string renamed = edited;
  // 10 is the length of "name: farm", whose first occurrence is the top-level name.
  renamed.replace(renamed.find("name: farm"), 10, "name: barn");
  Result<canonjson::Value> refused = On(id, "source.save", R"("source":)" + Quoted(renamed));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(Classify(refused.error()).Code, kInvalidRequest);
  EXPECT_EQ(RuleOf(refused.error()), "P1603") << refused.error().message();
  // The refused text differs from the stored one only in the name, so this shows that nothing of
  // it was written.
  EXPECT_EQ(TextOf(MustOn(id, "source.yaml")), edited);
}

TEST_F(ScenarioOperationsTest, TheOverviewPageIsReadAndWritten) {
  OpenApp(/*examples=*/false);
  const std::string id = OwnFarm();
  // A scenario without a page answers null, which differs from a page that is empty.
  EXPECT_EQ(JSON(MustOn(id, "source.docs")), R"({"markdown":null})");
  EXPECT_EQ(JSON(MustOn(id, "source.docs.save", R"("markdown":"# Farm\n")")), "null");
  EXPECT_EQ(JSON(MustOn(id, "source.docs")), R"({"markdown":"# Farm\n"})");
}

TEST_F(ScenarioOperationsTest, ScenarioFilesAreReadInsideTheFolderOnly) {
  OpenApp(/*examples=*/false);
  const std::string id = OwnFarm();
  const fs::path folder = FolderOf(id);
  // Each temporary stream closes at the end of its statement, so the files are complete before an
  // operation reads them.
  std::ofstream(folder / "notes.txt") << "hay";
  fs::create_directories(folder / "seed");
  std::ofstream(folder / "seed" / "cows.csv") << "id\n1\n";
  std::ofstream(scratch.path() / "secret.txt") << "secret";
  // The link itself lies inside the folder and only its target lies outside, so a check of the
  // path's text alone wouldn't refuse it.
  fs::create_symlink(scratch.path() / "secret.txt", folder / "link.txt");

  EXPECT_EQ(TextOf(MustOn(id, "source.file", R"("path":"notes.txt")")), text::Base64Encode("hay"));
  EXPECT_EQ(TextOf(MustOn(id, "source.file", R"("path":"seed/cows.csv")")), text::Base64Encode("id\n1\n"));
  struct Case {
    std::string path;
    std::string message;
  };
  // Covers a path that climbs out, a link that leads out and a file that doesn't exist. The empty
  // message matches any text, so the link has to be refused but its wording is left open.
  const Case refused[] = {
      {"../x", "scenario: scenario file escapes content root"},
      {"../../../../secret.txt", "scenario: scenario file escapes content root"},
      {"link.txt", ""},
      {"missing.txt", "reading scenario file: "},
  };
  for (const Case& c : refused) {
    Result<canonjson::Value> read = On(id, "source.file", R"("path":)" + Quoted(c.path));
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_THAT(read.error().message(), HasSubstr(c.message)) << c.path;
  }

  // The tree lists folders first, then by name, without the folders that runs own.
  ASSERT_TRUE(fs::is_directory(folder / "experiments")) << "the preview made none";
  fs::create_directories(folder / "generations");
  canonjson::Value tree = MustOn(id, "source.files");
  std::vector<std::string> names;
  for (const canonjson::Value& node : ArrayOf(tree)) names.push_back(TextOf(ObjectOf(node).at("name")));
  // The link is listed even though reading through it is refused.
  EXPECT_THAT(names, ::testing::ElementsAre("seed", "farm.osi.yaml", "farm.yaml", "link.txt", "notes.txt"));
  // The size counts bytes: "id\n1\n" is five. The child's path starts at the scenario's folder, so
  // it can be passed to source.file as it stands.
  EXPECT_EQ(
      JSON(ArrayOf(tree)[0]),
      R"({"children":[{"is_dir":false,"name":"cows.csv","path":"seed/cows.csv","size":5}],"is_dir":true,"name":"seed","path":"seed"})");
}

TEST_F(ScenarioOperationsTest, TheModelViewIsLoweredOnlyWhenAskedExactly) {
  OpenApp();
  const std::string id = IDOf("ping-pong");
  // A scenario whose updates through references are lowered into messages.
  std::ifstream file(std::string(OT_EXAMPLES_DIR) + "/../../../core/engine/compile/projection/testdata/exchange.yaml");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that couldn't be opened reads as empty text, so the test stops here instead of
  // comparing models of nothing.
  ASSERT_FALSE(text.empty());
  const std::string source = Quoted(text);
  // The model is built from the text in the request; ping-pong only supplies the identity.
  const std::string authored = JSON(MustOn(id, "source.model", R"("source":)" + source));
  const std::string lowered = JSON(MustOn(id, "source.model", R"("source":)" + source + R"(,"form":"lowered")"));
  EXPECT_NE(authored, lowered);
  // Any form but the exact word gives the authored view, without an error.
  EXPECT_EQ(JSON(MustOn(id, "source.model", R"("source":)" + source + R"(,"form":"LOWERED")")), authored);
  Result<canonjson::Value> broken = On(id, "source.model", R"("source":"a: [")");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "compile model: config does not parse");
}

// Copies a published example into the operator's own workbench, where it can be edited, then
// renames the copy and checks which of its parts move.
TEST_F(ScenarioOperationsTest, CopyAndRenameKeepTheScenarioReachable) {
  OpenApp();
  const std::string original = IDOf("ping-pong");
  canonjson::Value copy = MustOn(original, "scenario.copy");
  ASSERT_NE(copy.V.index(), 0u);
  const auto& row = ObjectOf(copy);
  const std::string id = TextOf(row.at("id"));
  EXPECT_NE(id, original);
  EXPECT_EQ(TextOf(row.at("workbenchKind")), "dev");
  EXPECT_TRUE(std::get<bool>(row.at("editable").V));
  // The copy starts with the same text as the original, its name included.
  EXPECT_EQ(TextOf(MustOn(id, "source.yaml")), TextOf(MustOn(original, "source.yaml")));
  // The copy has a preview of its own, which has to finish before its folder and config are looked
  // at and changed.
  AwaitRuns(id);

  const std::string folder = FolderOf(id);
  canonjson::Value renamed = MustOn(id, "scenario.rename", R"("name":"Table Tennis")");
  EXPECT_EQ(TextOf(ObjectOf(renamed).at("name")), "Table Tennis");
  // The slug and the folder stay; the config carries the new name.
  EXPECT_EQ(JSON(ObjectOf(renamed).at("slugs")), JSON(row.at("slugs")));
  // Renaming leaves the folder in place, so paths taken before it stay valid.
  EXPECT_EQ(FolderOf(id), folder);
  EXPECT_THAT(TextOf(MustOn(id, "source.yaml")), HasSubstr("Table Tennis"));

  // A name with a separator, an empty one and a parent reference are refused by the same rule.
  for (std::string_view name : {"a/b", "", ".."}) {
    Result<canonjson::Value> refused = On(id, "scenario.rename", R"("name":)" + Quoted(name));
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(RuleOf(refused.error()), "P1604") << name << ": " << refused.error().message();
  }
}

TEST_F(ScenarioOperationsTest, TheContextOfASelectionNamesItsTextPositionAndConcepts) {
  OpenApp();
  const std::string id = IDOf("ping-pong");
  struct Case {
    std::string input;
    std::string items;
    std::string references;  // the concepts of the notes, in order
  };
  const Case cases[] = {
      {R"("selection":{})", R"([])", ""},
      {R"("selection":{"text":"  \n","line":3,"col":5})",
       R"([{"body":"Line 3:5","category":"position","title":"Position"}])", ""},
      {R"("selection":{"text":"spawn","line":3,"col":5,"endLine":3,"endCol":10})",
       R"([{"body":"spawn","category":"selection","title":"Selected text"},)"
       R"({"body":"Lines 3:5–3:10","category":"position","title":"Position"}])",
       "spawn"},
      {R"("selection":{"text":"a\nb\nc\nd\ne\nf\ng","line":2,"col":1,"endLine":2,"endCol":1})",
       R"([{"body":"a\nb\nc\nd\ne\nf\ng","category":"selection","collapsed":true,"title":"Selected text"},)"
       R"({"body":"Line 2:1","category":"position","title":"Position"}])",
       ""},
      // The buffer is the editor's, not the saved file: its element under the cursor is named.
      {R"("yaml":"name: x\nmetadata:\n  description: Pings.\n","selection":{"line":3,"col":3,"fromByte":20},)"
       R"("question":"how do walls block movement?")",
       "", "metadata environment move"},
  };
  for (const Case& c : cases) {
    canonjson::Value context = MustOn(id, "source.context", c.input);
    const auto& object = std::get<canonjson::Value::Object>(context.V);
    if (!c.items.empty()) {
      EXPECT_EQ(JSON(object.at("items")), c.items) << c.input;
    }
    std::string concepts;
    // The member may be missing when there are no notes; concepts then stays empty and is compared
    // with the empty expectation.
    if (object.contains("references")) {
      for (const canonjson::Value& note : std::get<canonjson::Value::Array>(object.at("references").V)) {
        // Puts a space before each concept but the first, which gives the form used in the cases,
        // order included.
        concepts += (concepts.empty() ? "" : " ") + std::get<std::string>(std::get<canonjson::Value::Object>(note.V).at("concept").V);
      }
    }
    EXPECT_EQ(concepts, c.references) << c.input;
  }
  // The scenario item comes from the buffer's own metadata.
  canonjson::Value described =
      MustOn(id, "source.context", R"("yaml":"name: x\nmetadata:\n  description: Pings.\n","selection":{})");
  // Looks for this one item among the others. The text in the request describes the scenario, not
  // the saved ping-pong config.
  EXPECT_THAT(JSON(described), ::testing::HasSubstr(R"({"body":"Pings.","category":"scenario","title":"Scenario context"})"));
}

}  // namespace
}  // namespace ot::application
