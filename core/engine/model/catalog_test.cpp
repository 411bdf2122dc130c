/*
 * Table-driven tests of catalog label lookup in both directions and of asset path building. The
 * catalog tests share the Menu fixture, whose rows are chosen so that each fallback is reached:
 * text sku, first text, and the numbered name. The asset tests build their specs inline.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/model/asset.h"
#include "core/engine/model/catalog.h"

namespace ot::model {
namespace {

using std::string;

// menu: sku, name, price; the second row's sku is a number, the third has no text at all.
CatalogMap Menu() {
  // The position in AttrIndex must match the slot order given to FromSlots below: price is slot 0,
  // sku slot 1, name slot 2.
  Catalog menu{
      .Name = "menu", .AttrNames = {"price", "sku", "name"}, .AttrIndex = {{"price", 0}, {"sku", 1}, {"name", 2}}};
  menu.Entries = {
      CatalogEntry::FromSlots({2.5, string("A-1"), string("tea")}),
      CatalogEntry::FromSlots({3.0, int64_t{7}, string("x")}),
      CatalogEntry::FromSlots({1.0, int64_t{8}, PlainDimension{2}}),
      CatalogEntry::FromSlots({4.0, string("tea"), string("A-1")}),
  };
  // Rows 1 and 2 have number skus and so no place in the index. Rows 0 and 3 swap "A-1" and "tea"
  // between sku and name, so a plain scan for "tea" would stop at row 0 while the index gives 3.
  menu.SKUIndex = SKUIndex{{"A-1", 0}, {"tea", 3}};
  // Rows without a sku attribute: the first text attribute stands for the row.
  Catalog plain{.Name = "plain", .AttrNames = {"n", "label"}, .AttrIndex = {{"n", 0}, {"label", 1}}};
  plain.Entries = {CatalogEntry::FromSlots({int64_t{1}, string("one")}),
                   CatalogEntry::FromSlots({int64_t{2}, string("two")})};
  return {{"menu", menu}, {"plain", plain}};
}

TEST(ResolveCatalogValue, PicksSkuThenFirstTextThenPosition) {
  const CatalogMap catalogs = Menu();
  // An empty map and a null pointer are separate cases below; both must give "".
  const CatalogMap none;
  struct Case {
    const CatalogMap* catalogs;
    const char* catalog;
    int64_t row;
    const char* want;
  };
  const Case cases[] = {
      {&catalogs, "menu", 0, "A-1"},
      {&catalogs, "menu", 1, "x"},  // sku is a number
      {&catalogs, "menu", 2, "catalog_2"},
      {&catalogs, "menu", 3, "tea"},
      {&catalogs, "plain", 1, "two"},
      {&catalogs, "menu", 4, ""},
      {&catalogs, "menu", -1, ""},
      {&catalogs, "drinks", 0, ""},
      {&catalogs, "", 0, ""},
      {&none, "menu", 0, ""},
      {nullptr, "menu", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveCatalogValue(c.catalogs, c.row, Field{.CatalogName = c.catalog}), c.want)
        << c.catalog << " row " << c.row;
  }
}

TEST(ResolveCatalogIndex, UsesSkuIndexThenScansRowsInOrder) {
  const CatalogMap catalogs = Menu();
  struct Case {
    const CatalogMap* catalogs;
    const char* catalog;
    const char* label;
    std::optional<int64_t> want;
  };
  // A label missing from the index must still be scanned for, as "x" shows: it is the name of row
  // 1, whose sku is the number 7.
  const Case cases[] = {
      {&catalogs, "menu", "A-1", 0},           // the sku index wins over row 3's name
      {&catalogs, "menu", "tea", 3},           // likewise over row 0's name
      {&catalogs, "menu", "x", 1},             // not a sku: scanned
      {&catalogs, "plain", "two", 1},          // no sku index
      {&catalogs, "menu", "7", std::nullopt},  // numbers are not labels
      {&catalogs, "menu", "", std::nullopt},
      {&catalogs, "drinks", "A-1", std::nullopt},
      {&catalogs, "", "A-1", std::nullopt},
      {nullptr, "menu", "A-1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveCatalogIndex(c.catalogs, c.label, Field{.CatalogName = c.catalog}), c.want)
        << c.catalog << " " << c.label;
  }
}

TEST(AssetSpec, AssetPathPadsToTheCountsDigits) {
  struct Case {
    AssetSpec spec;
    int64_t item;
    const char* want;
  };
  // The item number is padded to the digits of Count, so 7 of 120 becomes 007 and 1 of 10 becomes
  // 01. A number with more digits, such as 1234 of 10, is kept whole. A BaseURL replaces the whole
  // "assets/<name>" folder, and a Prefix replaces the name in the file part only.
  const Case cases[] = {
      {{.Name = "birds", .Format = "png", .Count = 120}, 7, "assets/birds/birds-007.png"},
      {{.Name = "birds", .Format = "png", .Count = 120}, 120, "assets/birds/birds-120.png"},
      {{.Name = "birds", .Format = "png", .Count = 9}, 9, "assets/birds/birds-9.png"},
      {{.Name = "birds", .Format = "png", .Count = 10}, 1, "assets/birds/birds-01.png"},
      {{.Name = "birds", .Format = "png", .Count = 10}, 1234, "assets/birds/birds-1234.png"},
      {{.Name = "birds", .Prefix = "b", .Format = "jpg", .Count = 100}, 5, "assets/birds/b-005.jpg"},
      {{.Name = "birds", .Format = "png", .Count = 12, .BaseURL = "https://cdn.example/img"},
       3,
       "https://cdn.example/img/birds-03.png"},
      {{.Name = "birds", .Prefix = "p", .Format = "gif", .Count = 5, .BaseURL = "/static"}, 2, "/static/p-2.gif"},
      {{.Name = "birds", .Format = "", .Count = 0}, 0, "assets/birds/birds-0."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.spec.AssetPath(c.item), c.want) << c.want;
}

TEST(AssetSpec, SampleNumbersItemsFromOne) {
  const AssetSpec birds{.Name = "birds", .Format = "png", .Count = 120};
  struct Case {
    int64_t index;
    const char* want;
  };
  // Indices count from zero and wrap at Count: 119 gives the last item, 120 the first again, and
  // 245 leaves 5 after two rounds of 120, which is item 6.
  const Case cases[] = {{0, "assets/birds/birds-001.png"},
                        {119, "assets/birds/birds-120.png"},
                        {120, "assets/birds/birds-001.png"},
                        {245, "assets/birds/birds-006.png"}};
  for (const Case& c : cases) EXPECT_EQ(birds.Sample(c.index), c.want) << c.index;
}

}  // namespace
}  // namespace ot::model
