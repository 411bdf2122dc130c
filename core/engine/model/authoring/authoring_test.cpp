/*
 * Checks DecodeConfig on whole scenario texts: a full document field by field, its JSON
 * counterpart, absent blocks, a reused record, seed values and the problem lines of badly shaped
 * blocks. A test hands over a Document to own the parsed nodes and a RawConfig to fill; the record
 * refers to those nodes, so the Document has to outlive the checks. Mistyped blocks come back as
 * type errors with one line for each problem, which lets a test compare the whole list at once.
 * kYaml and kJson describe the same scenario and have to be changed together.
 */
#include "core/engine/model/authoring/authoring.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/status_matchers.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

// Two values here test edges: run_seed 0, which must not read as absent, and message_cascade_depth
// -3, which must decode as written. The parameters are not in alphabetical order, so a sorted list
// cannot pass for the authored one.
const char* const kYaml = R"(type: ostrel_scenario
name: Harbour
metadata:
  display_name: The Harbour
  tagline: Boats come and go
  description: A small port.
  context: training
  category: logistics
  tags: [port, "boats"]
  domain: transport
  author: A. Writer
  version: "1.2"
timing:
  turn_duration: 15m
  start_time: "2024-03-01T06:00:00Z"
scheduling: {clock: event, work: frame, update: sync, order: fixed, wake_queue: heap}
taxonomy:
  hull: {type: categorical, options: [wood, steel]}
catalog:
  cargo: [{sku: A-1}]
policy_tables:
  pilots: {policies: {calm: [[0.5, 0.5]]}}
state_machines:
  Boat:
    init_state: Docked
    states:
      Docked: {terminal: true}
assets:
  flags: {prefix: flag_, format: png, width: 32, height: 24, count: 4, base_url: "https://cdn.example/flags"}
  horns: {format: wav, duration: 3, count: 2}
environment: {type: grid, size: [4, 4]}
message_cascade_depth: -3
default_turns: 250
run_seed: 0
parameters:
  tide: {type: float, default: 0.5, min: 0, max: 1, step: 0.1, description: Tide height}
  berths: {type: int, default: 3}
  arrivals: {type: int, default: 7}
export:
  event_log: false
  decision_log: true
  snapshots: {entities: true, environment: true, every: 5}
)";

// The YAML parser reads this JSON text as flow collections and quoted strings. JSON has to quote
// its texts while kYaml leaves many plain, so comparing the two also compares quoted with plain
// strings.
const char* const kJson = R"({
  "type": "ostrel_scenario",
  "name": "Harbour",
  "metadata": {"display_name": "The Harbour", "tagline": "Boats come and go", "description": "A small port.",
               "context": "training", "category": "logistics", "tags": ["port", "boats"],
               "domain": "transport", "author": "A. Writer", "version": "1.2"},
  "timing": {"turn_duration": "15m", "start_time": "2024-03-01T06:00:00Z"},
  "scheduling": {"clock": "event", "work": "frame", "update": "sync", "order": "fixed", "wake_queue": "heap"},
  "taxonomy": {"hull": {"type": "categorical", "options": ["wood", "steel"]}},
  "catalog": {"cargo": [{"sku": "A-1"}]},
  "policy_tables": {"pilots": {"policies": {"calm": [[0.5, 0.5]]}}},
  "state_machines": {"Boat": {"init_state": "Docked", "states": {"Docked": {"terminal": true}}}},
  "assets": {"flags": {"prefix": "flag_", "format": "png", "width": 32, "height": 24, "count": 4,
                       "base_url": "https://cdn.example/flags"},
             "horns": {"format": "wav", "duration": 3, "count": 2}},
  "environment": {"type": "grid", "size": [4, 4]},
  "message_cascade_depth": -3,
  "default_turns": 250,
  "run_seed": 0,
  "parameters": {"tide": {"type": "float", "default": 0.5, "min": 0, "max": 1, "step": 0.1,
                          "description": "Tide height"},
                 "berths": {"type": "int", "default": 3},
                 "arrivals": {"type": "int", "default": 7}},
  "export": {"event_log": false, "decision_log": true,
             "snapshots": {"entities": true, "environment": true, "every": 5}}
})";

