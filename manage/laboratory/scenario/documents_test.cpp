// A scenario's document specifications: listing, reading, the combined configuration, templates,
// writes and removals.
#include "base/errors/fs_error.h"
#include "data/models/errors.h"
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// Two specs for Cow and one for Barn, with Cow first, so a test can see both rules at work:
// cow_card, cow_second, barn_card in the index come out of the combined configuration as
// barn_card, cow_card.
constexpr std::string_view kIndex = R"(version: 1
documents:
  - name: cow_card
    title: "Cow {{.ID}}"
    entity: Cow
    template: templates/cow.md
    sections:
      - {type: fields, heading: Cow, fields: [{key: ID}]}
  - name: cow_second
    title: "Second {{.ID}}"
    entity: Cow
    sections:
      - {type: fields, heading: Second, fields: [{key: ID}]}
  - name: barn_card
    title: "Barn {{.ID}}"
    entity: Barn
    sections:
      - {type: fields, heading: Barn, fields: [{key: ID}]}
)";

// Stored under two file names, Barn.yaml and Calf.yaml. Its name, barn_file, differs from the
// index's barn_card, which shows which source answered for Barn.
constexpr std::string_view kBarnFile = R"(name: barn_file
title: "Barn file {{.ID}}"
sections:
  - {type: fields, heading: Barn, fields: [{key: ID}]}
)";

// A minimal spec that can be stored: one fields section with one key. Tests then damage a single
// part of it to get a refusal. An empty entity is left for SetDocumentSpec to fill in.
docgen::DocSpec Spec(std::string name, std::string entity = "") {
  return docgen::DocSpec{.name = std::move(name),
                         .title = "T {{.ID}}",
                         .entity = std::move(entity),
                         .sections = {docgen::Section{.type = "fields", .heading = "H", .fields = {{.key = "ID"}}}}};
}

class DocumentsTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    // Only the scenario file is written here, so a test starts without an index or a documents
    // folder and adds the sources it needs.
    Put("acme/dev/herd/herd.yaml", kHerd);
  }
};

TEST_F(DocumentsTest, TheIndexListsEntitiesAndAFileWinsForItsEntity) {
  LiveScenario live = Herd();
  // Having no specs is an empty answer for a listing but an error for the combined configuration.
  EXPECT_TRUE(live.ListDocumentEntities().empty());
  auto none = live.DocgenConfig();
  ASSERT_FALSE(none.ok());
  // RenderDocument tests for this sentinel to decide that it may go on with a default spec, so it
  // must stay distinct from a configuration that fails to read.
  EXPECT_TRUE(Is(none.error(), ErrNoDocumentSpecs));
  EXPECT_TRUE(Is(none.error(), ErrNotExist));
  EXPECT_THAT(none.error().message(), HasSubstr("has no document specs"));

  // The handle was made before this file existed and still sees it, so the specs are read from the
  // folder at the time of the call.
  Put("acme/dev/herd/documents.yaml", kIndex);
  EXPECT_EQ(live.ListDocumentEntities(), (std::vector<std::string>{"Barn", "Cow"}));
  auto only_index = live.DocgenConfig();
  ASSERT_TRUE(only_index.ok()) << only_index.error().message();
  EXPECT_EQ(only_index->version, 1);
  ASSERT_EQ(only_index->documents.size(), 2u);
  EXPECT_EQ(only_index->documents[0].name, "barn_card");
  EXPECT_EQ(only_index->documents[1].name, "cow_card");  // only the first spec of an entity counts

  // Barn now has two sources, barn_card in the index and barn_file here; Cow still has only the
  // index.
  Put("acme/dev/herd/documents/Barn.yaml", kBarnFile);
  Put("acme/dev/herd/documents/Calf.yaml", kBarnFile);  // without an entity: the file names it
  // Neither this file nor the folder below may be listed: one lacks the .yaml suffix, the other
  // has it but is no file.
  Put("acme/dev/herd/documents/notes.txt", "not a spec");
  fs::create_directories(Folder() + "/documents/folder.yaml");
  EXPECT_EQ(live.ListDocumentEntities(), (std::vector<std::string>{"Barn", "Calf", "Cow"}));
  auto barn = live.DocumentSpec("Barn");
  ASSERT_TRUE(barn.ok()) << barn.error().message();
  EXPECT_EQ(barn->name, "barn_file");
  EXPECT_EQ(barn->entity, "Barn");

  auto missing = live.DocumentSpec("Horse");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_THAT(missing.error().message(), HasSubstr("has no document spec for entity \"Horse\""));

  // One bad file fails the combined configuration; listing still answers.
  Put("acme/dev/herd/documents.yaml", "documents: [oops");
  // The index no longer parses, so Cow, which had no file of its own, drops out of the list. Calf
  // stays, because listing goes by the file's name and not by its content.
  Put("acme/dev/herd/documents/Calf.yaml", "sections: []");
  EXPECT_EQ(live.ListDocumentEntities(), (std::vector<std::string>{"Barn", "Calf"}));
  auto bad = live.DocgenConfig();
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), HasSubstr("Calf.yaml: no sections defined"));
}

