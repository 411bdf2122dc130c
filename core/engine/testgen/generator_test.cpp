// The generator's scenarios are a function of their seed alone, and the seeds the differential
// test runs cover every feature the generator makes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/engine/testgen/generator.h"

namespace ot::testgen {
namespace {

// Generates each of the seeds 1 to 50 three times in one process: a kept scenario, then one more
// for its YAML and one for its turns. State carried over from an earlier call, or read from
// outside the seed, would show as a difference. The texts are compared only with each other, so a
// change that alters every scenario in the same way still passes.
TEST(Generator, ASeedAlwaysGivesTheSameScenarioAndSeedsGiveDifferentOnes) {
  std::set<std::string> seen;
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    const Scenario s = Generate(seed);
    EXPECT_EQ(s.YAML, Generate(seed).YAML) << "seed " << seed;
    // Turns is a value of the scenario beside its YAML, so equal texts alone would not prove it
    // equal.
    EXPECT_EQ(s.Turns, Generate(seed).Turns) << "seed " << seed;
    // A set drops duplicates: if two of the 50 seeds gave the same text, the size checked below
    // would be 49.
    seen.insert(s.YAML);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// A feature and a text only scenarios using it contain.
struct Feature {
  // Printed when the marker is not found, so it should tell the reader which feature went missing.
  const char* Name;
  // Searched as an exact piece of the YAML, so the spacing, the quotes and the order of keys in
  // the generator's output all count. Changing how the generator writes a feature means changing
  // its marker here too.
  const char* Marker;
};

// Joins the YAML of seeds 1 to 300 and looks for each marker in the whole, so a feature counts as
// covered when a single seed makes it. A change to the order or the odds of the generator's draws
// can therefore fail this test without breaking any scenario, because it moves features to other
// seeds.
TEST(Generator, TheDifferentialSeedsCoverEveryFeatureOfReferencesAndData) {
  // Where two features share a beginning, the marker runs on to the point where they part.
  // "snapshots: {environment: true}" includes the closing brace, so it does not match "snapshots:
  // {environment: true, every: 5}", which the next entry covers. Likewise "apply: all, value: "
  // finds only updates that go straight to the value without naming an operator.
  static const Feature kFeatures[] = {
      {"a path through the own machine", "self.peer.c"},
      {"a path two hops long", "self.peer.peer.c0"},
      {"a path to a referenced entity's age", "self.peer.Age"},
      {"a path to another machine", "self.owner."},
      {"an aggregate condition", "{aggregate: "},
      {"an aggregate action", "{type: aggregate, "},
      {"a where predicate on the member's state", "{field: state, "},
      {"a slot folded twice", "over: [peer, peer]"},
      {"a read of the live frame", ", frame: live}"},
      {"a read of the snapshot frame", ", frame: snapshot}"},
      {"an update computed in the snapshot frame", "\", frame: snapshot}"},
      {"an owner found by a scan", "{type: set_reference, reference: owner, entity: M"},
      {"a fold over a collection", ", collection: kids"},
      {"a message to a collection", "{type: for_each, collection: kids"},
      {"a sender read", "value_from_sender: "},
      {"set_next_wake by a literal", "{type: set_next_wake, value: "},
      {"set_next_wake by a payload key", "{type: set_next_wake, value_from_payload: k0}"},
      {"a spawn of another machine", "references: {owner: self}"},
      {"a spawn holding the spawner's owner", "references: {owner: owner"},
      {"a spawn holding the sender", "peer: sender}"},
      {"a spawn holding an entity a scan finds", "peer: {entity: "},
      {"an update through a path", "{type: update, field: self."},
      {"a reference taken from a path", "{type: set_reference, reference: peer, value: self.peer.peer}"},
      {"a reference taken from the sender", "{type: set_reference, reference: peer, source: sender}"},
      {"a slot of the peer set through a path", "{type: set_reference, field: self.peer.peer, entity: "},
      {"a slot of the peer set from the sender", "{type: set_reference, field: self.peer.peer, source: sender}"},
      {"a slot of the owner set through a path", "{type: set_reference, field: self.owner.peer, entity: "},
      {"the wake of the peer", "{type: set_next_wake, field: self.peer.c0, "},
      {"the wake of the owner", "{type: set_next_wake, field: self.owner.c0, "},
      {"a bound sibling", "references: {peer: {bound: first}}"},
      {"a child placed at its spawner's place", "pos: {from: pos}}"},
      {"a child placed by the spawn", "pos: {expr: \"located_at("},
      {"a create timestamp", "{name: born, on: create}"},
      {"an enter timestamp", "{name: entered, on: enter, state: S1}"},
      {"a taxonomy drawn by a distribution", "{name: tier, func: random}"},
      {"a taxonomy drawn by options", "{name: kind, func: random}"},
      {"a taxonomy drawn by weights", "{name: grade, func: random}"},
      {"a taxonomy drawn by a distribution nested in its parent's value", "{name: size, func: random}"},
      {"a taxonomy looked up from its parent's value", "{name: zone, func: random}"},
      {"a taxonomy by weights keyed by its parent's value", "{name: band, func: random}"},
      {"a condition on a taxonomy field", "operator: is, value: high}"},
      {"a dimension field", "dimensions:\n        - {name: colour"},
      {"a condition on a dimension field", "{field: colour, operator: is"},
      {"a condition on a dimension field through a path", "{field: self.peer.colour, "},
      {"a condition on a dimension field's past text", "{field: colour, lag: "},
      {"an update of a dimension field", "{type: update, field: colour, operator: set"},
      {"a dimension field sent in a payload", ", k2: self.colour}"},
      {"a condition on a payload's text", "{value_from_payload: k2, operator: "},
      {"a dimension field set from a payload", "{type: update, field: colour, operator: set, value_from_payload: k2}"},
      {"a policy table", "policy_table: "},
      {"a catalog with skus", "    - {sku: s"},
      {"a catalog labelled by names alone", "    - {name: n"},
      {"a catalog read from a file", ": {file: cat"},
      {"a field drawn from a catalog", "{name: pick0, func: random, source: cat"},
      {"two fields drawn from catalogs", "{name: pick1, func: random, source: cat"},
      {"a field of an int attribute", "func: from_catalog, source: cat0, field: size}"},
      {"a field of a real attribute", "func: from_catalog, source: cat0, field: price}"},
      {"a field of an attribute first an int and then reals", "func: from_catalog, source: cat0, field: weight}"},
      {"a field of a text attribute", "func: from_catalog, source: cat0, field: name}"},
      {"a field of the sku", "func: from_catalog, source: cat0, field: sku}"},
      {"a condition on a text drawn from a catalog", "{field: name0, operator: is"},
      {"a field family", "{name: fam0, family: cat"},
      {"a condition on a member named by an own field", "{field: \"fam0[self."},
      {"a condition on a member named by a payload key", "{field: \"fam0[payload.k"},
      {"a condition on a member named by the sender", "{field: \"fam0[sender.c0]\""},
      {"a member named by a text", "[payload.k2]"},
      {"an update of a member named by an own field", "{type: update, field: \"fam0[self."},
      {"an update of a member named by a payload key", "{type: update, field: \"fam0[payload.k"},
      {"an update of a member named by the sender", "{type: update, field: \"fam0[sender.c0]\""},
      {"an update of every member", "apply: all, operator: "},
      {"an update of every member that adds by default", "apply: all, value: "},
      {"environment snapshots every turn", "snapshots: {environment: true}"},
      {"environment snapshots at an interval", "snapshots: {environment: true, every: "},
  };
  std::string all;
  // Kept apart from the table because it needs two texts in the same scenario. In the joined text,
  // one seed could supply the synchronous update and another the messages, and both would be found
  // though no scenario combines them.
  bool syncMessages = false;
  // Narrowing this range can lose the rarer features, and adding a feature to the generator calls
  // for a marker that some seed in it produces.
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const std::string yaml = Generate(seed).YAML;
    // Once one scenario has both texts the flag stays true, and later scenarios are no longer
    // searched for them.
    syncMessages = syncMessages || (yaml.find("update: sync}") != std::string::npos &&
                                    yaml.find("messages_accepted:") != std::string::npos);
    all += yaml;
  }
  // EXPECT rather than ASSERT lets the loop go on, so one run names every missing feature.
  for (const Feature& f : kFeatures) EXPECT_NE(all.find(f.Marker), std::string::npos) << f.Name;
  EXPECT_TRUE(syncMessages) << "messages under synchronous update";
}

}  // namespace
}  // namespace ot::testgen
