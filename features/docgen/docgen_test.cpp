/*
 * Exercises document generation from end to end and piece by piece: configuration parsing,
 * collection of instances, lookups, narratives, the three output kinds, staged pictures, source
 * markers and scaffolds. Most cases fill a FakeSource with instances, describe a document with a
 * small spec and compare the rendered body or the error text. Error texts are compared closely, so
 * rewording a message in the code means changing it here too. Two sources derived from FakeSource
 * fail on purpose for one chosen kind, to show how faults from below are reported. Each test
 * builds its own source and configuration, so no state passes between them.
 */
#include "features/docgen/docgen.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/testing/golden.h"
#include "base/testing/status_matchers.h"
#include "core/engine/model/config.h"
#include "features/docgen/docgen_testing.h"
#include "features/docgen/internal.h"
#include "features/docgen/scaffold.h"

namespace ot::docgen {
namespace {

using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

// Numbers from 1, so People("A-", 2) gives A-1 and A-2 with names P1 and P2. The names repeat
// across prefixes; the ID tells the kinds apart.
std::vector<Instance> People(const std::string& prefix, int n) {
  std::vector<Instance> out;
  for (int i = 1; i <= n; ++i)
    out.push_back(Instance{{"ID", prefix + std::to_string(i)}, {"name", "P" + std::to_string(i)}});
  return out;
}

// The smallest spec that passes validation: one fields section with one field. It sets no
// template, so a test that passes none in Options gets the default layout.
DocSpec Spec(const std::string& name, const std::string& entity) {
  DocSpec spec;
  spec.name = name;
  spec.entity = entity;
  spec.sections.push_back(Section{.type = "fields", .heading = "Details", .fields = {{"name", "Name"}}});
  return spec;
}

TEST(Config, MessagesAsDocumented) {
  struct Case {
    const char* yaml;
    const char* want;
  } cases[] = {
      {"documents: []", "documents.yaml: no documents defined"},
      {"documents:\n- name: a\n  entity: A\n  sections: [{type: fields, fields: [{key: x}]}]\n- name: b\n  sections: "
       "[{type: x}]",
       "documents.yaml: document \"b\": entity is required"},
      {"documents:\n- name: a\n  entity: A", "documents.yaml: document \"a\": no sections defined"},
      {"documents:\n- name: a\n  entity: A\n  sections: [{heading: h}]",
       "documents.yaml: document \"a\": section: type is required"},
      {"documents:\n- name: a\n  entity: A\n  sections: [{type: Fields}]", "section: unknown type \"Fields\""},
      {"documents:\n- name: a\n  entity: A\n  sections: [{type: fields}]",
       "fields section: at least one field is required"},
      {"documents:\n- name: a\n  entity: A\n  sections: [{type: lookup}]", "lookup section: entity is required"},
      {"documents:\n- name: a\n  entity: A\n  sections: [{type: narrative}]", "narrative section: prompt is required"},
      {"documents:\n- name: [1]\n", "parsing documents.yaml: "},
      {"documents:\n- name: a\n  entity: A\n  sections: [{type: narrative, prompt: p, max_tokens: x}]",
       "parsing documents.yaml: "},
  };
  // Compares by substring because some entries hold just the part of the message that this code
  // controls. After "parsing documents.yaml: " comes the decoder's own text.
  for (const Case& c : cases) EXPECT_THAT(ParseConfig(c.yaml), StatusIs(HasSubstr(c.want))) << c.yaml;

  // Shows what is tolerated: an unknown key is ignored, a missing version reads as 0, a lookup
  // needs no match, and max_tokens of 0 is accepted because the default is applied later, when the
  // narrative is prepared.
  auto ok = ParseConfig(
      "documents:\n- name: a\n  entity: A\n  extra: ignored\n  sections:\n  - {type: lookup, entity: B}\n"
      "  - {type: narrative, prompt: p, max_tokens: 0}\n");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->version, 0);
  EXPECT_FALSE(ok->documents[0].sections[0].match.has_value());
}

TEST(Config, PerEntitySpec) {
  auto spec = ParseDocSpec("name: card\nsections: [{type: fields, fields: [{key: x}]}]", "Customer");
  ASSERT_TRUE(spec.ok());
  EXPECT_EQ(spec->entity, "Customer");
  // The entity inside the file disagrees with its name. This is an error and not an override in
  // either direction.
  EXPECT_THAT(ParseDocSpec("entity: Order\nsections: [{type: fields, fields: [{key: x}]}]", "Customer"),
              StatusIs("Customer.yaml: entity field \"Order\" conflicts with filename \"Customer.yaml\""));
  EXPECT_THAT(ParseDocSpec("name: x", "Customer"), StatusIs("Customer.yaml: no sections defined"));
  EXPECT_THAT(ParseDocSpec("sections: [{type: lookup}]", "Customer"),
              StatusIs("Customer.yaml: lookup section: entity is required"));
  EXPECT_THAT(ParseDocSpec("[", "Customer"), StatusIs(HasSubstr("parsing Customer.yaml: ")));
}

TEST(Generate, CollectsAtMostTwentyInWorkOrder) {
  FakeSource source;
  source.Add("A", People("A-", 15));
  source.Add("B", People("B-", 15));
  source.Add("C", People("C-", 15));
  // Fifteen instances per kind against a total of twenty: a takes A-1 to A-15, b is cut to B-1 to
  // B-5, and c gets nothing.
  Config config{.documents = {Spec("a", "A"), Spec("b", "B"), Spec("c", "C")}};
  auto result = Generate(Context::Background(), config, source, {}, PromptNarrative{});
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(result->Documents.size(), 20u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(result->Documents[i].entity_id, "A-" + std::to_string(i + 1));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(result->Documents[15 + i].entity_id, "B-" + std::to_string(i + 1));
  // The limit was reached within b, so the instances of C must not even be read. This guards
  // against collecting everything first and cutting afterwards.
  EXPECT_EQ(source.reads["C"], 0);

  // Counts of 0 and 25 lie outside 1 to 20 and become 20, which still yields the 15 people there
  // are. A count of 1 is in range and used as given.
  for (auto [count, want] : {std::pair{0, 15}, {25, 15}, {1, 1}}) {
    Config one{.documents = {Spec("a", "A")}};
    auto r = Generate(Context::Background(), one, source, {.RequestCount = count}, PromptNarrative{});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Documents.size(), static_cast<size_t>(want)) << count;
  }
  // With 15 people the cap itself could not show. Thirty people and a request for 25 must give
  // exactly 20.
  FakeSource many;
  many.Add("A", People("A-", 30));
  auto r = Generate(Context::Background(), Config{.documents = {Spec("a", "A")}}, many, {.RequestCount = 25},
                    PromptNarrative{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Documents.size(), 20u);
}

TEST(Generate, Refusals) {
  FakeSource source;
  source.Add("A", People("A-", 2));
  Config config{.documents = {Spec("a", "Nope")}};
  EXPECT_THAT(Generate(Context::Background(), config, source, {}, PromptNarrative{}),
              StatusIs("document \"a\" targets unknown entity \"Nope\""));
  // A default Narrative holds monostate. It is refused, so a caller who forgot to choose a source
  // gets an error instead of documents with blank prose.
  EXPECT_THAT(Generate(Context::Background(), Config{.documents = {Spec("a", "A")}}, source, {}, Narrative{}),
              StatusIs("docgen: nil or unknown narrative source <nil>"));
}

class FailingSource : public FakeSource {
 public:
  // Fails for one kind and passes the rest on, so a test can place the failure either in the
  // collection of instances or inside a lookup.
  ot::Result<std::vector<Instance>> Instances(std::string_view entity, int limit) const override {
    if (entity == "Broken") return Fail("disk on fire");
    return FakeSource::Instances(entity, limit);
  }
};

TEST(Generate, ErrorTexts) {
  FailingSource source;
  // The kind is registered, though empty, so that the failure comes from reading it and not from
  // the check for unknown entities.
  source.Add("Broken", {});
  source.Add("A", People("A-", 1));
  EXPECT_THAT(
      Generate(Context::Background(), Config{.documents = {Spec("a", "Broken")}}, source, {}, PromptNarrative{}),
      StatusIs("reading \"Broken\" instances: disk on fire"));
  // This template parses; the extra argument to len is found when it runs. The message carries the
  // template text as well as the position, since several small templates can belong to one
  // document.
  EXPECT_THAT(
      RenderTemplate("{{len .name 1}}", Instance{{"name", "x"}}),
      StatusIs(HasSubstr("rendering template \"{{len .name 1}}\": template: doc:1:3: wrong number of args for len")));
  DocSpec spec = Spec("a", "A");
  spec.sections.push_back(Section{.type = "lookup", .heading = "L", .entity = "Broken"});
  // The template "x" does not mention the lookup, yet the failure still surfaces: lookups are
  // resolved for the spec's sections, whatever the template goes on to use.
  EXPECT_THAT(Generate(Context::Background(), Config{.documents = {spec}}, source, {.Templates = {{"a", "x"}}},
                       PromptNarrative{}),
              StatusIs("scanning \"Broken\" for lookup: disk on fire"));
}

TEST(Generate, TitlesAndIDs) {
  DocSpec spec = Spec("certificate", "A");
  // The missing field counts as false, so just spaces remain. A title that is empty after trimming
  // falls back to the name and the ID, "certificate C-1", or to the name alone when there is no
  // ID.
  spec.title = "  {{if .none}}x{{end}} ";
  EXPECT_EQ(DocumentTitle(spec, Instance{{"ID", "C-1"}}), "certificate C-1");
  EXPECT_EQ(DocumentTitle(spec, Instance{}), "certificate");
  spec.title = "For {{.name}}";
  EXPECT_EQ(DocumentTitle(spec, Instance{{"ID", "C-1"}, {"name", "Ada"}}), "For Ada");

  FakeSource source;
  // An empty ID is shown as an em dash, the three bytes E2 80 94, through the same display rule as
  // other empty values.
  source.Add("A", {Instance{{"ID", ""}}});
  auto r = Generate(Context::Background(), Config{.documents = {Spec("a", "A")}}, source, {}, PromptNarrative{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Documents[0].entity_id, "\xE2\x80\x94");
}

TEST(FormatValue, Table) {
  EXPECT_EQ(FormatValue(12.0), "12");
  // Whole numbers lose their decimals and others get exactly two, so 12.345 becomes "12.35" and
  // -0.5 becomes "-0.50".
  EXPECT_EQ(FormatValue(12.345), "12.35");
  EXPECT_EQ(FormatValue(true), "Yes");
  EXPECT_EQ(FormatValue(false), "No");
  EXPECT_EQ(FormatValue(int64_t{-7}), "-7");
  // 1e20 is a whole number but lies beyond the int64 range, which ends near 9.2e18. A shortcut
  // that casts to int64 before printing would break here.
  EXPECT_EQ(FormatValue(1e20), "100000000000000000000");
  EXPECT_EQ(FormatValue(-0.5), "-0.50");
  EXPECT_EQ(FormatValue(tmpl::Value()), "\xE2\x80\x94");
  EXPECT_EQ(FormatValue(""), "\xE2\x80\x94");
  EXPECT_EQ(FormatValue(MakeImage({"https://x/p.png", nullptr, 0})), "![](https://x/p.png)");
  // A picture without a URL is treated as an empty value, so no broken picture link gets into the
  // text.
  EXPECT_EQ(FormatValue(MakeImage({"", nullptr, 0})), "\xE2\x80\x94");
}

TEST(Lookup, MatchAndFallback) {
  FakeSource source;
  source.Add("Org", {Instance{{"ID", "O-1"}, {"code", "x"}}, Instance{{"ID", "O-2"}, {"code", "y"}}});
  source.Add("Empty", {});
  // The right-hand side of the match is a template over the document's own instance. With org "y"
  // it becomes "y" and selects O-2 by its code.
  Section with_match{.type = "lookup", .heading = "Issuer", .entity = "Org", .match = Match{"code", "{{.org}}"}};
  auto found = ResolveLookupMatch(with_match, Instance{{"org", "y"}}, source);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(FormatValue((*found)->at("ID")), "O-2");
  // No organisation has the code "z", so the first instance stands in. A match that finds nothing
  // is not an error.
  auto fallback = ResolveLookupMatch(with_match, Instance{{"org", "z"}}, source);
  EXPECT_EQ(FormatValue((*fallback)->at("ID")), "O-1");
  Section no_match{.type = "lookup", .heading = "Issuer", .entity = "Org"};
  EXPECT_EQ(FormatValue((*ResolveLookupMatch(no_match, {}, source))->at("ID")), "O-1");
  Section empty{.type = "lookup", .heading = "Issuer", .entity = "Empty"};
  // A known kind without instances is a success holding no value, while an unknown kind is an
  // error. Callers have to check both levels before using the instance.
  EXPECT_FALSE(ResolveLookupMatch(empty, {}, source)->has_value());
  Section missing{.type = "lookup", .heading = "Issuer", .entity = "Missing"};
  EXPECT_THAT(ResolveLookupMatch(missing, {}, source), StatusIs("scanning \"Missing\" for lookup: no such kind"));

  // An empty kind leaves the heading out of .Lookups, so a with over it renders nothing; the
  // lookup's fields are stored as "entity.key".
  DocSpec spec = Spec("a", "A");
  spec.sections.push_back(Section{.type = "lookup", .heading = "Issuer", .fields = {{"code", ""}}, .entity = "Org"});
  spec.sections.push_back(Section{.type = "lookup", .heading = "None", .entity = "Empty"});
  source.Add("A", {Instance{{"ID", "A-1"}, {"name", "Ada"}}});
  // Without a match the first Org is taken, whose code is "x". The expected text "[]x" therefore
  // shows the absent heading as empty brackets, followed by that code.
  Options options{.Templates = {{"a", "[{{with index .Lookups \"None\"}}x{{end}}]{{index .Lookups.Issuer \"code\"}}"}}};
  auto r = Generate(Context::Background(), Config{.documents = {spec}}, source, options, PromptNarrative{});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Documents[0].markdown, "[]x");
  EXPECT_EQ(FormatValue(r->Documents[0].fields.at("Org.code")), "x");
  EXPECT_EQ(FormatValue(r->Documents[0].fields.at("name")), "Ada");
}

TEST(Narratives, WrittenAndPrompted) {
  FakeSource source;
  source.Add("A", {Instance{{"ID", "A-1"}, {"name", "Ada"}}});
  DocSpec spec = Spec("a", "A");
  // Three narratives, of which the template shows the first and the third. This separates the
  // order in which texts are consumed from the order in which they are displayed.
  for (const char* h : {"One", "Two", "Three"}) {
    spec.sections.push_back(
        Section{.type = "narrative", .heading = h, .prompt = std::string("Write ") + h + " for {{.name}}"});
  }
  Options options{.Templates = {{"a", "{{index .Narratives \"One\"}}|{{index .Narratives \"Three\"}}"}}};
  // Two texts for three sections is an error that names the section left without prose.
  EXPECT_THAT(
      Generate(Context::Background(), Config{.documents = {spec}}, source, options, WrittenNarrative{{"x", "y"}, "m"}),
      StatusIs(HasSubstr("docgen: no prose was written for narrative section 3")));
  auto written = Generate(Context::Background(), Config{.documents = {spec}}, source, options,
                          WrittenNarrative{{"x", "y", "z"}, "model-1"});
  ASSERT_TRUE(written.ok());
  // "Three" must receive "z", the third text. If the undisplayed section "Two" did not consume
  // "y", the result would be "x|y".
  EXPECT_EQ(written->Documents[0].markdown, "x|z");
  EXPECT_EQ(written->Documents[0].model, "model-1");
  // In prompt mode the rendered prompt takes the place of the prose, so a preview shows what a
  // writer would be asked.
  auto prompted = Generate(Context::Background(), Config{.documents = {spec}}, source, options, PromptNarrative{});
  ASSERT_TRUE(prompted.ok());
  EXPECT_EQ(prompted->Documents[0].markdown, "Write One for Ada|Write Three for Ada");
}

TEST(Drafts, RecordsPromptsInOrder) {
  FakeSource source;
  source.Add("A", People("A-", 2));
  DocSpec spec = Spec("a", "A");
  spec.sections.push_back(Section{.type = "narrative", .heading = "S", .prompt = "About {{.name}}"});
  spec.sections.push_back(Section{.type = "narrative", .heading = "T", .prompt = "More", .max_tokens = 50});
  // With a template in use, a narrative without a heading produces no prompt: three narrative
  // sections are declared, but two are recorded per draft.
  spec.sections.push_back(Section{.type = "narrative", .heading = "", .prompt = "unused in templates"});
  Options options{.Templates = {{"a", "{{index .Narratives \"S\"}}"}}, .Provenance = true};
  auto drafts = Drafts(Context::Background(), Config{.documents = {spec}}, source, options);
  ASSERT_TRUE(drafts.ok()) << drafts.error().message();
  ASSERT_EQ(drafts->size(), 2u);
  EXPECT_EQ((*drafts)[1].entity_id, "A-2");
  ASSERT_EQ((*drafts)[0].narratives.size(), 2u);
  EXPECT_EQ((*drafts)[0].narratives[0].prompt, "About P1");
  // The section leaves max_tokens at zero, and the draft carries the default of 700 in its place.
  // The 50 of the next section is kept.
  EXPECT_EQ((*drafts)[0].narratives[0].max_tokens, 700);
  EXPECT_EQ((*drafts)[0].narratives[1].max_tokens, 50);
  // The spec part stays as it was written, with "{{.name}}" unrendered and no max_tokens where it
  // was zero. The narratives part holds the rendered prompt and the limit that takes effect. A
  // writer works from the second part.
  EXPECT_EQ(
      DraftJSON((*drafts)[0]),
      R"({"spec":{"name":"a","title":"","entity":"A","sections":[{"type":"fields","heading":"Details","fields":[{"key":"name","label":"Name"}]},{"type":"narrative","heading":"S","prompt":"About {{.name}}"},{"type":"narrative","heading":"T","prompt":"More","max_tokens":50},{"type":"narrative","heading":"","prompt":"unused in templates"}]},"entity_id":"A-1","narratives":[{"prompt":"About P1","max_tokens":700},{"prompt":"More","max_tokens":50}]})");

  // The error names the heading of the section, so the author can find which prompt among several
  // does not parse.
  spec.sections.push_back(Section{.type = "narrative", .heading = "Bad", .prompt = "{{nosuch}}"});
  EXPECT_THAT(Drafts(Context::Background(), Config{.documents = {spec}}, source, options),
              StatusIs(HasSubstr("generating \"Bad\" narrative: parsing template \"{{nosuch}}\"")));
}

TEST(Generate, OneFailureAmongTwentyAfterAllEnded) {
  FakeSource source;
  std::vector<Instance> people = People("A-", 20);
  // One instance of twenty has the field "bad". The template then runs len on a number, which
  // fails during execution; for the other nineteen the missing field is false and the branch is
  // skipped.
  people[2]["bad"] = int64_t{1};
  source.Add("A", people);
  Options options{.Templates = {{"a", "{{if .Fields.bad}}{{len 1}}{{end}}{{.EntityID}}"}}};
  auto r = Generate(Context::Background(), Config{.documents = {Spec("a", "A")}}, source, options, PromptNarrative{});
  // One failed render makes the whole call fail. The nineteen good documents are not returned
  // beside the error.
  EXPECT_THAT(r, StatusIs(HasSubstr("document \"a\" template: executing template: template: doc:1:")));
  EXPECT_THAT(r, StatusIs(HasSubstr("len of type int")));
}

TEST(Generate, TemplateKindsByExactEnding) {
  FakeSource source;
  source.Add("A", {Instance{{"ID", "A-1"}, {"name", "<b>"}}});
  struct Case {
    const char* ref;
    // A pointer to member lets one loop read a different body for each case. The expected text
    // reveals the kind too: HTML entities, Typst backslashes or the raw value.
    std::string Document::*body;
    const char* want;
  } cases[] = {
      {"x.html", &Document::html, "&lt;b&gt;"}, {"x.typ", &Document::typst, "\\<b\\>"},
      {"x.HTML", &Document::markdown, "<b>"},   {"x.Typ", &Document::markdown, "<b>"},
      {"x.htm", &Document::markdown, "<b>"},    {"", &Document::markdown, "<b>"},
  };
  for (const Case& c : cases) {
    DocSpec spec = Spec("a", "A");
    spec.template_ref = c.ref;
    auto r = Generate(Context::Background(), Config{.documents = {spec}}, source,
                      {.Templates = {{"a", "{{.Fields.name}}"}}}, PromptNarrative{});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Documents[0].*c.body, c.want) << c.ref;
  }
  DocSpec spec = Spec("a", "A");
  spec.template_ref = "x.html";
  // An HTML template takes its own parsing route, so its parse errors are checked separately for
  // the same document prefix and position.
  EXPECT_THAT(
      Generate(Context::Background(), Config{.documents = {spec}}, source, {.Templates = {{"a", "{{if}}"}}},
               PromptNarrative{}),
      StatusIs(HasSubstr("document \"a\" template: parsing template: template: doc:1:3: missing value for if")));
}

TEST(JSON, Shapes) {
  Document d;
  d.name = "a";
  d.title = "T";
  d.entity = "A";
  d.entity_id = "A-1";
  // The keys are given out of order and come out sorted. The lone byte 0xff is not valid UTF-8 and
  // is replaced in the output, since JSON text must be valid Unicode.
  d.fields = {{"z", 1}, {"a", MakeImage({"p/photo-07.png", nullptr, 7})}, {"bad", std::string("\xff")}};
  // The empty markdown key is written, while the empty html, typst and model are left out.
  EXPECT_EQ(
      DocumentJSON(d),
      R"({"name":"a","title":"T","entity":"A","entity_id":"A-1","markdown":"","fields":{"a":{"URL":"p/photo-07.png","Spec":null,"Index":7},"bad":"�","z":1}})");
  // Once a spec is attached, its zero and empty members are written too, unlike the empty bodies
  // of a document.
  auto spec = std::make_shared<const model::AssetSpec>(model::AssetSpec{.Name = "photos", .Format = "png", .Count = 9});
  EXPECT_EQ(
      ImageURLJSON({"u", spec, 2}),
      R"({"URL":"u","Spec":{"Name":"photos","Prefix":"","Format":"png","Width":0,"Height":0,"Duration":0,"Count":9,"BaseURL":""},"Index":2})");
}

TEST(Images, WrapAndIndex) {
  // The index is the number that ends the file name before its extension, so "photo-07" gives 7.
  // The query "?x=1" and the fragment "#3" are not searched for digits, and a name without a
  // number gives 0.
  EXPECT_EQ(AssetIndexFromURL("photos/photo-07.png?x=1"), 7);
  EXPECT_EQ(AssetIndexFromURL("photos/photo.png"), 0);
  EXPECT_EQ(AssetIndexFromURL("a-b/photo-x.png#3"), 0);

  model::Config config;
  model::StateMachine machine;
  machine.Name = "Person";
  machine.Fields.push_back(model::Field{.Name = "photo", .Func = "asset", .Album = "photos"});
  // The album "none" has no entry in the asset map, and the badge value is a number and not a URL.
  // This field must come through unchanged.
  machine.Fields.push_back(model::Field{.Name = "badge", .Func = "asset", .Album = "none"});
  config.StateMachines.push_back(machine);
  // The index maps the machine's name to its position in StateMachines. The test builds the
  // configuration by hand, so it has to keep the two in step itself.
  config.StateMachineIndex["Person"] = 0;
  auto assets = std::make_shared<model::AssetMap>();
  (*assets)["photos"] = model::AssetSpec{.Name = "photos", .Count = 9};
  config.Assets = assets;
  std::vector<Instance> instances{Instance{{"photo", "p/photo-03.png"}, {"badge", int64_t{4}}},
                                  Instance{{"photo", ""}}};
  // Changes the instances in place: a non-empty text in an asset field becomes a picture with its
  // index and spec, and an empty text stays a plain string.
  WrapImageFields(&config, "Person", instances);
  const ImageURL* image = AsImage(instances[0]["photo"]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Index, 3);
  ASSERT_NE(image->Spec, nullptr);
  EXPECT_EQ(image->Spec->Name, "photos");
  EXPECT_EQ(instances[0]["badge"].kind(), tmpl::Value::Kind::kInt);
  EXPECT_EQ(instances[1]["photo"].kind(), tmpl::Value::Kind::kString);
  // These two calls have no expectations after them; they check that a null configuration and an
  // unknown entity are tolerated.
  WrapImageFields(nullptr, "Person", instances);
  WrapImageFields(&config, "Nobody", instances);
}

TEST(Typst, StagedPathsAndEscaping) {
  DocSpec spec = Spec("id-card", "A");
  // The key puts the ID before the document name and lower-cases both. It begins the names of
  // staged pictures, so two documents in one result do not share a path as long as their keys
  // differ.
  EXPECT_EQ(TypstDocKey(spec, Instance{{"ID", "C-1"}}), "c-1-id-card");
  EXPECT_EQ(SanitizeAsset("?!*"), "---");
  EXPECT_EQ(SanitizeAsset(""), "img");
  // Replacement works by character and not by byte: É takes two bytes in UTF-8 but gives one dash,
  // and the space gives the second.
  EXPECT_EQ(SanitizeAsset("É x"), "--x");
  // The query is cut off before the extension is read, and the extension is lower-cased. A URL
  // without one is staged as ".png".
  EXPECT_EQ(ImageExt("https://x/PHOTO.JPG?size=2"), ".jpg");
  EXPECT_EQ(ImageExt("https://x/photo"), ".png");

  FakeSource source;
  source.Add(
      "A",
      {Instance{
          {"ID", "C-1"}, {"Photo ID", MakeImage({"https://x/p.png", nullptr, 0})}, {"n", 3.5}, {"t", "50% #1 [a]"}}});
  source.Add("Org", {Instance{{"logo", MakeImage({"https://x/l.svg", nullptr, 0})}}});
  spec.template_ref = "card.typ";
  spec.sections.push_back(Section{.type = "lookup", .heading = "Issuer", .entity = "Org"});
  // The template uses the same values in a string, in markup and as a code argument. The number
  // prints as 3.5 in both places, where the display format would give 3.50, because "3.5pt" has to
  // stay a Typst length.
  Options options{
      .Templates = {{"id-card",
                     "#image(\"{{index .Fields \"Photo ID\"}}\")\n#image(\"{{index .Lookups.Issuer \"logo\"}}\")\n"
                     "{{.Fields.t}} {{.Fields.n}} #text(size: {{.Fields.n}}pt)[{{.Fields.t}}]"}}};
  auto r = Generate(Context::Background(), Config{.documents = {spec}}, source, options, PromptNarrative{});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The pictures appear under staged names made of the document key, the lookup heading if there
  // is one, and the field name, so "Photo ID" ends in "photo-id".
  EXPECT_EQ(r->Documents[0].typst,
            "#image(\"assets/c-1-id-card-photo-id.png\")\n#image(\"assets/c-1-id-card-issuer-logo.svg\")\n"
            "50% \\#1 \\[a\\] 3.5 #text(size: 3.5pt)[50% \\#1 \\[a\\]]");
  ASSERT_EQ(r->Documents[0].TypstAssets.size(), 2u);
  // The map leads from the staged path back to the original URL, which is what a later step needs
  // to put the picture in place.
  EXPECT_EQ(r->Documents[0].TypstAssets.at("assets/c-1-id-card-photo-id.png").URL, "https://x/p.png");
}

TEST(Typst, DataNeverActsAsMarkup) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"50% #1 [a]", "50% \\#1 \\[a\\]"},
      {"a // b /* c", "a \\/\\/ b \\/\\* c"},
      {"= Heading", "\\= Heading"},
      {"x\n- item", "x\n\\- item"},
      {"x\r\n  + enum", "x\r\n  \\+ enum"},
      {"x\n12. enum", "x\n12\\. enum"},
      {"12.5 and 3-4", "12\\.5 and 3-4"},
      {"x\vy\f= z", "x\vy\f\\= z"},
      {"x\xE2\x80\xA8- y", "x\xE2\x80\xA8\\- y"},
      {"$x$ `c` <l> @r *b* _i_ ~ \\", "\\$x\\$ \\`c\\` \\<l\\> \\@r \\*b\\* \\_i\\_ \\~ \\\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypstMarkupEscape(c.in), c.want) << c.in;
  // Inside a string literal the quote and the backslash are the special characters here, so the
  // slash stays as it is, in contrast to markup.
  EXPECT_EQ(TypstStringEscape("a\"b\\c/d"), "a\\\"b\\\\c/d");

  // Each context escapes for itself: a value cannot close a string and run code.
  auto t = tmpl::Template::Parse("doc", "#text(\"{{.v}}\") #f({{.v}}) [{{.v}}]");
  ASSERT_TRUE(t.ok());
  std::string out;
  ASSERT_TRUE(ExecuteTypst(*t, tmpl::Value::Map{{"v", "\"); #eval(\"x"}}, out).ok());
  EXPECT_EQ(out, "#text(\"\\\"); #eval(\\\"x\") #f(\"\\\"); #eval(\\\"x\") [\"); \\#eval(\"x]");
}

