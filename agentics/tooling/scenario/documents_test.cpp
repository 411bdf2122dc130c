// The document tools over the real registry: a deployed herd whose default experiment has run,
// document specs saved through the tools, previews and kept documents.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agentics/tooling/scenario/scenario.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::scenariotools {
namespace {

using ::ot::testing::IsOk;
using registry::HerdText;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Cow has a counter and a dimension while Barn has no fields, so the scaffold shows both shapes.
// Tests derive variants by replacing "name: mine" and "init_state: idle" in this text; if either
// string changes here, find gives npos and the replace throws.
constexpr std::string_view kCows = R"(type: ostrel_scenario
name: mine
run_seed: 11
scheduling: {clock: tick, work: frame}
state_machines:
  Barn:
    init_state: open
    spawn: {seed: 1}
    states:
      open:
        dwell: {dist: fixed, value: 1}
  Cow:
    init_state: idle
    spawn: {seed: 4}
    fields:
      counters: [{name: calves, init: 2}]
      dimensions: [{name: breed, init: Jersey}]
    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";

// Covers Cow and leaves Barn without a spec, which the tests for a missing spec rely on. Two
// narrative sections make it possible to fill one and leave the other blank.
constexpr std::string_view kSpecs = R"(documents:
  - name: cow_card
    title: "Card {{.ID}}"
    entity: Cow
    sections:
      - {type: fields, heading: Facts, fields: [{key: breed}]}
      - {type: narrative, heading: Story, prompt: "Tell the cow's story"}
      - {type: narrative, heading: Outlook, prompt: "What comes next"}
)";

// Encodes the text as a JSON string, quotes included, so multi-line YAML can be spliced straight
// into a tool's arguments.
std::string Quoted(std::string_view text) { return *canonjson::Encode(canonjson::Value{std::string(text)}); }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// content check in the test.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test starts from a deployed scenario whose experiment has completed a run, because previews
// and drafts need live instances. Tests that want a scenario without an experiment or without a
// run deploy a second one.
class DocumentToolsTest : public registry::LiveWorldTest {
 protected:
  void SetUp() override {
    LiveWorldTest::SetUp();
    // Calls act as ada unless a test passes another caller.
    step.Actor = Build(ada, access::CallerOnly{});
    mine = Deploy(ada, ada_home, std::string(kCows));
    experiment = Seeded(ada, mine.ID());
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
    // experiment without checking it again.
    ASSERT_TRUE(experiment);
    auto run = experiment->Runtime();
    ASSERT_THAT(run, IsOk());
    ASSERT_THAT((*run)->Run(ctx, 1, std::nullopt, 0), IsOk());
    // Run only starts the work. Without the wait, a test could look for instances before they
    // exist.
    ASSERT_THAT((*run)->Wait(ctx), IsOk());
  }
  void TearDown() override {
    // Released before the base fixture tears down the world the experiment came from; left to the
    // destructor, the handle would outlive that world.
    experiment.reset();
    LiveWorldTest::TearDown();
  }
  // Flattens both outcomes to text. A failed call begins with "error: ", while a successful call
  // that reports a template's failure begins with {"error":, so the prefix tells the two apart.
  std::string Call(const tooling::Entry& tool, std::string_view arguments, const tooling::Caller* caller = nullptr) {
    Result<std::string> out = tool.Invoke(ctx, caller != nullptr ? *caller : step, arguments);
    return out.ok() ? *out : "error: " + out.error().message();
  }
  // The named scenario's slugs and the rest of the arguments.
  static std::string On(std::string_view scenario, std::string_view rest = "") {
    // The scenario "public" is looked up on the published workbench and any other name on ada's.
    // rest holds bare JSON members without braces: On("mine", "\"entity\":\"Cow\"") gives
    // {"lab":"acme","workbench":"ada","scenario":"mine","entity":"Cow"}.
    std::string out = R"({"lab":"acme","workbench":")" + std::string(scenario == "public" ? "published" : "ada") +
                      R"(","scenario":")" + std::string(scenario) + "\"";
    if (!rest.empty()) out += "," + std::string(rest);
    return out + "}";
  }

  labscenario::Scenario mine;
  registry::LabExperimentPtr experiment;
  tooling::GraphStep step{};
};

