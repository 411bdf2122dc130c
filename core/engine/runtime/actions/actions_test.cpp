// Running single actions on entities: transitions, spawns with their references, overrides and
// visibility, reference writes and scans, message drops, wakes, passivation and timestamps.
#include "core/engine/runtime/actions/actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/random/bounded.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/actions/action_test_util.h"

namespace ot::runtime {
namespace {

using calc::Outcome;
using eval::Surface;
using model::ActionType;
using model::EntityHandle;
using model::ValueTypeEnum;
using testing::ActionRun;
using Faults = std::vector<std::pair<Surface, Outcome>>;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Pending entities show up only in TotalCount, so a test tells a deferred spawn from a live one by
// comparing this count with the one below.
int64_t ActiveCount(ActionRun& r, std::string_view machine) {
  return r.run->Store->Archetype(r.Idx(machine))->ActiveCount;
}
int64_t TotalCount(ActionRun& r, std::string_view machine) {
  return r.run->Store->Archetype(r.Idx(machine))->TotalCount;
}

// Two turn numbers are in play: the state is entered at clock.turn + 1, while the enter timestamp
// takes clock.turn itself. The test pins both, and also that a transition into the current state
// counts as an entry.
TEST(ExecuteAction, TransitionEntersTheStateAtTheNextTurnAndStampsOnlyUnsetEnterTimes) {
  // Shop's "opened" counter records the first turn the shop entered Open.
  ActionRun r([](model::Config& c) {
    model::StateMachine& shop = c.StateMachines[static_cast<size_t>(ActionRun::Idx("Shop", c))];
    // Only Open gets an enter timestamp, so the later move to Closed cannot touch the field and
    // the check after reopening is about Open alone.
    shop.States[static_cast<size_t>(shop.StateIndex.at("Open"))].EnterTimestampFields = {
        model::ResolveField(shop, "opened")};
  });
  const EntityHandle shop = r.Make("Shop");
  const model::FieldIdx opened = r.Field("Shop", "opened");
  PartitionRuntime& part = r.Part(shop.MachineIdx);
  // A negative value is what marks a timestamp field as unset; without this write a starting value
  // of 0 would count as already stamped.
  r.View(shop).SetInt(opened, -1);
  part.clock.turn = 6;

  const model::Action toOpen{.Type = ActionType::kTransition, .StateIdx = r.State("Shop", "Open")};
  r.Act(shop, toOpen);  // the state it is already in
  EXPECT_EQ(r.run->live().State(shop)->Name, "Open");
  EXPECT_EQ(r.run->live().DerivedAge(r.View(shop)), 0);
  // The stamp is the turn in which the action ran, 6, and not the turn 7 at which the state is
  // entered.
  EXPECT_EQ(r.Int(shop, opened), 6);

  // The shop has to leave Open and come back at a later turn, or a second stamp of 9 could not be
  // told from the first one of 6.
  part.clock.turn = 9;
  r.Act(shop, model::Action{.Type = ActionType::kTransition, .StateIdx = r.State("Shop", "Closed")});
  r.Act(shop, toOpen);
  EXPECT_EQ(r.run->live().State(shop)->Name, "Open");
  EXPECT_EQ(r.Int(shop, opened), 6) << "a stamped enter time is kept";
  // Age is measured against the archetype's own CurrentTurn, which is set by hand here because no
  // turn is run. Entry at 9 + 1 = 10 seen from turn 12 gives an age of 2.
  r.run->Store->Archetype(shop.MachineIdx)->CurrentTurn = 12;
  EXPECT_EQ(r.run->live().DerivedAge(r.View(shop)), 2) << "entered at turn 10";

  // No state: nothing happens.
  r.Act(shop, model::Action{.Type = ActionType::kTransition, .StateIdx = -1});
  EXPECT_EQ(r.run->live().State(shop)->Name, "Open");
}

// Activity is what gates the visible effects of a birth: the create timestamp and the
// entity_created row come with an active child and are absent for a pending one. The state and the
// references are set in both cases.
TEST(ExecuteAction, NewEntityIsPendingUnlessInstantUnderAsynchronousUpdate) {
  struct Case {
    std::string name;
    model::SpawnVisibility visibility;
    bool sync;
    bool active;
  };
  const Case cases[] = {
      {"deferred", model::SpawnVisibility::kDeferred, false, false},
      {"instant", model::SpawnVisibility::kInstant, false, true},
      {"instant_under_sync", model::SpawnVisibility::kInstant, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Person's "hired" counter records the turn the person became active.
    ActionRun r(
        [](model::Config& cfg) {
          model::StateMachine& person = cfg.StateMachines[static_cast<size_t>(ActionRun::Idx("Person", cfg))];
          person.CreateTimestampFields = {model::ResolveField(person, "hired")};
          // Starting at -1 makes the field unset at birth, so a stamp of 3 is distinguishable from
          // no stamp. With a default of 0 the stamping would skip it.
          person.Fields[static_cast<size_t>(model::ResolveField(person, "hired"))].InitInt = -1;
        },
        c.sync);
    const EntityHandle shop = r.Make("Shop");
    r.Part(shop.MachineIdx).clock.turn = 3;
    // Opened after the shop is made, so the rows read below can only come from the spawn.
    r.OpenEventLog();
    const model::Action spawn{.Type = ActionType::kNewEntity,
                              .StateIdx = r.State("Person", "Busy"),
                              .EntityIdx = r.Idx("Person"),
                              .References = {{r.Slot("Person", "employer"), model::Self{}}},
                              .Visibility = c.visibility};
    const auto [child, updates] = r.Act(shop, spawn);
    // Everything below reads through the child's handle, so a zero handle has to end the test
    // here.
    ASSERT_FALSE(child.IsZero());
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(TotalCount(r, "Person"), 1);
    // A pending child already holds a row, so the total is 1 in all three cases while the active
    // count differs.
    EXPECT_EQ(ActiveCount(r, "Person"), c.active ? 1 : 0);
    EXPECT_EQ(r.run->live().State(child)->Name, "Busy");
    EXPECT_EQ(r.Ref(child, r.Slot("Person", "employer")), shop);
    // An active child is stamped with the spawner's turn, 3; a pending one still holds the initial
    // -1.
    EXPECT_EQ(r.Int(child, r.Field("Person", "hired")), c.active ? 3 : -1);
    const std::vector<std::string> rows = r.EventRows();
    EXPECT_EQ(rows.size(), c.active ? 1u : 0u);
    if (c.active && !rows.empty()) {
      EXPECT_TRUE(rows[0].starts_with("entity_created|")) << rows[0];
    }
    // The shop's staff collection admits persons: the child joined it.
    std::vector<EntityHandle> staff;
    r.run->live().ForEachChild(shop, 0, [&](EntityHandle h, const store::ArchetypeView&) { staff.push_back(h); });
    // Membership is asserted for the active child alone; the test leaves open what the collection
    // holds while the child is pending.
    if (c.active) {
      EXPECT_EQ(staff, std::vector<EntityHandle>{child});
    }
  }
}

// Bindings live in the partition's step scratch and outlast a single action, which is how one
// spawn can refer to the entity made by an earlier one.
TEST(ExecuteAction, BoundNamesReachLaterSpawnsOfTheSameEvent) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  const model::MachineIdx person = r.Idx("Person");
  const model::Action first{.Type = ActionType::kNewEntity, .EntityIdx = person, .BindName = "p"};
  const model::Action befriend{.Type = ActionType::kNewEntity,
                               .EntityIdx = person,
                               .References = {{r.Slot("Person", "friend"), model::Bound{.Name = "p"}}}};
  const EntityHandle a = r.Act(shop, first).first;
  const EntityHandle b = r.Act(shop, first).first;  // rebinds "p"
  const EntityHandle c = r.Act(shop, befriend).first;
  EXPECT_NE(a, b);
  // The second spawn under the same name replaced the entry, so the name leads to b and no longer
  // to a.
  EXPECT_EQ(r.Part(shop.MachineIdx).scratch.step.bindings.at("p"), b);
  EXPECT_EQ(r.Ref(c, r.Slot("Person", "friend")), b);

  // Without a binding the slot stays unset.
  r.Part(shop.MachineIdx).scratch.step.bindings.clear();
  // The same action as for c, now with an empty binding table: the name resolves to nothing and
  // the slot is left unset.
  const EntityHandle d = r.Act(shop, befriend).first;
  EXPECT_EQ(r.Ref(d, r.Slot("Person", "friend")), std::nullopt);
}

// Draws are counted by comparing generators: a copy taken before the action is advanced by the
// draws expected, and equal next outputs then prove that the action used exactly those. This
// matters because an extra draw would shift the later random results of the partition.
TEST(ExecuteAction, PopulationScansDrawOnlyWhenCandidatesExist) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  const model::FieldIdx shopZone = r.Field("Shop", "zone");
  const model::FieldIdx personZone = r.Field("Person", "zone");
  const model::ReferenceIdx owner = r.Slot("Shop", "owner");
  // Held by reference so that it follows the draws the action makes; a copy would stay where it
  // was and hide them.
  random::Pcg& rng = r.Part(shop.MachineIdx).births.sampler->Rand();
  // The scan is taken by value because the helper fills in the population to search, leaving the
  // caller to name just the filters.
  const auto setOwner = [&](model::PopulationScan scan) {
    scan.Entity = r.Idx("Person");
    return model::Action{.Type = ActionType::kSetReference, .ReferenceIdx = owner, .RefSource = scan};
  };