TEST(Provenance, HTMLMarkers) {
  EXPECT_EQ(
      InstrumentHTMLTemplate("<p>{{.A}}</p><img src=\"{{.B}}\"><title>{{.C}}</title><style>{{.D}}</style>"),
      "<p><span data-srcpos=\"3:9\">{{.A}}</span></p><img src=\"{{.B}}\"><title>{{.C}}</title><style>{{.D}}</style>");
  EXPECT_EQ(
      InstrumentHTMLTemplate("{{if .x}}{{.A}}{{end}}{{/* c */}}{{.B}}"),
      "{{if .x}}<span data-srcpos=\"9:15\">{{.A}}</span>{{end}}{{/* c */}}<span data-srcpos=\"33:39\">{{.B}}</span>");
  // A "<" in plain text is taken as an opened tag up to the next ">", so .A goes without a marker.
  // Leaving a marker out costs a source link; adding one inside a real tag would break the page.
  EXPECT_EQ(InstrumentHTMLTemplate("a < b {{.A}} > {{.B}}"),
            "a < b {{.A}} > <span data-srcpos=\"15:21\">{{.B}}</span>");
  // A template that does not parse is returned unchanged, so the error the user sees later refers
  // to the text as written.
  EXPECT_EQ(InstrumentHTMLTemplate("{{if}}"), "{{if}}");
  // The trim still reaches the white space: the markers go outside it.
  const std::string trimmed = InstrumentHTMLTemplate("<p>a  {{- .A -}}  b</p>");
  EXPECT_EQ(trimmed, "<p>a<span data-srcpos=\"6:16\">  {{- .A -}}  </span>b</p>");
  // Parsing and running the result proves that the markers leave the template valid and that both
  // trims still remove the spaces.
  auto t = tmpl::Template::ParseHTML("doc", trimmed);
  ASSERT_TRUE(t.ok());
  std::string out;
  ASSERT_TRUE(t->Execute(tmpl::Value::Map{{"A", "x"}}, out).ok());
  EXPECT_EQ(out, "<p>a<span data-srcpos=\"6:16\">x</span>b</p>");
}

