/*
 * Drives a YAML fields block through conversion into a machine's laid-out fields and compares the
 * results and the findings as text. Most tests go through the fixture: Convert decodes and runs
 * ConvertFields alone, while Build goes on to expand families, check inits, expand histories and
 * build the column mapping, gathering the findings in `errors`. Both leave the decoded block in
 * `raw`, which the timestamp and init tests then hand to ResolveTimestampTriggers or
 * CheckInitsFinite. Authored fields start at index 3, after ID, TurnNumber and Age, so the literal
 * indices in the checks count from there in group order, not in YAML order.
 */
#include "core/engine/compile/load/field.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/compile/load/field_test_util.h"

namespace ot::load {
namespace {

using ::ot::testing::IsOk;

using field_testing::MakeCatalog;
using model::ValueTypeEnum;
using Lines = std::vector<std::string>;
using testing::FindingLines;

// Returning the names as a list lets one comparison check order, missing fields and unexpected
// extras together.
std::vector<std::string> Names(const model::StateMachine& m) {
  std::vector<std::string> names;
  for (const model::Field& f : m.Fields) names.push_back(f.Name);
  return names;
}

// GoogleTest constructs the fixture anew for each test, so a catalog added or a text interned in
// one test is not seen by the next; cases looping inside one test do share them.
class FieldConversion : public field_testing::FieldFixture {};

TEST_F(FieldConversion, EmptyBlockLaysOutTheSystemFieldsOnly) {
  model::StateMachine m = Build("{}");
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Names(m), (std::vector<std::string>{"ID", "TurnNumber", "Age"}));
  for (const model::Field& f : m.Fields) {
    EXPECT_TRUE(f.IsSystem);
    EXPECT_EQ(f.Category, "system");
  }
  // Field index and column agree here because the three system fields are all ints; a float or
  // dimension field placed earlier would make them drift apart.
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.FieldMapping[i].ValueType, ValueTypeEnum::kInt);
    EXPECT_EQ(m.FieldMapping[i].SliceIndex, i);
  }
  EXPECT_EQ(m.IntCount, 3);
  EXPECT_EQ(m.FloatCount, 0);
  EXPECT_EQ(m.DimensionCount, 0);
  EXPECT_EQ(m.AgeIdx, 2);
  EXPECT_EQ(m.TurnIdx, 1);
  // -1 stands for "no such field": HistoryHead is laid out when some field keeps history, and none
  // does here.
  EXPECT_EQ(m.HistoryHeadIdx, -1);
  EXPECT_TRUE(m.Families.empty());
  EXPECT_TRUE(m.FamilyIndex.empty());
  EXPECT_TRUE(m.Histories.empty());
}