  // An empty population: no entity, no draw.
  random::Pcg before = rng;
  r.Act(shop, setOwner({}));
  EXPECT_EQ(r.Ref(shop, owner), std::nullopt);
  // Comparing takes one output from each generator, so the copy has to be renewed before the next
  // scan that is checked this way.
  EXPECT_EQ(rng.Uint64(), before.Uint64());

  // Three persons in zone 2 (one of them busy), one in zone 5.
  std::vector<EntityHandle> persons;
  for (int64_t zone : {2, 5, 2, 2}) {
    persons.push_back(r.Make("Person"));
    r.View(persons.back()).SetInt(personZone, zone);
  }
  // The busy person is also in zone 2, so it is a candidate by zone alone as well as by zone and
  // state.
  r.run->Store->SetState(persons[3], &r.Machine("Person").States[static_cast<size_t>(r.State("Person", "Busy"))]);
  r.View(shop).SetInt(shopZone, 2);

  // Matching the zone leaves three candidates and takes one integer below 3.
  before = rng;
  // MatchField is an index into the acting shop's fields: its zone, 2, is the value the persons'
  // zones are held against.
  r.Act(shop, setOwner({.MatchField = shopZone}));
  const std::vector<EntityHandle> zone2{persons[0], persons[2], persons[3]};
  // Replaying the draw on the copy gives the expected index. Candidates count in creation order,
  // so a draw of 1 means persons[2], since persons[1] is in zone 5 and is skipped.
  EXPECT_EQ(r.Ref(shop, owner), zone2[static_cast<size_t>(random::Int64n(before, 3))]);
  EXPECT_EQ(rng.Uint64(), before.Uint64());

