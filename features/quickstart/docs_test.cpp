/*
 * Tests the documents of a package from plan to picture. Most cases assemble a plan written as
 * JSON, find files by path in the resulting package and parse the specification back, so they
 * check what a reader of the file would get. Others call the row, text and template helpers
 * directly. The last test runs an experiment, renders each design with its data and has Chromium
 * draw the page, so it needs that browser on the path.
 */
#include "features/quickstart/docs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/process/process.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "features/artifacts/artifacts.h"
#include "features/artifacts/experiment_adapter.h"
#include "features/docgen/docgen.h"
#include "features/quickstart/quickstart.h"
#include "features/quickstart/quickstart_testing.h"
#include "features/typst/typst_testing.h"

namespace ot::quickstart {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PlanFromJSON;

// Keeps the package's order, which lets a test pin each specification directly before its
// template.
std::vector<std::string> Paths(const models::QuickstartPackage& package) {
  std::vector<std::string> out;
  for (const auto& f : package.Docs) out.push_back(f.RelPath);
  return out;
}

// The pointer leads into the package passed in and is valid only while that package lives; null
// means that no document has the path.
const models::QuickstartFile* File(const models::QuickstartPackage& package, std::string_view path) {
  for (const auto& f : package.Docs) {
    if (f.RelPath == path) return &f;
  }
  return nullptr;
}

// A failed assembly is recorded without stopping the test, and the empty package returned then has
// no documents to find.
models::QuickstartPackage MustAssemble(std::string_view json) {
  Result<models::QuickstartPackage> package = AssembleConfig(PlanFromJSON(json));
  EXPECT_THAT(package, ot::testing::IsOk());
  return package ? *package : models::QuickstartPackage{};
}

// Traces the choice: "a" has an unknown archetype and "c" has none, so neither uses a place. "B"
// gives the same machine name as "b" and is dropped. " certificate " matches after trimming. That
// makes "b", "d" and "e" the three documents, and "f" comes too late.
TEST(Documents, GoToTheFirstThreeEntitiesWithAnArchetype) {
  const models::QuickstartPackage p = MustAssemble(
      R"({"entities":[{"name":"a","doc_archetype":"poster"},{"name":"b","doc_archetype":"Report"},{"name":"c"},
                      {"name":"B","doc_archetype":"report"},{"name":"d","doc_archetype":" certificate "},
                      {"name":"e","doc_archetype":"record-card"},{"name":"f","doc_archetype":"report"}]})");
  EXPECT_THAT(Paths(p), ElementsAre("documents/B.yaml", "templates/b-report.html", "documents/D.yaml",
                                    "templates/d-certificate.html", "documents/E.yaml", "templates/e-record-card.html"));
  // Each spec reads back as a document specification of its entity.
  for (const char* entity : {"B", "D", "E"}) {
    const auto* spec = File(p, std::string("documents/") + entity + ".yaml");
    ASSERT_NE(spec, nullptr);
    Result<docgen::DocSpec> parsed = docgen::ParseDocSpec(spec->Data, entity);
    ASSERT_THAT(parsed, ot::testing::IsOk());
    EXPECT_EQ(parsed->entity, entity);
  }
}

