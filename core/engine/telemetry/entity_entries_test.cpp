// Entries built from the entity store: display ids, "entity_created" and the entries of the
// actions of a step result.
#include "core/engine/telemetry/entity_entries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/store/test_world.h"

namespace ot::telemetry {
namespace {

using model::ActionType;
using model::ValueTypeEnum;
using spatial::LocationID;
using store::testing::AddField;

// A coffee shop (machine 0) with a supplier truck (machine 1) and a rock without an "ID" field
// (machine 2), under a timing of one day per turn from 2024-01-01.
struct Shops {
  // Declared before st, so it is destroyed after the store that was built from pointers to its
  // machines.
  model::Config cfg;
  model::FieldIdx shopID, opened, cash, kind, spot, truckID, depot;
  std::unique_ptr<store::ArchetypeEntityStore> st;

  Shops() {
    // Sized once, before the references below are taken: growing the vector later would leave
    // shop, truck and the pointers given to the store dangling.
    cfg.StateMachines.resize(3);
    model::StateMachine& shop = cfg.StateMachines[0];
    model::StateMachine& truck = cfg.StateMachines[1];
    shop.Name = "Coffee Shop";
    // A system field, so the creation entry leaves it out of its fields while the display id still
    // uses it. The truck's ID is a plain field, which covers the other case.
    shopID = AddField(shop, {.Name = "ID", .IsSystem = true});
    opened = AddField(shop, {.Name = "Opened", .IsTimestamp = true});
    cash = AddField(shop, {.Name = "Cash", .ValueType = ValueTypeEnum::kFloat});
    kind = AddField(shop, {.Name = "Kind", .ValueType = ValueTypeEnum::kDimension});
    spot = AddField(shop, {.Name = "Spot", .Category = "location"});
    shop.ReferenceSlots = {{.Name = "supplier", .EntityIdx = 1}, {.Name = "owner", .EntityIdx = 1}};
    shop.States = {{.Name = "open", .Index = 0}, {.Name = "closed", .Index = 1}};
    truck.Name = "Truck";
    truckID = AddField(truck, {.Name = "ID"});
    depot = AddField(truck, {.Name = "Depot", .Category = "location"});
    truck.ReferenceSlots = {{.Name = "home", .EntityIdx = 0}};
    truck.States = {{.Name = "parked", .Index = 0}};
    cfg.StateMachines[2].Name = "Rock";
    cfg.StateMachines[2].States = {{.Name = "still", .Index = 0}};
    cfg.Timing = model::TimingConfig{.TurnDuration = std::chrono::hours(24),
                                     .StartTime = model::ParseRFC3339("2024-01-01T00:00:00Z").value()};
    st = store::NewArchetypeEntityStore("flat", {&shop, &truck, &cfg.StateMachines[2]},
                                        {{"Coffee Shop", 0}, {"Truck", 1}, {"Rock", 2}});
    // Two entities per machine, each in the machine's first state. Handles below are {machine,
    // row}, so {0, 1} is the second shop.
    for (model::MachineIdx m = 0; m < 3; ++m) {
      store::testing::TestWorld::Add(*st, m, &cfg.StateMachines[static_cast<size_t>(m)].States[0], 2);
    }
    store::ArchetypeView s = st->Access({0, 0});
    s.SetInt(shopID, 2);
    // A turn number: three days after the start, shown as 2024-01-04.
    s.SetInt(opened, 3);
    s.SetFloat(cash, 100.5);
    s.SetDimension(kind, s.InternDimension("espresso"));
    s.SetInt(spot, LocationID::FromGrid(1, 2).Value());
    // The second shop keeps defaults for everything else, including an ID of 0, and so shows how
    // unset fields are written.
    st->Access({0, 1}).SetInt(opened, -1);
    st->Access({1, 0}).SetInt(truckID, 9);
    st->Access({1, 1}).SetInt(truckID, 10);
    st->Archetype(0)->refAt(0, 0) = {1, 0};  // supplier: truck 9; owner unset
    st->Archetype(1)->refAt(0, 0) = {0, 1};  // truck 9's home: the second shop
  }
};

// One line per entry: the columns it fills.
std::string Text(const EventLogEntry& e) {
  std::string refs;
  for (const auto& [slot, id] : e.ReferenceIDs) refs += slot + "=" + id + " ";
  // The order is type, id, turn, action, operator, event, from state, to state, fields,
  // references, target type and target id. Partition, Seq, Timestamp and MessageName are not part
  // of the line, so these tests don't check them.
  return e.EntityType + "|" + e.InstanceID + "|" + std::to_string(e.Turn) + "|" + e.ActionType + "|" + e.Operator +
         "|" + e.EventName + "|" + e.FromState + "|" + e.ToState + "|" +
         (e.Fields.empty() ? "" : canonjson::Encode(canonjson::Value(e.Fields), canonjson::HTML::kKeep).value()) + "|" + refs +
         "|" + e.TargetEntityType + "|" + e.TargetInstanceID;
}

TEST(EntityDisplayID, FromTheIDFieldOrEmpty) {
  Shops w;
  // A copy, so that clearing its index leaves the fixture alone. The clearing must come before the
  // store is created from it. Field positions are unchanged, which is why w.truckID still fits.
  model::StateMachine bare = w.cfg.StateMachines[1];
  bare.FieldIndex.clear();  // found by scanning the fields instead
  auto st = store::NewArchetypeEntityStore("flat", {&bare}, {{"Truck", 0}});
  store::testing::TestWorld::Add(*st, 0, &bare.States[0], 1);
  // Nine digits: the padding to 8 is a minimum width and must not cut longer ids.
  st->Access({0, 0}).SetInt(w.truckID, 123'456'789);
  struct Case {
    const char* name;
    store::EntityStore* st;
    model::EntityHandle h;
    std::string want;
  };
  // Row 5 doesn't exist, as each machine has two rows. The missing row, the empty handle and the
  // machine without an ID must all give empty text instead of failing.
  const Case cases[] = {
      {"spaces removed", w.st.get(), {0, 0}, "CoffeeShop-00000002"},
      {"a plain field", w.st.get(), {1, 1}, "Truck-00000010"},
      {"no ID field", w.st.get(), {2, 0}, ""},
      {"no such row", w.st.get(), {1, 5}, ""},
      {"the empty handle", w.st.get(), {}, ""},
      {"found by scanning, wider than 8 digits", st.get(), {0, 0}, "Truck-123456789"},
  };
  for (const Case& c : cases) EXPECT_EQ(EntityDisplayID(*c.st, c.h), c.want) << c.name;
}

TEST(BuildEntityCreatedEntry, FieldsReferencesAndState) {
  Shops w;
  // The 4 is the turn of the entry, while Opened comes from the stored turn 3. The unset owner
  // slot leaves no key among the references, and the ID is missing from the fields because it is a
  // system field.
  EXPECT_EQ(
      Text(BuildEntityCreatedEntry(*w.st, {0, 0}, 4, &w.cfg)),
      R"(Coffee Shop|CoffeeShop-00000002|4|entity_created||||open|)"
      R"({"Cash":100.5,"Kind":"espresso","Opened":"2024-01-04T00:00:00Z","Spot":"1:2"}|supplier=Truck-00000009 ||)");
  // A negative turn in a timestamp field is null; without a config the stored turn is shown.
  EXPECT_EQ(Text(BuildEntityCreatedEntry(*w.st, {0, 1}, 4, &w.cfg)),
            R"(Coffee Shop|CoffeeShop-00000000|4|entity_created||||open|)"
            R"({"Cash":0,"Kind":"","Opened":null,"Spot":"0:0"}|||)");
  EXPECT_EQ(Text(BuildEntityCreatedEntry(*w.st, {0, 1}, 4, nullptr)),
            R"(Coffee Shop|CoffeeShop-00000000|4|entity_created||||open|)"
            R"({"Cash":0,"Kind":"","Opened":-1,"Spot":"0:0"}|||)");
}

TEST(BuildActionEntries, OneOrMoreEntriesPerAction) {
  Shops w;
  using A = model::Action;
  const A transition{.Type = ActionType::kTransition, .StateIdx = 1};
  const A update{.Type = ActionType::kUpdate};
  // The shop has no field Depot, so the value can be recognized as a location only by following
  // the path to the truck's field.
  const A throughPath{
      .Type = ActionType::kUpdate,
      .Path = model::PathExpr{
          .Raw = "supplier.Depot", .Hops = {{.RefSlotIdx = 0, .TargetMachineIdx = 1}}, .FieldIdx = w.depot}};
  const A layer{.Type = ActionType::kUpdate};
  const A spawn{.Type = ActionType::kNewEntity, .EntityIdx = 1};
  // Slot 0 is the supplier that the fixture already set to truck 9. Nothing runs the action here;
  // the entry reports what the store holds.
  const A scan{.Type = ActionType::kSetReference, .ReferenceIdx = 0, .RefSource = model::PopulationScan{.Entity = 1}};
  const A emit{.Type = ActionType::kEmitMessage};
  // Its default type is none of the named ones, so the entry has an empty action type but keeps
  // the event and the from state.
  const A unknown{};
  const A aggregate{.Type = ActionType::kAggregate};
  // Ten actions against four update lists and one spawned entity, so the lookups by position run
  // out on purpose: the second spawn finds no entity and the aggregate, at index 9, finds no
  // updates. The first list is empty because it belongs to the transition.
  const model::StepResult step{
      .Kind = model::OutcomeKind::kEventFired,
      .EventName = "restock",
      .FromState = "open",
      .Actions = {&transition, &update, &throughPath, &layer, &spawn, &spawn, &scan, &emit, &unknown, &aggregate},
      .Spawned = {{1, 1}},
      .Updates = {{},
                  {{.FieldName = "Cash", .Operator = "add", .Value = 2.5},
                   {.FieldName = "Kind", .Operator = "set", .Value = model::PlainDimension{7}},
                   {.FieldName = "Cash", .Operator = "add", .Value = 1e308, .Reason = "non_finite"}},
                  {{.FieldName = "Depot", .Operator = "set", .Value = LocationID::FromGrid(3, 4).Value()}},
                  {{.FieldName = "env.heat", .Operator = "add", .Value = 1.5, .At = LocationID::FromGrid(0, 1)}}},
  };
  std::vector<std::string> got;
  for (const EventLogEntry& e : BuildActionEntries(*w.st, {0, 0}, 6, step, w.cfg)) got.push_back(Text(e));
  const std::string who = "Coffee Shop|CoffeeShop-00000002|6|";
  // Twelve lines for ten actions, since the update with three resolved writes gives three. Keys
  // inside the fields are sorted, which puts "at" before "env.heat" although it is added later.
  EXPECT_EQ(got, (std::vector<std::string>{
                     who + "transition||restock|open|closed||||", who + R"(update|add|restock|open||{"Cash":2.5}|||)",
                     who + R"(update|set|restock|open||{"Kind":"espresso"}|||)",  // the entity's label
                     who + R"(update||restock|open||{"reason":"non_finite"}|||)",
                     who + R"(update|set|restock|open||{"Depot":"3:4","indirect_path":"supplier.Depot"}|||)",
                     who + R"(update|add|restock|open||{"at":"0:1","env.heat":1.5}|||)",
                     who + "new_entity||restock|open||||Truck|Truck-00000010",
                     who + "new_entity||restock|open||||Truck|",  // no spawn left for it
                     who + R"(set_reference||restock|open||{"reference":"supplier"}||Truck|Truck-00000009)",
                     who + "emit_message||restock|open|||||", who + "||restock|open|||||",
                     who + "aggregate||restock|open|||||",  // no resolved updates for it
                 }));
}

// A set_reference through a path writes a slot of the entity the path reaches: its entry names
// that slot and its target, not the acting entity's slot of the same index.
TEST(BuildActionEntries, ASetReferenceThroughAPathNamesTheSlotAtThePathsEnd) {
  Shops w;
  // Gives the second shop an id of its own, so that the expected target can't be mistaken for a
  // default of 0.
  w.st->Access({0, 1}).SetInt(w.shopID, 5);
  // Both the acting shop and the truck have a slot 0, named "supplier" and "home". ReferenceIdx is
  // 0 as well, so an entry that used the shop's own slot would say "supplier" and Truck-00000009.
  const model::Action throughPath{
      .Type = ActionType::kSetReference,
      .ReferenceIdx = 0,
      .Path = model::PathExpr{.Raw = "self.supplier.home",
                              .Hops = {{.RefSlotIdx = 0, .TargetMachineIdx = 1}},
                              .FieldIdx = -1,
                              .RefSlotIdx = 0},
      .RefSource = model::PopulationScan{.Entity = 0}};
  // A full copy that is then changed, so the first action keeps its path over the supplier.
  model::Action unresolved = throughPath;
  unresolved.Path->Raw = "self.owner.home";
  unresolved.Path->Hops[0].RefSlotIdx = 1;  // the shop's owner slot is unset
  const model::StepResult step{.Kind = model::OutcomeKind::kEventFired,
                               .EventName = "restock",
                               .FromState = "open",
                               .Actions = {&throughPath, &unresolved}};
  std::vector<std::string> got;
  for (const EventLogEntry& e : BuildActionEntries(*w.st, {0, 0}, 6, step, w.cfg)) got.push_back(Text(e));
  const std::string who = "Coffee Shop|CoffeeShop-00000002|6|";
  // The second line has no target id because its path stops at the unset owner. The slot name and
  // the scanned machine come from the config and the action, so they are there in both lines.
  EXPECT_EQ(got, (std::vector<std::string>{
                     who + R"(set_reference||restock|open||{"reference":"home"}||Coffee Shop|CoffeeShop-00000005)",
                     who + R"(set_reference||restock|open||{"reference":"home"}||Coffee Shop|)",
                 }));
}

}  // namespace
}  // namespace ot::telemetry
