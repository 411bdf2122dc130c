/*
 * Checks the decoding and filter rules of the data views, and the dimension registry that decoding
 * relies on. ColourConfig supplies the registry and taxonomies for the decoding table, while the
 * filter tests build bare fields. Many rows aim at one boundary or at one pair of competing rules,
 * so a failing name points at the check that moved.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/model/dimension.h"
#include "core/engine/model/view.h"

namespace ot::model {
namespace {

Config ColourConfig() {
  Config cfg;
  cfg.Dimensions = std::make_shared<DimensionRegistry>();
  // Index 0 is taken by the empty text, so "north" gets 1 and "south" gets 2. The dimension rows
  // of the table depend on this order.
  cfg.Dimensions->Intern("north");
  cfg.Dimensions->Intern("south");  // three texts with the empty one
  // "declared_only" has index 1 but gets no entry in cfg.Taxonomy, which gives the table a name
  // whose lookup misses.
  cfg.TaxonomyNames = {"colour", "declared_only"};
  cfg.Taxonomy["colour"] = TaxonomyDefinition{.Name = "colour", .Values = {"red", "green", "blue"}};
  return cfg;
}

TEST(DecodePayloadValue, Table) {
  const Config cfg = ColourConfig();
  using V = ValueTypeEnum;
  struct Case {
    const char* name;
    PayloadValue v;
    PlainValue want;
  };
  // Valid indexes here are 0 to 2 for dimensions, 0 and 1 for taxonomy names, and 0 to 2 for the
  // colour values. Taxonomy 0 with I = 1 gives "green", while I = 5 misses and comes back as the
  // int 5. A missed dimension becomes the text "dim#7" instead, not a number.
  const Case cases[] = {
      {"dimension text", {.Kind = V::kDimension, .D = 2}, std::string("south")},
      {"dimension zero is the empty text", {.Kind = V::kDimension, .D = 0}, std::string("")},
      {"dimension outside the registry", {.Kind = V::kDimension, .D = 7}, std::string("dim#7")},
      {"negative dimension", {.Kind = V::kDimension, .D = -1}, std::string("dim#-1")},
      {"taxonomy value", {.Kind = V::kInt, .Taxonomy = 0, .I = 1}, std::string("green")},
      {"taxonomy index outside the values", {.Kind = V::kInt, .Taxonomy = 0, .I = 5}, int64_t{5}},
      {"negative value index", {.Kind = V::kInt, .Taxonomy = 0, .I = -1}, int64_t{-1}},
      {"negative taxonomy", {.Kind = V::kInt, .Taxonomy = -3, .I = 1}, int64_t{1}},
      {"taxonomy beyond the names", {.Kind = V::kInt, .Taxonomy = 2, .I = 1}, int64_t{1}},
      {"taxonomy name without a definition", {.Kind = V::kInt, .Taxonomy = 1, .I = 0}, int64_t{0}},
      {"float", {.Kind = V::kFloat, .I = 1, .F = 0.5}, 0.5},
      {"absent", {.I = 4}, int64_t{4}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePayloadValue(cfg, c.v), c.want) << c.name;

  const Config bare;
  // A default config has no text for index 1, so the numbered form appears here as well.
  EXPECT_EQ(DecodePayloadValue(bare, {.Kind = V::kDimension, .D = 1}), PlainValue{std::string("dim#1")});
}

TEST(FilterTypeOf, DecidesInOrder) {
  using V = ValueTypeEnum;
  struct Case {
    const char* name;
    Field f;
    FilterKind kind;
    std::string text;
  };
  // The "wins over" rows set both competing properties at once, so swapping those two checks in
  // FilterKindOf makes a row fail. The last two rows differ in value type: with a catalog
  // attribute, a float filters as a number and a dimension as catalog text.
  const Case cases[] = {
      {"location wins over timestamp",
       {.IsTimestamp = true, .Category = "location"},
       FilterKind::kLocation,
       "location"},
      {"timestamp wins over taxonomy",
       {.TaxonomyName = "colour", .IsTimestamp = true},
       FilterKind::kTimestamp,
       "timestamp"},
      {"taxonomy wins over catalog",
       {.TaxonomyName = "colour", .CatalogName = "menu"},
       FilterKind::kTaxonomy,
       "string"},
      {"plain int", {.ValueType = V::kInt}, FilterKind::kInt, "int"},
      {"plain float", {.ValueType = V::kFloat}, FilterKind::kFloat, "float"},
      {"plain dimension", {.ValueType = V::kDimension}, FilterKind::kDimension, "string"},
      {"value type outside the set", {.ValueType = static_cast<V>(5)}, FilterKind::kNone, ""},
      {"catalog row", {.ValueType = V::kInt, .CatalogName = "menu"}, FilterKind::kCatalog, "string"},
      {"numeric catalog attribute",
       {.ValueType = V::kFloat, .CatalogName = "menu", .CatalogAttr = "price"},
       FilterKind::kFloat,
       "float"},
      {"dimension catalog attribute",
       {.ValueType = V::kDimension, .CatalogName = "menu", .CatalogAttr = "label"},
       FilterKind::kCatalog,
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FilterKindOf(c.f), c.kind);
    EXPECT_EQ(FilterTypeOf(c.f), c.text);
  }
}

TEST(FilterMatchesSubstring, OnlyCatalogAndDimension) {
  // The range 0 to 7 spans every FilterKind enumerator; a new one needs a higher bound here to be
  // covered.
  for (int k = 0; k <= 7; ++k) {
    const auto kind = static_cast<FilterKind>(k);
    EXPECT_EQ(FilterMatchesSubstring(kind), kind == FilterKind::kCatalog || kind == FilterKind::kDimension) << k;
  }
}

TEST(ReservedFieldNames, InOrder) {
  const auto names = ReservedFieldNames();
  // std::span has no operator==, so the names are copied into a vector to compare contents and
  // order.
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
            (std::vector<std::string_view>{"_from", "_limit", "_state"}));
  for (std::string_view name : names) EXPECT_TRUE(IsReservedFieldName(name));
  // The match is on the whole name and its case: a missing underscore, capitals or an extra letter
  // all make it an ordinary name.
  for (std::string_view name : {"from", "_FROM", "_limits", ""}) EXPECT_FALSE(IsReservedFieldName(name)) << name;
}

TEST(DimensionRegistry, InternsTexts) {
  DimensionRegistry reg;
  // A new registry already holds the empty text at index 0, which is why its length starts at 1.
  EXPECT_EQ(reg.Len(), 1);
  EXPECT_EQ(reg.Resolve(0), std::optional<std::string_view>(""));
  EXPECT_EQ(reg.Intern(""), 0);
  EXPECT_EQ(reg.Intern("red"), 1);
  EXPECT_EQ(reg.Intern("blue"), 2);
  // Interning a known text returns its first index and adds nothing, so the length below is 3
  // after four calls.
  EXPECT_EQ(reg.Intern("red"), 1);
  EXPECT_EQ(reg.Len(), 3);
  EXPECT_EQ(reg.Resolve(2), std::optional<std::string_view>("blue"));
  // With three texts the last index is 2, so 3 is the first one outside.
  EXPECT_EQ(reg.Resolve(3), std::nullopt);
  EXPECT_EQ(reg.Resolve(-1), std::nullopt);
}

}  // namespace
}  // namespace ot::model