// Compares the small blocks value by value; the large ones are checked here only for size or
// presence.
TEST(DecodeConfig, FullDocument) {
  yaml::Document doc;
  RawConfig raw;
  Status r = DecodeConfig(kYaml, doc, raw);
  ASSERT_THAT(r, IsOk());

  EXPECT_EQ(raw.type, "ostrel_scenario");
  EXPECT_EQ(raw.name, "Harbour");
  EXPECT_EQ(raw.metadata, (Metadata{.display_name = "The Harbour",
                                    .tagline = "Boats come and go",
                                    .description = "A small port.",
                                    .context = "training",
                                    .category = "logistics",
                                    .tags = {"port", "boats"},
                                    .domain = "transport",
                                    .author = "A. Writer",
                                    .version = "1.2"}));
  EXPECT_EQ(raw.timing, (RawTimingConfig{.turn_duration = "15m", .start_time = "2024-03-01T06:00:00Z"}));
  EXPECT_EQ(
      raw.scheduling,
      (RawScheduling{.clock = "event", .work = "frame", .update = "sync", .order = "fixed", .wake_queue = "heap"}));
  EXPECT_EQ(raw.assets.size(), 2u);
  // operator[] adds an empty spec for a missing name, so the size is checked before this lookup; a
  // lost album then shows as a mismatch.
  EXPECT_EQ(raw.assets["flags"], (RawAssetSpec{.prefix = "flag_",
                                               .format = "png",
                                               .width = 32,
                                               .height = 24,
                                               .count = 4,
                                               .base_url = "https://cdn.example/flags"}));
  // Keys that are not written give empty text and 0: horns has no prefix, width, height or
  // base_url.
  EXPECT_EQ(raw.assets["horns"],
            (RawAssetSpec{
                .prefix = "", .format = "wav", .width = 0, .height = 0, .duration = 3, .count = 2, .base_url = ""}));
  // The decode sets no lower bound at 0 for this number.
  EXPECT_EQ(raw.message_cascade_depth, -3);
  EXPECT_EQ(raw.default_turns, 250);
  ASSERT_TRUE(raw.run_seed.has_value());  // zero is a seed, not an absent one
  EXPECT_EQ(raw.run_seed->value, 0u);
  // ByName serves lookups, while Order keeps the authored sequence; sorted, it would be arrivals,
  // berths, tide.
  EXPECT_EQ(raw.parameters.Order, (std::vector<std::string>{"tide", "berths", "arrivals"}));
  // `min: 0` and `max: 1` are written as integers and still fill floating-point fields.
  EXPECT_EQ(raw.parameters.ByName["tide"],
            (RawParameter{
                .type = "float", .default_ = 0.5, .min = 0.0, .max = 1.0, .step = 0.1, .description = "Tide height"}));
  // Built by assignment, so the keys that berths does not give stay at their defaults. The default
  // of an int parameter is held as 3.0: the declared type does not change how the number is
  // stored.
  RawParameter berths;
  berths.type = "int";
  berths.default_ = 3.0;
  EXPECT_EQ(raw.parameters.ByName["berths"], berths);
  // event_log is present and false here, which is not the same as absent.
  EXPECT_EQ(raw.export_, (RawExport{.event_log = false,
                                    .decision_log = true,
                                    .snapshots = RawSnapshots{.entities = true, .environment = true, .every = 5}}));

  // The large blocks decode into their records.
  EXPECT_EQ(raw.taxonomy.size(), 1u);
  EXPECT_EQ(raw.catalog.size(), 1u);
  EXPECT_EQ(raw.policy_tables.size(), 1u);
  ASSERT_EQ(raw.state_machines.size(), 1u);
  EXPECT_TRUE(raw.environment.has_value());
}

