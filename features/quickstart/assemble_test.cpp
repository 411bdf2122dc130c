/*
 * Feeds plans, mostly written as JSON, to AssembleConfig and checks both the package and the
 * config decoded from it. The table pairs each plan with a check function; one parameterised test
 * assembles the plan, decodes the result, calls the check and then compiles and runs the package,
 * so a case also fails when its output looks right but does not work. Separate tests cover very
 * large and very heavy states, repeatable output, and the choice of palette.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/jsonrecord/record.h"
#include "base/testing/status_matchers.h"
#include "features/quickstart/quickstart.h"
#include "features/quickstart/quickstart_testing.h"

namespace ot::quickstart {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::Decode;
using testing::PlanFromJSON;
using testing::Shown;

using Check = std::function<void(const models::QuickstartPackage&, const authoring::RawConfig&)>;

struct Case {
  // Becomes part of the GoogleTest test name, so it must be unique and hold only letters, digits
  // and underscores.
  std::string name;
  std::string plan;  // JSON
  // Receives the assembled package and the config decoded from its YAML, so a case can compare the
  // diagram with the machines.
  Check check;
};

// GoogleTest finds this through the namespace of Case and uses it to print the parameter. Without
// it, a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The names come in the order of the decoded map, which is sorted and not the order of the plan.
std::vector<std::string> MachineNames(const authoring::RawConfig& raw) {
  std::vector<std::string> names;
  for (const auto& [name, machine] : raw.state_machines) names.push_back(name);
  return names;
}

std::vector<std::string> FieldNames(const std::vector<authoring::RawField>& fields) {
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.name);
  return names;
}

// name=func=value of every update and target of every transition of one event.
std::vector<std::string> Actions(const authoring::RawEvent& event) {
  std::vector<std::string> out;
  for (const auto& a : event.actions) {
    // An update reads like "n add !!int 1" and a transition like "-> b". The value carries its
    // YAML tag, so a check can tell the number 1 from the text "1".
    out.push_back(a.type == "transition" ? "-> " + a.state : a.field + " " + a.operator_ + " " + Shown(a.value));
  }
  return out;
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each plan has to compile and run as well as pass its check, so keep new plans free of anything
// that assembly is expected to reject with an error.
const Case kCases[] = {
    {"EmptyPlanIsASandboxWithTheDefaultMachine", "{}",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       // Both names come from fallbacks: the scenario name from IdentName, and the display name
       // from the scenario name.
       EXPECT_EQ(p.Name, "Sandbox");
       EXPECT_EQ(p.DisplayName, "Sandbox");
       EXPECT_EQ(raw.type, "ostrel_scenario");
       EXPECT_THAT(MachineNames(raw), ElementsAre("Entity"));
       EXPECT_TRUE(raw.taxonomy.empty());
       // The decoded map cannot show how an empty taxonomy section is spelled, so the text itself
       // is checked.
       EXPECT_THAT(p.ConfigYAML, HasSubstr("taxonomy: {}"));
       ASSERT_TRUE(raw.metadata.has_value());
       EXPECT_EQ(raw.metadata->category, "Business Process");
       EXPECT_EQ(raw.metadata->domain, "Operations");
       EXPECT_EQ(raw.metadata->author, "Ostrel Quickstart");
       EXPECT_EQ(raw.metadata->version, "0.1");
       EXPECT_THAT(raw.metadata->tags, ElementsAre("Quickstart"));
       EXPECT_TRUE(raw.assets.empty());
       const auto& m = raw.state_machines.at("Entity");
       // This 60 is set by DefaultMachine directly and does not pass through ClampSeed.
       EXPECT_EQ(m.spawn->seed, 60);
       EXPECT_EQ(m.init_state, "idle");
       EXPECT_THAT(FieldNames(m.fields.counters), ElementsAre("steps"));
       EXPECT_THAT(Actions(m.states.at("idle").events.at(0)), ElementsAre("-> working"));
       EXPECT_THAT(Actions(m.states.at("working").events.at(0)), ElementsAre("steps add !!int 1", "-> idle"));
       // The stay share comes first and then one share per event, so 0, 1 means the machine leaves
       // "working" at every tick.
       EXPECT_THAT(m.states.at("working").probabilities.Rows, ElementsAre(ElementsAre(0, 1)));
       EXPECT_THAT(p.ThemeYAML, HasSubstr("#e8580c"));
       // Docs are built from the plan's entities, and the default machine has none.
       EXPECT_TRUE(p.Docs.empty());
       ASSERT_EQ(p.Diagram.Machines.size(), 1u);
       EXPECT_THAT(p.Diagram.Machines[0].States, ElementsAre("idle", "working"));
       ASSERT_EQ(p.Diagram.Machines[0].Edges.size(), 2u);
       EXPECT_EQ(p.Diagram.Machines[0].Edges[1].Event, "tick");
     }},
    {"EntitiesWhoseNamesCleanToOneNameOrDifferByCaseGiveOneMachineBuiltFromTheFirst",
     R"({"entities":[{"name":"Order","seed":5},{"name":"order!","seed":42},{"name":"ORDER","seed":42},
                     {"name":"!!!"},{"name":"Line"}]})",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       // "Order", "order!" and "ORDER" are equal once cleaned and put in lower case, and "!!!"
       // cleans to nothing, so five entities give two machines.
       EXPECT_THAT(MachineNames(raw), ElementsAre("Line", "Order"));
       // The first entity asked for 5, which is raised to 10. A 42 here would mean that a later
       // duplicate had replaced it.
       EXPECT_EQ(raw.state_machines.at("Order").spawn->seed, 10);
       ASSERT_EQ(p.Diagram.Machines.size(), 2u);
       EXPECT_EQ(p.Diagram.Machines[0].Name, "Order");  // plan order, not sorted
     }},
    {"SeedsAreClamped",
     R"({"entities":[{"name":"a","seed":0},{"name":"b","seed":3},{"name":"c","seed":1000},{"name":"d","seed":42},
                     {"name":"e","seed":-5},{"name":"f","seed":9},{"name":"g","seed":250}]})",
     [](const models::QuickstartPackage&, const authoring::RawConfig& raw) {
       std::vector<int> seeds;
       for (const auto& [name, m] : raw.state_machines) seeds.push_back(m.spawn->seed);
       // The entity names sort in plan order, so the values line up with the plan. The cases
       // include both edges: 9 is raised to 10, and 250 stays as it is.
       EXPECT_THAT(seeds, ElementsAre(60, 10, 250, 42, 60, 10, 250));
     }},
    {"TheTaglineIsTheSummaryCutTo120Bytes", R"({"summary":")" + Repeat("abcd ", 40) + R"("})",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       // The summary is 200 bytes long. The tagline keeps the first 119, which end just before a
       // space, and the ellipsis follows the last word directly.
       EXPECT_EQ(raw.metadata->tagline, Repeat("abcd ", 24).substr(0, 119) + "\u2026");
       // Only the tagline is shortened; the description and the package summary keep the full
       // text.
       EXPECT_EQ(raw.metadata->description, Repeat("abcd ", 40));
       EXPECT_EQ(p.Summary, Repeat("abcd ", 40));
     }},
    {"TheTaglineIsCutAtACharacterBoundary", R"({"summary":")" + Repeat("a", 119) + Repeat("\u00e9", 10) + R"("})",
     [](const models::QuickstartPackage&, const authoring::RawConfig& raw) {
       // Byte 120 of the summary is the first half of a two-byte character. Keeping it would leave
       // broken UTF-8 before the ellipsis.
       EXPECT_EQ(raw.metadata->tagline, Repeat("a", 119) + "\u2026");
     }},
    {"PaletteIsMatchedExactlyAndFamilyAndTypeLoosely",
     R"({"palette":"Ocean","family":"retail","type":"  ai EXPERIMENT ","display_name":"  "})",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       // "Ocean" differs from the palette's name by its capital, so the first palette's colour
       // appears. Family and type, below, match despite case and outer spaces.
       EXPECT_THAT(p.ThemeYAML, HasSubstr("#e8580c"));
       EXPECT_EQ(raw.metadata->domain, "Retail");
       EXPECT_EQ(raw.metadata->category, "AI Experiment");
       // A display name of spaces counts as missing and gives way to the scenario name.
       EXPECT_EQ(raw.metadata->display_name, "Sandbox");
     }},
    {"AKnownPaletteGivesItsRamp", R"({"palette":"forest","family":"Underwater Basket Weaving"})",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       EXPECT_THAT(p.ThemeYAML, HasSubstr("#2e7d52"));
       // ThemeFor sets the brand ramp alone, so no foreground entry may show up in the YAML.
       EXPECT_THAT(p.ThemeYAML, ::testing::Not(HasSubstr("fg")));
       EXPECT_EQ(raw.metadata->domain, "Operations");
     }},
    {"TaxonomiesWithoutTwoValuesAreDroppedAndDistributionsNormalised",
     R"({"taxonomies":[{"name":"tier","options":["A"," A ",""]},
                       {"name":"skewed","distribution":{"A":2,"B":0}},
                       {"name":"Share Class","distribution":{"A":1,"B":3}},
                       {"name":"param","options":["x","y"]},
                       {"name":"size","options":[" S ","M","S"]},
                       {"name":"SIZE","options":["L","XL"]}],
         "entities":[{"name":"shop","taxonomy_refs":["tier","Share Class","skewed","size","param","nowhere"]}]})",
     [](const models::QuickstartPackage&, const authoring::RawConfig& raw) {
       // Four of the six plans are dropped: "tier" has one distinct option, "skewed" has a single
       // value with any weight, "param" is reserved, and "SIZE" repeats the key of "size".
       EXPECT_EQ(raw.taxonomy.size(), 2u);
       // The weights 1 and 3 add up to 4, which gives 0.25 and 0.75.
       EXPECT_THAT(raw.taxonomy.at("share_class").Distribution, ElementsAre(Pair("A", 0.25), Pair("B", 0.75)));
       EXPECT_THAT(raw.taxonomy.at("size").Options, ElementsAre("S", "M"));
       std::vector<std::string> refs;
       for (const auto& f : raw.state_machines.at("Shop").fields.taxonomy) refs.push_back(f.name + ":" + f.func);
       // The references keep the entity's order, and those to dropped or unknown taxonomies leave
       // no field behind.
       EXPECT_THAT(refs, ElementsAre("share_class:random", "size:random"));
     }},
    {"AZeroEventWeightCountsAsOne",
     R"({"entities":[{"name":"m","fields":[{"name":"n"}],"states":[
          {"name":"a","stay":1,"events":[{"name":"x","weight":0,"target":"b"},{"name":"y","weight":2,"target":"b"}]},
          {"name":"b"}]}]})",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       const auto& m = raw.state_machines.at("M");
       // The total is 1 for staying, 1 in place of the zero weight, and 2, so the shares are a
       // quarter, a quarter and a half.
       EXPECT_THAT(m.states.at("a").probabilities.Rows, ElementsAre(ElementsAre(0.25, 0.25, 0.5)));
       EXPECT_TRUE(m.states.at("b").terminal);
       // The plan names no initial state, so the first one is used.
       EXPECT_EQ(m.init_state, "a");
       // Two events that join the same pair of states keep an edge each; edges are not merged.
       ASSERT_EQ(p.Diagram.Machines[0].Edges.size(), 2u);
       EXPECT_EQ(p.Diagram.Machines[0].Edges[0].Event, "x");
     }},
    {"EventsThatLeadNowhereWithoutUpdatesDisappearWithTheirWeight",
     R"({"entities":[{"name":"m","fields":[{"name":"n"}],"states":[
          {"name":"a","stay":1,"events":[{"name":"self","weight":5,"target":"a"},{"name":"lost","weight":5,"target":"zz"},
                                       {"name":"blank","weight":5},{"name":"count","weight":1,"target":"a",
                                        "updates":[{"field":"n"}]},{"name":"Count","target":"b"},{"name":"go","target":"B"}]},
          {"name":"b"}]}]})",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       const auto& a = raw.state_machines.at("M").states.at("a");
       // "self", "lost" and "blank" have neither a usable move nor an update. "Count" repeats an
       // accepted name. "count" targets its own state but stays because of its update.
       ASSERT_EQ(a.events.size(), 2u);
       EXPECT_EQ(a.events[0].name, "count");
       EXPECT_THAT(Actions(a.events[0]), ElementsAre("n add !!int 1"));
       EXPECT_THAT(Actions(a.events[1]), ElementsAre("-> b"));
       // Staying, "count" and "go" weigh 1 each, so a third rounded to four decimals is expected.
       // Had the dropped events kept their weight of 5, the shares would be far smaller.
       EXPECT_THAT(a.probabilities.Rows, ElementsAre(ElementsAre(0.3333, 0.3333, 0.3333)));
       // "Count" would have moved to "b", but a duplicate is skipped before its actions are built,
       // so it adds no edge.
       ASSERT_EQ(p.Diagram.Machines[0].Edges.size(), 1u);
       EXPECT_EQ(p.Diagram.Machines[0].Edges[0].Event, "go");
     }},
    {"UpdatesArePickedConvertedOrDropped",
     R"({"entities":[{"name":"m","taxonomy_refs":["tier"],
          "fields":[{"name":"n","category":"counter"},{"name":"w","category":"measure"},{"name":"tag","category":"dimension"}],
          "states":[{"name":"a","events":[{"name":"e","updates":[
             {"field":"n","operator":"multiply","value":2},
             {"field":"tag","operator":"add","value":1},
             {"field":"tag","operator":"set","value":"gold"},
             {"field":"age","operator":"set","value":3},
             {"field":"ID","operator":"set","value":3},
             {"field":"tier","operator":"set","value":"A"},
             {"field":"n","operator":"set","value":2.5},
             {"field":"n","operator":"subtract","value":"7"},
             {"field":"w","operator":"set","value":"3.5"},
             {"field":"w","operator":"add","value":"lots"},
             {"field":"tag","operator":"set","value":2.5},
             {"field":"nowhere","operator":"set","value":1}]}]}]}],
         "taxonomies":[{"name":"tier","options":["A","B"]}]})",
     [](const models::QuickstartPackage&, const authoring::RawConfig& raw) {
       // Seven of the twelve updates survive. "multiply" becomes "add"; adding to the text field
       // goes, as do the updates of "age", "ID", "tier" and "nowhere". Values take the field's
       // type: 2.5 becomes 2 in a counter and "2.5" in a dimension, and "lots" becomes 0.0 in a
       // measure.
       EXPECT_THAT(Actions(raw.state_machines.at("M").states.at("a").events.at(0)),
                   ElementsAre("n add !!int 2", "tag set !!str gold", "n set !!int 2", "n subtract !!int 7",
                               "w set !!float 3.5", "w add !!float 0.0", "tag set !!str 2.5"));
     }},
    {"NoStatesGiveOneTerminalActiveState", R"({"entities":[{"name":"m","init_state":"elsewhere"}]})",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       const auto& m = raw.state_machines.at("M");
       // "elsewhere" names no state, so the initial state falls back to the only one there is.
       EXPECT_EQ(m.init_state, "active");
       ASSERT_EQ(m.states.size(), 1u);
       EXPECT_TRUE(m.states.at("active").terminal);
       EXPECT_THAT(p.Diagram.Machines[0].States, ElementsAre("active"));
     }},
    {"AnAssetFieldIsADimensionAndAddsItsAlbumOnly",
     R"({"entities":[{"name":"m","fields":[{"name":"logo","func":"asset","category":"counter","album":"LOGOS"},
                                           {"name":"face","func":"asset","album":"selfies"}]}]})",
     [](const models::QuickstartPackage&, const authoring::RawConfig& raw) {
       const auto& dims = raw.state_machines.at("M").fields.dimensions;
       // "logo" asks to be a counter, yet an asset field is always a dimension.
       ASSERT_EQ(dims.size(), 2u);
       EXPECT_EQ(dims[0].func, "asset");
       EXPECT_EQ(dims[0].album, "logos");
       // "LOGOS" matches its album despite the case, while the unknown "selfies" falls back to the
       // avatars.
       EXPECT_EQ(dims[1].album, "avatars");
       // Only the albums that fields draw from are written, not the whole table.
       ASSERT_EQ(raw.assets.size(), 2u);
       EXPECT_EQ(raw.assets.at("logos").format, "svg");
       EXPECT_EQ(raw.assets.at("avatars").width, 256);
       EXPECT_EQ(raw.assets.at("avatars").count, 20);
     }},
    {"FakerTemplatesThatDoNotFitAreReplaced",
     R"({"entities":[{"name":"m","fields":[
          {"name":"score","func":"faker","category":"measure","template":"{name}"},
          {"name":"ok","func":"faker","category":"measure","template":"{number:1,5}"},
          {"name":"city","func":"faker","category":"dimension","template":"{nosuchthing}"},
          {"name":"who","func":"faker","category":"dimension","template":"{name}"},
          {"name":"hits","func":"faker","category":"counter","template":"{number:1,5}","init":"4.7"}]}]})",
     [](const models::QuickstartPackage&, const authoring::RawConfig& raw) {
       const auto& f = raw.state_machines.at("M").fields;
       // "{name}" is a valid template, but it gives text, which a measure cannot hold. The same
       // template is accepted for a dimension below.
       EXPECT_EQ(f.measures.at(0).template_, "{number:0,100}");
       EXPECT_EQ(f.measures.at(1).template_, "{number:1,5}");
       EXPECT_EQ(f.dimensions.at(0).template_, "{word}");
       EXPECT_EQ(f.dimensions.at(1).template_, "{name}");
       // A counter takes no template, so it becomes a plain field, and its init "4.7" is cut to 4.
       EXPECT_EQ(f.counters.at(0).func, "default");
       EXPECT_EQ(Shown(f.counters.at(0).init), "!!int 4");
     }},
    {"InitValuesTakeTheirFieldsType",
     R"({"entities":[{"name":"m","fields":[
          {"name":"a","category":"counter","init":"12.9"},{"name":"b","category":"dimension","init":2.5},
          {"name":"c","category":"measure","init":true},{"name":"d","category":"counter","init":1e300},
          {"name":"e","category":"counter","init":"-1e300"},{"name":"f","category":"dimension","init":1e21},
          {"name":"g","category":"dimension","init":[1,"x"]},{"name":"h","category":"measure"},
          {"name":"i","category":"dimension","init":true}]}]})",
     [](const models::QuickstartPackage&, const authoring::RawConfig& raw) {
       const auto& f = raw.state_machines.at("M").fields;
       std::vector<std::string> shown;
       // Fields are grouped by kind in this order, so the expected list runs through counters,
       // dimensions and then measures, not through the plan's order.
       for (const auto* list : {&f.counters, &f.dimensions, &f.measures}) {
         for (const auto& field : *list) shown.push_back(field.name + " " + Shown(field.init));
       }
       // Fractions are cut, and numbers beyond the 64-bit range stop at its ends. Large numbers
       // become text without an exponent, and a list becomes its JSON. In a measure, both `true`
       // and a missing value give 0.0.
       EXPECT_THAT(shown, ElementsAre("a !!int 12", "d !!int 9223372036854775807", "e !!int -9223372036854775808",
                                      "b !!str 2.5", "f !!str 1000000000000000000000", "g !!str [1,\"x\"]",
                                      "i !!str true", "c !!float 0.0", "h !!float 0.0"));
     }},
    {"NamesTheCompilerReservesAreAvoided",
     R"({"entities":[{"name":"environment","fields":[{"name":"Turn"},{"name":"INSTANCE ID"},{"name":"retired_turn"},
                                                     {"name":"param"},{"name":"age"},{"name":"kept"}],
                      "taxonomy_refs":["turn"]},
                     {"name":"X Environment"}],
         "taxonomies":[{"name":"turn","options":["a","b"]}]})",
     [](const models::QuickstartPackage&, const authoring::RawConfig& raw) {
       // The first entity gets the X prefix and becomes "XEnvironment". The second cleans to the
       // same name and is dropped, so the fields checked below come from the first.
       EXPECT_THAT(MachineNames(raw), ElementsAre("XEnvironment"));
       const auto& f = raw.state_machines.at("XEnvironment").fields;
       EXPECT_THAT(FieldNames(f.counters), ElementsAre("kept"));
       // The taxonomy "turn" is valid by itself, but a machine cannot hold a field of that name,
       // so the reference is dropped.
       EXPECT_TRUE(f.taxonomy.empty());
     }},
    {"ControlCharactersAreRemovedFromEveryText",
     std::string(R"({"name":"Sh\u0000op","summary":"a\u0000b\tc\r\nd","display_name":"Z\u0007","entities":[{"name":"m",)") +
         R"("fields":[{"name":"t","category":"dimension","init":"x\u0000y"}],"states":[{"name":"s","description":"q\u0001r"}]}]})",
     [](const models::QuickstartPackage& p, const authoring::RawConfig& raw) {
       // The plan is a raw string, so the escapes reach the JSON decoder unchanged and turn into
       // real control characters there.
       EXPECT_EQ(p.Name, "Shop");
       // Tabs and line feeds are kept, and CR LF becomes a single line feed. The tagline differs
       // in that its line feed becomes a space.
       EXPECT_EQ(raw.metadata->description, "ab\tc\nd");
       EXPECT_EQ(raw.metadata->tagline, "ab\tc d");
       EXPECT_EQ(p.DisplayName, "Z");
       const auto& m = raw.state_machines.at("M");
       EXPECT_EQ(Shown(m.fields.dimensions.at(0).init), "!!str xy");
       EXPECT_EQ(m.states.at("s").description, "qr");
     }},
};

class Assembly : public ::testing::TestWithParam<Case> {};

TEST_P(Assembly, BuildsTheExpectedPackageWhichCompilesAndRuns) {
  const models::QuickstartPlan plan = PlanFromJSON(GetParam().plan);
  Result<models::QuickstartPackage> package = AssembleConfig(plan);
  // An assertion and not an expectation, since the lines below dereference the package.
  ASSERT_THAT(package, ot::testing::IsOk());
  auto decoded = Decode(*package);
  GetParam().check(*package, decoded->raw);
  // The compiler and a short run confirm that what assembly left in place fits together, which the
  // field checks alone cannot show.
  testing::MustRun(testing::MustCompile(*package), 20);
}

// The generator puts the case's name in the test's name; by default it would be an index, which
// shifts when cases are inserted.
INSTANTIATE_TEST_SUITE_P(Plans, Assembly, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// Many equal events would round every share to nothing, and huge weights would overflow the
// sum: either way the row would sum to 0 and the compiler would refuse the state.
TEST(AssemblyRows, ManyEventsAndHugeWeightsStillGiveAUsableRow) {
  models::QuickstartPlan plan;
  models::QuickstartEntityPlan entity{.Name = "m"};
  entity.Fields.push_back({.Name = "n"});
  models::QuickstartStatePlan many{.Name = "many"};
  for (int i = 0; i < 20000; ++i) {
    // Each event carries an update, because without an action it would be dropped and the state
    // would turn terminal. At 20000 equal events a share is about 0.00005; at the cap of 1000 it
    // is about 0.001, which survives rounding to four decimals.
    many.Events.push_back({.Name = "e" + std::to_string(i), .Weight = 1, .Updates = {{.Field = "n"}}});
  }
  // Staying and three events at 1e308 add up to 4e308, beyond the largest double of about 1.8e308,
  // so a plain sum would be infinite and each share 0.
  models::QuickstartStatePlan huge{.Name = "huge", .Stay = 1e308};
  for (int i = 0; i < 3; ++i) {
    huge.Events.push_back({.Name = "h" + std::to_string(i), .Weight = 1e308, .Updates = {{.Field = "n"}}});
  }
  entity.States = {many, huge};
  plan.Entities.push_back(entity);
  Result<models::QuickstartPackage> package = AssembleConfig(plan);
  ASSERT_THAT(package, ot::testing::IsOk());
  auto decoded = Decode(*package);
  const auto& m = decoded->raw.state_machines.at("M");
  EXPECT_EQ(m.states.at("many").events.size(), 1000u);
  // Four equal weights must still come out as quarters, however large they are.
  EXPECT_THAT(m.states.at("huge").probabilities.Rows, ElementsAre(ElementsAre(0.25, 0.25, 0.25, 0.25)));
  EXPECT_NE(testing::MustCompile(*package), nullptr);
}

TEST(AssemblyOutput, IsTheSameBytesEveryTimeAndKeysComeOutSorted) {
  // Machines, states and taxonomies are each listed in reverse order, so output that merely
  // followed the plan would fail the order checks.
  const models::QuickstartPlan plan = PlanFromJSON(
      R"({"name":"zoo","entities":[{"name":"Zebra","doc_archetype":"report","states":[{"name":"z"},{"name":"a"}]},
                                    {"name":"Ant"}],
          "taxonomies":[{"name":"z","distribution":{"z":1,"a":1}},{"name":"a","options":["q","r"]}]})");
  Result<models::QuickstartPackage> first = AssembleConfig(plan);
  Result<models::QuickstartPackage> second = AssembleConfig(plan);
  ASSERT_THAT(first, ot::testing::IsOk());
  ASSERT_THAT(second, ot::testing::IsOk());
  // The whole package is compared in serialised form, so the theme, the docs and the diagram must
  // repeat as exactly as the config.
  EXPECT_EQ(*jsonrecord::Marshal(*first), *jsonrecord::Marshal(*second));
  const std::string& yaml = first->ConfigYAML;
  EXPECT_LT(yaml.find("  Ant:"), yaml.find("  Zebra:"));
  EXPECT_LT(yaml.find("      a:\n"), yaml.find("      z:\n"));
  EXPECT_LT(yaml.find("  a:\n"), yaml.find("  z:\n"));
  // The diagram is the exception to sorting: machines and states keep the plan's order there.
  EXPECT_EQ(first->Diagram.Machines[0].Name, "Zebra");
  EXPECT_THAT(first->Diagram.Machines[0].States, ElementsAre("z", "a"));
}

// S50, S500 and S900 cover both ends and the middle of the ramp, which would show shades copied
// into the wrong slots. The leading space in " ocean" is not trimmed, so that name falls back like
// an empty one.
TEST(ThemeFor, NamesAPaletteExactlyOrFallsBackToSignal) {
  EXPECT_EQ(ThemeFor("berry").Brand.S500, "#b02a72");
  EXPECT_EQ(ThemeFor("slate").Brand.S50, "#f1f3f6");
  EXPECT_EQ(ThemeFor("ocean").Brand.S900, "#112a44");
  EXPECT_EQ(ThemeFor(" ocean").Brand.S500, "#e8580c");
  EXPECT_EQ(ThemeFor("").Brand.S500, "#e8580c");
  EXPECT_TRUE(ThemeFor("forest").Fg.empty());
}

}  // namespace
}  // namespace ot::quickstart