TEST(Provenance, TypstMarkers) {
  // The size argument is code and .B sits in a line comment, so neither can hold a link and both
  // stay bare. The offsets still count them, which puts .C at 38.
  EXPECT_EQ(InstrumentTypstTemplate("#text(size: {{.S}})[{{.A}}] // {{.B}}\n{{.C}}"),
            "#text(size: {{.S}})[#link(\"ot://var/20:26\")[{{.A}}]] // {{.B}}\n#link(\"ot://var/38:44\")[{{.C}}]");
  // Markdown gets the Typst instrumentation.
  FakeSource source;
  source.Add("A", {Instance{{"ID", "A-1"}}});
  auto r = Generate(Context::Background(), Config{.documents = {Spec("a", "A")}}, source,
                    {.Templates = {{"a", "id {{.EntityID}}"}}, .Provenance = true}, PromptNarrative{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Documents[0].markdown, "id #link(\"ot://var/3:16\")[A-1]");
}

// Gathers the edge cases of the default layout in one spec: a field the instance lacks, a picture,
// a lookup without instances, a lookup without fields and a narrative without a heading.
DocSpec LayoutSpec() {
  DocSpec spec;
  spec.name = "badge";
  spec.entity = "Person";
  spec.sections = {
      Section{
          .type = "fields", .heading = "Details", .fields = {{"name", "Name"}, {"missing", ""}, {"photo", "Photo"}}},
      Section{.type = "lookup", .heading = "Team", .entity = "Empty"},
      Section{.type = "lookup", .heading = "Site", .entity = "Site"},
      Section{.type = "narrative", .heading = "", .prompt = "Say <hi> to {{.name}}"},
  };
  return spec;
}

TEST(DefaultLayout, Golden) {
  FakeSource source;
  source.Add("Person",
             {Instance{{"ID", "P-1"}, {"name", "Ada <A>"}, {"photo", MakeImage({"https://x/a b.png", nullptr, 0})}}});
  source.Add("Empty", {});
  source.Add("Site", {Instance{{"ID", "S-9"}}});
  auto r = Generate(Context::Background(), Config{.documents = {LayoutSpec()}}, source, {}, PromptNarrative{});
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::string& html = r->Documents[0].html;
  EXPECT_NE(html.find("<p class=\"empty\">No entities of that type.</p>"), std::string::npos);
  EXPECT_NE(html.find("<figure><img src=\"https://x/a%20b.png\" alt=\"Photo\">"), std::string::npos);
  // A lookup that names no fields shows the ID of the instance it found, labelled with the section
  // heading.
  EXPECT_NE(html.find("<dt>Site</dt><dd>S-9</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>missing</dt><dd>\xE2\x80\x94</dd>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"prose\">Say &lt;hi&gt; to Ada &lt;A&gt;</div>"), std::string::npos);
  // The picture is drawn as a figure and must not appear a second time as a row in the list of
  // fields.
  EXPECT_EQ(html.find("<dt>Photo</dt>"), std::string::npos);
  // The checks above say which details matter; the golden file fixes the rest of the page, so a
  // deliberate layout change means updating that file.
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/default_layout.golden", html);
}

TEST(Scaffold, NormalisesDraft) {
  // The draft begins with a newline and an indented key. That white space has to be trimmed first,
  // or "- name" in column zero would not belong to " documents:".
  auto config = ParseScaffold(
      "\n documents:\n- name: a\n  entity: A\n  sections:\n"
      "  - {type: narrative, heading: N1, prompt: p1}\n  - {type: fields, heading: F1, fields: [{key: x}]}\n"
      "  - {type: narrative, heading: N2, prompt: p2}\n  - {type: fields, heading: F2, fields: [{key: y}]}\n"
      "  - {type: lookup, heading: L, entity: B, match: {field: f, equals: e}}\n  - {type: narrative, heading: N3, "
      "prompt: p3}\n");
  ASSERT_TRUE(config.ok()) << config.error().message();
  std::vector<std::string> headings;
  for (const Section& s : config->documents[0].sections) headings.push_back(s.heading);
  // The sections come back regrouped: fields, lookup, then narratives. The headings F2 and N3 are
  // gone, so a draft with more sections than wanted is reduced and not refused.
  EXPECT_EQ(headings, (std::vector<std::string>{"F1", "L", "N1", "N2"}));
  EXPECT_EQ(config->documents[0].sections[1].match->equals, "e");
  auto bad = ParseScaffold("  documents: [  \n");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(),
              ::testing::StartsWith("scaffold: generated invalid spec: parsing documents.yaml: "));
  // The message ends with the trimmed draft itself, so whoever reads the error can see what was
  // actually produced.
  EXPECT_THAT(bad.error().message(), ::testing::EndsWith("\noutput was:\ndocuments: ["));
}

