/*
 * Covers inherited fields, lookup values, faker templates and asset albums against one shared
 * scenario. Herd places the fields under test in the Calf machine, and ExpectCases compares the
 * findings with their path and line as well as their text. The expected lines are counted from
 * kFirstGroup, so they depend on Herd's exact layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/validate/located_test_util.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {
namespace {

using testing::Located;
using testing::Want;

// Code prefixes handed over with each table of cases. K11 takes in the inheritance and lookup
// rules, such as K1100 and K1108, while the faker and album rules are spread over A010 and A011.
const std::vector<std::string> kFieldCodes = {"K11", "A010", "A011"};

using Case = testing::LocatedCase;

void ExpectCases(const std::vector<Case>& cases) { testing::ExpectLocated(cases, kFieldCodes); }

// Line 13 holds the Calf machine, line 17 its first field group: `fields` (one group per line,
// indented for the fields block) and `reference` (a flow list).
std::string Herd(const std::string& reference, const std::vector<std::string>& fields) {
  // The taxonomies are chosen to fail in different ways. Climate mixes a text with two numbers, so
  // it suits neither a measure nor a dimension; mood holds a list and a mapping; region has no
  // lookups at all. Adding or removing a line before the fields block moves every expected line,
  // and kFirstGroup must move with it.
  std::string text =
      "type: ostrel_scenario\n"
      "name: herd\n"
      "taxonomy:\n"
      "  breed: {options: [angus, jersey]}\n"
      "  region: {options: [south, north, east]}\n"
      "  climate: {dependency: region, lookups: {south: warm, north: 3, east: 2.5}}\n"
      "  mood: {dependency: breed, lookups: {jersey: [1, calm], angus: {b: 1.5, a: true}}}\n"
      "catalog:\n"
      "  feeds: [{sku: hay, price: 1}]\n"
      "assets:\n"
      "  posters: {format: png, count: 2, width: 64, height: 64}\n"
      "state_machines:\n"
      "  Calf:\n"
      "    init_state: Small\n"
      "    reference: " +
      reference +
      "\n"
      "    fields:\n";
  for (const std::string& group : fields) text += "      " + group + "\n";
  // The parents follow Calf, so their text does not shift the lines that are tested. Bull has
  // breed as a plain counter and Cow has it as a taxonomy, which makes Cow the one valid source
  // for an inherited breed. Both back feed with a catalog.
  return text +
         "    states: {Small: {}}\n"
         "  Bull:\n"
         "    init_state: Standing\n"
         "    fields:\n"
         "      counters: [{name: breed}]\n"
         "      catalog: [{name: feed, func: random, source: feeds}]\n"
         "    states: {Standing: {}}\n"
         "  Cow:\n"
         "    init_state: Standing\n"
         "    fields:\n"
         "      taxonomy: [{name: breed}]\n"
         "      catalog: [{name: feed, func: random, source: feeds}]\n"
         "    states: {Standing: {}}\n";
}

constexpr int kFirstGroup = 17;
const std::string kInherit = "taxonomy: [{name: breed, func: inherit}]";

// The check visits every reference slot and does not stop at the first match. With Bull and then
// Cow as parents, Cow satisfies breed although Bull does not, and feed is reported once per
// parent. With Bull alone, breed is found but carries no taxonomy, so K1100 follows. Feed is a
// counter without a taxonomy, so it cannot raise K1100 itself.
TEST(FieldFunctions, Inheritance) {
  const std::vector<std::string> inherits = {kInherit, "counters: [{name: feed, func: inherit}]"};
  ExpectCases({
      {"a taxonomy field whose second parent declares the taxonomy; every catalog-backed parent field reported",
       Herd("[{name: father, entity: Bull}, {name: mother, entity: Cow}]", inherits),
       {Want(ruleInheritCatalogField, "sm=Calf|field=feed", kFirstGroup + 1,
             {"Calf", "feed", "father", "feed", "Bull", "feeds"}),
        Want(ruleInheritCatalogField, "sm=Calf|field=feed", kFirstGroup + 1,
             {"Calf", "feed", "mother", "feed", "Cow", "feeds"})}},
      {"the only parent's namesake holds no taxonomy",
       Herd("[{name: father, entity: Bull}]", inherits),
       {{"K1100", issue::Severity::kError, "sm=Calf|field=breed", kFirstGroup,
         "machine \"Calf\": taxonomy field \"breed\" declares func: inherit but no reference slot's target declares "
         "taxonomy \"breed\" to inherit from; the value would stay at its default on every spawn"},
        Want(ruleInheritCatalogField, "sm=Calf|field=feed", kFirstGroup + 1,
             {"Calf", "feed", "father", "feed", "Bull", "feeds"})}},
      {"no parent at all",
       Herd("[]", {kInherit}),
       {Want(ruleInheritNoParentSource, "sm=Calf|field=breed", kFirstGroup, {"Calf", "breed", "breed"})}},
      {"a taxonomy field drawn, not inherited", Herd("[]", {"taxonomy: [{name: breed}]"}), {}},
  });
}

// As a measure, climate fails once, on south: warm. As a dimension it fails twice, on 3 and 2.5,
// with north ahead of east because findings keep the authored order. The value is passed twice,
// once to be printed and once for its type, so lists and mappings need arguments that carry a type
// name. The mapping written as b, a prints with sorted keys as map[a:true b:1.5].
TEST(FieldFunctions, LookupValuesAgainstTheConsumingField) {
  ExpectCases({
      {"a measure needs numbers",
       Herd("[]", {"measures: [{name: climate}]"}),
       {{"K1108", issue::Severity::kError, "sm=Calf|field=climate", kFirstGroup,
         "machine \"Calf\", field \"climate\": a float measure consumes lookups taxonomy \"climate\", so every lookup "
         "value must be a number; \"south\" -> warm (string) is not"}}},
      {"a dimension needs texts, keys in authored order",
       Herd("[]", {"dimensions: [{name: climate}]"}),
       {Want(ruleLookupValueNotString, "sm=Calf|field=climate", kFirstGroup,
             {"Calf", "climate", "climate", "north", 3, 3}),
        Want(ruleLookupValueNotString, "sm=Calf|field=climate", kFirstGroup,
             {"Calf", "climate", "climate", "east", 2.5, 2.5})}},
      {"lists and mappings are not numbers",
       Herd("[]", {"measures: [{name: mood}]"}),
       {Want(ruleLookupValueNotNumeric, "sm=Calf|field=mood", kFirstGroup,
             {"Calf", "mood", "mood", "jersey", printfmt::Arg::Named("[1 calm]", "[]interface {}"),
              printfmt::Arg::Named("", "[]interface {}")}),
        Want(ruleLookupValueNotNumeric, "sm=Calf|field=mood", kFirstGroup,
             {"Calf", "mood", "mood", "angus", printfmt::Arg::Named("map[a:true b:1.5]", "map[string]interface {}"),
              printfmt::Arg::Named("", "map[string]interface {}")})}},
      {"a field named after a taxonomy without lookups", Herd("[]", {"measures: [{name: region}]"}), {}},
  });
}

TEST(FieldFunctions, FakerTemplates) {
  // One line per group in the order given to Herd: 17, 18 and 19. Counters are on the last line
  // yet are reported first, because findings follow the machine's field order and not the text.
  const int dims = kFirstGroup;
  const int measures = kFirstGroup + 1;
  const int counters = kFirstGroup + 2;
  // A blank template is tested before the field's kind, so counter e is reported for its missing
  // template and counter n for its kind. The template's content is examined last: "{number:1,5}"
  // suits the measure weight, while "{firstname}" yields text and fails for score. A blank
  // template without the function, as on spaces, counts as absent and passes.
  ExpectCases({
      {"each key with its function and each function on its kinds",
       Herd("[]",
            {"dimensions: [{name: nick, func: faker, template: \"{firstname}\"}, {name: blank, func: faker, template: "
             "\"  \"}, {name: bad, func: faker, template: \"{nope}\"}, {name: plain, template: \"{firstname}\"}, "
             "{name: spaces, template: \" \\t\"}]",
             "measures: [{name: score, func: faker, template: \"{firstname}\"}, {name: weight, func: faker, "
             "template: \"{number:1,5}\"}]",
             "counters: [{name: n, func: faker, template: \"{number:1,5}\"}, {name: e, func: faker, template: \"\"}]"}),
       // Fields in column order: counters, then dimensions, then measures.
       {Want(ruleFakerWrongFieldKind, "sm=Calf|field=n", counters, {"Calf", "n"}),
        Want(ruleFakerMissingTemplate, "sm=Calf|field=e", counters, {"Calf", "e"}),
        Want(ruleFakerMissingTemplate, "sm=Calf|field=blank", dims, {"Calf", "blank"}),
        {"A0110", issue::Severity::kError, "sm=Calf|field=bad", dims,
         "machine \"Calf\" field \"bad\": faker generator \"nope\" in template \"{nope}\" is not a known generator of "
         "the fake-data library"},
        Want(ruleFakerTemplateWithoutFunc, "sm=Calf|field=plain", dims, {"Calf", "plain"}),
        {"A0110", issue::Severity::kError, "sm=Calf|field=score", measures,
         "machine \"Calf\" field \"score\": faker generator \"firstname\" in template \"{firstname}\" returns string, "
         "not a number"}}},
  });
}

TEST(FieldFunctions, AssetAlbums) {
  const int dims = kFirstGroup;
  const int measures = kFirstGroup + 1;
  const int counters = kFirstGroup + 2;
  // Here the kind is tested before the album, the reverse of the faker check, so the measure mass
  // is reported for its kind although it has no album either. An album without the function is
  // reported whatever the kind, as d and stray show.
  ExpectCases({
      {"each key with its function and each function on its kinds",
       Herd("[]", {"dimensions: [{name: pic, func: asset, album: posters}, {name: nopic, func: asset}, {name: ghost, "
                   "func: asset, album: \" \"}, {name: stray, album: posters}]",
                   "measures: [{name: mass, func: asset}]",
                   "counters: [{name: c, func: asset, album: posters}, {name: d, album: posters}]"}),
       {Want(ruleAssetWrongFieldKind, "sm=Calf|field=c", counters, {"Calf", "c"}),
        Want(ruleAlbumWithoutAssetFunc, "sm=Calf|field=d", counters, {"Calf", "d"}),
        Want(ruleAssetMissingAlbum, "sm=Calf|field=nopic", dims, {"Calf", "nopic"}),
        // An album is named as written: a blank is not the empty album.
        Want(ruleAssetUnknownAlbum, "sm=Calf|field=ghost", dims, {"Calf", "ghost", " "}),
        Want(ruleAlbumWithoutAssetFunc, "sm=Calf|field=stray", dims, {"Calf", "stray"}),
        Want(ruleAssetWrongFieldKind, "sm=Calf|field=mass", measures, {"Calf", "mass"})}},
  });
}

}  // namespace
}  // namespace ot::validate
