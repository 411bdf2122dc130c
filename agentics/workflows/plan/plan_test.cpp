#include "agentics/workflows/plan/plan.h"

#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::modelplan {
namespace {

using provider::VendorAnthropic;
using provider::VendorGemini;
using provider::VendorOpenAI;
using ot::testing::StatusIs;

Models Table() {
  Models m;
  for (const Vendor& v : FallbackOrder()) {
    for (std::string_view tier : kTiers) m[{v, Tier(tier)}] = v.Name + "-" + std::string(tier);
  }
  return m;
}

const NodeTable kNodes = {
    {.Graph = "generate", .Node = "draft", .Provider = VendorAnthropic, .Tier = "deep", .Effort = "high"},
    {.Graph = "generate", .Node = "repair", .Provider = VendorOpenAI, .Tier = "fast", .Effort = ""},
    {.Graph = "edit", .Node = "hunk", .Provider = VendorGemini, .Tier = "balanced", .Effort = ""},
};

Available Keys(std::set<Vendor> vendors, Vendor preferred = {}) { return {.Vendors = std::move(vendors), .Preferred = preferred}; }

struct Case {
  std::string name;
  Available available;
  std::vector<NodeEntry> nodes;
  std::vector<ModelEntry> models;
  std::string node;  // the call checked
  Call want;
  std::vector<std::string> notes;
};

class ResolveTest : public ::testing::TestWithParam<Case> {};

TEST_P(ResolveTest, ChoosesVendorModelAndNotes) {
  const Case& c = GetParam();
  ot::Result<Resolved> resolved = Resolve("generate", kNodes, Table(), c.available, OverridesOf(c.nodes, c.models));
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(resolved->Plan.size(), 2u) << "one call per row of the graph";
  ASSERT_TRUE(resolved->Plan.contains(c.node));
  EXPECT_EQ(resolved->Plan.at(c.node), c.want);
  EXPECT_EQ(resolved->Notes, c.notes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTest,
    ::testing::Values(
        Case{"fallback_when_the_rows_vendor_has_no_key", Keys({VendorOpenAI}), {}, {}, "draft",
             {.Graph = "generate", .Node = "draft", .Provider = VendorOpenAI, .Tier = "deep", .Effort = "high",
              .Model = "openai-deep", .Reason = "fallback"},
             {}},
        Case{"rows_vendor_with_a_key", Keys({VendorOpenAI, VendorAnthropic}), {}, {}, "draft",
             {.Graph = "generate", .Node = "draft", .Provider = VendorAnthropic, .Tier = "deep", .Effort = "high",
              .Model = "anthropic-deep", .Reason = "preferred"},
             {}},
        Case{"user_preference_beats_the_row", Keys({VendorOpenAI, VendorAnthropic, VendorGemini}, VendorGemini), {}, {},
             "draft",
             {.Graph = "generate", .Node = "draft", .Provider = VendorGemini, .Tier = "deep", .Effort = "high",
              .Model = "gemini-deep", .Reason = "user_preference"},
             {}},
        Case{"provider_override_beats_the_preference",
             Keys({VendorOpenAI, VendorAnthropic, VendorGemini}, VendorGemini),
             {{.Key = {"generate", "draft"}, .Override = {.Provider = "openai"}}}, {}, "draft",
             {.Graph = "generate", .Node = "draft", .Provider = VendorOpenAI, .Tier = "deep", .Effort = "high",
              .Model = "openai-deep", .Reason = "preferred", .Overridden = {"provider"}},
             {}},
        Case{"override_to_a_vendor_without_key_loses_and_the_row_is_not_tried",
             Keys({VendorAnthropic, VendorOpenAI}),
             {{.Key = {"generate", "draft"}, .Override = {.Provider = "gemini"}}}, {}, "draft",
             {.Graph = "generate", .Node = "draft", .Provider = VendorAnthropic, .Tier = "deep", .Effort = "high",
              .Model = "anthropic-deep", .Reason = "fallback", .Overridden = {"provider"}},
             {}},
        Case{"unknown_values_become_info_and_empty_effort_keeps_the_row",
             Keys({VendorAnthropic}),
             {{.Key = {"generate", "draft"}, .Override = {.Provider = "mistral", .Tier = "huge", .Effort = ""}}}, {},
             "draft",
             {.Graph = "generate", .Node = "draft", .Provider = VendorAnthropic, .Tier = "deep", .Effort = "high",
              .Model = "anthropic-deep", .Reason = "preferred",
              .Info = {R"(override provider "mistral" not applied: unknown provider)",
                       R"(override tier "huge" not applied: unknown tier)"}},
             {}},
        Case{"tier_effort_and_model_overrides_apply_in_order",
             Keys({VendorOpenAI}),
             {{.Key = {"generate", "repair"}, .Override = {.Tier = "deep", .Effort = "max"}}},
             {{.Key = {VendorOpenAI, "deep"}, .Model = "o-custom"}}, "repair",
             {.Graph = "generate", .Node = "repair", .Provider = VendorOpenAI, .Tier = "deep", .Effort = "max",
              .Model = "o-custom", .Reason = "preferred", .Overridden = {"tier", "effort", "model"}},
             {}},
        Case{"unknown_effort_is_noted",
             Keys({VendorOpenAI}),
             {{.Key = {"generate", "repair"}, .Override = {.Effort = "extreme"}}}, {}, "repair",
             {.Graph = "generate", .Node = "repair", .Provider = VendorOpenAI, .Tier = "fast", .Effort = "",
              .Model = "openai-fast", .Reason = "preferred",
              .Info = {R"(override effort "extreme" not applied: unknown effort)"}},
             {}},
        Case{"replaced_notes_first_then_the_sorted_unapplied_ones",
             Keys({VendorOpenAI}),
             {{.Key = {"generate", "repair"}, .Override = {.Tier = "deep"}},
              {.Key = {"generate", "repair"}, .Override = {.Tier = "balanced"}},
              {.Key = {"edit", "hunk"}, .Override = {.Tier = "fast"}},
              {.Key = {"generate", "nope"}, .Override = {.Tier = "fast"}}},
             {{.Key = {VendorOpenAI, "fast"}, .Model = ""},
              {.Key = {Vendor{"mistral"}, "fast"}, .Model = "m-1"},
              {.Key = {VendorOpenAI, "tiny"}, .Model = "t"},
              {.Key = {VendorGemini, "fast"}, .Model = "unused-but-valid"}},
             "repair",
             {.Graph = "generate", .Node = "repair", .Provider = VendorOpenAI, .Tier = "balanced", .Effort = "",
              .Model = "openai-balanced", .Reason = "preferred", .Overridden = {"tier"}},
             {"override of node repair of graph generate replaced by a later entry",
              R"(model override mistral fast "m-1" not applied: provider: unknown vendor "mistral")",
              "model override openai fast not applied: names no model",
              R"(model override openai tiny "t" not applied: unknown tier "tiny")",
              "override of node hunk of graph edit not applied: the run is graph generate",
              "override of node nope not applied: graph generate has no such node"}}),
    [](const auto& p) { return p.param.name; });

TEST(ResolveFailureTest, NoKeyAndNoModelFail) {
  ot::Result<Resolved> none = Resolve("generate", kNodes, Table(), Keys({}), {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "graph generate node draft: plan: no key is available for any vendor");
  EXPECT_TRUE(Is(none.error(), ErrNoVendor));

  Models thin = Table();
  thin.erase({VendorOpenAI, "deep"});
  EXPECT_THAT(Resolve("generate", kNodes, thin, Keys({VendorOpenAI}), {}),
              StatusIs("plan: graph generate node draft: vendor openai has no deep model"));
}

TEST(OverridesOfTest, EmptyEntriesGiveNoMaps) {
  Overrides none = OverridesOf({}, {});
  EXPECT_FALSE(none.Nodes.has_value());
  EXPECT_FALSE(none.Models.has_value());
  Overrides two = OverridesOf({{.Key = {"g", "n"}, .Override = {.Tier = "fast"}}, {.Key = {"g", "n"}, .Override = {.Tier = "deep"}}},
                              {{.Key = {VendorOpenAI, "fast"}, .Model = "a"}, {.Key = {VendorOpenAI, "fast"}, .Model = "b"}});
  EXPECT_EQ(two.Nodes->at({"g", "n"}).Tier, "deep");
  EXPECT_EQ(two.Models->at({VendorOpenAI, "fast"}), "b");
  EXPECT_EQ(two.Replaced, (std::vector<std::string>{"override of node n of graph g replaced by a later entry",
                                                    R"(model override openai fast "a" replaced by a later entry)"}));
}

TEST(OfferForTest, OffersTheFallbackVendorsModels) {
  provider::Credentials creds = provider::NewCredentials(
      {provider::APIKey(VendorOpenAI, "sk-openai-key"), provider::APIKey(VendorGemini, "g-gemini-key")});
  ot::Result<Offer> offer = OfferFor(creds, Table());
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(offer->Vendors, (std::vector<Vendor>{VendorGemini, VendorOpenAI}));
  EXPECT_EQ(offer->Choices, (std::vector<Choice>{{"fast", "gemini-fast"}, {"balanced", "gemini-balanced"},
                                                 {"deep", "gemini-deep"}}));
  ot::Result<Offer> preferred = OfferFor(creds.Prefer(VendorOpenAI), Table());
  ASSERT_TRUE(preferred.ok());
  EXPECT_EQ(preferred->Choices[0].Model, "openai-fast");
  EXPECT_TRUE(Is(OfferFor(provider::NewCredentials({}), Table()).error(), ErrNoVendor));
}

TEST(CheckTest, JoinsEveryProblemOnePerLine) {
  const NodeTable table = {
      {.Graph = "g", .Node = "a", .Provider = VendorOpenAI, .Tier = "fast"},
      {.Graph = "g", .Node = "a", .Provider = VendorOpenAI, .Tier = "fast"},
      {.Graph = "g", .Node = "stray", .Provider = VendorOpenAI, .Tier = "fast"},
      {.Graph = "g", .Node = "b", .Provider = Vendor{"mistral"}, .Tier = "fast"},
      {.Graph = "g", .Node = "c", .Provider = VendorGemini, .Tier = "fast", .Effort = "loud"},
      {.Graph = "other", .Node = "z", .Provider = Vendor{"bad"}, .Tier = "bad"},
  };
  Models models = Table();
  models[{VendorAnthropic, "fast"}] = "";
  Status checked = Check("g", {"a", "b", "c", "d"}, table, models);
  ASSERT_FALSE(checked.ok());
  const std::string anthropic = "which has no fast model";
  EXPECT_EQ(checked.error().message(),
            "plan: graph g node a can resolve to vendor anthropic, " + anthropic + "\n"
            "plan: graph g node a can resolve to vendor anthropic, " + anthropic + "\n"
            "plan: a row names node stray, which is not a call node of graph g\n"
            "plan: graph g node stray can resolve to vendor anthropic, " + anthropic + "\n"
            "plan: graph g node b: provider: unknown vendor \"mistral\"\n"
            "plan: graph g node c: unknown effort \"loud\"\n"
            "plan: graph g node c can resolve to vendor anthropic, " + anthropic + "\n"
            "plan: call node a of graph g has 2 rows, want exactly one\n"
            "plan: call node d of graph g has 0 rows, want exactly one");
  EXPECT_TRUE(Check("g", {"a"}, {table[0]}, Table()).ok());
}

}  // namespace
}  // namespace ot::modelplan