  // The zone and the state together leave one; a set slot is not cleared by a scan that fails.
  r.Act(shop, setOwner({.MatchField = shopZone, .MatchState = r.State("Person", "Busy")}));
  EXPECT_EQ(r.Ref(shop, owner), persons[3]);
  // No person is in zone 9, so the scan finds nobody and the slot must still hold persons[3] from
  // the scan before.
  r.View(shop).SetInt(shopZone, 9);
  r.Act(shop, setOwner({.MatchField = shopZone}));
  EXPECT_EQ(r.Ref(shop, owner), persons[3]);

  // A match field the target machine lacks: no entity and no draw.
  before = rng;
  // The field index is valid for the shop, but Person has no such field to compare it with.
  r.Act(shop, setOwner({.MatchField = r.Field("Shop", "stock")}));
  EXPECT_EQ(r.Ref(shop, owner), persons[3]);
  EXPECT_EQ(rng.Uint64(), before.Uint64());
}

// Covers where the written reference comes from (the sender, or a slot read through a path) and
// where it goes (the acting entity's own slot, or one reached through a path).
TEST(ExecuteAction, SetReferenceFromTheSenderOrThroughAPath) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  const EntityHandle ann = r.Make("Person");
  const EntityHandle bob = r.Make("Person");
  const model::ReferenceIdx employer = r.Slot("Person", "employer");
  const model::ReferenceIdx friendSlot = r.Slot("Person", "friend");
  const model::ReferenceIdx owner = r.Slot("Shop", "owner");

  // The sender of the handled message; without a message nothing changes.
  const model::Message fromShop{.NameIdx = 0, .Sender = shop};
  const model::Action toSender{
      .Type = ActionType::kSetReference, .ReferenceIdx = employer, .RefSource = model::Sender{}};
  // With no message being handled there is no sender to take, and the slot stays unset.
  r.Act(ann, toSender);
  EXPECT_EQ(r.Ref(ann, employer), std::nullopt);
  r.Act(ann, toSender, &fromShop);
  EXPECT_EQ(r.Ref(ann, employer), shop);