TEST_F(FieldConversion, GroupsFollowTheFixedOrderAndTakeColumnsOfTheirType) {
  // The groups are written in the reverse of the order expected below, so a layout that followed
  // the YAML text would fail. Within a group the authored order holds: weight stays before height,
  // and breed before price.
  model::StateMachine m = Build(R"(
locations:  [{name: pos, tracked: true}]
timestamp:  [{name: born, on: create}]
measures:   [{name: weight, func: normal, template: t, album: a, init: 2}, {name: height}]
dimensions: [{name: nick, func: faker, template: "{{first}}", album: pics, init: red}]
counters:   [{name: hp, func: inherit, template: t, album: a, init: 7}]
catalog:    [{name: item, func: random, source: menu}]
taxonomy:   [{name: breed, history: 2}, {name: price, func: inherit}]
)");
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  // `history: 2` on breed adds breed@h0 and breed@h1 after the last authored field, with
  // HistoryHead closing the list, so the indices of the authored fields do not shift.
  EXPECT_EQ(Names(m),
            (std::vector<std::string>{"ID", "TurnNumber", "Age", "breed", "price", "item", "hp", "nick", "weight",
                                      "height", "born", "pos", "breed@h0", "breed@h1", "HistoryHead"}));
  const model::Field& breed = m.Fields[3];
  // No func is written for breed, so "random" is the default of a taxonomy field, and the taxonomy
  // is found by the field's own name. The price field shows that a written func is kept.
  EXPECT_EQ(breed.Func, "random");
  EXPECT_EQ(breed.TaxonomyName, "breed");
  EXPECT_EQ(breed.InitInt, -1);
  EXPECT_EQ(breed.History, 2);
  EXPECT_EQ(breed.Category, "taxonomy");
  EXPECT_EQ(m.Fields[4].Func, "inherit");

  const model::Field& item = m.Fields[5];
  EXPECT_EQ(item.Func, "random");
  EXPECT_EQ(item.CatalogName, "menu");
  EXPECT_EQ(item.Category, "catalog");

  const model::Field& hp = m.Fields[6];
  EXPECT_EQ(hp.Func, "inherit");
  EXPECT_EQ(hp.Template, "t");
  EXPECT_EQ(hp.Album, "a");
  EXPECT_EQ(hp.InitInt, 7);
  // The init is held twice: InitInt is the number the counter starts from, InitAuthored the value
  // as the YAML gave it. The two differ when the init is truncated or gives no static value.
  EXPECT_EQ(hp.InitAuthored, model::PlainValue(int64_t{7}));
  EXPECT_EQ(hp.Category, "counter");

  const model::Field& nick = m.Fields[7];
  EXPECT_EQ(nick.ValueType, ValueTypeEnum::kDimension);
  EXPECT_EQ(nick.Template, "{{first}}");
  EXPECT_EQ(nick.Album, "pics");
  // InitDim is an index, meaningful only with the registry that interned it; Build interns into
  // the fixture's `dimensions`, so the text has to be resolved there.
  EXPECT_EQ(dimensions.Resolve(nick.InitDim), "red");
  EXPECT_EQ(nick.Category, "dimension");

  const model::Field& weight = m.Fields[8];
  EXPECT_EQ(weight.ValueType, ValueTypeEnum::kFloat);
  EXPECT_EQ(weight.Func, "normal");
  EXPECT_EQ(weight.Template, "t");
  EXPECT_EQ(weight.Album, "") << "a measure does not carry its album";
  EXPECT_EQ(weight.InitFloat, 2.0);
  EXPECT_EQ(weight.Category, "measure");
  // An empty PlainValue keeps "nothing written" apart from a written `init: 0`, which InitFloat
  // alone could not show.
  EXPECT_EQ(m.Fields[9].InitAuthored, model::PlainValue{}) << "no init written";

  const model::Field& born = m.Fields[10];
  EXPECT_TRUE(born.IsTimestamp);
  EXPECT_EQ(born.InitInt, -1);
  EXPECT_EQ(born.Category, "timestamp");

  const model::Field& pos = m.Fields[11];
  EXPECT_TRUE(pos.Tracked);
  // A location starts at the smallest int64, not at the -1 a timestamp starts with, so the two int
  // groups cannot share one "unset" test.
  EXPECT_EQ(pos.InitInt, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(pos.Category, "location");

  // Columns: int fields count up in field order, floats and dimensions in their own groups.
  const std::pair<ValueTypeEnum, int64_t> slots[] = {
      {ValueTypeEnum::kInt, 0},   {ValueTypeEnum::kInt, 1},   {ValueTypeEnum::kInt, 2},  {ValueTypeEnum::kInt, 3},
      {ValueTypeEnum::kInt, 4},   {ValueTypeEnum::kInt, 5},   {ValueTypeEnum::kInt, 6},  {ValueTypeEnum::kDimension, 0},
      {ValueTypeEnum::kFloat, 0}, {ValueTypeEnum::kFloat, 1}, {ValueTypeEnum::kInt, 7},  {ValueTypeEnum::kInt, 8},
      {ValueTypeEnum::kInt, 9},   {ValueTypeEnum::kInt, 10},  {ValueTypeEnum::kInt, 11},
  };
  // Must be an ASSERT: the loop below indexes FieldMapping by the length of `slots`, and a shorter
  // mapping would be read past its end.
  ASSERT_EQ(m.FieldMapping.size(), std::size(slots));
  for (size_t i = 0; i < std::size(slots); ++i) {
    // Example: born is field 10, but nick, weight and height before it are not ints, so it takes
    // int column 10 - 3 = 7.
    EXPECT_EQ(m.FieldMapping[i].ValueType, slots[i].first) << m.Fields[i].Name;
    EXPECT_EQ(m.FieldMapping[i].SliceIndex, slots[i].second) << m.Fields[i].Name;
  }
  // The three counts add up to the 15 fields. HistoryHeadIdx is a field index, 14, while that
  // field's int column is 11.
  EXPECT_EQ(m.IntCount, 12);
  EXPECT_EQ(m.FloatCount, 2);
  EXPECT_EQ(m.DimensionCount, 1);
  EXPECT_EQ(m.HistoryHeadIdx, 14);
  EXPECT_EQ(m.FieldIndex.at("pos"), 11);
}

TEST_F(FieldConversion, StaticInitialValuesOfCountersDimensionsAndMeasures) {
  struct Case {
    const char* init;
    int64_t counter;
    const char* dimension_text;
    double measure;
  };
  // The same init is read three ways. For 2.9 the counter truncates toward zero to 2, the
  // dimension takes the text with six decimals, "2.900000", and the measure keeps 2.9. Text gives
  // the numeric fields 0, and a yes/no, a null or an expression gives each field its zero or empty
  // value without an error.
  const Case cases[] = {
      {"7", 7, "7", 7.0},          {"2.9", 2, "2.900000", 2.9}, {"-2.9", -2, "-2.900000", -2.9}, {"3", 3, "3", 3.0},
      {"1.5", 1, "1.500000", 1.5}, {"abc", 0, "abc", 0.0},      {"'12'", 0, "12", 0.0},  // a quoted number is text
      {"true", 0, "", 0.0},        {"~", 0, "", 0.0},           {"{expr: 1 + 2}", 0, "", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init);
    // One field per group puts the counter at index 3, the dimension at 4 and the measure at 5.
    const std::string text = std::string("counters: [{name: c, init: ") + c.init + "}]\n" +
                             "dimensions: [{name: d, init: " + c.init + "}]\n" +
                             "measures: [{name: m, init: " + c.init + "}]\n";
    // A registry per case keeps texts interned by earlier cases out of this one.
    model::DimensionRegistry registry;
    auto [fields, err] = Convert(text, registry);
    EXPECT_FALSE(err.has_value());
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[3].InitInt, c.counter);
    EXPECT_EQ(registry.Resolve(fields[4].InitDim), c.dimension_text);
    // The comparison is exact, so a measure's init must not pass through the six-decimal text or a
    // narrower float on its way here.
    EXPECT_EQ(fields[5].InitFloat, c.measure);
  }
}