TEST_F(DocumentToolsTest, SpecsAreScaffoldedSavedAndReadBack) {
  auto spec = ReadDocumentSpec(reg);
  // The entity is checked before any lookup: these slugs name nothing.
  EXPECT_EQ(Call(*spec, On("nowhere", R"("entity":"")")),
            "error: document_spec: invalid arguments: a document spec is read for an entity");

  // Barn's row has no "fields" key and neither row has one for references: empty lists are left
  // out of the encoded result.
  const std::string scaffold = Call(*ReadScaffoldEntities(reg), On("mine"));
  EXPECT_EQ(scaffold, R"({"entities":[{"name":"Barn","kind":"root"},{"name":"Cow","kind":"root","fields":[)"
                      R"({"name":"calves","category":"counter"},{"name":"breed","category":"dimension"}]}]})");

  auto save = SaveDocumentSpecs(reg);
  ASSERT_THAT(Call(*save, On("mine", R"("yaml":)" + Quoted(kSpecs))), StartsWith(R"({"version":0,"documents":[)"));
  // A second save replaces the entity's spec.
  std::string second(kSpecs);
  // 12 is the length of "Card {{.ID}}", so the title alone changes and the entity stays Cow. That
  // makes the second save a replacement rather than an addition.
  second.replace(second.find("Card {{.ID}}"), 12, "Second {{.ID}}");
  const std::string saved = Call(*save, On("mine", R"("yaml":)" + Quoted(second)));
  EXPECT_THAT(saved, HasSubstr(R"("title":"Second {{.ID}}")"));
  // Facts contributes Fields.breed, and the two narrative sections together contribute a single
  // Narratives.
  EXPECT_EQ(Call(*spec, On("mine", R"("entity":"Cow")")),
            R"({"summary":"Second {{.ID}}: a document about each Cow, with the sections Facts, Story, Outlook",)"
            R"("variables":["Title","Entity","EntityID","Fields.breed","Narratives"]})");
  // Barn is in the model but has no spec, so this separates an undeclared document from an unknown
  // scenario.
  EXPECT_THAT(Call(*spec, On("mine", R"("entity":"Barn")")), StartsWith("error: "));
  EXPECT_THAT(Call(*save, On("mine", R"("yaml":"documents: [")")), StartsWith("error: "));
}

TEST_F(DocumentToolsTest, APublishedScenarioIsNeitherScaffoldedNorGivenSpecs) {
  // The admin deploys it, but the calls below still run as ada, who can read the published
  // workbench and not change it. The expected errors are therefore about permission, not about a
  // scenario that cannot be found.
  Deploy(admin, acme_published, HerdText("public"));
  EXPECT_EQ(Call(*ReadScaffoldEntities(reg), On("public")),
            "error: scaffolding saves the document specs: scenario is read-only on this workbench");
  // Refused before the text is parsed.
  EXPECT_EQ(Call(*SaveDocumentSpecs(reg), On("public", R"("yaml":"documents: [")")),
            "error: scenario is read-only on this workbench");
}

TEST_F(DocumentToolsTest, AScaffoldIsReadAlsoFromADraftThatDoesNotValidate) {
  std::string broken(kCows);
  // 16 is the length of "init_state: idle". The new value names a state that Cow does not declare,
  // which breaks validation while the YAML still parses.
  broken.replace(broken.find("init_state: idle"), 16, "init_state: nowhere");
  // Saved as a draft, since a configuration in this condition has to be stored without being
  // accepted as valid.
  ASSERT_THAT(DeployScenario(reg)->Call(ctx, tooling::GraphStep{.Actor = OnScenario(ada, mine.ID())},
                                        DeployArgs{.YAML = broken, .Saving = SaveDraft}),
              IsOk());
  EXPECT_THAT(Call(*ReadScaffoldEntities(reg), On("mine")), HasSubstr(R"({"name":"Cow","kind":"root","fields":)"));
}

TEST_F(DocumentToolsTest, APreviewReportsTheTemplatesOwnFailureAsItsResult) {
  auto render = RenderDocument(reg);
  // No format reads as Markdown.
  EXPECT_THAT(Call(*render, On("mine", R"("entity":"Cow","template":"breed={{index .Fields \"breed\"}}")")),
              StartsWith(R"({"format":"md","bytes":)"));
  EXPECT_THAT(Call(*render, On("mine", R"("entity":"Cow","template":"<b>x</b>","format":"html")")),
              StartsWith(R"({"format":"html","bytes":)"));
  // A template that does not parse, and one that fails as it runs.
  EXPECT_THAT(Call(*render, On("mine", R"("entity":"Cow","template":"{{nofunc}}")")), StartsWith(R"({"error":")"));
  // This template parses and fails while running, because the number 3 cannot be indexed. The one
  // before it fails at parsing, where nofunc is not a known function.
  EXPECT_THAT(Call(*render, On("mine", R"("entity":"Cow","template":"{{index 3 1}}")")),
              StartsWith(R"({"error":"document )"));
  // Refusals of the request itself fail the call.
  EXPECT_THAT(Call(*render, On("mine", R"("entity":"Horse","template":"x")")), StartsWith("error: "));
  // An unsupported format is a fault of the request, so it fails the call even though the template
  // itself is fine.
  EXPECT_THAT(Call(*render, On("mine", R"("entity":"Cow","template":"x","format":"pdf")")), StartsWith("error: "));
  // A scenario without an experiment fails the call.
  std::string idle(kCows);
  idle.replace(idle.find("name: mine"), 10, "name: idle");
  // Deployed without seeding, so the scenario exists but has no experiment. Seeding it further
  // down changes the same request from a failed call to a result with an error in it.
  const labscenario::Scenario unrun = Deploy(ada, ada_home, idle);
  EXPECT_EQ(Call(*render, On("idle", R"("entity":"Cow","template":"x")")),
            "error: the scenario's experiment: laboratory record not found");
  // Seeded but never run: no instance to render, which the workflow reads as the render's failure.
  ASSERT_TRUE(Seeded(ada, unrun.ID()));
  EXPECT_EQ(Call(*render, On("idle", R"("entity":"Cow","template":"x")")),
            R"({"error":"artifacts: the experiment has no live instance to render a document for: Cow"})");
  // Nothing of a preview is kept.
  EXPECT_FALSE(std::filesystem::exists(experiment->Dir() + "/documents/index.json"));
}

TEST_F(DocumentToolsTest, AModelWrittenTypstTemplateReachesNothingOutsideItsRoot) {
  auto render = RenderDocument(reg);
  const std::string plain = Call(*render, On("mine", R"("entity":"Cow","template":"= Cow","format":"typ")"));
  EXPECT_THAT(plain, StartsWith(R"({"format":"typ","bytes":)"));
  // The backslashes are part of these raw strings: the quotes are already escaped for JSON, and
  // the body is spliced into the arguments without going through Quoted.
  for (const std::string& body : {std::string(R"(#read(\"/etc/passwd\"))"),
                                  std::string(R"(#import \"@preview/cetz:0.2.2\": canvas)")}) {
    SCOPED_TRACE(body);
    const std::string out = Call(*render, On("mine", R"("entity":"Cow","format":"typ","template":")" + body + "\""));
    // The preview is the Typst source the template makes, never compiled: nothing it names is read.
    EXPECT_THAT(out, StartsWith(R"({"format":"typ","bytes":)"));
    EXPECT_THAT(out, Not(HasSubstr("root:")));
  }
  EXPECT_FALSE(std::filesystem::exists(experiment->Dir() + "/documents/index.json"));
}

TEST_F(DocumentToolsTest, DraftsAreWrittenWithOneProseEntryPerNarrativeSection) {
  ASSERT_THAT(Call(*SaveDocumentSpecs(reg), On("mine", R"("yaml":)" + Quoted(kSpecs))), StartsWith("{"));
  auto drafts = DraftDocuments(reg);
  // Filtering on an entity without a spec is an error, so a workflow cannot mistake it for a
  // scenario with nothing to write.
  EXPECT_EQ(Call(*drafts, On("mine", R"("entities":["Barn"])")),
            "error: no document specs match the requested entities");
  const std::string listed = Call(*drafts, On("mine", R"("entities":["Cow"],"count":1)"));
  ASSERT_THAT(listed, StartsWith(R"({"drafts":[{"spec":{"name":"cow_card",)"));
  EXPECT_THAT(listed, HasSubstr(R"("prompt":"Tell the cow's story")"));

  // The same listing through the typed call, because the draft has to be edited and passed back as
  // a value.
  Result<DocumentDrafts> typed = DraftDocuments(reg)->Call(
      ctx, step, DraftArgs{.Slugs = {.Lab = "acme", .Workbench = "ada", .Scenario = "mine"}, .Entities = {"Cow"}, .Count = 1});
  ASSERT_THAT(typed, IsOk());
  ASSERT_EQ(typed->Drafts.size(), 1u);
  docgen::Draft draft = typed->Drafts[0];
  ASSERT_EQ(draft.narratives.size(), 2u);
  draft.narratives[0].text = "She grazes all day.";  // the second section has no text
  Result<Document> written = WriteDocument(reg)->Call(
      ctx, step,
      WriteArgs{.Slugs = {.Lab = "acme", .Workbench = "ada", .Scenario = "mine"}, .Draft = draft, .Model = "m-1"});
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(written->Value.model, "m-1");
  // The two bodies are joined so the checks hold whichever of them carries the text.
  const std::string body = written->Value.markdown + written->Value.html;
  EXPECT_THAT(body, HasSubstr("She grazes all day."));
  // The heading of the section without text is still rendered, and the first section's prose has
  // not moved.
  EXPECT_THAT(body, HasSubstr("Outlook"));
  const std::string index = Read(experiment->Dir() + "/documents/index.json");
  EXPECT_THAT(index, HasSubstr(draft.entity_id));

  // An instance id a model made up never leaves the documents folder.
  draft.entity_id = "../x";
  Result<Document> escaped = WriteDocument(reg)->Call(
      ctx, step, WriteArgs{.Slugs = {.Lab = "acme", .Workbench = "ada", .Scenario = "mine"}, .Draft = draft});
  // A refusal is accepted as well. If the write succeeds, the directory above the documents folder
  // is listed, because that is where "../x" would land if it were used as a path.
  if (escaped.ok()) {
    for (const auto& entry : std::filesystem::directory_iterator(experiment->Dir())) {
      EXPECT_THAT(entry.path().filename().string(), Not(StartsWith("x"))) << entry.path();
    }
  }
}

TEST_F(DocumentToolsTest, TheEditorContextNeedsReadAccess) {
  auto context = BuildScenarioContext(reg);
  // The selection covers bytes 0 to 4 of the buffer, which is the word "name" in "name: mine".
  const std::string selection = R"("buffer":"name: mine\n","selection":{"from":0,"to":4,"text":"name","line":1,)"
                                R"("col":1,"fromByte":0})";
  EXPECT_THAT(Call(*context, On("mine", selection)), StartsWith(R"({"items":[)"));
  const tooling::Caller as_zed = tooling::Request{.Caller = models::ByToken{zed}};
  // The arguments are the same as in the call above that succeeded, so the caller is the one thing
  // that can explain the failure.
  EXPECT_THAT(Call(*context, On("mine", selection), &as_zed), StartsWith("error: "));
}

}  // namespace
}  // namespace ot::scenariotools