TEST(Scaffold, Template) {
  DocSpec spec;
  spec.name = "card";
  spec.entity = "A";
  spec.sections = {
      Section{.type = "fields", .heading = "", .fields = {{"name", "Name {{x}}"}, {"age", ""}}},
      Section{.type = "lookup", .heading = "Org", .fields = {{"code", "Code"}}, .entity = "B"},
      Section{.type = "narrative", .heading = "About", .prompt = "p"},
      Section{.type = "narrative", .heading = "", .prompt = "p"},
  };
  EXPECT_EQ(
      ScaffoldTemplate(spec, std::nullopt, {}),
      "# {{.Title}}\n\n- **Name {{\"{{\"}}x}}:** {{index .Fields \"name\"}}\n- **age:** {{index .Fields \"age\"}}\n"
      "\n## Org\n\n{{- with index .Lookups \"Org\"}}\n- **Code:** {{index . \"code\"}}\n{{- end}}\n"
      "\n## About\n\n{{index .Narratives \"About\"}}\n\n");
  Instance instance{{"ID", "C-1"}, {"name", "a --> b {{c}}"}, {"age", 12.0}};
  const std::string withExamples = ScaffoldTemplate(spec, instance, {{"Org", Instance{{"code", "X"}}}});
  EXPECT_NE(withExamples.find("# {{.Title}}\n<!-- e.g. \"card C-1\" -->\n"), std::string::npos);
  EXPECT_NE(withExamples.find("{{index .Fields \"name\"}} <!-- e.g. \"a -\\u002d> b {\\u007bc}}\" -->"),
            std::string::npos);
  EXPECT_NE(withExamples.find("{{index .Fields \"age\"}} <!-- e.g. \"12\" -->"), std::string::npos);
  EXPECT_NE(withExamples.find("{{index . \"code\"}} <!-- e.g. \"X\" -->"), std::string::npos);
  // The scaffold is itself a template that parses.
  EXPECT_TRUE(tmpl::Template::Parse("doc", withExamples).ok());

  FakeSource source;
  source.Add("A", {});
  ExampleDataResult none = ExampleData(spec, source);
  // An empty source is no failure here. The examples are an aid for the template's author, so the
  // result is simply without an instance and without lookups.
  EXPECT_FALSE(none.instance.has_value());
  EXPECT_TRUE(none.lookups.empty());
  source.Add("A", {instance});
  source.Add("B", {Instance{{"code", "X"}}});
  ExampleDataResult some = ExampleData(spec, source);
  ASSERT_TRUE(some.instance.has_value());
  EXPECT_EQ(FormatValue(some.lookups.at("Org").at("code")), "X");
}

