/*
 * Sets up worlds with one machine, creates entities in them and compares the drawn cells, or the
 * error text, with exact expectations. Most tests keep one order: declare taxonomies, catalogs or
 * assets and their fields, call Start, call Create, then read cells by row. Start comes after the
 * fields because the sampling plan is already in place when it returns. Field order matters too,
 * since a dependent taxonomy follows either an earlier step of its parent or the parent's stored
 * cell. Results are pinned by taxonomies with a single option, by replaying the random generator,
 * or by enough draws to see each expected outcome.
 */
#include "core/engine/store/sampling_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>

#include "base/random/bounded.h"
#include "base/random/uniform.h"
#include "core/engine/store/test_config.h"

namespace ot::store {
namespace {

using model::TaxonomyDefinition;
using ::testing::ElementsAre;
using testing::OneMachine;

// One way for a creation to fail. setUp runs on a fresh world before Start, and message is matched
// as a prefix after "creating M entity: ", so a case may stop where text from a deeper cause
// begins.
struct FailureCase {
  std::string name;
  std::function<void(OneMachine&)> setUp;
  std::string message;
};

// Every failure of sampling fails the creation with its message, and leaves no row and no
// id behind.
TEST(Sampling, EveryFailureFailsTheCreationAndLeavesNothingBehind) {
  const FailureCase cases[] = {
      {"no_strategy", [](OneMachine& w) { w.AddTaxonomyField(w.Taxonomy({.Name = "t", .Values = {"a"}})); },
       R"(sampling taxonomy "t": taxonomy "t": no sampling strategy defined)"},
      {"distribution_without_table",
       [](OneMachine& w) {
         // The false argument leaves the sampling table unbuilt, so the taxonomy has a strategy
         // but nothing to draw from. The next two cases use it the same way.
         w.AddTaxonomyField(w.Taxonomy({.Name = "t", .Distribution = {{"a", 1}}, .Values = {"a"}}, false));
       },
       R"(sampling taxonomy "t": taxonomy "t": distribution has no sampling table (BuildSamplingTables was not run))"},
      {"weights_without_table",
       [](OneMachine& w) {
         w.AddTaxonomyField(w.Taxonomy({.Name = "t", .Weights = {{"a", 1}}, .Values = {"a"}}, false));
       },
       R"(sampling taxonomy "t": taxonomy "t": weights have no sampling table (BuildSamplingTables was not run))"},
      {"nested_without_table",
       [](OneMachine& w) {
         // The parent is complete and draws "x", its single option, so the missing table of the
         // dependent "t" is what fails.
         w.AddTaxonomyField(w.Taxonomy({.Name = "p", .Options = {"x"}, .Values = {"x"}}));
         w.AddTaxonomyField(w.Taxonomy(
             {.Name = "t", .Dependency = "p", .ConditionalDistributions = {{"x", {{"a", 1}}}}, .Values = {"a"}},
             false));
       },
       R"(sampling taxonomy "t": taxonomy "t": distribution has no sampling table (BuildSamplingTables was not run))"},
      {"no_nested_distribution_for_parent",
       [](OneMachine& w) {
         // "p" can draw nothing but "x" while "t" has a distribution for "y" alone. Here the
         // tables are built, so the failure comes from the parent value and not from a missing
         // table. The weight and lookup cases below repeat this mismatch.
         w.AddTaxonomyField(w.Taxonomy({.Name = "p", .Options = {"x"}, .Values = {"x"}}));
         w.AddTaxonomyField(w.Taxonomy(
             {.Name = "t", .Dependency = "p", .ConditionalDistributions = {{"y", {{"a", 1}}}}, .Values = {"a"}}));
       },
       R"(sampling taxonomy "t": taxonomy "t": no conditional distribution for parent value "x")"},
      {"no_weight_for_parent",
       [](OneMachine& w) {
         w.AddTaxonomyField(w.Taxonomy({.Name = "p", .Options = {"x"}, .Values = {"x"}}));
         w.AddTaxonomyField(w.Taxonomy({.Name = "t", .Dependency = "p", .Weights = {{"y", 1}}, .Values = {"y"}}));
       },
       R"(sampling taxonomy "t": taxonomy "t": no weight for parent value "x")"},
      {"no_lookup_for_parent",
       [](OneMachine& w) {
         w.AddTaxonomyField(w.Taxonomy({.Name = "p", .Options = {"x"}, .Values = {"x"}}));
         w.AddTaxonomyField(
             w.Taxonomy({.Name = "t", .Dependency = "p", .Lookups = {{"y", std::string("a")}}, .Values = {"a"}}));
       },
       R"(sampling taxonomy "t": taxonomy "t": no lookup for parent value "x")"},
      // The parent field is an int field the machine does not draw; its cell of -1 selects the
      // missing-parent case, named by the empty text.
      {"missing_parent_value",
       [](OneMachine& w) {
         // The taxonomy goes straight into the config, and the field has no random Func, so "p"
         // gets no draw and its initial cell is what "t" reads.
         w.cfg.Taxonomy["p"] = {.Name = "p", .Values = {"x"}};
         testing::AddField(w.M(), {.Name = "p", .InitInt = -1});
         w.AddTaxonomyField(
             w.Taxonomy({.Name = "t", .Dependency = "p", .Lookups = {{"x", std::string("a")}}, .Values = {"a"}}));
       },
       R"(sampling taxonomy "t": taxonomy "t": no lookup for parent value "")"},
      {"unknown_album",
       [](OneMachine& w) {
         // The world has no album of this name, and the lookup fails under the field's name,
         // without the "sampling taxonomy" prefix.
         testing::AddField(
             w.M(), {.Name = "pic", .ValueType = model::ValueTypeEnum::kDimension, .Func = "asset", .Album = "birds"});
       },
       R"(asset field "pic": unknown asset album "birds")"},
      {"sampled_value_not_registered",
       [](OneMachine& w) { w.AddTaxonomyField(w.Taxonomy({.Name = "t", .Options = {"ghost"}, .Values = {"a"}})); },
       R"(taxonomy "t": sampled value "ghost" not in value registry)"},
      {"template_fails",
       [](OneMachine& w) {
         // The expected text ends at the colon because the renderer's own reason follows it.
         testing::AddField(
             w.M(),
             {.Name = "nick", .ValueType = model::ValueTypeEnum::kDimension, .Func = "faker", .Template = "{nosuch}"});
       },
       R"(faker field "nick": rendering template "{nosuch}": )"},
      {"rendered_text_not_a_number",
       [](OneMachine& w) {
         // The template has no placeholder and renders as itself. That is valid text, but the
         // field is a float, so the failure comes from parsing the number, after rendering has
         // succeeded.
         testing::AddField(
             w.M(), {.Name = "height", .ValueType = model::ValueTypeEnum::kFloat, .Func = "faker", .Template = "tall"});
       },
       R"(faker measure "height": parsing rendered value "tall" from template "tall" as a number: )"},
  };
  for (const FailureCase& c : cases) {
    for (const char* layout : testing::kLayouts) {
      SCOPED_TRACE(c.name + " " + layout);
      // A new world for each case and layout keeps the zero counts below meaningful: nothing else
      // has created a row in it.
      OneMachine w;
      c.setUp(w);
      w.Start(layout);
      Result<Created> made = w.Create();
      ASSERT_FALSE(made.ok());
      EXPECT_THAT(made.error().message(), ::testing::StartsWith("creating M entity: " + c.message));
      EXPECT_EQ(w.A().TotalCount, 0);
      EXPECT_EQ(w.A().PassiveCount, 0);
      // The id counter stays at 0 as well, so a failed creation uses up no id.
      EXPECT_EQ(w.A().NextID(), 0);
    }
  }
}

// Options naming the values "o0" ... "o999", all registered.
std::string ThousandOptions(OneMachine& w) {
  TaxonomyDefinition def{.Name = "t"};
  for (int i = 0; i < 1000; ++i) def.Options.push_back("o" + std::to_string(i));
  // With the values equal to the options and in the same order, the key of option "oN" is N. A
  // cell can then be compared directly with the number drawn.
  def.Values = def.Options;
  return w.Taxonomy(def);
}

// Both creators append to the same archetype, so the seed creator's entity is row 0 and that of
// partition 1 is row 1. A thousand options make it unlikely that a wrong stream gives the right
// key by chance.
TEST(Sampling, TheSeedCreatorDrawsFromStreamZeroAndPartitionPFromStreamPPlusOne) {
  OneMachine w;
  const model::FieldIdx t = w.AddTaxonomyField(ThousandOptions(w));
  w.Start("flat", 2026);
  ASSERT_TRUE(w.Create().ok());
  ASSERT_TRUE(w.creators->PerPartition[1].CreateEntity(w.M(), nullptr, Sampled{.Pending = true}).ok());
  // These generators replay the creators' streams from their start: the same seed, 2026, with
  // stream 0 for the seed creator and 1 + 1 = 2 for partition 1.
  random::Pcg seedStream(2026, 0);
  random::Pcg partition1(2026, 2);
  // Equality holds only if the option draw is the first use of the stream and is a single Int64n
  // over the option count. An extra draw before it would shift the result.
  EXPECT_EQ(w.Int(0, t), random::Int64n(seedStream, 1000));
  EXPECT_EQ(w.Int(1, t), random::Int64n(partition1, 1000));
}

// Three taxonomies, one step: "a" is named by a field whose Func is "default", "b" has no field,
// and "c" has a random field. The plan is built directly from config and machine, with no Start.
TEST(SamplingPlan, StepsOnlyForRandomFieldsNamedAfterATaxonomy) {
  OneMachine w;
  w.Taxonomy({.Name = "a", .Options = {"x"}, .Values = {"x"}});
  w.Taxonomy({.Name = "b", .Options = {"x"}, .Values = {"x"}});
  w.Taxonomy({.Name = "c", .Options = {"x"}, .Values = {"x"}});
  testing::AddField(w.M(), {.Name = "a", .Func = "default", .TaxonomyName = "a"});
  w.AddTaxonomyField("c");
  const samplingPlan plan = newSamplingPlan(w.cfg, w.M());
  ASSERT_EQ(plan.taxonomies.size(), 1u);
  EXPECT_EQ(plan.taxonomies[0].name, "c");
}

// The parent step draws an option the parent taxonomy lacks (into a float field, which takes
// its weight, 0); the dependent step still follows that drawn key.
TEST(Sampling, ADependentStepFollowsTheKeyItsParentStepDrew) {
  OneMachine w;
  // The true argument makes the parent a float field. An int field would need a registered key for
  // "ghost", which is the failure tested above as sampled_value_not_registered.
  w.AddTaxonomyField(w.Taxonomy({.Name = "p", .Options = {"ghost"}, .Values = {"x"}}), true);
  const model::FieldIdx t =
      w.AddTaxonomyField(w.Taxonomy({.Name = "t",
                                     .Dependency = "p",
                                     .Lookups = {{"x", std::string("a")}, {"ghost", std::string("b")}},
                                     .Values = {"a", "b"}}));
  w.Start();
  const samplingPlan& plan = *w.A().sampling;
  EXPECT_EQ(plan.taxonomies[1].parent.kind, parentKind::parentStep);
  // Registered values come first and an unregistered option is appended, so "ghost" has key 1
  // within the step. The dependent lookup maps it to "b", which is key 1 of "t".
  EXPECT_THAT(plan.taxonomies[0].keys, ElementsAre("x", "ghost"));
  ASSERT_TRUE(w.Create().ok());
  EXPECT_EQ(w.Int(0, t), 1);  // "b"
}

// A dependent taxonomy drawn before its parent reads the parent's cell: here the override,
// which the parent's own step then replaces.
TEST(Sampling, ADependentStepBeforeItsParentReadsTheParentCell) {
  OneMachine w;
  const model::FieldIdx t =
      w.AddTaxonomyField(w.Taxonomy({.Name = "t",
                                     .Dependency = "p",
                                     .Lookups = {{"x", std::string("a")}, {"y", std::string("b")}},
                                     .Values = {"a", "b"}}));
  const model::FieldIdx p = w.AddTaxonomyField(w.Taxonomy({.Name = "p", .Options = {"x"}, .Values = {"x", "y"}}));
  w.Start();
  // "t" was added before "p", so at its turn there is no parent draw to follow and the plan reads
  // the column instead.
  EXPECT_EQ(w.A().sampling->taxonomies[0].parent.kind, parentKind::parentColumn);
  // Value 1 is the key of "y" in the parent's values. The override has to be in the cell before
  // the first step runs, or "t" would not find "y" there.
  Sampled in{.Pending = true, .Overrides = {{.Field = p, .Value = {.Kind = model::ValueTypeEnum::kInt, .I = 1}}}};
  ASSERT_TRUE(w.Create(in).ok());
  EXPECT_EQ(w.Int(0, t), 1);  // "b", by the overridden parent "y"
  EXPECT_EQ(w.Int(0, p), 0);  // the parent's own draw, "x"
}

// With a dependency, weights are looked up by the parent's value instead of being drawn from. The
// parent draws "a", so an int field stores the key of "a" in the dependent taxonomy and a float
// field stores its weight.
TEST(Sampling, KeyedWeightsGiveTheParentValuesKeyAndAFloatFieldItsWeight) {
  for (const bool measure : {false, true}) {
    SCOPED_TRACE(measure ? "float field" : "int field");
    OneMachine w;
    w.AddTaxonomyField(w.Taxonomy({.Name = "p", .Options = {"a"}, .Values = {"a", "b"}}));
    // The dependent taxonomy lists "a" second, so its key is 1 (not the parent's 0).
    const model::FieldIdx t = w.AddTaxonomyField(
        w.Taxonomy({.Name = "t", .Dependency = "p", .Weights = {{"a", 2}, {"b", 5}}, .Values = {"b", "a"}}), measure);
    w.Start();
    ASSERT_TRUE(w.Create().ok());
    if (measure) {
      // The raw weight of "a" is stored, not its share of the total, 2 / 7.
      EXPECT_EQ(w.Float(0, t), 2.0);
    } else {
      EXPECT_EQ(w.Int(0, t), 1);
    }
  }
}

// All-zero weights count as no preference, so each of the three keys turns up. Once some weight is
// positive, a zero excludes its key: with 1, 0, 3 the draws are "a" and "c", at odds of 1 to 3.
TEST(Sampling, WeightsOfZeroDrawEveryKeyAndAZeroWeightNeverDrawsItsKey) {
  struct Case {
    std::map<std::string, int64_t> weights;
    std::set<int64_t> drawn;
  };
  const Case cases[] = {{{{"a", 0}, {"b", 0}, {"c", 0}}, {0, 1, 2}}, {{{"a", 1}, {"b", 0}, {"c", 3}}, {0, 2}}};
  for (const Case& c : cases) {
    OneMachine w;
    const model::FieldIdx t =
        w.AddTaxonomyField(w.Taxonomy({.Name = "t", .Weights = c.weights, .Values = {"a", "b", "c"}}));
    w.Start();
    std::set<int64_t> drawn;
    for (int i = 0; i < 300; ++i) {
      Result<Created> made = w.Create();
      ASSERT_TRUE(made.ok());
      drawn.insert(w.Int(made->Handle.Row, t));
    }
    // Comparing whole sets checks both directions: no expected key is missing after 300 draws and
    // no excluded key appears.
    EXPECT_EQ(drawn, c.drawn);
  }
}

// Two fields pick from one catalog, and the attribute fields are declared between them. The
// attributes must still match "second", so they have to be filled after both picks, whatever the
// field order.
TEST(Sampling, CatalogAttributesFollowTheLaterPickOfTheirCatalog) {
  OneMachine w;
  model::Catalog menu{.Name = "menu", .AttrNames = {"sku", "price"}, .AttrIndex = {{"sku", 0}, {"price", 1}}};
  for (const auto& [sku, price] : {std::pair{"a", 1.5}, {"b", 2.25}, {"c", 2.7}}) {
    // Slot order must agree with AttrIndex above: sku in slot 0, price in slot 1.
    menu.Entries.push_back(model::CatalogEntry::FromSlots({std::string(sku), price}));
  }
  w.cfg.Catalogs = std::make_shared<model::CatalogMap>(model::CatalogMap{{"menu", menu}});
  const model::FieldIdx first = testing::AddField(w.M(), {.Name = "first", .Func = "random", .CatalogName = "menu"});
  // An int field on a fractional attribute: it has no ValueType here, and the test reads it with
  // Int.
  const model::FieldIdx whole = testing::AddField(
      w.M(), {.Name = "whole", .Func = "from_catalog", .CatalogName = "menu", .CatalogAttr = "price"});
  const model::FieldIdx price = testing::AddField(w.M(), {.Name = "price",
                                                          .ValueType = model::ValueTypeEnum::kFloat,
                                                          .Func = "from_catalog",
                                                          .CatalogName = "menu",
                                                          .CatalogAttr = "price"});
  const model::FieldIdx sku = testing::AddField(w.M(), {.Name = "sku",
                                                        .ValueType = model::ValueTypeEnum::kDimension,
                                                        .Func = "from_catalog",
                                                        .CatalogName = "menu",
                                                        .CatalogAttr = "sku"});
  const model::FieldIdx second = testing::AddField(w.M(), {.Name = "second", .Func = "random", .CatalogName = "menu"});
  w.Start();
  bool differ = false;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(w.Create().ok());
    // The stored pick is the entry's position in the catalog, so it also indexes the expected
    // arrays below.
    const int64_t e = w.Int(i, second);
    ASSERT_GE(e, 0);
    ASSERT_LT(e, 3);
    differ = differ || w.Int(i, first) != e;
    EXPECT_EQ(w.Float(i, price), (std::array{1.5, 2.25, 2.7})[e]);
    // 2.7 gives 2 and 1.5 gives 1; rounding to nearest would give 3 and 2.
    EXPECT_EQ(w.Int(i, whole), (std::array{1, 2, 2})[e]);  // truncated toward zero
    EXPECT_EQ(w.Dim(i, sku), (std::array{"a", "b", "c"})[e]);
  }
  EXPECT_TRUE(differ) << "the two picks draw independently";
}

// Numbers are padded to the width of the count: 12 items need two digits, as in "p-01", and 9
// items need one, as in "p-1".
TEST(Sampling, AssetFieldsNumberTheirItemsFromOne) {
  struct Case {
    int64_t count;
    std::string first, last;
  };
  for (const Case& c : {Case{12, "p-01.png", "p-12.png"}, Case{9, "p-1.png", "p-9.png"}}) {
    OneMachine w;
    w.cfg.Assets = std::make_shared<model::AssetMap>(
        model::AssetMap{{"pics", {.Name = "pics", .Prefix = "p", .Format = "png", .Count = c.count}}});
    const model::FieldIdx pic = testing::AddField(
        w.M(), {.Name = "pic", .ValueType = model::ValueTypeEnum::kDimension, .Func = "asset", .Album = "pics"});
    w.Start();
    std::set<std::string> seen;
    for (int i = 0; i < 400; ++i) {
      ASSERT_TRUE(w.Create().ok());
      seen.insert(w.Dim(i, pic));
    }
    // The exact size, together with the first and last names, rules out an item 0 and an item past
    // the count.
    EXPECT_EQ(static_cast<int64_t>(seen.size()), c.count);
    // Equal digit widths make text order match number order, so the ends of the sorted set are the
    // first and last items.
    EXPECT_EQ(*seen.begin(), "assets/pics/" + c.first);
    EXPECT_EQ(*seen.rbegin(), "assets/pics/" + c.last);
  }
}

// The spaces around 42.5 must be dropped before parsing. The nick template has equal bounds, 7 and
// 7, so its random number has one possible result and the text can be compared exactly.
TEST(Sampling, AFakeMeasureReadsItsRenderedNumberWithoutSurroundingSpace) {
  OneMachine w;
  const model::FieldIdx height = testing::AddField(
      w.M(), {.Name = "height", .ValueType = model::ValueTypeEnum::kFloat, .Func = "faker", .Template = " 42.5 "});
  const model::FieldIdx nick = testing::AddField(
      w.M(),
      {.Name = "nick", .ValueType = model::ValueTypeEnum::kDimension, .Func = "faker", .Template = "{number:7,7}!"});
  w.Start();
  ASSERT_TRUE(w.Create().ok());
  EXPECT_EQ(w.Float(0, height), 42.5);
  EXPECT_EQ(w.Dim(0, nick), "7!");
}

}  // namespace
}  // namespace ot::store