TEST_F(DocumentsTest, TemplatesAreReadInsideTheFolderAndNamedWhenMissing) {
  LiveScenario live = Herd();
  Put("acme/dev/herd/templates/cow.md", "# {{.Title}}");
  Put("outside/secret.md", "secret");
  // The result is keyed by the spec's name, not its entity, and a spec without a template
  // reference gets no entry: two documents go in, one template comes out.
  docgen::Config config{.version = 1, .documents = {Spec("cow_card", "Cow"), Spec("plain", "Barn")}};
  config.documents[0].template_ref = "templates/cow.md";
  auto templates = live.DocumentTemplates(config);
  ASSERT_TRUE(templates.ok()) << templates.error().message();
  EXPECT_EQ(*templates, (std::map<std::string, std::string>{{"cow_card", "# {{.Title}}"}}));

  // The link's target exists, so the failure below comes from leaving the scenario's folder and
  // not from a missing file.
  fs::create_symlink(Root() + "/outside/secret.md", Folder() + "/templates/link.md");
  // A missing file, a path that climbs out and a link that leads out. The folder is acme/dev/herd,
  // so three steps up reach the root, where outside/secret.md does exist.
  for (const char* ref : {"templates/none.md", "../../../outside/secret.md", "templates/link.md"}) {
    config.documents[0].template_ref = ref;
    auto failed = live.DocumentTemplates(config);
    ASSERT_FALSE(failed.ok()) << ref;
    EXPECT_TRUE(Is(failed.error(), ErrDocumentTemplate)) << ref;
    // The message quotes the reference as the spec wrote it, so the entry at fault can be found in
    // the configuration.
    EXPECT_THAT(failed.error().message(), StartsWith("template file \"" + std::string(ref) + "\": ")) << ref;
  }
}

TEST_F(DocumentsTest, SetAndDeleteCheckTheEntityAndTellTheChange) {
  LiveScenario live = Herd();
  // Stored with its entity filled in, and read back from the file.
  ASSERT_THAT(live.SetDocumentSpec(ctx, "Cow", Spec("cow_file")), IsOk());
  // Exactly one notice for one write; a second would fail this match as well.
  EXPECT_THAT(recorder.With("changed"), ::testing::ElementsAre("changed " + herd.ID.String() + " files"));
  auto stored = live.DocumentSpec("Cow");
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(*stored, Spec("cow_file", "Cow"));
  EXPECT_THAT(Get("acme/dev/herd/documents/Cow.yaml"), HasSubstr("entity: Cow"));

  // An empty entity is filled in, but one that is given must equal the name the spec is stored
  // under.
  EXPECT_THAT(live.SetDocumentSpec(ctx, "Cow", Spec("x", "Barn")),
              StatusIs("spec entity \"Barn\" conflicts with entity name \"Cow\""));
  // A spec that would not read back is refused and the stored one is kept.
  docgen::DocSpec empty = Spec("x");
  // Two different refusals follow: a spec without sections, then one whose section type is
  // unknown.
  empty.sections.clear();
  EXPECT_FALSE(live.SetDocumentSpec(ctx, "Cow", empty).ok());
  docgen::DocSpec bad_type = Spec("x");
  bad_type.sections[0].type = "chart";
  EXPECT_FALSE(live.SetDocumentSpec(ctx, "Cow", bad_type).ok());
  // Both refusals left the earlier file as it was. The missing Barn.yaml shows that the
  // conflicting spec was not stored under its own entity either.
  EXPECT_EQ(live.DocumentSpec("Cow")->name, "cow_file");
  EXPECT_FALSE(Exists("acme/dev/herd/documents/Barn.yaml"));

  // Removal leaves the index's entry, so the entity's spec comes from there again.
  Put("acme/dev/herd/documents.yaml", kIndex);
  // Drops the notice of the first write, so that the match below counts the removal alone.
  recorder.Clear();
  ASSERT_THAT(live.DeleteDocumentSpec(ctx, "Cow"), IsOk());
  EXPECT_FALSE(Exists("acme/dev/herd/documents/Cow.yaml"));
  // With Cow.yaml gone the index answers, and its first Cow entry is cow_card, not cow_second.
  EXPECT_EQ(live.DocumentSpec("Cow")->name, "cow_card");
  EXPECT_THAT(recorder.With("changed"), ::testing::ElementsAre("changed " + herd.ID.String() + " files"));
  // A missing file counts as removed.
  EXPECT_THAT(live.DeleteDocumentSpec(ctx, "Cow"), IsOk());
}