  // bob.friend = ann.employer.owner's ... here: the shop's owner slot is set to ann, read
  // through ann's employer; then written into the slot a path names.
  r.run->Store->SetReference(shop, owner, ann);
  r.run->Store->SetReference(bob, employer, shop);
  // The hops are followed from the acting entity and the final slot is read on the entity they end
  // at. From bob, employer leads to the shop, whose owner slot holds ann.
  const model::PathExpr viaEmployer{.Raw = "employer.owner",
                                    .Hops = {{.RefSlotIdx = employer, .TargetMachineIdx = shop.MachineIdx}},
                                    .RefSlotIdx = owner};
  r.Act(bob, model::Action{.Type = ActionType::kSetReference,
                           .ReferenceIdx = friendSlot,
                           .RefSource = model::PathToSlot{.Path = viaEmployer}});
  EXPECT_EQ(r.Ref(bob, friendSlot), ann);

  // A path target: bob's employer's owner becomes bob.
  model::Action setOwner{.Type = ActionType::kSetReference, .ReferenceIdx = friendSlot, .RefSource = model::Sender{}};
  // With a path set, the write goes to the slot the path ends in, the shop's owner. ReferenceIdx
  // still names bob's friend slot, which is what the last check of the test relies on.
  setOwner.Path = viaEmployer;
  const model::Message fromBob{.NameIdx = 0, .Sender = bob};
  r.Act(bob, setOwner, &fromBob);
  EXPECT_EQ(r.Ref(shop, owner), bob);
  EXPECT_EQ(r.Ref(bob, friendSlot), ann) << "the path's target changed, not the acting entity";
}

// The rule goes by the types of the fields: an integer may fill a float field, a float may not
// fill an integer one. A refusal costs that one field and not the birth.
TEST(ExecuteAction, SpawnFieldReadsWidenIntegersAndRefuseNarrowing) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  r.View(shop).SetInt(r.Field("Shop", "stock"), 7);
  r.View(shop).SetFloat(r.Field("Shop", "cash"), 2.5);
  const model::Action spawn{
      .Type = ActionType::kNewEntity,
      .EntityIdx = r.Idx("Person"),
      .SpawnFields = {
          {.Field = r.Field("Person", "wage"), .Value = model::FieldRead{.Field = r.Field("Shop", "stock")}},
          {.Field = r.Field("Person", "zone"), .Value = model::FieldRead{.Field = r.Field("Shop", "cash")}}}};
  const EntityHandle child = r.Act(shop, spawn).first;
  // The integer stock of 7 arrives in the float wage as 7.0.
  EXPECT_EQ(r.Float(child, r.Field("Person", "wage")), 7.0);
  EXPECT_EQ(r.Int(child, r.Field("Person", "zone")), 0) << "keeps its default";
  // The list is compared whole, so it also shows that the widening copy recorded no fault.
  EXPECT_EQ(r.Faults(shop.MachineIdx), (Faults{{Surface::kNewEntityField, Outcome::kNarrowing}}));
}

// A copied value the child field cannot take is one fault and leaves that field alone; the
// other copies of the spawn still land, at every birth.
TEST(ExecuteAction, ASpawnFieldThatCannotTakeItsValueKeepsItsDefault) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  r.View(shop).SetInt(r.Field("Shop", "stock"), 7);
  const model::Action spawn{
      .Type = ActionType::kNewEntity,
      .EntityIdx = r.Idx("Person"),
      .SpawnFields = {
          {.Field = r.Field("Person", "hired"), .Value = model::FieldRead{.Field = r.Field("Shop", "stock")}},
          {.Field = r.Field("Person", "wage"), .Value = model::FieldRead{.Field = r.Field("Shop", "cash")}}}};
  // The failing value comes first and the same action object runs again with 2.5, so a failed copy
  // must not be remembered against the field at the next birth.
  for (const double cash : {std::numeric_limits<double>::infinity(), 2.5}) {
    r.View(shop).SetFloat(r.Field("Shop", "cash"), cash);
    const EntityHandle child = r.Act(shop, spawn).first;
    // Holds in both rounds: the copy of stock lands even when the copy beside it fails.
    EXPECT_EQ(r.Int(child, r.Field("Person", "hired")), 7);
    EXPECT_EQ(r.Float(child, r.Field("Person", "wage")), std::isfinite(cash) ? cash : 0.0);
  }
  // One fault for two births: infinity caused it, and the finite round added none.
  EXPECT_EQ(r.Faults(shop.MachineIdx), (Faults{{Surface::kNewEntityField, Outcome::kNonFinite}}));
}