// Returns the fields that suit the named example; a name not tested for falls through to the
// statement's fields. Values such as "a <b> result" and "Émile" also send markup characters and
// non-ASCII text through the templates.
Instance ExampleInstance(const std::string& name) {
  if (name == "certificate") {
    return {{"ID", "C-1"},
            {"type", "Merit"},
            {"recipient_name", "Ada"},
            {"achievement", "a <b> result"},
            {"issued_date", "2026-01-01"}};
  }
  if (name == "id-card")
    return {{"ID", "E-1"}, {"name", "Émile"}, {"role", "Clerk"}, {"email", "e@x"}, {"status", "active"}};
  if (name == "invoice") {
    return {{"ID", "I-1"},      {"invoice_number", "INV-1"}, {"amount", 12.5},
            {"status", "paid"}, {"subtotal", 10.0},          {"tax", 2.5}};
  }
  return {{"ID", "S-1"}, {"period_start", "2026-01-01"}, {"period_end", "2026-01-31"}, {"opening_balance", int64_t{5}}};
}

TEST(Examples, TwelveThatRender) {
  std::vector<ExampleTemplate> examples = BuiltinExamples();
  ASSERT_EQ(examples.size(), 12u);
  EXPECT_EQ(examples.front().name, "certificate");
  EXPECT_EQ(examples.front().format, "html");
  EXPECT_EQ(examples[2].format, "typ");
  EXPECT_EQ(examples.back().name, "statement");
  EXPECT_EQ(examples.back().format, "typ");
  EXPECT_EQ(examples[3].label, "ID Card");
  for (const ExampleTemplate& e : examples) {
    // The contents are expected without a final newline, so a carried file that ends in one must
    // have it removed on loading.
    EXPECT_FALSE(e.content.ends_with("\n")) << e.name;
    FakeSource source;
    source.Add("Doc", {ExampleInstance(e.name)});
    // One instance serves the four lookups below, so it mixes the fields of an organisation, an
    // invoice line and a transaction.
    source.Add("Related", {Instance{{"ID", "R-1"},
                                    {"name", "Org"},
                                    {"email", "o@x"},
                                    {"description", "Tea"},
                                    {"quantity", int64_t{2}},
                                    {"unit_price", 1.5},
                                    {"total", 3.0},
                                    {"date", "d"},
                                    {"amount", 1.0},
                                    {"type", "credit"}}});
    DocSpec spec;
    spec.name = e.name;
    spec.entity = "Doc";
    // The ending chooses how the template is parsed and which body is filled, so it has to agree
    // with the example's format. The line that picks the body further down depends on this.
    spec.template_ref = "x." + e.format;
    spec.sections = {Section{.type = "fields", .fields = {{"name", ""}}}};
    // The headings are the keys under which a template finds its lookups and narratives. An
    // example that refers to a new heading needs it added to these lists.
    for (const char* h : {"Issuer", "Customer", "Items", "Transactions"}) {
      spec.sections.push_back(Section{.type = "lookup", .heading = h, .entity = "Related"});
    }
    for (const char* h : {"Summary", "Profile", "Payment Terms", "Analysis"}) {
      spec.sections.push_back(Section{.type = "narrative", .heading = h, .prompt = std::string(h) + " of {{.ID}}"});
    }
    auto r = Generate(Context::Background(), Config{.documents = {spec}}, source, {.Templates = {{e.name, e.content}}},
                      PromptNarrative{});
    ASSERT_TRUE(r.ok()) << e.name << "." << e.format << ": " << r.error().message();
    const Document& d = r->Documents[0];
    const std::string& body = e.format == "html" ? d.html : e.format == "typ" ? d.typst : d.markdown;
    EXPECT_FALSE(body.empty()) << e.name << "." << e.format;
    EXPECT_EQ(body.find("<no value>"), std::string::npos);
  }
}