// The two records are compared with each other, not with literals, so a new key is covered once
// both constants give it. Both documents stay alive until the last comparison, since the records
// refer to their nodes.
TEST(DecodeConfig, JsonDecodesLikeYaml) {
  yaml::Document yaml_doc, json_doc;
  RawConfig from_yaml, from_json;
  ASSERT_THAT(DecodeConfig(kYaml, yaml_doc, from_yaml), IsOk());
  Status r = DecodeConfig(kJson, json_doc, from_json);
  ASSERT_THAT(r, IsOk());

  EXPECT_EQ(from_json.type, from_yaml.type);
  EXPECT_EQ(from_json.name, from_yaml.name);
  EXPECT_EQ(from_json.metadata, from_yaml.metadata);
  EXPECT_EQ(from_json.timing, from_yaml.timing);
  EXPECT_EQ(from_json.scheduling, from_yaml.scheduling);
  EXPECT_EQ(from_json.assets, from_yaml.assets);
  EXPECT_EQ(from_json.message_cascade_depth, from_yaml.message_cascade_depth);
  EXPECT_EQ(from_json.default_turns, from_yaml.default_turns);
  EXPECT_EQ(from_json.run_seed, from_yaml.run_seed);
  EXPECT_EQ(from_json.parameters, from_yaml.parameters);
  EXPECT_EQ(from_json.export_, from_yaml.export_);
  EXPECT_EQ(from_json.taxonomy, from_yaml.taxonomy);
  EXPECT_EQ(from_json.catalog, from_yaml.catalog);
  EXPECT_EQ(from_json.policy_tables, from_yaml.policy_tables);
  EXPECT_EQ(from_json.state_machines, from_yaml.state_machines);
  EXPECT_EQ(from_json.environment, from_yaml.environment);
}

// With just a name given, the optional blocks have no value and the maps are empty.
TEST(DecodeConfig, AbsentBlocksStayEmpty) {
  yaml::Document doc;
  RawConfig raw;
  ASSERT_THAT(DecodeConfig("name: Bare\n", doc, raw), IsOk());
  EXPECT_EQ(raw.name, "Bare");
  EXPECT_EQ(raw.type, "");
  EXPECT_FALSE(raw.run_seed.has_value());
  EXPECT_FALSE(raw.timing.has_value());
  EXPECT_FALSE(raw.scheduling.has_value());
  EXPECT_FALSE(raw.metadata.has_value());
  EXPECT_FALSE(raw.export_.has_value());
  EXPECT_TRUE(raw.assets.empty());
  EXPECT_TRUE(raw.parameters.ByName.empty());
  EXPECT_TRUE(raw.parameters.Order.empty());
  EXPECT_TRUE(raw.taxonomy.empty());
  EXPECT_TRUE(raw.catalog.empty());
  EXPECT_TRUE(raw.policy_tables.empty());
  EXPECT_TRUE(raw.state_machines.empty());
  EXPECT_FALSE(raw.environment.has_value());
  // These numbers have no absent state of their own: a missing key gives 0, just as a written 0
  // would, unlike run_seed above.
  EXPECT_EQ(raw.default_turns, 0);
  EXPECT_EQ(raw.message_cascade_depth, 0);
}

// The second text gives only a name, so anything else found in raw afterwards would be left over
// from the first decode. Separate documents keep the first one's nodes alive while raw is reset.
TEST(DecodeConfig, ResetsTheRecordFirst) {
  yaml::Document first_doc, second_doc;
  RawConfig raw;
  ASSERT_THAT(
      DecodeConfig("name: A\nrun_seed: 3\nstate_machines: {M: {}}\nparameters: {p: {default: 1}}\n", first_doc, raw),
      IsOk());
  ASSERT_THAT(DecodeConfig("name: B\n", second_doc, raw), IsOk());
  EXPECT_EQ(raw.name, "B");
  EXPECT_FALSE(raw.run_seed.has_value());
  EXPECT_TRUE(raw.state_machines.empty());
  EXPECT_TRUE(raw.parameters.Order.empty());
}