// A spawn that would place its new entity on no cell of the 3 by 3 grid, by an expression or by
// a copy of a place the spawner holds (as a row restored by hand may), is refused as a failed
// creation naming the field and the place; a place on the grid gets the child placed there.
TEST(ExecuteAction, ASpawnOnNoCellOfTheGridIsRefusedNamingThePlace) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  const model::FieldIdx pos = r.Field("Shop", "pos");
  // The row is moved three down and the column fixed at 0. From 1:1 that gives row 1 + 3 = 4, off
  // the grid; from -1:2 it gives -1 + 3 = 2, the cell 2:0.
  const model::SpawnValue below =
      model::Expr{.Program = r.Program("Shop", "Closed", "located_at(row_of(pos) + 3, 0)", false)};
  const model::SpawnValue copied = model::FieldRead{.Field = pos};
  struct Case {
    const char* name;
    spatial::LocationID shopAt;
    model::SpawnValue value;
    std::string refusal;  // empty: the child stands at `childAt`
    spatial::LocationID childAt{};
  };
  const Case cases[] = {
      {"computed off the grid", spatial::LocationID::FromGrid(1, 1), below,
       R"(creation failed: field \"pos\": location 4:0 names no cell of the 3x3 grid)"},
      {"copied from off the grid", spatial::LocationID::FromGrid(5, 5), copied,
       R"(creation failed: field \"pos\": location 5:5 names no cell of the 3x3 grid)"},
      {"computed on the grid", spatial::LocationID::FromGrid(-1, 2), below, "", spatial::LocationID::FromGrid(2, 0)},
      {"copied from the grid", spatial::LocationID::FromGrid(2, 2), copied, "", spatial::LocationID::FromGrid(2, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case, because the rows are compared as a whole and must hold this
    // case's events alone.
    r.OpenEventLog();
    // The spawner may itself stand off the grid, as at 5:5 or -1:2: the write puts the value
    // straight into the field, and it is the child's place that decides the outcome.
    r.View(shop).SetInt(pos, c.shopAt.Value());
    // Shops spawn shops here and successful cases add to them, so a refusal is judged against the
    // count just before the action.
    const int64_t shops = TotalCount(r, "Shop");
    const model::Action spawn{
        .Type = ActionType::kNewEntity, .EntityIdx = r.Idx("Shop"), .SpawnFields = {{.Field = pos, .Value = c.value}}};
    const EntityHandle child = r.Act(shop, spawn).first;
    const std::vector<std::string> rows = r.EventRows();
    if (!c.refusal.empty()) {
      // A refused spawn returns the zero handle and leaves no row behind, so the total is
      // unchanged as well.
      EXPECT_EQ(child, EntityHandle{});
      EXPECT_EQ(TotalCount(r, "Shop"), shops);
      // The row holds JSON, so the quotes around the field name appear escaped; the raw strings in
      // the table carry those backslashes literally.
      EXPECT_EQ(rows, (std::vector<std::string>{"spawn_dropped|{\"reason\":\"" + c.refusal + "\"}"}));
      continue;
    }
    ASSERT_NE(child, EntityHandle{});
    EXPECT_EQ(r.Int(child, pos), c.childAt.Value());
  }
}

// The spawns of a partition reuse one creation input: a spawn without references or field
// values gets neither from the spawn before it.
TEST(ExecuteAction, ASpawnTakesNothingFromThePreviousSpawn) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  r.View(shop).SetInt(r.Field("Shop", "stock"), 7);
  // This action fills both parts of the shared input, a reference and a field value, so leftovers
  // of either kind would show in the next child.
  const model::Action hire{.Type = ActionType::kNewEntity,
                           .EntityIdx = r.Idx("Person"),
                           .References = {{r.Slot("Person", "employer"), model::Self{}}},
                           .SpawnFields = {{.Field = r.Field("Person", "hired"),
                                            .Value = model::FieldRead{.Field = r.Field("Shop", "stock")}}}};
  const model::Action plain{.Type = ActionType::kNewEntity, .EntityIdx = r.Idx("Person")};
  // The order matters: the plain spawn has to come second to be able to inherit anything.
  const EntityHandle hired = r.Act(shop, hire).first;
  const EntityHandle other = r.Act(shop, plain).first;
  EXPECT_EQ(r.Ref(hired, r.Slot("Person", "employer")), shop);
  EXPECT_EQ(r.Int(hired, r.Field("Person", "hired")), 7);
  EXPECT_EQ(r.Ref(other, r.Slot("Person", "employer")), std::nullopt);
  EXPECT_EQ(r.Int(other, r.Field("Person", "hired")), 0);
}

