// Documents about the entities of a scenario's real default experiment: default specs, inline
// templates, modes, drafting and ownership.
#include "base/errors/fs_error.h"
#include "data/models/errors.h"
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// The one machine has a counter and a dimension, so a default spec has to pick up both kinds of
// field.
constexpr std::string_view kCows = R"(type: ostrel_scenario
name: herd
run_seed: 11
scheduling: {clock: tick, work: frame}
state_machines:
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

// Lists breed alone and titles itself "Card", which sets its output apart from that of the default
// spec.
constexpr std::string_view kCowSpec = R"(name: cow_card
title: "Card {{.ID}}"
sections:
  - {type: fields, heading: Facts, fields: [{key: breed}]}
)";

class ExperimentDocumentsTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    Put("acme/dev/herd/herd.yaml", kCows);
    // A real experiment is seeded from the file just written, because rendering works on a run and
    // not on the scenario's text.
    auto seeded = Herd().SeedExperiment(ctx, {}, Reader());
    ASSERT_THAT(seeded, IsOk());
    experiment = seeded->first;
    auto run = experiment->Runtime();
    ASSERT_THAT(run, IsOk());
    ASSERT_THAT((*run)->Run(ctx, 1, std::nullopt, 0), IsOk());
    // Waits for the run to finish, so that tests do not render while it is still moving.
    ASSERT_THAT((*run)->Wait(ctx), IsOk());
  }
  void TearDown() override {
    // Gives up the fixture's hold on the experiment before the base class tears down its own
    // state.
    experiment.reset();
    ScenarioTest::TearDown();
  }
  // Carries no workbench, which renderMode treats as having no write permission.
  models::Actor Reader() const { return models::NewActor(auth::NewPrincipal("u-1", auth::TierPro, "a@b.org")); }
  models::Actor Writer() const {
    // The same principal as Reader, with a writable workbench added, so the two differ only in
    // what they may write.
    return Reader().WithObjects({.Workbench = models::ResolvedWorkbench{
                                     .Lab = lab, .Workbench = dev, .Permissions = {.Read = true, .Write = true}}});
  }
  Result<artifacts::RenderedDocument> Render(RenderDocumentInput input, const models::Actor& actor) {
    // Takes a new handle for the scenario on each call, while the experiment stays the one seeded
    // in SetUp.
    return Herd().RenderDocument(ctx, actor, experiment, input);
  }

  LabExperimentPtr experiment;
};

TEST_F(ExperimentDocumentsTest, AnUndeclaredKindRendersWithTheDefaultSpec) {
  auto doc = Render({.Entity = "Cow", .Mode = PreviewDocument{}}, Reader());
  ASSERT_THAT(doc, IsOk());
  // A preview is discarded, so there is no path to report.
  EXPECT_TRUE(doc->Path.empty());
  EXPECT_EQ(doc->Document.name, "Cow_default");
  // The first "Cow" is the default title's own text, the second the start of the entity's ID. The
  // request names no instance.
  EXPECT_THAT(doc->Document.title, StartsWith("Cow Cow-"));
  // One fields section of every field, headed by the kind.
  const std::string body = doc->Document.markdown + doc->Document.html;
  // Markdown and HTML are joined above so that the check does not depend on which of them the
  // render filled.
  EXPECT_THAT(body, HasSubstr("calves"));
  EXPECT_THAT(body, HasSubstr("breed"));
  EXPECT_THAT(body, HasSubstr("Jersey"));

  // A declared spec wins over the default.
  Put("acme/dev/herd/documents/Cow.yaml", kCowSpec);
  // The same request as before now takes its name and title from the file, with no new experiment
  // or run.
  auto declared = Render({.Entity = "Cow", .Mode = PreviewDocument{}}, Reader());
  ASSERT_THAT(declared, IsOk());
  EXPECT_EQ(declared->Document.name, "cow_card");
  EXPECT_THAT(declared->Document.title, StartsWith("Card Cow-"));
}

TEST_F(ExperimentDocumentsTest, InlineTemplatesTakeTheirFormat) {
  struct Case {
    std::string format, want;
  };
  // The scenario declares no spec here, so the format can only come from the request; an empty one
  // means "md".
  for (const Case& c : std::vector<Case>{{"", "md"}, {"md", "md"}, {"html", "html"}}) {
    auto doc = Render({.Entity = "Cow",
                       .Template = "breed={{index .Fields \"breed\"}}",
                       .Format = c.format,
                       .Mode = PreviewDocument{}},
                      Reader());
    ASSERT_THAT(doc, IsOk()) << c.format;
    EXPECT_EQ(doc->Format, c.want) << c.format;
  }
  // The template itself would do; the format alone causes the refusal.
  auto pdf = Render({.Entity = "Cow", .Template = "x", .Format = "pdf", .Mode = PreviewDocument{}}, Reader());
  ASSERT_FALSE(pdf.ok());
  EXPECT_TRUE(Is(pdf.error(), artifacts::ErrInvalidDocumentRequest));
  EXPECT_THAT(pdf.error().message(), HasSubstr(R"(unknown document format "pdf"; want "md", "html" or "typ")"));
}