// The init as written is kept of its own kind, even where it gives no static value.
TEST_F(FieldConversion, InitAuthoredKeepsTheKindWritten) {
  // Lists and maps are kept as compact JSON text: `[1, a]` becomes `[1,"a"]`, with the bare word
  // quoted and the space gone. A written `~` ends up as the same empty value as an init left out.
  const struct {
    const char* init;
    model::PlainValue want;
  } cases[] = {
      {"7", int64_t{7}},
      {"2.5", 2.5},
      {"abc", std::string("abc")},
      {"true", true},
      {"[1, a]", model::PlainComposite{"[1,\"a\"]"}},
      {"{expr: 1 + 2}", model::PlainComposite{"{\"expr\":\"1 + 2\"}"}},
      {"~", model::PlainValue{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init);
    model::DimensionRegistry registry;
    auto [fields, err] =
        Convert(std::string("counters: [{name: c, init: ") + c.init + "}]\n" +
                    "dimensions: [{name: d, init: " + c.init + "}]\n" + "measures: [{name: m, init: " + c.init + "}]\n",
                registry);
    ASSERT_EQ(fields.size(), 6u);
    // The wanted value is the same for the counter, the dimension and the measure: the authored
    // init does not depend on the field's type, so a counter given 2.5 still reports 2.5 here.
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(fields[i].InitAuthored, c.want) << fields[i].Name;
  }
}

TEST_F(FieldConversion, DimensionTextsAreInternedOnceInMeetingOrder) {
  model::DimensionRegistry registry;
  // Index 0 already belongs to the empty text, so "old" takes 1 and the first new text below takes
  // 2.
  registry.Intern("old");
  auto [fields, err] = Convert(
      "dimensions: [{name: a, init: 3}, {name: b, init: 1.5}, {name: c, init: 3}, "
      "{name: d, init: old}, {name: e}]",
      registry);
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(fields[3].InitDim, 2);
  EXPECT_EQ(fields[4].InitDim, 3);
  EXPECT_EQ(fields[5].InitDim, 2) << "an existing text keeps its index";
  EXPECT_EQ(fields[6].InitDim, 1);
  EXPECT_EQ(fields[7].InitDim, 0) << "no init is the empty text";
  // Comparing the whole list proves that the second `init: 3` and the `init: old` added no entry;
  // the index checks alone would miss a stray duplicate.
  EXPECT_EQ(std::vector<std::string>(registry.Values().begin(), registry.Values().end()),
            (std::vector<std::string>{"", "old", "3", "1.500000"}));
}

TEST_F(FieldConversion, MeasureWithoutFuncDrawsFromTheTaxonomyOfItsName) {
  // The fixture has taxonomies price and breed but none named weight. So price gets "random",
  // weight keeps an empty func, and breed keeps its written "normal" although a taxonomy of that
  // name exists.
  auto [fields, err] = Convert("measures: [{name: price}, {name: weight}, {name: breed, func: normal}]", dimensions);
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(fields[3].Func, "random");
  EXPECT_EQ(fields[4].Func, "");
  EXPECT_EQ(fields[5].Func, "normal");
}

TEST_F(FieldConversion, FailedDeclarationsAreReportedAndLeftOut) {
  struct Case {
    const char* yaml;
    Lines want;
  };
  // Entry numbers in the findings count from 0: in "unlabelled", entry 0 has the text "A-1" and
  // entry 1 holds just 7 and 2.0. The last case expects two findings, so one failed declaration
  // must not stop the walk, and "Random" shows that func names are matched with case.
  const Case cases[] = {
      {"catalog: [{name: pick, func: random, source: nowhere}]",
       {R"(J1013 machine "Cow" | catalog field "pick": source catalog "nowhere" not found)"}},
      {"catalog: [{name: pick, func: from_catalog, source: nowhere, field: price}]",
       {R"(J1013 machine "Cow" | catalog field "pick": source catalog "nowhere" not found)"}},
      {"catalog: [{name: pick, func: random, source: unlabelled}]",
       {R"(J1014 machine "Cow" | catalog field "pick": source catalog "unlabelled" entry 1 has no string )"
        R"(attribute to use as a display label; a func:random catalog needs a per-entry label (e.g. an sku )"
        R"(or name) so its value round-trips through export and import)"}},
      {"catalog: [{name: pick, func: from_catalog, source: menu, field: colour}]",
       {R"(J1008 machine "Cow" | catalog field "pick": attribute "colour" not found in catalog "menu")"}},
      {"catalog: [{name: pick, source: menu}, {name: other, func: Random, source: menu}]",
       {R"(A0102 machine "Cow" | catalog field "pick": unknown func "" (must be "random" or "from_catalog"))",
        R"(A0102 machine "Cow" | catalog field "other": unknown func "Random" (must be "random" or "from_catalog"))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto [fields, err] = Convert(c.yaml, dimensions);
    EXPECT_EQ(FindingLines(err), c.want);
    // The three left are the system fields; a caller therefore gets a usable list back together
    // with the error.
    EXPECT_EQ(fields.size(), 3u) << "the failed field is left out";
  }
}

// A list or a yes/no is no label: a catalog whose entry holds nothing else is refused.
TEST_F(FieldConversion, RandomPickNeedsATextNotAListOrAYesNo) {
  // Entry 0 passes on the string "yes" in its second attribute, so a label may sit in any column.
  // Entry 1 has a map and a real boolean, neither of which counts as text.
  catalogs["kinds"] = MakeCatalog(
      "kinds", {"tags", "open"},
      {{model::PlainComposite{"[\"a\"]"}, std::string("yes")}, {model::PlainComposite{"{\"k\":\"v\"}"}, true}});
  auto [fields, err] = Convert("catalog: [{name: pick, func: random, source: kinds}]", dimensions);
  EXPECT_EQ(FindingLines(err),
            (Lines{R"(J1014 machine "Cow" | catalog field "pick": source catalog "kinds" entry 1 has no string )"
                   R"(attribute to use as a display label; a func:random catalog needs a per-entry label (e.g. an )"
                   R"(sku or name) so its value round-trips through export and import)"}));
  EXPECT_EQ(fields.size(), 3u);
}

TEST_F(FieldConversion, RandomPickOverAnEmptyCatalogPasses) {
  // The label rule is checked per entry, so a catalog without entries has nothing to refuse and
  // the field is kept.
  auto [fields, err] = Convert("catalog: [{name: pick, func: random, source: empty}]", dimensions);
  EXPECT_FALSE(err.has_value());
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[3].CatalogName, "empty");
}

TEST_F(FieldConversion, UndefinedTaxonomyIsReportedFirstAndTheFieldKept) {
  // The two failures are treated differently: a field with an undefined taxonomy stays in the
  // list, while the catalog field with a bad func is dropped, leaving three system fields and
  // mood.
  auto [fields, err] = Convert("taxonomy: [{name: mood}]\ncatalog: [{name: pick, func: x, source: menu}]", dimensions);
  EXPECT_EQ(
      FindingLines(err),
      (Lines{R"(A0103 machine "Cow" | taxonomy field "mood" references undefined taxonomy "mood")",
             R"(A0102 machine "Cow" | catalog field "pick": unknown func "x" (must be "random" or "from_catalog"))"}));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[3].TaxonomyName, "mood");
}

TEST_F(FieldConversion, FromCatalogTypeComesFromTheFirstPresentValue) {
  struct Case {
    std::vector<model::PlainValue> values;  // one per entry; monostate is absent
    ValueTypeEnum want;
    bool warned;
  };
  const model::PlainValue none;
  // The first present value sets the type, and a later value of another type adds a warning. With
  // {none, 4.5, 1.0} the absent entry is skipped and the type is float. A dimension index and a
  // string count as the same type, as do a list and a yes/no, so those pairs do not warn. With no
  // value present the type falls back to dimension.
  const Case cases[] = {
      {{int64_t{4}, 4.5}, ValueTypeEnum::kInt, true},
      {{none, 4.5, 1.0}, ValueTypeEnum::kFloat, false},
      {{std::string("x"), int64_t{1}}, ValueTypeEnum::kDimension, true},
      {{model::PlainDimension{2}, std::string("y")}, ValueTypeEnum::kDimension, false},
      {{none, none}, ValueTypeEnum::kDimension, false},
      // Yes/no values and lists are neither ints nor floats.
      {{true, int64_t{1}}, ValueTypeEnum::kDimension, true},
      {{model::PlainComposite{"[1]"}, false}, ValueTypeEnum::kDimension, false},
      {{}, ValueTypeEnum::kDimension, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    model::Catalog sizes = MakeCatalog("sizes", {"size"}, {});
    for (const model::PlainValue& v : cases[i].values) sizes.Entries.push_back(model::CatalogEntry::FromSlots({v}));
    catalogs["sizes"] = sizes;
    // Convert does not clear the fixture's warnings itself, so one raised by an earlier case could
    // otherwise be counted in this one.
    warnings.clear();
    auto [fields, err] = Convert("catalog: [{name: size, func: from_catalog, source: sizes, field: size}]", dimensions);
    EXPECT_FALSE(err.has_value());
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[3].ValueType, cases[i].want);
    EXPECT_EQ(fields[3].Func, "from_catalog");
    EXPECT_EQ(fields[3].CatalogAttr, "size");
    EXPECT_EQ(warnings.size(), cases[i].warned ? 1u : 0u);
  }
}

TEST_F(FieldConversion, MixedAttributeTypesWarnWithTheTypeNumber) {
  catalogs["sizes"] = MakeCatalog("sizes", {"size"}, {{int64_t{4}}, {4.5}});
  auto [fields, err] = Convert("catalog: [{name: size, func: from_catalog, source: sizes, field: size}]", dimensions);
  EXPECT_FALSE(err.has_value()) << "the mixed types are a warning, never an error";
  // The "(0)" is the derived type printed as its enum number, here kInt because the first value is
  // the integer 4. Renumbering ValueTypeEnum would change this text.
  EXPECT_EQ(FindingLines(warnings),
            (Lines{R"(J1009 machine "Cow" | catalog field "size": attribute "size" of catalog "sizes" has values of )"
                   R"(differing types across entries; the field's type is derived from the first present value (0) )"
                   R"(and the other entries coerce to it)"}));
}

// An int field coerces a float entry by truncation; an entry with no signed 64-bit truncation
// would silently give 0, so it is an issue naming the entry.
TEST_F(FieldConversion, FloatEntriesBeyondTheIntRangeOfAnIntFieldAreRefused) {
  // The integer 4 makes this an int field. 4.5 truncates to 4 and -2^63 is exactly the smallest
  // int64, so both pass; 1e30 and 2^63, one past the largest, do not. Both bad entries are
  // reported, not just the first.
  catalogs["sizes"] = MakeCatalog("sizes", {"size"}, {{int64_t{4}}, {4.5}, {1e30}, {-0x1p63}, {0x1p63}});
  auto [fields, err] = Convert("catalog: [{name: size, func: from_catalog, source: sizes, field: size}]", dimensions);
  EXPECT_EQ(
      FindingLines(err),
      (Lines{R"(J1021 machine "Cow" | catalog field "size": attribute "size" of catalog "sizes" entry 2 is 1e+30, )"
             R"(outside the integer range of the field)",
             R"(J1021 machine "Cow" | catalog field "size": attribute "size" of catalog "sizes" entry 4 is )"
             R"(9.223372036854776e+18, outside the integer range of the field)"}));
}

TEST_F(FieldConversion, NoCatalogsAtAllMeansEveryCatalogIsUnknown) {
  Decode("catalog: [{name: pick, func: random, source: menu}]\nfamilies: [{name: stock, family: menu}]");
  // ConvertFields is called directly because Convert passes the fixture's catalogs, and this test
  // needs a null catalog map. Null must act like a map without the name: a finding, not a crash.
  auto [fields, err] = ConvertFields("Cow", taxonomies, nullptr, dimensions, warnings, raw);
  EXPECT_EQ(FindingLines(err),
            (Lines{R"(J1013 machine "Cow" | catalog field "pick": source catalog "menu" not found)"}));
  // ExpandFamilies works on a machine that already has its fields, so one is put together by hand
  // from the conversion's result.
  model::StateMachine m{.Name = "Cow", .Fields = fields};
  EXPECT_EQ(FindingLines(ExpandFamilies(m, raw.families, nullptr)),
            (Lines{R"(J1007 machine "Cow" | machine "Cow": family "stock" references unknown catalog "menu")"}));
}

TEST_F(FieldConversion, DuplicateNamesAreReportedAndTheLastFieldWins) {
  model::StateMachine m = Build("counters: [{name: Age}, {name: hp}]\nmeasures: [{name: hp}]");
  // System fields take part in the duplicate check: the counter Age clashes with the built-in one
  // at index 2.
  EXPECT_EQ(errors, (Lines{R"(A0107 machine "Cow" | duplicate field name "Age" in state machine "Cow")",
                           R"(A0107 machine "Cow" | duplicate field name "hp" in state machine "Cow")"}));
  EXPECT_EQ(m.AgeIdx, 3) << "Age names the counter, the later field";
  // Counter hp is field 4 and measure hp is field 5; the later one takes the name in FieldIndex.
  // The five int columns are ID, TurnNumber, both Ages and the counter hp, as the measure goes to
  // the float columns.
  EXPECT_EQ(m.FieldIndex.at("hp"), 5);
  EXPECT_EQ(m.IntCount, 5) << "a repeated field still takes its column";
}

TEST_F(FieldConversion, FamiliesAddOneIntFieldPerCatalogEntry) {
  // The menu catalog has three entries, so stock covers fields 4 to 6 and spare 7 to 9, while the
  // family over the empty catalog adds no field between them.
  model::StateMachine m = Build(R"(
counters: [{name: hp}]
families: [{name: stock, family: menu, init: 5}, {name: none, family: empty}, {name: spare, family: menu, init: -2.9}]
)");
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"ID", "TurnNumber", "Age", "hp", "stock[0]", "stock[1]", "stock[2]",
                                                "spare[0]", "spare[1]", "spare[2]"}));
  for (int i = 4; i < 7; ++i) {
    EXPECT_EQ(m.Fields[i].InitInt, 5);
    EXPECT_TRUE(m.Fields[i].IsFamily);
    // Members carry no category, unlike the system and authored fields, so code that picks fields
    // by category has to look at IsFamily for these.
    EXPECT_EQ(m.Fields[i].Category, "");
    EXPECT_EQ(m.FieldMapping[i].SliceIndex, i);
  }
  EXPECT_EQ(m.Fields[7].InitInt, -2) << "a float init truncates toward zero";
  ASSERT_EQ(m.Families.size(), 3u);
  const model::FieldFamily& stock = m.Families[0];
  EXPECT_EQ(stock.Name, "stock");
  EXPECT_EQ(stock.CatalogName, "menu");
  EXPECT_EQ(stock.BaseIdx, 4);
  EXPECT_EQ(stock.Size, 3);
  EXPECT_EQ(stock.Init, model::PlainValue(int64_t{5}));
  EXPECT_EQ(m.Families[1].Size, 0) << "an empty catalog gives an empty family";
  // A family covers Size fields starting at BaseIdx. Stock ends at 4 + 3 = 7 and the empty family
  // adds nothing, so it shares base 7 with spare: BaseIdx alone does not identify a family, and
  // Size must be checked before reading a member.
  EXPECT_EQ(m.Families[1].BaseIdx, 7);
  EXPECT_EQ(m.Families[2].BaseIdx, 7);
  // The index maps a name to its position in Families, not to a field; the first member is reached
  // through that family's BaseIdx.
  EXPECT_EQ(m.FamilyIndex, (std::map<std::string, int64_t, std::less<>>{{"stock", 0}, {"none", 1}, {"spare", 2}}));
}

