/*
 * Checks what a successful decode of `state_machines` yields and when two decoded values count as
 * equal. One large scenario is written in YAML and again in JSON; both must give equal machines,
 * after which single values are read from the YAML result to show that equality does not merely
 * hide fields both sides dropped. Smaller tests cover values that differ only in type, values
 * wrapped in rewrite markers, and the clearing of an output map that already held machines.
 */
#include "core/engine/model/authoring/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/parse.h"
#include "core/engine/model/authoring/rewrite_marker.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

// The `doc` delimiter is needed: the text contains `)"` in `"loc(1, 2)"`, which would end a plain
// raw string. Some oddities are there to be checked below: the bare dash among the alarm handlers
// is a null item, the age keys are written 10 before 0, and the payload keys z, a, k are not in
// alphabetical order. Any change here has to be made in `kJson` too.
constexpr const char* kYaml = R"doc(Cow:
  load_file: cows.csv
  spawn: {seed: 3, probability: 0.5, count: 2}
  reference:
    - herd
    - {name: pen, entity: Pen}
  collections: [{name: calves, entity: Calf}]
  passive: false
  init_state: Grazing
  fields:
    taxonomy: [{name: breed, func: random, history: 2}]
    catalog: [{name: sku, func: from_catalog, source: menu, field: code}]
    families: [{name: stock, family: goods, init: 0}]
    counters: [{name: energy, init: {expr: "param.e * 2"}}]
    dimensions: [{name: nick, func: faker, template: "{{first}}"}]
    measures: [{name: weight, func: asset, album: cows, history: 3}]
    timestamp: [{name: born, on: create}]
    locations: [{name: pos, tracked: true, init: {expr: "loc(1, 2)"}}]
  messages_accepted:
    - message: alarm
      decision: stochastic
      handlers:
        - name: flee
          conditions: [{field: energy, operator: atLeast, value: 2, lag: 1}]
          actions: [{type: transition, state: Fleeing}]
        -
      probabilities: [[0.7, 0.3]]
  states:
    Grazing:
      description: Out in the field
      decision: first_wins
      events:
        - name: calve
          conditions:
            - aggregate: count
              collection: calves
              where: [{field: state, operator: is, value: Weaned}]
              operator: atMost
              value: 1
              frame: live
          actions:
            - type: new_entity
              entity: Calf
              fields: {weight: {expr: "weight * 0.1"}}
              references: {mother: self, pen: {source: pen}}
              bind: first
            - type: emit_message
              target: herd
              message: born
              payload: {z: 1, a: self.weight, k: {taxonomy: breed, value: Angus}}
      probabilities: {10: [0.5, 0.5], 0: [0.9, 0.1]}
      dwell: {dist: normal, mean: 4.5, stddev: 1, min_expr: "param.lo"}
    Fleeing:
      policy_table: flight
      policy_field: breed
      passive_on_entry: true
      messages_accepted: [{message: calm, handlers: [{name: h, actions: [{type: passivate}]}]}]
      dwell: forever
    Gone: {terminal: true}
)doc";