TEST_F(ExperimentDocumentsTest, RequestRefusalsAreInvalidRequests) {
  struct Case {
    std::string name;
    RenderDocumentInput input;
    std::string message;
  };
  // Has a name and an entity but no sections, so it fails only when CheckRequestConfig parses it
  // again.
  docgen::DocSpec no_sections{.name = "x", .entity = "Cow"};
  // Each case is meant to fail at one check, with the parts examined before it in order. The huge
  // template is one byte over the limit, 1,048,577 bytes.
  const std::vector<Case> cases = {
      {"no_mode", {.Entity = "Cow"}, "a render must name its mode"},
      {"no_entity", {.Mode = PreviewDocument{}}, "unknown document entity: rendering a document needs an entity"},
      {"unknown_entity", {.Entity = "Horse", .Mode = PreviewDocument{}}, "unknown document entity \"Horse\""},
      {"bad_config",
       {.Entity = "Cow", .Config = docgen::Config{.version = 1, .documents = {no_sections}}, .Mode = PreviewDocument{}},
       "document config"},
      {"huge_template",
       {.Entity = "Cow", .Template = std::string(kMaxInlineTemplateBytes + 1, 'x'), .Mode = PreviewDocument{}},
       "too large"},
  };
  for (const Case& c : cases) {
    auto doc = Render(c.input, Reader());
    ASSERT_FALSE(doc.ok()) << c.name;
    // Whatever the reason, a caller can recognise these refusals by one sentinel; the message
    // tells them apart.
    EXPECT_TRUE(Is(doc.error(), artifacts::ErrInvalidDocumentRequest)) << c.name << ": " << doc.error().message();
    EXPECT_THAT(doc.error().message(), HasSubstr(c.message)) << c.name;
  }
  // An unknown entity carries a second, narrower sentinel in the same chain.
  auto unknown = Render({.Entity = "Horse", .Mode = PreviewDocument{}}, Reader());
  EXPECT_TRUE(Is(unknown.error(), ErrUnknownDocumentEntity));
}

TEST_F(ExperimentDocumentsTest, PersistingNeedsAWritableWorkbench) {
  // An empty list of narratives is allowed when persisting. Both actors send this same input, so
  // the outcome depends on their permissions alone.
  RenderDocumentInput input{.Entity = "Cow", .Mode = PersistDocument{.Narratives = {}, .Model = "m"}};
  auto refused = Render(input, Reader());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), models::ErrReadOnly));
  EXPECT_THAT(refused.error().message(), StartsWith("rendering a document persists it: "));
  // The permission is checked before anything is rendered, so a refusal leaves no folder behind.
  EXPECT_FALSE(fs::exists(experiment->Dir() + "/documents"));

  auto kept = Render(input, Writer());
  ASSERT_THAT(kept, IsOk());
  EXPECT_FALSE(kept->Path.empty());
  // The returned path is relative to the experiment's documents folder, not to the experiment
  // itself.
  EXPECT_TRUE(fs::exists(experiment->Dir() + "/documents/" + kept->Path)) << kept->Path;
  EXPECT_TRUE(fs::exists(experiment->Dir() + "/documents/index.json"));
}

TEST_F(ExperimentDocumentsTest, DraftingNeedsDeclaredSpecsThatMatch) {
  // The Cow machine exists, and a render would use its default spec; drafting accepts declared
  // specs only.
  auto none = Herd().DraftDocuments(ctx, experiment, {});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrNoDocumentSpecs));

  Put("acme/dev/herd/documents/Cow.yaml", kCowSpec);
  // Cow is declared but Horse is requested, so the filter leaves nothing and the call ends before
  // templates are read.
  auto unmatched = Herd().DraftDocuments(ctx, experiment, {.Entities = {"Horse"}});
  EXPECT_THAT(unmatched, StatusIs("no document specs match the requested entities"));
}

TEST_F(ExperimentDocumentsTest, AnExperimentOfAnotherScenarioIsNotFound) {
  // A second scenario in the same workbench. The experiment belongs to herd, so the scenario IDs
  // differ although both can be read.
  Put("acme/dev/other/other.yaml", kHerd);
  LiveScenario other = Live(NamedScenario(dev, "other", "other"));
  auto doc = other.RenderDocument(ctx, Reader(), experiment, {.Entity = "Cow", .Mode = PreviewDocument{}});
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(Is(doc.error(), models::ErrNotFound));
  // The message names the experiment, not the scenario that owns it.
  EXPECT_THAT(doc.error().message(), StartsWith("experiment " + experiment->Record().ID.String() + ": "));
  auto drafts = other.DraftDocuments(ctx, experiment, {});
  EXPECT_TRUE(!drafts.ok() && Is(drafts.error(), models::ErrNotFound));
  // An unreadable holder is refused alike.
  auto unreadable =
      Herd({.Read = false}).RenderDocument(ctx, Reader(), experiment, {.Entity = "Cow", .Mode = PreviewDocument{}});
  // Here the scenario does own the experiment and only the read permission is missing, yet the
  // error is the same.
  EXPECT_TRUE(!unreadable.ok() && Is(unreadable.error(), models::ErrNotFound));
}

}  // namespace
}  // namespace ot::labscenario