// A spawn's first firing gives the target room for one birth per row of the spawner's machine:
// the births of the whole population then move no cell of the target.
TEST(ExecuteAction, APopulationsSpawnsGrowTheTargetsColumnsOnce) {
  // The address of a cell serves as the probe: if the column storage were reallocated during the
  // later births, the cell of the first child would move.
  ActionRun r;
  std::vector<EntityHandle> shops;
  for (int i = 0; i < 300; ++i) shops.push_back(r.Make("Shop"));
  const int64_t people = TotalCount(r, "Person");
  const model::Action hire{.Type = ActionType::kNewEntity, .EntityIdx = r.Idx("Person")};
  // This birth has to happen before the address is taken, since it is the one that makes the room,
  // for 300 births with 300 shops.
  const EntityHandle first = r.Act(shops[0], hire).first;
  const store::Archetype& person = *r.run->Store->Archetype(r.Idx("Person"));
  const store::SystemCells* cells = &person.systemAt(first.Row);
  // Starts at 1 because shops[0] has already fired, which makes 300 births in all.
  for (size_t i = 1; i < shops.size(); ++i) r.Act(shops[i], hire);
  EXPECT_EQ(TotalCount(r, "Person"), people + 300);
  // The first child's cell is looked up again; the same address means that none of the 299 later
  // births moved it.
  EXPECT_EQ(&person.systemAt(first.Row), cells);
}

TEST(ExecuteAction, EmitDropsAreLoggedWithTheirReason) {
  ActionRun r([](model::Config& c) { c.MessageNames = {"ping"}; });
  const EntityHandle shop = r.Make("Shop");
  r.OpenEventLog();
  // The target is the owner slot, which is never set in this test, so a send that falls back to it
  // is dropped as an unset reference.
  const model::Action emit{.Type = ActionType::kEmitMessage, .TargetRefIdx = r.Slot("Shop", "owner"), .MessageIdx = 0};
  r.Act(shop, emit);  // the owner slot is unset
  model::Action toSender = emit;
  toSender.TargetIsSender = true;
  r.Act(shop, toSender);  // in a step there is no sender: the owner slot is the target
  const model::Message noSender{.NameIdx = 0};
  // A message is being handled but its sender is the zero handle. The sender is then the target,
  // with no fallback to the owner slot, so the reason is invalid_target, and the depth is 1
  // instead of the 0 of a step.
  r.Act(shop, toSender, &noSender);
  model::Action nowhere = emit;
  nowhere.TargetRefIdx = -1;
  r.Act(shop, nowhere);  // no target at all: nothing happens
  // Four actions give three rows, in the order they ran: the one without a target leaves no trace
  // in the log.
  EXPECT_EQ(r.EventRows(),
            (std::vector<std::string>{R"(message_dropped|{"depth":0,"message":"ping","reason":"unset_reference"})",
                                      R"(message_dropped|{"depth":0,"message":"ping","reason":"unset_reference"})",
                                      R"(message_dropped|{"depth":1,"message":"ping","reason":"invalid_target"})"}));
}