// Ten fields and a taxonomy reference compete for seven places. "id" repeats the fixed row and is
// dropped, "total" and "f1" to "f6" fill the places, and "f7", "f8" and "tier" are left out.
TEST(Documents, SpecHoldsTitlePromptAndRows) {
  const models::QuickstartPackage p = MustAssemble(
      R"({"display_name":"Corner {{Shop}}","entities":[{"name":"order_line","doc_archetype":"Report",
           "fields":[{"name":"id"},{"name":"total","label":"Total {{cost}}"},{"name":"f1"},{"name":"f2"},{"name":"f3"},
                     {"name":"f4"},{"name":"f5"},{"name":"f6"},{"name":"f7"},{"name":"f8"}],
           "taxonomy_refs":["tier"]}]})");
  const auto* spec_file = File(p, "documents/OrderLine.yaml");
  ASSERT_NE(spec_file, nullptr);
  Result<docgen::DocSpec> spec = docgen::ParseDocSpec(spec_file->Data, "OrderLine");
  ASSERT_THAT(spec, ot::testing::IsOk());
  EXPECT_EQ(spec->name, "orderline_doc");
  // The title humanizes the machine name, not the plan's "order_line". "OrderLine" has neither
  // underscore nor space, so it stays one word.
  EXPECT_EQ(spec->title, "OrderLine \u2014 {{.ID}}");
  EXPECT_EQ(spec->template_ref, "templates/orderline-report.html");
  // Fatal on a mismatch, because the lines below index both sections.
  ASSERT_EQ(spec->sections.size(), 2u);
  std::vector<std::string> rows;
  for (const auto& f : spec->sections[0].fields) rows.push_back(f.key + "=" + f.label);
  EXPECT_THAT(rows, ElementsAre("ID=ID", "total=Total cost", "f1=F1", "f2=F2", "f3=F3", "f4=F4", "f5=F5", "f6=F6",
                                "current_state=Status"));
  EXPECT_EQ(spec->sections[1].heading, "Analysis");
  EXPECT_EQ(spec->sections[1].max_tokens, 300);
  // The entity has no description, so its machine name stands in as the subject. The braces in the
  // display name are gone by the time it reaches the prompt.
  EXPECT_EQ(spec->sections[1].prompt,
            "Write a short, realistic 2-3 sentence note about a OrderLine in a simulated Corner Shop. Keep it factual "
            "and concise; do not invent precise figures.");
}

// "A" lowers to the key "a", which is taken, and the empty name gives no key. Among the
// references, "a" is taken by the field, and "Region Name" gives the same key as "region_name", so
// one of the two remains.
TEST(Documents, RowsUseTaxonomyReferencesWhenFieldsLeaveRoom) {
  models::QuickstartEntityPlan entity{.Name = "m"};
  entity.Fields = {{.Name = "a"}, {.Name = "A"}, {.Name = ""}};
  entity.TaxonomyRefs = {"region_name", "a", "Region Name"};
  std::vector<std::string> rows;
  for (const DocField& f : EntityDocFields(entity)) rows.push_back(f.Key + "=" + f.Label);
  EXPECT_THAT(rows, ElementsAre("ID=ID", "a=A", "region_name=Region Name", "current_state=Status"));
}

// The plan's "name" does not stand in for a missing display name, hence "simulated ." in the
// prompt. Removing the braces from "a {}}{ x" leaves both spaces around them.
TEST(Documents, ThePromptOfAPlanWithoutDisplayNameEndsBare) {
  const models::QuickstartPackage p =
      MustAssemble(R"({"name":"shop","entities":[{"name":"m","description":"a {}}{ x","doc_archetype":"report"}]})");
  Result<docgen::DocSpec> spec = docgen::ParseDocSpec(File(p, "documents/M.yaml")->Data, "M");
  ASSERT_THAT(spec, ot::testing::IsOk());
  EXPECT_THAT(spec->sections[1].prompt, HasSubstr("about a a  x in a simulated . Keep"));
}

TEST(TextHelpers, KeepModelWordsOutOfTemplateActions) {
  struct Case {
    std::string in, plain, humanized, escaped;
  };
  // Each input goes through all three helpers to show that their duties are separate: only Plain
  // removes braces, only Humanize collapses inner spaces, and only HTMLEscape touches "<", ">" and
  // "&".
  const Case cases[] = {
      {"Total {{cost}}", "Total cost", "Total {{cost}}", "Total {{cost}}"},
      {"{}}{", "", "{}}{", "{}}{"},
      {"{{{{x}}}}", "x", "{{{{x}}}}", "{{{{x}}}}"},
      {" order_line  item\n", "order_line  item", "Order Line Item", " order_line  item\n"},
      {"a<b & c>d", "a<b & c>d", "A<b & C>d", "a&lt;b &amp; c&gt;d"},
      {"état civil", "état civil", "état Civil", "état civil"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Plain(c.in), c.plain) << c.in;
    EXPECT_EQ(Humanize(c.in), c.humanized) << c.in;
    EXPECT_EQ(HTMLEscape(c.in), c.escaped) << c.in;
  }
}