TEST(Bounds, HostileTemplatesFailCleanly) {
  std::string deep;
  // The blocks are not closed either, yet the error is about depth. The limit applies while
  // parsing goes down, before the missing ends are noticed and before ten thousand levels can
  // exhaust the stack.
  for (int i = 0; i < 10000; ++i) deep += "{{if .}}";
  EXPECT_THAT(tmpl::Template::Parse("doc", deep), StatusIs(HasSubstr("nested deeper than 100 levels")));
  // Parentheses nest inside a single action and not across blocks, so they need the same limit on
  // their own path.
  std::string parens = "{{" + std::string(5000, '(') + "1" + std::string(5000, ')') + "}}";
  EXPECT_THAT(tmpl::Template::Parse("doc", parens), StatusIs(HasSubstr("nested deeper than 100 levels")));
  FakeSource source;
  source.Add("A", {Instance{{"ID", "A-1"}}});
  auto r = Generate(
      Context::Background(), Config{.documents = {Spec("a", "A")}}, source,
      {.Templates =
           {{"a",
             "{{range .Fields}}{{printf \"%999999s\" \"x\"}}{{printf \"%999999s\" \"x\"}}"
             "{{printf \"%999999s\" \"x\"}}{{printf \"%999999s\" \"x\"}}{{printf \"%999999s\" \"x\"}}{{end}}"}}},
      PromptNarrative{});
  EXPECT_THAT(r, StatusIs(HasSubstr("output exceeds 4194304 bytes")));
}