TEST_F(FieldConversion, FamilyOverAnUnknownCatalogAddsNothing) {
  model::StateMachine m = Build("families: [{name: stock, family: pantry}, {name: spare, family: menu}]");
  EXPECT_EQ(errors,
            (Lines{R"(J1007 machine "Cow" | machine "Cow": family "stock" references unknown catalog "pantry")"}));
  EXPECT_EQ(Names(m), (std::vector<std::string>{"ID", "TurnNumber", "Age", "spare[0]", "spare[1]", "spare[2]"}));
  EXPECT_FALSE(m.FamilyIndex.contains("stock"));
  // The refused family takes no position, so spare is 0 although it was written second. Positions
  // in Families can therefore differ from those in `raw.families`.
  EXPECT_EQ(m.FamilyIndex.at("spare"), 0);
}

// Trigger resolution needs both fields and states, and Build stops before states exist, so these
// tests add them first. The tests then pass in the timestamp declarations, mostly as Build left
// them in `raw`.
class FieldTimestamps : public field_testing::FieldFixture {
 protected:
  // Build's machine with the states Calving (0) and Dry (1).
  model::StateMachine BuildWithStates(std::string_view text) {
    model::StateMachine m = Build(text);
    for (const char* name : {"Calving", "Dry"}) {
      // The index is taken before the push, so it equals the new state's position; State::Index,
      // StateIndex and the place in States must agree.
      const auto idx = static_cast<model::StateIdx>(m.States.size());
      m.States.push_back(model::State{.Name = name, .Index = idx});
      m.StateIndex[name] = idx;
    }
    return m;
  }
};