TEST(DecodeConfig, ExportSwitchesKeepAbsence) {
  yaml::Document doc;
  RawConfig raw;
  ASSERT_THAT(DecodeConfig("export: {decision_log: false}\n", doc, raw), IsOk());
  ASSERT_TRUE(raw.export_.has_value());
  EXPECT_FALSE(raw.export_->event_log.has_value());
  // Comparing the optional with false also fails when it is absent, so this checks presence and
  // value at once.
  EXPECT_EQ(raw.export_->decision_log, false);
  EXPECT_FALSE(raw.export_->snapshots.has_value());
}

TEST(DecodeConfig, RunSeedValues) {
  struct Case {
    const char* text;
    std::optional<uint64_t> seed;
  };
  // 0 counts as a given seed. 18446744073709551615 is 2^64 - 1, which a signed 64-bit integer
  // could not hold; 0x10 is hexadecimal for 16, and `!!int` states the type outright. An empty
  // value and `~` are both YAML null and leave the seed absent, not 0.
  const Case cases[] = {
      {"run_seed: 0\n", 0},
      {"run_seed: 42\n", 42},
      {"run_seed: 18446744073709551615\n", UINT64_MAX},
      {"run_seed: 0x10\n", 16},
      {"run_seed: !!int 9\n", 9},
      {"run_seed:\n", std::nullopt},
      {"run_seed: ~\n", std::nullopt},
  };
  for (const Case& c : cases) {
    yaml::Document doc;
    RawConfig raw;
    Status r = DecodeConfig(c.text, doc, raw);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a good status.
    ASSERT_THAT(r, IsOk()) << c.text << r.error().message();
    EXPECT_EQ(raw.run_seed.has_value(), c.seed.has_value()) << c.text;
    // The values are compared only when both sides have one; a difference in presence was reported
    // just above.
    if (raw.run_seed && c.seed) {
      EXPECT_EQ(raw.run_seed->value, *c.seed) << c.text;
    }
  }
}

// Each block has the wrong shape or an unknown key, and one decode must report them all, not stop
// at the first.
TEST(DecodeConfig, LargeBlocksReportTheirProblemsThroughTheRootDecode) {
  const char* const text = R"(taxonomy: [1, 2, {x: y}]
catalog: just text
policy_tables: {a: {unknown: [deep, {deeper: 1}]}}
state_machines:
  M: {no_such_key: 1, states: 5}
environment: 12
)";
  yaml::Document doc;
  RawConfig raw;
  Status r = DecodeConfig(text, doc, raw);
  ASSERT_FALSE(r.ok());
  const yaml::TypeErrors* errors = yaml::AsTypeErrors(r.error());
  // Null means an error of another kind, such as a syntax error; the test then ends here, before
  // errors is dereferenced.
  ASSERT_NE(errors, nullptr) << r.error().message();
  EXPECT_EQ(errors->lines, (std::vector<std::string>{
                               "line 1: cannot unmarshal !!seq into map[string]authoring.TaxonomyDefinition",
                               "line 2: cannot unmarshal !!str `just text` into map[string]authoring.RawCatalogDef",
                               "line 3: policy_table: unknown field \"unknown\"",
                               "line 5: field no_such_key not found in type authoring.RawStateMachine",
                               "line 5: cannot unmarshal !!int `5` into map[string]authoring.RawState",
                               "line 6: cannot unmarshal !!int `12` into authoring.RawEnvironment",
                           }));
}

// The second document has an unclosed bracket, so parsing the whole text would fail. Success
// together with the name First shows that what follows `---` is not read.
TEST(DecodeConfig, ReadsOnlyTheFirstDocument) {
  yaml::Document doc;
  RawConfig raw;
  Status r = DecodeConfig("name: First\n---\nname: Second\nbogus: [\n", doc, raw);
  ASSERT_THAT(r, IsOk()) << r.error().message();
  EXPECT_EQ(raw.name, "First");
}

}  // namespace
}  // namespace ot::authoring