// The same scenario in JSON, which the YAML parser reads as flow syntax. `null` stands for the
// bare dash, and the age keys are quoted because JSON names must be strings, so the decode has to
// accept "10" as the integer 10. Names keep the authored order of the YAML text, since the payload
// order is part of what is compared.
constexpr const char* kJson = R"doc({"Cow": {
  "load_file": "cows.csv",
  "spawn": {"seed": 3, "probability": 0.5, "count": 2},
  "reference": ["herd", {"name": "pen", "entity": "Pen"}],
  "collections": [{"name": "calves", "entity": "Calf"}],
  "passive": false,
  "init_state": "Grazing",
  "fields": {
    "taxonomy": [{"name": "breed", "func": "random", "history": 2}],
    "catalog": [{"name": "sku", "func": "from_catalog", "source": "menu", "field": "code"}],
    "families": [{"name": "stock", "family": "goods", "init": 0}],
    "counters": [{"name": "energy", "init": {"expr": "param.e * 2"}}],
    "dimensions": [{"name": "nick", "func": "faker", "template": "{{first}}"}],
    "measures": [{"name": "weight", "func": "asset", "album": "cows", "history": 3}],
    "timestamp": [{"name": "born", "on": "create"}],
    "locations": [{"name": "pos", "tracked": true, "init": {"expr": "loc(1, 2)"}}]
  },
  "messages_accepted": [{
    "message": "alarm", "decision": "stochastic",
    "handlers": [
      {"name": "flee",
       "conditions": [{"field": "energy", "operator": "atLeast", "value": 2, "lag": 1}],
       "actions": [{"type": "transition", "state": "Fleeing"}]},
      null],
    "probabilities": [[0.7, 0.3]]}],
  "states": {
    "Grazing": {
      "description": "Out in the field",
      "decision": "first_wins",
      "events": [{
        "name": "calve",
        "conditions": [{"aggregate": "count", "collection": "calves",
                        "where": [{"field": "state", "operator": "is", "value": "Weaned"}],
                        "operator": "atMost", "value": 1, "frame": "live"}],
        "actions": [
          {"type": "new_entity", "entity": "Calf", "fields": {"weight": {"expr": "weight * 0.1"}},
           "references": {"mother": "self", "pen": {"source": "pen"}}, "bind": "first"},
          {"type": "emit_message", "target": "herd", "message": "born",
           "payload": {"z": 1, "a": "self.weight", "k": {"taxonomy": "breed", "value": "Angus"}}}]}],
      "probabilities": {"10": [0.5, 0.5], "0": [0.9, 0.1]},
      "dwell": {"dist": "normal", "mean": 4.5, "stddev": 1, "min_expr": "param.lo"}},
    "Fleeing": {
      "policy_table": "flight", "policy_field": "breed", "passive_on_entry": true,
      "messages_accepted": [{"message": "calm", "handlers": [{"name": "h", "actions": [{"type": "passivate"}]}]}],
      "dwell": "forever"},
    "Gone": {"terminal": true}}}}
)doc";

TEST(DecodeStateMachines, YamlAndJsonDecodeAlike) {
  // Both documents stay alive to the end of the test, because the decoded machines hold nodes that
  // belong to them.
  Result<yaml::Document> yaml_doc = yaml::Parse(kYaml);
  Result<yaml::Document> json_doc = yaml::Parse(kJson);
  ASSERT_TRUE(yaml_doc);
  ASSERT_TRUE(json_doc) << json_doc.error().message();
  RawStateMachines from_yaml;
  RawStateMachines from_json;
  ASSERT_THAT(DecodeStateMachines(*yaml_doc->root().content[0], from_yaml), IsOk());
  Status r = DecodeStateMachines(*json_doc->root().content[0], from_json);
  ASSERT_THAT(r, IsOk());
  // The two sources differ in line positions, quoting and block or flow style, as with `Weaned`
  // against `"Weaned"`, so this holds only if comparison ignores all of these.
  EXPECT_EQ(from_yaml, from_json);

  // The checks from here on read the YAML result alone; the comparison above ties the JSON result
  // to it.
  const RawStateMachine& cow = from_yaml.at("Cow");
  EXPECT_EQ(cow.spawn->probability, 0.5);
  // The bare string `herd` and the mapping with `name: pen` both contribute a name, in authored
  // order.
  EXPECT_EQ(cow.reference.Names(), (std::vector<std::string>{"herd", "pen"}));
  EXPECT_EQ(InitExpression(cow.fields.counters.at(0).init), "param.e * 2");
  // The member has a trailing underscore because `template` is a C++ keyword; the YAML key is
  // plain `template`.
  EXPECT_EQ(cow.fields.dimensions.at(0).template_, "{{first}}");
  // Fatal, because `handlers[1]` below is not bounds checked. The null item must remain as an
  // empty handler: the row [0.7, 0.3] has two columns, and dropping the item would leave 0.3
  // without a handler.
  ASSERT_EQ(cow.messages_accepted.at(0).handlers.size(), 2u);
  EXPECT_EQ(cow.messages_accepted.at(0).handlers[1], RawHandler{});
  const RawState& grazing = cow.states.at("Grazing");
  // Written as 10 then 0, the keys come out ascending.
  EXPECT_EQ(grazing.probabilities.AgeKeys, (std::vector<int64_t>{0, 10}));
  EXPECT_EQ(grazing.events.at(0).conditions.at(0).where.at(0).field, "state");
  const RawAction& emit = grazing.events.at(0).actions.at(1);
  // Payload order is kept as authored; taken from a sorted map it would read a, k, z.
  EXPECT_EQ(emit.PayloadOrder, (std::vector<std::string>{"z", "a", "k"}));
  // The bare string form of a reference lands in `source`, the same member that the mapping form
  // `{source: pen}` sets.
  EXPECT_EQ(grazing.events.at(0).actions.at(0).references.at("mother").source, "self");
  // `min_expr` is the only expression in this dwell; the mean and stddev are plain numbers.
  EXPECT_TRUE(grazing.dwell->HasExprs());
  // The scalar form has no mapping to read, so the word itself is stored as the distribution.
  EXPECT_EQ(cow.states.at("Fleeing").dwell->dist, "forever");
  EXPECT_TRUE(cow.states.at("Gone").terminal);
}