TEST(Templates, EscapeLabelsQuoteKeysAndDiffer) {
  // The second row needs two kinds of escaping in one page: its label is HTML text, while its key
  // is a quoted string inside a template action.
  const std::vector<DocField> rows{{"ID", "ID"}, {"we\"ird", "Cost <&> Co"}};
  std::set<std::string> pages;
  for (std::string_view archetype : {"record-card", "report", "certificate"}) {
    const std::string page = RenderArchetype(archetype, "#123456", rows);
    EXPECT_THAT(page, HasSubstr("Cost &lt;&amp;&gt; Co")) << archetype;
    EXPECT_THAT(page, Not(HasSubstr("Cost <&> Co"))) << archetype;
    EXPECT_THAT(page, HasSubstr(R"({{index .Fields "we\"ird"}})")) << archetype;
    EXPECT_THAT(page, HasSubstr("#123456")) << archetype;
    EXPECT_THAT(page, HasSubstr("{{.Title}}")) << archetype;
    EXPECT_THAT(page, HasSubstr("{{.EntityID}}")) << archetype;
    // The heading is the key under which the page looks up its narrative, so the template has to
    // use the same word that BuildDocs puts into the specification.
    EXPECT_THAT(page, HasSubstr(std::string("index .Narratives \"") + std::string(NarrativeHeading(archetype)) + "\"}}"))
        << archetype;
    pages.insert(page);
  }
  // A set keeps one copy of equal pages, so a size of three proves that all three differ.
  EXPECT_EQ(pages.size(), 3u);
  EXPECT_THAT(RenderArchetype("report", "#1", rows), HasSubstr("<tr><th>ID</th><td>{{index .Fields \"ID\"}}</td></tr>"));
  // An archetype that is not in the list gets a definition list instead of the report's table
  // rows.
  EXPECT_THAT(RenderArchetype("anything", "#1", rows), HasSubstr("<dt>ID</dt><dd>{{index .Fields \"ID\"}}</dd>"));
}

// A screenshot of the page in headless Chromium; empty when it could not be taken.
std::string Screenshot(const std::string& html_path, const ot::testing::ScratchDir& dir) {
  Result<std::string> chromium = process::LookPath("chromium");
  // The caller tries to decode the empty text as a PNG, so a machine without Chromium fails the
  // test instead of skipping it.
  if (!chromium) return {};
  const std::string png = (dir / "shot.png").string();
  std::vector<std::string> args{"--headless",
                                "--disable-gpu",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--user-data-dir=" + (dir / "profile").string(),
                                "--window-size=800,900",
                                "--screenshot=" + png,
                                "file://" + html_path};
  // Chromium refuses to start as root with its sandbox on, as happens in many containers.
  // Inserting at the front keeps the page's URL as the last argument.
  if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  // Bounds the run, so that a browser that hangs cannot hold up the tests for longer than a
  // minute.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  process::Outcome run = process::Run(ctx, {.Program = *chromium, .Args = args, .Env = process::AllowedEnvironment()});
  EXPECT_TRUE(run.Exit.ok()) << run.Exit.error().message() << "\n" << run.Stderr;
  return typst::testing::ReadAll(png);
}

// Whether some pixel has the accent colour #e8580c (within a little for antialiasing).
bool ShowsAccent(const typst::testing::Image& image) {
  // Steps one pixel at a time whether or not there is an alpha channel; the bound keeps all three
  // reads inside the buffer. For red, 0xe8 is 232, so 230 to 234 pass.
  for (size_t i = 0; i + 2 < image.pixels.size(); i += image.channels) {
    if (std::abs(image.pixels[i] - 0xe8) <= 2 && std::abs(image.pixels[i + 1] - 0x58) <= 2 &&
        std::abs(image.pixels[i + 2] - 0x0c) <= 2) {
      return true;
    }
  }
  return false;
}

