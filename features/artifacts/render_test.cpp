/*
 * Covers rendering, drafting, picture wrapping, spec summaries and signed dataset links, with
 * fakes in place of the experiment, the data source and the signer. The render tests share one
 * card template that prints the document's own id next to the id its lookup finds, so a single
 * line of markdown shows which instances a render saw. FakeSigner records the keys it was asked
 * for, which shows how far a batch got before it stopped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/artifacts/artifacts.h"
#include "features/artifacts/artifacts_testing.h"
#include "features/docgen/docgen_testing.h"

namespace ot::artifacts {
namespace {

using testing::FakeExperiment;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lookup section is over the same kind as the document, which is what lets a test see whether
// choosing an instance also narrows the lookup.
docgen::DocSpec Spec(std::string tmpl_ref = "card.md") {
  return docgen::DocSpec{.name = "card",
                         .entity = "Customer",
                         .template_ref = std::move(tmpl_ref),
                         .sections = {docgen::Section{.type = "lookup", .heading = "Other", .entity = "Customer"}}};
}

// Prints the document's own id and the id the lookup over the same kind finds.
const std::map<std::string, std::string> kTemplates{
    {"card",
     "own={{index .Fields \"ID\"}} seen={{with index .Lookups \"Other\"}}{{index . \"ID\"}} "
     "{{index . \"current_state\"}}{{end}}"}};

// The request stores a pointer to exp, so the experiment has to outlive it. Without an id the
// render uses the live list.
DocumentRequest Request(const FakeExperiment& exp, Persistence persistence, std::string id = "") {
  return DocumentRequest{.Experiment = &exp,
                         .Spec = Spec(),
                         .Templates = kTemplates,
                         .InstanceID = std::move(id),
                         .Narrative = docgen::PromptNarrative{},
                         .Persistence = persistence};
}

TEST(RenderDocument, RefusesIncompleteRequests) {
  FakeExperiment exp;
  DocumentRequest no_exp = Request(exp, Discard{});
  no_exp.Experiment = nullptr;
  EXPECT_EQ(RenderDocument(Context::Background(), no_exp).error().message(),
            "artifacts: rendering a document needs an experiment");
  EXPECT_EQ(RenderDocument(Context::Background(), Request(exp, std::monostate{})).error().message(),
            "artifacts: rendering a document needs a persistence");
  // No customer has been added yet, so the live list is empty and generation yields no document.
  Result<RenderedDocument> none = RenderDocument(Context::Background(), Request(exp, Discard{}));
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrNoLiveInstance));
  EXPECT_EQ(none.error().message(),
            "artifacts: the experiment has no live instance to render a document for: Customer");
  exp.AddCustomer("C1", "Ada");
  // A chosen id is read through EntityDetail, so an unknown one fails with that read's error and
  // not with ErrNoLiveInstance.
  Result<RenderedDocument> missing = RenderDocument(Context::Background(), Request(exp, Discard{}, "C9"));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), HasSubstr("entity not found"));
}

TEST(RenderDocument, RendersForTheChosenInstanceOnly) {
  FakeExperiment exp;
  exp.AddCustomer("C1", "Ada");
  exp.AddCustomer("C2", "Bo");
  Result<RenderedDocument> first = RenderDocument(Context::Background(), Request(exp, Discard{}));
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Nothing follows "seen=C1 " because this fake's live list has no current_state. The C2 render
  // below ends in "active", since its instance came from EntityDetail, so the ending shows which
  // read served the lookup.
  EXPECT_EQ(first->Document.markdown, "own=C1 seen=C1 ");
  EXPECT_EQ(first->Format, "md");
  EXPECT_EQ(first->Bytes, static_cast<int64_t>(first->Document.markdown.size()));
  EXPECT_EQ(first->Path, "");
  // Discard must leave the disk alone, down to not creating the folder.
  EXPECT_FALSE(std::filesystem::exists(exp.Dir() + "/documents"));

  // For C2 the lookup over its own kind sees C2 alone, not the first customer.
  Result<RenderedDocument> second = RenderDocument(Context::Background(), Request(exp, Persist{}, "C2"));
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->Document.markdown, "own=C2 seen=C2 active");
  EXPECT_EQ(second->Path, "customer/c2-card.md");
  // Path is relative to the documents folder, so it can be passed to ReadDocumentFile as it is.
  EXPECT_EQ(*ReadDocumentFile(exp.Dir(), second->Path), "own=C2 seen=C2 active");

  // The same request succeeded a moment ago, so the flag alone accounts for the failure, which
  // comes from the save and not from the render.
  exp.read_only = true;
  EXPECT_FALSE(RenderDocument(Context::Background(), Request(exp, Persist{}, "C2")).ok());
}

TEST(DraftDocuments, DraftsOverTheExperiment) {
  FakeExperiment exp;
  exp.AddCustomer("C1", "Ada");
  exp.AddCustomer("C2", "Bo");
  docgen::DocSpec spec = Spec("");
  // The prompt is a template of its own, filled in for each instance: the second draft, for C2,
  // has to mention Bo.
  spec.sections = {docgen::Section{.type = "narrative", .heading = "Intro", .prompt = "Greet {{.name}}"}};
  // A default DraftRequest has no experiment, which is checked before the configuration is looked
  // at.
  EXPECT_EQ(DraftDocuments(Context::Background(), DraftRequest{}).error().message(),
            "artifacts: drafting documents needs an experiment");
  Result<std::vector<docgen::Draft>> drafts = DraftDocuments(
      Context::Background(), DraftRequest{.Experiment = &exp, .Config = {.documents = {spec}}, .Count = 2});
  ASSERT_TRUE(drafts.ok()) << drafts.error().message();
  ASSERT_EQ(drafts->size(), 2u);
  // Drafts follow the order in which the customers were added.
  EXPECT_EQ((*drafts)[1].entity_id, "C2");
  ASSERT_EQ((*drafts)[1].narratives.size(), 1u);
  EXPECT_THAT((*drafts)[1].narratives[0].prompt, HasSubstr("Bo"));
}

TEST(ExperimentSource, WrapsPicturesAndKnowsTheMachines) {
  FakeExperiment exp;
  exp.AddCustomer("C1", "Ada", "assets/photos/photo-03.png");
  // No instance is chosen, so the pictures are wrapped on the live list path.
  ExperimentSource source(exp, "", "Customer");
  EXPECT_TRUE(source.HasMachine("Order"));
  EXPECT_FALSE(source.HasMachine("Nope"));
  auto got = source.Instances("Customer", 5);
  ASSERT_TRUE(got.ok());
  const docgen::ImageURL* image = docgen::AsImage((*got)[0].at("photo"));
  ASSERT_NE(image, nullptr);
  // The 03 in photo-03.png comes back as the number 3, and the spec found for the picture has the
  // name of its folder, photos.
  EXPECT_EQ(image->Index, 3);
  ASSERT_NE(image->Spec, nullptr);
  EXPECT_EQ(image->Spec->Name, "photos");
}

TEST(DocumentSpecContext, SummaryAndReferencesThatRender) {
  EXPECT_EQ(DocumentSpecContext(nullptr).Summary, "");
  docgen::DocSpec spec{
      .name = "invoice",
      .title = "Invoice",
      .entity = "Customer",
      .sections = {
          docgen::Section{.type = "fields", .heading = "Who", .fields = {{"name", "Name"}, {"tier", ""}}},
          docgen::Section{
              .type = "lookup", .heading = "Buyer's \"best\"", .fields = {{"ID", ""}}, .entity = "Customer"},
          docgen::Section{.type = "narrative", .heading = "Terms"},
          docgen::Section{.type = "other", .heading = "x"},
      }};
  SpecContext got = DocumentSpecContext(&spec);
  // The title line is present because the spec has one, tier falls back to its key for want of a
  // label, and the section of type "other" leaves no trace.
  EXPECT_EQ(got.Summary,
            "name: invoice\nentity: Customer\ntitle: Invoice\nsections:\n"
            "  - type: fields, heading: \"Who\"\n    fields: name(Name) tier(tier)\n"
            "  - type: lookup, heading: \"Buyer's \\\"best\\\"\", entity: Customer\n    fields: ID\n"
            "  - type: narrative, heading: \"Terms\"\n");
  // One expression for each field, lookup field and narrative, in section order: 2 + 1 + 1 = 4.
  EXPECT_EQ(got.Variables, (std::vector<std::string>{"index .Fields \"name\"", "index .Fields \"tier\"",
                                                     "index (index .Lookups \"Buyer's \\\"best\\\"\") \"ID\"",
                                                     "index .Narratives \"Terms\""}));
  // Every reference offered is one the template engine parses and answers.
  std::string tmpl;
  // The brackets separate the values, so the output shows which expression gave which text.
  for (const std::string& v : got.Variables) tmpl += "[{{" + v + "}}]";
  spec.template_ref = "invoice.md";
  docgen::FakeSource source;
  source.Add("Customer", {docgen::Instance{{"ID", "C1"}, {"name", "Ada"}, {"tier", "gold"}}});
  auto r =
      docgen::Generate(Context::Background(), docgen::Config{.documents = {spec}}, source,
                       docgen::Options{.RequestCount = 1, .Templates = {{"invoice", tmpl}}}, docgen::PromptNarrative{});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The third value, C1, is found only if the quoted heading survives escaping and parsing. The
  // match stops at the fourth bracket, which leaves the wording of the narrative open.
  EXPECT_THAT(r->Documents[0].markdown, StartsWith("[Ada][gold][C1]["));
}

// Stands in for a real signer and puts bucket, key and lifetime into the URL, so a test can check
// all three.
class FakeSigner : public URLSigner {
 public:
  std::vector<std::string> keys;
  std::string fail_on;
  Result<std::string> SignedDownloadURL(const Context&, const std::string& bucket, const std::string& key,
                                        std::chrono::seconds lifetime) override {
    // Recorded before the failure check, so the key that fails is in the list as well.
    keys.push_back(key);
    if (key == fail_on) return Fail(Error::From(ErrNoSigner));
    return "https://signed/" + bucket + "/" + key + "?ttl=" + std::to_string(lifetime.count());
  }
};

TEST(SignedDatasetURLs, KeysStayBelowThePrefix) {
  FakeSigner signer;
  // A bucket of nothing but whitespace counts as not configured and is refused before a key is
  // signed.
  auto blank = SignedDatasetURLs(Context::Background(), signer, {" \t", "runs"}, {"a"}, std::chrono::seconds(60));
  ASSERT_FALSE(blank.ok());
  EXPECT_TRUE(Is(blank.error(), ErrGCSDisabled));
  EXPECT_EQ(blank.error().message(), "gcs: bucket not configured");
  EXPECT_TRUE(signer.keys.empty());

  auto links = SignedDatasetURLs(Context::Background(), signer, {"b", "/runs/42/"},
                                 {"data/events.parquet", "x//y/", "top.csv"}, std::chrono::seconds(60));
  ASSERT_TRUE(links.ok()) << links.error().message();
  // Slashes around the prefix are dropped, and doubled or trailing ones inside a name collapse:
  // "x//y/" below "/runs/42/" becomes runs/42/x/y. The link's Name is the last part of the key.
  EXPECT_EQ(signer.keys, (std::vector<std::string>{"runs/42/data/events.parquet", "runs/42/x/y", "runs/42/top.csv"}));
  EXPECT_EQ((*links)[0].Name, "events.parquet");
  EXPECT_EQ((*links)[0].URL, "https://signed/b/runs/42/data/events.parquet?ttl=60");
  EXPECT_EQ((*links)[1].Name, "y");

  signer.keys.clear();
  // Below runs/42 the first name would resolve to runs/other/run.parquet and the second to runs/x,
  // both outside the prefix, while "/" names nothing below it.
  for (std::string bad : {"../other/run.parquet", "data/../../x", "", "/"}) {
    EXPECT_FALSE(
        SignedDatasetURLs(Context::Background(), signer, {"b", "runs/42"}, {bad}, std::chrono::seconds(1)).ok())
        << bad;
  }
  // The names are rejected before the signer is called, so it has recorded nothing.
  EXPECT_TRUE(signer.keys.empty());

  signer.fail_on = "p/b";
  auto failed = SignedDatasetURLs(Context::Background(), signer, {"b", "p"}, {"a", "b", "c"}, std::chrono::seconds(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), ErrNoSigner));
  // Signing stops at the first failure: c is not asked for, and the caller gets the error without
  // the link already made for a.
  EXPECT_EQ(signer.keys, (std::vector<std::string>{"p/a", "p/b"}));
}

}  // namespace
}  // namespace ot::artifacts