TEST_F(FieldTimestamps, CreateAndEnterTriggersBindInAuthoredOrder) {
  model::StateMachine m = BuildWithStates(R"(
timestamp:
  - {name: born, on: create}
  - {name: calved, on: enter, state: Calving}
  - {name: dried, on: enter, state: Dry}
  - {name: recalved, on: enter, state: Calving}
)");
  EXPECT_THAT(ResolveTimestampTriggers(m, raw.timestamp), IsOk());
  // The lists hold field indices: born, calved, dried and recalved are 3, 4, 5 and 6. Calving gets
  // {4, 6}, which shows that one state can stamp several fields and that they keep the order
  // written.
  EXPECT_EQ(m.CreateTimestampFields, (std::vector<model::FieldIdx>{3}));
  EXPECT_EQ(m.States[0].EnterTimestampFields, (std::vector<model::FieldIdx>{4, 6}));
  EXPECT_EQ(m.States[1].EnterTimestampFields, (std::vector<model::FieldIdx>{5}));
}

TEST_F(FieldTimestamps, BadTriggersAreReportedAndBindNothing) {
  struct Case {
    const char* yaml;
    std::string want;
  };
  // The first case names a state that exists, so it is refused for the combination and not for a
  // failed lookup. The last shows that trigger names are matched with case.
  const Case cases[] = {
      {"{name: t, on: create, state: Dry}",
       R"(A0122 machine "Cow" | timestamp field "t": `state` is not valid with `on: create`)"},
      {"{name: t, on: enter}", R"(A0123 machine "Cow" | timestamp field "t": `on: enter` requires a `state`)"},
      {"{name: t, on: enter, state: Milking}",
       R"(A0124 machine "Cow" | timestamp field "t": `on: enter` state "Milking" not found on machine "Cow")"},
      {"{name: t}", R"(A0125 machine "Cow" | timestamp field "t": `on` must be "create" or "enter", got "")"},
      {"{name: t, on: Create}",
       R"(A0125 machine "Cow" | timestamp field "t": `on` must be "create" or "enter", got "Create")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    model::StateMachine m = BuildWithStates(std::string("timestamp: [") + c.yaml + "]");
    EXPECT_EQ(FindingLines(ResolveTimestampTriggers(m, raw.timestamp)), Lines{c.want});
    // Checking each list shows that a half-valid trigger, such as `on: create` with a state, is
    // not bound by the part that made sense.
    EXPECT_TRUE(m.CreateTimestampFields.empty());
    EXPECT_TRUE(m.States[0].EnterTimestampFields.empty());
    EXPECT_TRUE(m.States[1].EnterTimestampFields.empty());
  }
}

TEST_F(FieldTimestamps, AnUnmappedFieldStopsTheWalkWithAPlainError) {
  model::StateMachine m = BuildWithStates("timestamp: [{name: a, on: bogus}, {name: b, on: create}]");
  // The list is assembled by hand because Build gives every declared timestamp a field, so a name
  // without one cannot come from the YAML. A bad trigger is collected and the walk goes on,
  // whereas a missing field ends it at once; placing "ghost" between a bad and a good entry shows
  // both effects.
  std::vector<authoring::RawTimestampField> entries = {
      raw.timestamp[0], {.name = "ghost", .on = "create", .state = ""}, raw.timestamp[1]};
  EXPECT_EQ(FindingLines(ResolveTimestampTriggers(m, entries)),
            (Lines{R"(timestamp field "ghost": not found on machine "Cow")"}))
      << "the A0125 collected before is dropped";
  EXPECT_TRUE(m.CreateTimestampFields.empty()) << "b comes after the miss and is never bound";
}

class FieldInits : public field_testing::FieldFixture {};

TEST_F(FieldInits, NonFiniteFloatsAreRefusedOnCountersMeasuresAndFamilies) {
  model::StateMachine m = Build(R"(
families:   [{name: f, family: menu, init: -.inf}]
measures:   [{name: m, init: .nan}, {name: ok, init: 1.5}]
dimensions: [{name: d, init: .inf}]
counters:   [{name: c, init: .inf}, {name: n, init: 3}]
)");
  // Findings come in the order counters, measures, families, although the YAML puts families
  // first. The dimension is not among them, since its init is taken as text.
  EXPECT_EQ(errors, (Lines{
                        R"(A0129 c | machine "Cow", field "c": init +Inf is not a finite number)",
                        R"(A0129 m | machine "Cow", field "m": init NaN is not a finite number)",
                        R"(A0129 f | machine "Cow", field "f": init -Inf is not a finite number)",
                    }));
  EXPECT_EQ(m.Fields[3].InitInt, 0) << "an infinite counter init starts at 0";
  EXPECT_EQ(m.Fields[5].InitDim, dimensions.Lookup("+Inf").value()) << "a dimension takes the text as is";
  // The last field is the third member of the family, which starts at 0 like the counter once its
  // init is refused.
  EXPECT_EQ(m.Fields.back().InitInt, 0);
}

TEST_F(FieldInits, IntFieldInitsBeyondTheInt64RangeAreRefused) {
  struct Case {
    const char* init;
    const char* refused;  // the value as the refusal prints it; null when accepted
    int64_t start;        // the counter's InitInt
  };
  // The bounds are not symmetric: -2^63 fits in an int64 and 2^63 does not. The largest int64 must
  // be checked as an integer, because as a double it would round up to 2^63 and be refused.
  const Case cases[] = {
      {"1.0e19", "1e+19", 0},
      {"-1.0e19", "-1e+19", 0},
      {"9223372036854775808.0", "9.223372036854776e+18", 0},  // 2^63, one past the largest
      {"18446744073709551616", "1.8446744073709552e+19", 0},  // an integer too large for 64 bits reads as a float
      {"9.2e18", nullptr, 9200000000000000000},
      {"-9223372036854775808.0", nullptr, std::numeric_limits<int64_t>::min()},
      {"9223372036854775807", nullptr, std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init);
    model::StateMachine m = Build(std::string("counters: [{name: c, init: ") + c.init + "}]\n" +
                                  "families: [{name: f, family: menu, init: " + c.init + "}]\n" +
                                  "measures: [{name: m, init: " + c.init + "}]");
    // Families are laid out after the measures, so the counter is field 3, the measure 4 and the
    // first family member 5, even though the YAML writes the family before the measure.
    EXPECT_EQ(m.Fields[3].InitInt, c.start);
    EXPECT_EQ(m.Fields[5].InitInt, c.start) << "family members start where the counter does";
    if (c.refused == nullptr) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
      // An accepted init must leave no finding from any step, so there is no refusal text left to
      // compare.
      continue;
    }
    const std::string printed = c.refused;
    EXPECT_EQ(errors,
              (Lines{"A0135 c | machine \"Cow\", field \"c\": init " + printed + " is out of the integer range",
                     "A0135 f | machine \"Cow\", field \"f\": init " + printed + " is out of the integer range"}))
        << "the counter and the family, never the measure";
  }
}

TEST_F(FieldInits, OutOfRangeTextNamesTheValue) {
  // Decoding is enough here: the check reads the raw declarations, so no fields have to be
  // converted first.
  Decode("counters: [{name: c, init: 1.0e19}]");
  auto err = CheckInitsFinite("Cow", raw);
  ASSERT_FALSE(err.ok());
  // FindingLines would flatten the error to text; taking the Violation out gives access to its
  // rule and path. The null check after it has to be an ASSERT because the lines below dereference
  // the pointer.
  const auto* v = As<issue::Violation>(err.error());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Error(), R"(machine "Cow", field "c": init 1e+19 is out of the integer range)");
  // The rule's Message is the general wording, while Error() above names the machine, the field
  // and the value of this one finding.
  EXPECT_EQ(v->Rule->Message, "Field init is out of the integer range");
  EXPECT_EQ(v->Rule->Severity, issue::Severity::kError);
  // Key spells out each step of the path, machine and field, whereas the finding lines in the
  // tests above show just the field's name for such a path.
  EXPECT_EQ(v->Path.Key(), "sm=Cow|field=c");
}

}  // namespace
}  // namespace ot::load