// Each design rendered by the document renderer for an entity of a seeded experiment, then shown
// by a browser: the page is drawn, in the accent colour, and the three designs look different.
TEST(RenderedDocuments, EachDesignRendersForASeededExperimentAndShowsInABrowser) {
  // The plan sets no colour, so the accent looked for later is the one assembly supplies by
  // itself. The label "Visits <n>" is there to follow an escaped label through to the final page.
  const models::QuickstartPackage p = MustAssemble(
      R"({"display_name":"Clinic","entities":[
           {"name":"patient","doc_archetype":"record-card","fields":[{"name":"visits","label":"Visits <n>"}],
            "states":[{"name":"waiting","events":[{"name":"call","target":"seen","updates":[{"field":"visits"}]}]},
                      {"name":"seen"}]},
           {"name":"invoice","doc_archetype":"report","fields":[{"name":"amount","category":"measure","init":12.5}]},
           {"name":"award","doc_archetype":"certificate","fields":[{"name":"grade","category":"dimension","init":"A"}]}]})");
  std::shared_ptr<const model::Config> config = testing::MustCompile(p);
  ASSERT_NE(config, nullptr);
  ot::testing::ScratchDir dir{"ot-quickstart-docs"};
  auto e = experiment::New(experiment::Options{.Config = config,
                                               .Population = experiment::Seeded{},
                                               .Root = dir.path().string(),
                                               .ScenarioID = "s1",
                                               .ExperimentID = "e1",
                                               .ScenarioName = p.Name},
                           experiment::NativeDataset());
  ASSERT_THAT(e, ot::testing::IsOk());
  ASSERT_THAT((*e)->Run(Context::Background(), 3, std::nullopt, 0), ot::testing::IsOk());
  // The run is waited for before a view is made over the experiment, and the experiment is closed
  // only after the last page has been rendered from it.
  ASSERT_THAT((*e)->Wait(Context::Background()), ot::testing::IsOk());
  artifacts::FacadeView view(**e);
  artifacts::ExperimentSource source(view, "", "");

  std::set<std::string> shots;
  for (const auto& [machine, archetype] : std::vector<std::pair<std::string, std::string>>{
           {"Patient", "record-card"}, {"Invoice", "report"}, {"Award", "certificate"}}) {
    Result<docgen::DocSpec> spec = docgen::ParseDocSpec(File(p, "documents/" + machine + ".yaml")->Data, machine);
    ASSERT_THAT(spec, ot::testing::IsOk());
    const auto* page = File(p, spec->template_ref);
    ASSERT_NE(page, nullptr) << spec->template_ref;
    // The template is handed over from the package under the specification's name, so nothing has
    // to be written to disk first.
    docgen::Options options{.RequestCount = 1, .Templates = {{spec->name, page->Data}}};
    Result<docgen::Result> rendered =
        docgen::Generate(Context::Background(), docgen::Config{.version = 1, .documents = {*spec}}, source, options,
                         docgen::WrittenNarrative{.Texts = {"A calm note."}, .Model = "fake"});
    ASSERT_THAT(rendered, ot::testing::IsOk());
    ASSERT_EQ(rendered->Documents.size(), 1u);
    const std::string& html = rendered->Documents[0].html;
    EXPECT_THAT(html, HasSubstr(machine + "-"));  // the entity id
    EXPECT_THAT(html, HasSubstr("A calm note."));
    // A remaining "{{" would mean that a template action was printed instead of carried out.
    EXPECT_THAT(html, Not(HasSubstr("{{")));
    if (machine == "Patient") {
      EXPECT_THAT(html, HasSubstr("Visits &lt;n&gt;"));
    }

    // A new directory for each page means that an earlier screenshot cannot pass for this one, and
    // each browser run starts with its own profile.
    ot::testing::ScratchDir shot_dir{"ot-quickstart-shot"};
    const std::string path = shot_dir.Write("page.html", html).string();
    const std::string png = Screenshot(path, shot_dir);
    typst::testing::Image image;
    ASSERT_TRUE(typst::testing::DecodePNG(png, image)) << archetype << ": no screenshot";
    EXPECT_TRUE(ShowsAccent(image)) << archetype;
    // Compares the decoded pixels, so two designs count as different only if they look different,
    // not because their HTML differs.
    shots.insert(std::string(image.pixels.begin(), image.pixels.end()));
  }
  EXPECT_EQ(shots.size(), 3u);
  ASSERT_THAT((*e)->Close(), ot::testing::IsOk());
}

}  // namespace
}  // namespace ot::quickstart
