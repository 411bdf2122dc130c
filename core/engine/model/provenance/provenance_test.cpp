/*
 * Pins down how config paths are spelled and how a source map finds positions for them. The path
 * tests compare display text with key, since the two can differ; the map tests rely on the
 * segments, not the display, to identify an entry. Within a map test the steps build on each
 * other: the same map is filled further between lookups, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::provenance {
namespace {

TEST(ConfigPath, DisplaysAndKeys) {
  const ConfigPath machine = ConfigPath::Machine("Parcel");
  const ConfigPath env = ConfigPath::Environment();
  struct Case {
    ConfigPath path;
    std::string display;
    std::string key;
  };
  // Quotes in a name are escaped in the display but stand as they are in the key. A segment
  // without a name still leaves its kind and equals sign there, and layers, rules, legend and grid
  // put a property segment before their own. Detail replaces the display and adds nothing to the
  // key.
  const Case cases[] = {
      {ConfigPath(), "", ""},
      {machine.State("Waiting").Event("dispatch").Action(2), R"(machine "Parcel".Waiting.dispatch.action[2])",
       "sm=Parcel|state=Waiting|event=dispatch|action=2"},
      {env.Layer("wall"), "environment.layers.wall", "environment=|property=layers|layer=wall"},
      {env.Rule(0), "environment.rules[0]", "environment=|property=rules|rule=0"},
      {env.Map(), "environment.map", "environment=|map="},
      {env.Map().Legend("#"), R"(environment.map.legend."#")", "environment=|map=|property=legend|legend=#"},
      {env.Map().Legend("\""), R"(environment.map.legend."\"")", "environment=|map=|property=legend|legend=\""},
      {env.Map().Grid(4), "environment.map.grid[4]", "environment=|map=|property=grid|grid=4"},
      {ConfigPath::Taxonomy("region"), R"(taxonomy "region")", "taxonomy=region"},
      {ConfigPath::Catalog("menu \"a\""), R"(catalog "menu \"a\"")", "catalog=menu \"a\""},
      {machine.Message("ping").Handler("h").Condition(1).Where(0).Value(),
       R"(machine "Parcel".ping.h.condition[1].where[0].value)",
       "sm=Parcel|message=ping|handler=h|condition=1|where=0|value="},
      {machine.State("S").ProbRow(3).Detail("custom"), "custom", "sm=Parcel|state=S|probrow=3"},
      {machine.Field("age", "machine \"Parcel\" field age").Property("init"), R"(machine "Parcel" field age.init)",
       "sm=Parcel|field=age|property=init"},
      {machine.State("S").Event("e").Action(0).Payload("n").Dwell("mean").SpawnField("f"),
       R"(machine "Parcel".S.e.action[0].payload.n.dwell.mean.fields.f)",
       "sm=Parcel|state=S|event=e|action=0|payload=n|dwell=mean|spawn_field=f"},
      {machine.Reference("owner", "ref owner"), "ref owner", "sm=Parcel|reference=owner"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.path.String(), c.display);
    EXPECT_EQ(c.path.Key(), c.key) << c.display;
  }
}

TEST(ConfigPath, ExtendingNeverChangesTheOriginal) {
  const ConfigPath state = ConfigPath::Machine("M").State("S");
  const ConfigPath a = state.Event("a");
  const ConfigPath b = state.Event("b");
  // Keys are compared after both children exist, so a child that wrote into shared segments would
  // show up in the parent or in its sibling.
  EXPECT_EQ(state.Key(), "sm=M|state=S");
  EXPECT_EQ(a.Key(), "sm=M|state=S|event=a");
  EXPECT_EQ(b.Key(), "sm=M|state=S|event=b");
}

TEST(SegKind, NamesAndOutOfRange) {
  EXPECT_EQ(String(SegKind::kSm), "sm");
  EXPECT_EQ(String(SegKind::kSpawnField), "spawn_field");
  EXPECT_EQ(String(SegKind::kRule), "rule");
  // A number that names no kind gives a question mark, so a bad value can still be printed.
  EXPECT_EQ(String(static_cast<SegKind>(24)), "?");
}

TEST(SourceMap, LookupFallsBackToTheNearestRecordedAncestor) {
  const ConfigPath machine = ConfigPath::Machine("Parcel");
  const ConfigPath state = machine.State("Waiting");
  const ConfigPath event = state.Event("dispatch");
  const ConfigPath action = event.Action(2);

  SourceMap map;
  EXPECT_EQ(map.Lookup(action), Position{});
  map.Set(machine, {2, 3});
  // State, event and action are not in the map yet, so the walk ends after the machine and its
  // position stands.
  EXPECT_EQ(map.Lookup(action), (Position{2, 3}));
  map.Set(state, {5, 5});
  EXPECT_EQ(map.Lookup(action), (Position{5, 5}));
  map.Set(event, {0, 0});  // recorded without a position: skipped
  EXPECT_EQ(map.Lookup(action), (Position{5, 5}));
  map.Set(action, {9, 11});
  EXPECT_EQ(map.Lookup(action), (Position{9, 11}));
  // The empty path has no segments to walk, so it finds nothing even in a filled map.
  EXPECT_EQ(map.Lookup(ConfigPath()), Position{});
}

TEST(SourceMap, PositionAndAuthoredTextCoexist) {
  const ConfigPath path = ConfigPath::Machine("M").State("S");
  SourceMap map;
  EXPECT_FALSE(map.Authored(path).has_value());
  map.SetAuthored(path, "param.rate");
  map.Set(path.Detail("another display"), {4, 7});  // same segments, same entry
  EXPECT_EQ(map.Lookup(path), (Position{4, 7}));
  EXPECT_EQ(map.Authored(path).value_or(""), "param.rate");
  // The empty text overwrites the stored one and Authored filters it out; the position lives in
  // the prefix and is not touched.
  map.SetAuthored(path, "");
  EXPECT_FALSE(map.Authored(path).has_value()) << "an empty authored text counts as none";
  EXPECT_EQ(map.Lookup(path), (Position{4, 7}));
}

// SetChild must record exactly the entry Set of the extended path records, and nothing for the
// parent: the parent's own position (or its absence) stays as it was.
TEST(SourceMap, SetChildRecordsTheExtendedPathOnly) {
  const ConfigPath event = ConfigPath::Machine("Parcel").State("Waiting").Event("dispatch");
  SourceMap by_child;
  SourceMap by_path;
  by_child.SetChild(event, SegKind::kAction, "1", {7, 9});
  by_path.Set(event.Action(1), {7, 9});
  by_child.SetChild(event, SegKind::kCondition, "0", {6, 3});
  by_path.Set(event.Condition(0), {6, 3});
  // The size check is needed beside the loop below: the loop goes through the keys of by_path and
  // would miss an extra entry in by_child, such as a parent recorded by mistake.
  ASSERT_EQ(by_child.entries().size(), 2u);
  for (const auto& [key, entry] : by_path.entries()) {
    // ASSERT leaves the test here, before at() would throw on a missing key.
    ASSERT_TRUE(by_child.entries().contains(key)) << key;
    EXPECT_EQ(by_child.entries().at(key).Pos, entry.Pos) << key;
  }
  EXPECT_EQ(by_child.Lookup(event), Position{}) << "the parent stays unrecorded";
  EXPECT_EQ(by_child.Lookup(event.Action(1)), (Position{7, 9}));
}

}  // namespace
}  // namespace ot::provenance