// A send with no event log on is queued without the general path's context; it must queue
// what that path queues, which it takes whenever the event log is open.
TEST(ExecuteAction, EmitQueuesTheSameWithAndWithoutTheEventLog) {
  struct Sent {
    // Holds plain copies of what an envelope says, so results can be compared after the run that
    // produced them is gone.
    EntityHandle recipient, sender;
    int64_t depth = 0, when = 0;
    model::MessageID id = 0;
    bool operator==(const Sent&) const = default;
  };
  struct Queued {
    std::vector<Sent> cascade;
    int64_t delayed = 0, retained = 0;
    bool operator==(const Queued&) const = default;
  };
  struct Case {
    std::string name;
    bool toSender = false;
    bool ownerSet = true;
    bool withMessage = false;
    bool messageHasSender = true;
    int64_t delay = 0;
    size_t sent = 1;  // envelopes queued, in the cascade or the time wheel
  };
  const std::vector<Case> cases = {
      {.name = "to a set reference"},
      {.name = "to the sender of the handled message", .toSender = true, .withMessage = true},
      {.name = "to the sender in a step: the reference", .toSender = true},
      {.name = "to an unset reference", .ownerSet = false, .sent = 0},
      {.name = "to a message without a sender",
       .toSender = true,
       .withMessage = true,
       .messageHasSender = false,
       .sent = 0},
      {.name = "delayed", .delay = 2},
  };
  for (const Case& c : cases) {
    // Each call builds a run of its own with the same entities in the same order, so handles and
    // message ids match and the event log is the one difference between the two results.
    auto queued = [&](bool eventLog) {
      ActionRun r([](model::Config& cfg) { cfg.MessageNames = {"ping"}; });
      const EntityHandle shop = r.Make("Shop");
      const EntityHandle ann = r.Make("Person");
      const EntityHandle bob = r.Make("Person");
      if (c.ownerSet) r.run->Store->SetReference(shop, r.Slot("Shop", "owner"), ann);
      if (eventLog) r.OpenEventLog();
      const model::Action emit{.Type = ActionType::kEmitMessage,
                               .TargetRefIdx = r.Slot("Shop", "owner"),
                               .TargetIsSender = c.toSender,
                               .MessageIdx = 0,
                               .Delay = c.delay};
      // The sender is bob while the owner slot holds ann, so the recipient tells which of the two
      // targets was used.
      const model::Message handled{.NameIdx = 0, .Sender = c.messageHasSender ? bob : EntityHandle{}};
      r.Act(shop, emit, c.withMessage ? &handled : nullptr, false);
      PartitionRuntime& part = r.Part(shop.MachineIdx);
      Queued out{.cascade = {},
                 .delayed = part.queues.FutureQueue().Len(),
                 .retained = static_cast<int64_t>(part.queues.retained.size())};
      // The cascade is drained here, while the run still owns the messages the envelopes point to.
      while (!part.queues.Cascade().Empty()) {
        const queue::Envelope e = part.queues.Cascade().Pop();
        out.cascade.push_back(
            {.recipient = e.Recipient, .sender = e.Msg->Sender, .depth = e.Depth, .when = e.When, .id = e.Msg->ID});
      }
      return out;
    };
    const Queued quiet = queued(false);
    EXPECT_TRUE(quiet == queued(true)) << c.name;
    // Two runs that both queued nothing would also be equal, so the count is checked too. A
    // delayed send counts through the time wheel and the others through the cascade.
    EXPECT_EQ(quiet.cascade.size() + static_cast<size_t>(quiet.delayed), c.sent) << c.name;
  }
}

TEST(ExecuteAction, ForEachSendsOnePayloadToEveryMember) {
  ActionRun r([](model::Config& c) {
    c.MessageNames = {"ping"};
    c.MessageSchemas = {{.Message = 0}};
  });
  const EntityHandle shop = r.Make("Shop");
  const EntityHandle empty = r.Make("Shop");
  const EntityHandle ann = r.Make("Person");
  const EntityHandle bob = r.Make("Person");
  r.run->Store->AppendToCollection(shop, 0, ann);
  r.run->Store->AppendToCollection(shop, 0, bob);
  const model::Action each{.Type = ActionType::kForEach, .MessageIdx = 0, .CollectionIdx = 0};
  // An empty collection sends nothing. Both shops belong to the same machine and so share the
  // cascade checked next.
  r.Act(empty, each);
  queue::Cascade& cascade = r.Part(shop.MachineIdx).queues.Cascade();
  EXPECT_TRUE(cascade.Empty());
  r.Act(shop, each);
  // Stops the test unless both envelopes are there, as the two pops below depend on them.
  ASSERT_EQ(cascade.Len(), 2);
  const queue::Envelope first = cascade.Pop();
  const queue::Envelope second = cascade.Pop();
  // Recipients come out in the order they were appended to the collection.
  EXPECT_EQ(first.Recipient, ann);
  EXPECT_EQ(second.Recipient, bob);
  EXPECT_EQ(first.Msg->Sender, shop);
}