TEST_F(DocumentsTest, SetDocumentSpecsWritesEachInOrderAndStopsAtTheFirstFailure) {
  LiveScenario live = Herd();
  // Declared: each document to its entity's file, replacing what was there.
  ASSERT_THAT(live.SetDocumentSpec(ctx, "Barn", Spec("old_barn")), IsOk());
  auto declared = live.SetDocumentSpecs(
      ctx, DeclaredSpecs{docgen::Config{.version = 1, .documents = {Spec("cow_a", "Cow"), Spec("barn_a", "Barn")}}});
  ASSERT_THAT(declared, IsOk());
  // On success the call gives back the configuration it wrote, here with both documents.
  EXPECT_EQ(declared->documents.size(), 2u);
  EXPECT_EQ(live.DocumentSpec("Cow")->name, "cow_a");
  EXPECT_EQ(live.DocumentSpec("Barn")->name, "barn_a");

  // The first refused spec stops the rest; the ones before it stay written.
  docgen::DocSpec refused = Spec("bad", "Barn");
  // The refused spec stands second of three: cow_b is already written, Barn keeps barn_a from the
  // call before, and Pen is never reached. Nothing is rolled back.
  refused.sections.clear();
  auto stopped = live.SetDocumentSpecs(
      ctx, DeclaredSpecs{docgen::Config{.documents = {Spec("cow_b", "Cow"), refused, Spec("pen_b", "Pen")}}});
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(live.DocumentSpec("Cow")->name, "cow_b");
  EXPECT_EQ(live.DocumentSpec("Barn")->name, "barn_a");
  EXPECT_FALSE(Exists("acme/dev/herd/documents/Pen.yaml"));

  // Drafted text goes through the scaffold parser, which keeps its first fields section.
  auto drafted = live.SetDocumentSpecs(
      ctx, ScaffoldedSpecs{"documents:\n- name: cow_draft\n  title: \"D {{.ID}}\"\n  entity: Cow\n  sections:\n"
                           "  - {type: fields, heading: F1, fields: [{key: ID}]}\n"
                           "  - {type: fields, heading: F2, fields: [{key: ID}]}\n"});
  ASSERT_THAT(drafted, IsOk());
  auto cow = live.DocumentSpec("Cow");
  ASSERT_THAT(cow, IsOk());
  EXPECT_EQ(cow->name, "cow_draft");
  ASSERT_EQ(cow->sections.size(), 1u);
  EXPECT_EQ(cow->sections[0].heading, "F1");
  // Text that does not parse is an error of the call, not an empty set of specs.
  EXPECT_FALSE(live.SetDocumentSpecs(ctx, ScaffoldedSpecs{"documents: [\n"}).ok());
  // A default DocumentSpecs holds the monostate alternative, and the refusal names that type.
  EXPECT_THAT(live.SetDocumentSpecs(ctx, DocumentSpecs{}),
              StatusIs("scenario: nil or unknown document specs std::monostate"));
}

TEST_F(DocumentsTest, EveryPerEntityOperationRefusesAnUnsafeName) {
  LiveScenario live = Herd();
  Put("acme/dev/herd/documents.yaml", kIndex);
  // The entity becomes a file name under documents/, so separators of both kinds, the parent
  // folder, the empty name and a zero byte are refused. The explicit length 3 matters: without it
  // the string would end at the zero byte and be the valid name "a".
  for (const std::string& entity : std::vector<std::string>{"a/b", "..", "", std::string("a\0b", 3), "a\\b"}) {
    // Reading, writing and removing must refuse with the same text, in which %q keeps the zero
    // byte visible as an escape.
    std::string want = printfmt::Sprintf("invalid document entity %q", entity);
    EXPECT_THAT(live.DocumentSpec(entity), StatusIs(want)) << entity;
    EXPECT_THAT(live.SetDocumentSpec(ctx, entity, Spec("x")), StatusIs(want)) << entity;
    EXPECT_THAT(live.DeleteDocumentSpec(ctx, entity), StatusIs(want)) << entity;
  }
}

TEST_F(DocumentsTest, ReadOnlyCallersChangeNothing) {
  LiveScenario live = Herd({.Read = true, .Write = false});
  auto refused = live.SetDocumentSpec(ctx, "Cow", Spec("x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), models::ErrReadOnly));
  // There is no file to remove, which counts as success for a writer. The refusal shows that the
  // permission is checked before the file is looked for.
  auto removed = live.DeleteDocumentSpec(ctx, "Cow");
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(Is(removed.error(), models::ErrReadOnly));
  // Not even the folder was created, so the refused write stopped before it touched the disk.
  EXPECT_FALSE(Exists("acme/dev/herd/documents"));
  EXPECT_TRUE(recorder.With("changed").empty());
}

}  // namespace
}  // namespace ot::labscenario

namespace ot::labscenario {
namespace {

TEST_F(DocumentsTest, TheEditorContextNeedsRead) {
  auto context = Herd({.Read = true}).BuildContext("name: herd\n", {.Text = "walls", .Line = 1, .Col = 1}, "");
  ASSERT_TRUE(context.ok()) << context.error().message();
  // Stops the test here when the list is empty, since the next line reads its first element.
  ASSERT_FALSE(context->References.empty());
  EXPECT_EQ(context->References[0].Concept, "environment");
  auto refused = Herd({.Read = false}).BuildContext("name: herd\n", {}, "");
  ASSERT_FALSE(refused.ok());
  // A scenario the caller may not read is reported as not found rather than as forbidden.
  EXPECT_TRUE(Is(refused.error(), models::ErrNotFound));
  EXPECT_THAT(refused.error().message(), ::testing::StartsWith("scenario "));
}

}  // namespace
}  // namespace ot::labscenario