// A source that throws from inside a render (a lookup), as a faulty adapter might.
class ThrowingSource : public FakeSource {
 public:
  // Throws instead of returning an error, for the one kind named "Boom"; other kinds behave
  // normally, so collecting the documents succeeds and the exception arises during rendering.
  ot::Result<std::vector<Instance>> Instances(std::string_view entity, int limit) const override {
    if (entity == "Boom") throw std::runtime_error("adapter fault");
    return FakeSource::Instances(entity, limit);
  }
};

// Each document renders on a thread of its own, and an exception leaving a thread's function would
// end the whole program. It has to be caught there and turned into an error with the document's
// name.
TEST(Generate, ExceptionInARenderIsThatRendersError) {
  ThrowingSource source;
  source.Add("A", People("A-", 3));
  source.Add("Boom", {});
  DocSpec spec = Spec("a", "A");
  spec.sections.push_back(Section{.type = "lookup", .heading = "B", .entity = "Boom"});
  EXPECT_THAT(Generate(Context::Background(), Config{.documents = {spec}}, source, {}, PromptNarrative{}),
              StatusIs("document \"a\": render failed: adapter fault"));
}

TEST(Config, YAMLRoundTrip) {
  Config config{.version = 2, .documents = {Spec("a", "A")}};
  config.documents[0].template_ref = "a.typ";
  // The empty heading and the match without fields cover values that are easily lost in writing.
  // The whole structure is compared afterwards, so a key left out by mistake shows up as a
  // difference.
  config.documents[0].sections.push_back(
      Section{.type = "lookup", .heading = "", .entity = "B", .match = Match{"f", "{{.x}}"}});
  config.documents[0].sections.push_back(Section{.type = "narrative", .heading = "N", .prompt = "p", .max_tokens = 9});
  auto yaml = ConfigYAML(config);
  ASSERT_TRUE(yaml.ok());
  auto back = ParseConfig(*yaml);
  ASSERT_TRUE(back.ok()) << *yaml;
  EXPECT_EQ(*back, config);
  // An empty heading is written as a quoted empty string; a bare "heading:" would be a YAML null
  // instead.
  EXPECT_NE(yaml->find("heading: ''"), std::string::npos) << *yaml;

  // One spec alone is a per-entity file that parses back under its entity's name.
  auto one = DocSpecYAML(config.documents[0]);
  ASSERT_TRUE(one.ok());
  // The name passed in has to equal the entity in the spec, here "A"; with another name the same
  // text would be refused as a conflict.
  auto spec = ParseDocSpec(*one, "A");
  ASSERT_TRUE(spec.ok()) << *one;
  EXPECT_EQ(*spec, config.documents[0]);
}

}  // namespace
}  // namespace ot::docgen