// The requested turn is turn + value, and the wake is never earlier than turn + 1. From turn 5 a
// value of 3 gives 8, while -2 requests 3 and is clamped to 6; the unclamped request is reported
// beside the wake.
TEST(SetNextWake, SaturatesAtNeverAndClampsTheNonFuture) {
  struct Case {
    int64_t turn;
    int64_t value;
    NextWake want;
  };
  // The upper edge is tight: 5 + (kMax - 6) is kMax - 1, still an ordinary turn, whereas (kMax -
  // 1) + 1 reaches kMax without overflowing and already means never.
  const Case cases[] = {
      {5, 3, {.wake = 8, .requested = 8, .clamped = false}},
      {5, 0, {.wake = 6, .requested = 5, .clamped = true}},
      {5, -2, {.wake = 6, .requested = 3, .clamped = true}},
      {5, kMin, {.wake = 6, .requested = kMin + 5, .clamped = true}},
      // Past the largest turn the entity never wakes, rather than wrapping into the past.
      {5, kMax, {.wake = model::kNeverWake, .requested = model::kNeverWake, .clamped = false}},
      {5, kMax - 4, {.wake = model::kNeverWake, .requested = model::kNeverWake, .clamped = false}},
      {5, kMax - 6, {.wake = kMax - 1, .requested = kMax - 1, .clamped = false}},
      {kMax - 1, 1, {.wake = model::kNeverWake, .requested = model::kNeverWake, .clamped = false}},
  };
  for (const Case& c : cases) {
    const NextWake got = NextWakeAfter(c.turn, c.value);
    EXPECT_EQ(got.wake, c.want.wake) << c.turn << " + " << c.value;
    EXPECT_EQ(got.requested, c.want.requested) << c.turn << " + " << c.value;
    EXPECT_EQ(got.clamped, c.want.clamped) << c.turn << " + " << c.value;
  }
}

TEST(SetNextWake, ArmsItselfOnlyWhenTheValueResolves) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  // A reference into the partition's scratch, so it shows the flag as each action leaves it.
  Scratch& scratch = r.Part(shop.MachineIdx).scratch.step;
  const model::Action fromPayload{.Type = ActionType::kSetNextWake, .Value = model::PayloadRead{.Slot = 0}};
  // The value is to come from a message payload and there is no message, so it fails to resolve:
  // one fault is recorded and the flag stays down.
  r.Act(shop, fromPayload);  // no message
  EXPECT_FALSE(scratch.selfWakeArmed);
  EXPECT_EQ(r.Faults(shop.MachineIdx), (Faults{{Surface::kSetNextWake, Outcome::kMissingPayload}}));

  // A value this large saturates to never waking, yet the flag goes up: it says that the action
  // set a wake, not that one will come.
  r.Act(shop, model::Action{.Type = ActionType::kSetNextWake, .Value = testing::IntLit(kMax)});
  EXPECT_TRUE(scratch.selfWakeArmed);
}

TEST(ExecuteAction, PassivateCountsOnce) {
  ActionRun r;
  const EntityHandle shop = r.Make("Shop");
  const model::Action passivate{.Type = ActionType::kPassivate};
  r.Act(shop, passivate);
  // The passive count is kept apart from the flag on the row, so repeating the action on a passive
  // entity must not raise it again.
  r.Act(shop, passivate);
  EXPECT_TRUE(r.View(shop).GetPassive());
  EXPECT_EQ(r.run->Store->Archetype(shop.MachineIdx)->PassiveCount, 1);
}

TEST(Timestamps, OnlyUnsetFieldsAreStamped) {
  ActionRun r([](model::Config& c) {
    model::StateMachine& shop = c.StateMachines[static_cast<size_t>(ActionRun::Idx("Shop", c))];
    // Two fields on one machine, to show that each is judged by its own value and not by the state
    // of the other.
    shop.CreateTimestampFields = {model::ResolveField(shop, "opened"), model::ResolveField(shop, "stock")};
  });
  const EntityHandle a = r.Make("Shop");
  const EntityHandle b = r.Make("Shop");
  const EntityHandle person = r.Make("Person");
  const model::FieldIdx opened = r.Field("Shop", "opened");
  const model::FieldIdx stock = r.Field("Shop", "stock");
  r.View(a).SetInt(opened, -1);
  // Zero is a real value and not an unset one, so this field must come through unchanged.
  r.View(a).SetInt(stock, 0);
  // Any negative value counts as unset, not just -1.
  r.View(b).SetInt(opened, -5);
  r.View(b).SetInt(stock, -1);
  // The person between the two shops has no create timestamp fields and must not disturb the
  // stamping of b after it. At turn 4 the fields holding -1, -5 and -1 become 4, and the 0 stays.
  StampCreateTimestamps(*r.run, std::vector<EntityHandle>{a, person, b}, 4);
  EXPECT_EQ((std::vector<int64_t>{r.Int(a, opened), r.Int(a, stock), r.Int(b, opened), r.Int(b, stock)}),
            (std::vector<int64_t>{4, 0, 4, 4}));
}

}  // namespace
}  // namespace ot::runtime