// Both inits have the character 1 as their text, but one resolves to an integer and the other,
// being quoted, to a string. Comparing the text alone would make the machines equal.
TEST(DecodeStateMachines, ValuesDifferingOnlyInTypeAreNotEqual) {
  Result<yaml::Document> a = yaml::Parse("M: {fields: {counters: [{name: n, init: 1}]}}\n");
  Result<yaml::Document> b = yaml::Parse("M: {fields: {counters: [{name: n, init: \"1\"}]}}\n");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  RawStateMachines ma;
  RawStateMachines mb;
  ASSERT_THAT(DecodeStateMachines(*a->root().content[0], ma), IsOk());
  ASSERT_THAT(DecodeStateMachines(*b->root().content[0], mb), IsOk());
  EXPECT_NE(ma, mb);
}

TEST(RawValue, MarkedValuesAreEqualOnlyWhenTheirMarkersAre) {
  Result<yaml::Document> doc = yaml::Parse("[5, 5, 6]\n");
  ASSERT_TRUE(doc);
  // The list holds 5 twice so that equal content can be tested on two separate nodes.
  const yaml::Node& list = *doc->root().content[0];
  const RawValue five{list.content[0]};
  const RawValue six{list.content[2]};
  const RawValue marked_five = Marked(DimensionLiteral{five});
  // The right side wraps the second 5, another node, so markers are compared by the content of
  // their value and not by node identity.
  EXPECT_EQ(marked_five, Marked(DimensionLiteral{RawValue{list.content[1]}}));
  EXPECT_NE(marked_five, Marked(DimensionLiteral{six}));
  // Wrapping changes the value: a marked 5 is not the plain 5 it was made from.
  EXPECT_NE(marked_five, five);
  // Even a marker without any data of its own sets the value apart from an empty one.
  EXPECT_NE(Marked(SyntheticUpdateReferenceHandler{}), RawValue{});
  // All four members agree here, so only the marker's type can tell the two values apart.
  EXPECT_NE(Marked(UpdateReferenceAnnotation{{.Target = "a", .Field = "f", .Operator = "", .Value = five}}),
            Marked(BrokenUpdateReference{{.Target = "a", .Field = "f", .Operator = "", .Value = five}}));
  // The lookup gives null both for a value with no marker and for one marked with a different
  // type.
  EXPECT_EQ(MarkerOf<DimensionLiteral>(five), nullptr);
  EXPECT_EQ(MarkerOf<BrokenUpdateReference>(marked_five), nullptr);
}

TEST(DecodeStateMachines, ReplacesEarlierMachines) {
  Result<yaml::Document> doc = yaml::Parse("New: {init_state: A}\n");
  ASSERT_TRUE(doc);
  // The entry `Old` does not occur in the text, so it survives only if the decode adds to the map
  // instead of replacing it; the size would then be 2.
  RawStateMachines machines{{"Old", RawStateMachine{}}};
  ASSERT_THAT(DecodeStateMachines(*doc->root().content[0], machines), IsOk());
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines.at("New").init_state, "A");
}

}  // namespace
}  // namespace ot::authoring
