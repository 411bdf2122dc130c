/*
 * Runs SeedAll over small compiled scenarios and checks the populations, counts and error texts
 * that come out. Town writes the CSV files to a scratch directory and compiles the scenario
 * against it once; each Seed call then builds a new store and new creators, so one Town can be
 * seeded repeatedly. To reach states the scenario text does not give, a test copies the compiled
 * config, edits the copy and passes it to Seed, leaving cfg as it was. Many checks compare whole
 * messages, so rewording an error means changing the tests too.
 */
#include "core/engine/seed/seed.h"
#include "core/engine/seed/seed_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/testing/golden.h"
#include "base/testing/scratch_dir.h"
#include "core/engine/compile/load/load_config.h"
#include "core/engine/issue/rule.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/store/store.h"

namespace ot::seed {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A town: households and people from seed files, people referring to households by row,
// shoppers by count; taxonomies of every strategy, a catalog, an asset album and fake data.
constexpr const char* kTown = R"(type: ostrel_scenario
name: Town
taxonomy:
  region:
    distribution: {north: 0.3, south: 0.7}
  climate:
    dependency: region
    nested_distributions:
      north: {cold: 0.8, mild: 0.2}
      south: {mild: 0.4, hot: 0.6}
  size:
    weights: {small: 1, medium: 2, large: 3}
  tier:
    options: [bronze, silver, gold]
catalog:
  goods:
    - {sku: apple, price: 3, weight: 0.5}
    - {sku: pear, price: 4, weight: 0.25}
    - {sku: fig, price: 5, weight: 0.75}
assets:
  portraits: {format: png, count: 12, width: 64, height: 64}
state_machines:
  Household:
    load_file: households.csv
    init_state: Home
    fields:
      taxonomy: [{name: region}, {name: size}]
      measures: [{name: income, init: 100}]
    states:
      Home: {}
  Person:
    load_file: people.csv
    init_state: Idle
    reference: [{name: home, entity: Household}, {name: friend, entity: Person}]
    fields:
      taxonomy: [{name: region}]
      dimensions: [{name: nick, func: faker, template: "{firstname}"}]
      counters: [{name: years, init: 30}]
    states:
      Idle: {}
      Away: {}
  Shopper:
    spawn: {seed: 4}
    init_state: Browsing
    reference: [{name: home, entity: Household}]
    fields:
      taxonomy: [{name: region}, {name: climate}, {name: tier}]
      catalog:
        - {name: favourite, func: random, source: goods}
        - {name: unit_price, func: from_catalog, source: goods, field: price}
      dimensions:
        - {name: nick, func: faker, template: "{firstname} {lastname}"}
        - {name: portrait, func: asset, album: portraits}
      measures:
        - {name: budget, func: faker, template: "{float64range:10,20}"}
        - {name: size}
    states:
      Browsing: {}
)";

// The second row leaves ID and income blank, so blank cells are seeded alongside given ones.
constexpr const char* kHouseholds = "ID,state,region,size,income\n7,Home,north,large,250.5\n,Home,south,small,\n";
// The first person's friend is Person[2], a row created after it, so this file seeds only if
// references are resolved after the rows exist. The second row leaves friend blank, which is not a
// failure.
constexpr const char* kPeople =
    "ID,state,region,home,friend,years\n"
    ",Idle,south,Household[1],Person[2],41\n"
    ",Away,north,Household[0],,\n"
    "20,Idle,north,Household[0],Person[0],7\n";

// A compiled scenario with its seed files, and a run's store and seed creator over it.
struct Town {
  // Declared first and so destroyed last: the files stay on disk for as long as the config and the
  // store exist.
  ot::testing::ScratchDir dir{"ot-seed-test"};
  std::shared_ptr<const model::Config> cfg;
  std::unique_ptr<store::ArchetypeEntityStore> st;
  std::optional<store::Creators> creators;

  explicit Town(std::string_view households = kHouseholds, std::string_view people = kPeople,
                std::string_view scenario = kTown, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    // The files must be written before LoadConfig runs, because the compile reads their rows into
    // the config. The source buffer is given the directory so that the bare names under load_file
    // can be found.
    dir.Write("households.csv", households);
    dir.Write("people.csv", people);
    for (const auto& [name, text] : files) dir.Write(name, text);
    load::LoadResult r =
        load::LoadConfig(load::BytesSource{.Buf = load::NewSourceBuffer(std::string(scenario), dir.path().string())});
    // A constructor cannot use the ASSERT_ macros, so a failed compile is recorded here and
    // construction goes on. If no config came back, cfg stays null, which is what the ASSERT_NE
    // checks on cfg in the tests stop at.
    EXPECT_TRUE(issue::ErrorIssues(r.Issues).empty()) << issue::Join(r.Issues);
    if (r.Config == nullptr) return;
    // The compile does not resolve init_state yet: the scenario's initial states are named
    // first, so a machine without one starts in its first state.
    auto c = std::make_shared<model::Config>(*r.Config);
    for (model::StateMachine& m : c->StateMachines) {
      if (m.InitState < 0 && !m.States.empty()) m.InitState = 0;
    }
    cfg = std::move(c);
  }

  // Seeds a fresh run of the config (or of `changed`) with run seed `seed`.
  Status Seed(uint64_t seed, int64_t count = 0, int64_t limit = 0, const model::Config* changed = nullptr) {
    const model::Config& c = changed != nullptr ? *changed : *cfg;
    std::vector<const model::StateMachine*> machines;
    // The machines are passed as pointers into c, not as copies, so a changed config has to stay
    // in scope while the store built from it is examined.
    for (const model::StateMachine& m : c.StateMachines) machines.push_back(&m);
    st = store::NewArchetypeEntityStore("flat", machines, c.StateMachineIndex, &c.Taxonomy);
    st->SetCatalogs(c.Catalogs);
    // The run gets a clone of the dimension registry, so that what seeding does to it does not
    // show up in the next Seed call over the same config.
    st->WireSharedDimensionRegistry(model::Clone(c.Dimensions.get()));
    creators.emplace(st->NewCreators(&c, seed, 1));
    // The default count of 3 differs from the shoppers' spawn seed of 4, so a total tells which of
    // the two was used. The store is kept when seeding fails, which lets tests look at what had
    // been created by then.
    return SeedAll(creators->SeedPhase, model::NewSeedCount(count), 3, limit);
  }

  // Counts pending rows as well as active ones, which matters because seeded entities stay pending
  // until a first turn.
  int64_t Total(std::string_view machine) const { return st->Archetype(st->machineIdx(machine))->TotalCount; }
};

// Renders a value so that its kind stays visible: strings are quoted, so the text "5" differs from
// the integer 5, and a dimension shows its index instead of its text. A new alternative that no
// overload accepts stops this from compiling.
std::string Plain(const model::PlainValue& v) {
  struct visitor {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(int64_t i) const { return printfmt::Sprintf("%d", i); }
    std::string operator()(double f) const { return printfmt::FormatG(f); }
    std::string operator()(const model::PlainDimension& d) const { return printfmt::Sprintf("dim#%d", d.Idx); }
    std::string operator()(const std::string& s) const { return printfmt::Quote(s); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const model::PlainComposite& c) const { return c.JSON; }
  };
  return std::visit(visitor{}, v);
}

// Every row of every machine: handle, state, pending flag, every field (system fields
// included) and every reference as its handle and its target's id.
std::string Dump(store::ArchetypeEntityStore& st) {
  std::string out;
  for (int64_t m = 0; m < st.ArchetypeCount(); ++m) {
    const store::Archetype& a = *st.Archetype(m);
    out += printfmt::Sprintf("%s: %d rows, %d active\n", a.Machine->Name, a.TotalCount, a.ActiveCount);
    for (int64_t row = 0; row < a.TotalCount; ++row) {
      const model::State* state = a.stateAt(row);
      out += printfmt::Sprintf("  row %d state=%s\n", row, state != nullptr ? state->Name : "-");
      const std::optional<store::FieldExport> fields = st.ExportFields({m, row}, true);
      for (const auto& [key, value] : *fields) {
        out += printfmt::Sprintf("    %s = %s\n", key, Plain(value));
      }
      for (size_t s = 0; s < a.Machine->ReferenceSlots.size(); ++s) {
        const model::EntityHandle h = a.refAt(static_cast<int64_t>(s), row);
        out += printfmt::Sprintf("    ref %s -> {%d, %d}\n", a.Machine->ReferenceSlots[s].Name, h.MachineIdx, h.Row);
      }
    }
  }
  return out;
}

// The second run with seed 2026 uses a new store over the same config and must match the first
// text for text, so no state may leak from one run into the next. Seed 2027 must give another
// text, which shows that the run seed really reaches the draws. A change to the order or number of
// draws is likely to show up in the golden file.
TEST(SeedAll, AFixedRunSeedGivesTheGoldenPopulationEveryTime) {
  Town town;
  ASSERT_NE(town.cfg, nullptr);
  ASSERT_TRUE(town.Seed(2026).ok());
  const std::string first = Dump(*town.st);
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/town.golden", first);
  ASSERT_TRUE(town.Seed(2026).ok());
  EXPECT_EQ(Dump(*town.st), first);
  ASSERT_TRUE(town.Seed(2027).ok());
  EXPECT_NE(Dump(*town.st), first);
}

TEST(SeedAll, CountsComeFromTheRequestThenTheSpawnSeedThenTheDefault) {
  Town town;
  ASSERT_TRUE(town.Seed(1).ok());
  EXPECT_EQ(town.Total("Shopper"), 4);  // the spawn policy's seed
  EXPECT_EQ(town.Total("Person"), 3);   // the file's rows, whatever the count
  ASSERT_TRUE(town.Seed(1, 6).ok());
  EXPECT_EQ(town.Total("Shopper"), 6);
  EXPECT_EQ(town.Total("Person"), 3);
  model::Config noSeed = *town.cfg;
  // Machine indexes follow the scenario's order: Household 0, Person 1, Shopper 2. A spawn seed of
  // 0 counts as not given, so the default count applies.
  noSeed.StateMachines[2].Spawn->Seed = 0;
  ASSERT_TRUE(town.Seed(1, 0, 0, &noSeed).ok());
  EXPECT_EQ(town.Total("Shopper"), 3);  // the default count
  // Two households, three people and three shoppers, all still pending because no turn has run.
  EXPECT_EQ(town.st->PendingCount(), 2 + 3 + 3);
}

TEST(SeedAll, ASpawnPolicysExpectedRowsGetRoomUpToTheSeededCount) {
  // 100 shoppers seeded; the room is what the policy adds over the default turns, at most 100.
  struct Case {
    const char* name;
    model::SpawnPolicy policy;
    int64_t turns;
    int64_t room;
  };
  // With a probability the room is probability times count times turns: 0.5 * 30 * 3 = 45. The
  // third case would come to 20 trillion rows and is cut to the 100 seeded. With min_active it is
  // the shortfall, 170 - 100 = 70, and it does not go below zero when the seeded count already
  // exceeds the minimum.
  const Case cases[] = {
      {"every turn", {.Strategy = model::SpawnStrategy::kProbability, .Probability = 1, .Count = 10}, 5, 50},
      {"half the turns", {.Strategy = model::SpawnStrategy::kProbability, .Probability = 0.5, .Count = 30}, 3, 45},
      {"more than seeded",
       {.Strategy = model::SpawnStrategy::kProbability, .Probability = 1, .Count = 1'000'000'000'000},
       20,
       100},
      {"top up to min_active", {.Strategy = model::SpawnStrategy::kMinActive, .MinActive = 170}, 5, 70},
      {"min_active below the seeded", {.Strategy = model::SpawnStrategy::kMinActive, .MinActive = 10}, 5, 0},
      {"no strategy", {.Strategy = model::SpawnStrategy::kNone}, 5, 0},
  };
  Town town;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Config changed = *town.cfg;
    changed.DefaultTurns = c.turns;
    changed.StateMachines[2].Spawn = c.policy;
    ASSERT_TRUE(town.Seed(1, 100, 0, &changed).ok());
    const store::Archetype& shoppers = *town.st->Archetype(town.st->machineIdx("Shopper"));
    ASSERT_EQ(shoppers.TotalCount, 100);
    // A container may allocate more than it was asked for, so the expected room is checked as a
    // lower bound. The upper bound of 200 below is twice the seeded count, which is why the capped
    // case ends at exactly 100 extra.
    EXPECT_GE(shoppers.System.capacity(), static_cast<size_t>(100 + c.room));
    EXPECT_GE(shoppers.IntColumns.front().capacity(), static_cast<size_t>(100 + c.room));
    // Never more room than the columns' own doubling would take.
    EXPECT_LE(shoppers.System.capacity(), size_t{200});
  }
}

TEST(SeedAll, ATotalAboveTheLimitCreatesNothing) {
  Town town;
  // 2 + 3 file rows and 300 shoppers.
  Status over = town.Seed(1, 300, 304);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(Is(over.error(), ErrSeedLimitExceeded));
  EXPECT_EQ(over.error().message(), "seed count exceeds tier limit: 305 entities requested, limit is 304");
  // The limit is tested on the total before the first creation, so even the five file rows, which
  // would have fitted, are absent.
  EXPECT_EQ(town.st->PendingCount(), 0);
  // A total equal to the limit passes, 305 against 305, and a limit of 0 turns the check off.
  EXPECT_TRUE(town.Seed(1, 300, 305).ok());
  EXPECT_TRUE(town.Seed(1, 300, 0).ok());
  EXPECT_EQ(town.Total("Shopper"), 300);
}

TEST(SeedAll, MachinesWithoutSeedingOrWithoutAnythingToSeed) {
  Town town;
  model::Config noEntry = *town.cfg;
  // Shopper is the last machine, so an empty store afterwards shows that all entries are checked
  // before Household and Person are created.
  noEntry.Seeding.erase(2);
  Status s = town.Seed(1, 0, 0, &noEntry);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "seed type \"Shopper\" has no seeding: the config was not built by the compiler");
  EXPECT_EQ(town.st->PendingCount(), 0);

  // Without a spawn policy and a load file no machine asks for seeding, even though the Seeding
  // entries are still in the config. That is an error as long as machines exist.
  model::Config nothing = *town.cfg;
  for (model::StateMachine& m : nothing.StateMachines) {
    m.Spawn.reset();
    m.LoadFile.clear();
  }
  s = town.Seed(1, 0, 0, &nothing);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "no seed types found (no machine declares spawn: or load_file)");

  // A config with no machines at all has nothing to seed and succeeds.
  model::Config empty;
  EXPECT_TRUE(town.Seed(1, 0, 0, &empty).ok());
}

TEST(SeedAll, ACreationFailureStopsSeedingAndKeepsWhatWasCreated) {
  Town town;
  // Households have an init expression but the seed creator no evaluator: the first row fails.
  model::Config initExprs = *town.cfg;
  initExprs.StateMachines[0].InitExprFields = {initExprs.StateMachines[0].FieldIndex.at("income")};
  Status s = town.Seed(1, 0, 0, &initExprs);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), StartsWith("seeding \"Household\" from " + (town.dir / "households.csv").string() +
                                              ": row 1: creating Household entity: the machine has init expressions"));

  // A shopper's tier draws a value the registry lacks: the first shopper fails, after the
  // file-loaded machines are done.
  model::Config badTier = *town.cfg;
  badTier.Taxonomy.at("tier").Options = {"platinum"};
  s = town.Seed(1, 0, 0, &badTier);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "seeding \"Shopper\": creating Shopper entity: taxonomy \"tier\": sampled value \"platinum\" not in value "
            "registry");
  // Household and Person come before Shopper in config order, so their entities remain after the
  // failure. The shopper that failed leaves no partial row behind, hence the total of 0 below.
  EXPECT_EQ(town.Total("Person"), 3);
  EXPECT_EQ(town.Total("Shopper"), 0);
}

// Every reference failure, with where it was found; the other references are still set.
TEST(SeedAll, ReferenceFailuresAreCollectedWithTheirRules) {
  struct Case {
    std::string cell;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"Household 2", "L1200", R"(invalid seed reference "Household 2": expected Entity[row] format)"},
      {"[2]", "L1200", R"(invalid seed reference "[2]": empty entity type)"},
      {"Household[two]", "L1200", R"(invalid seed reference "Household[two]": row index "two" is not an integer)"},
      {"Household[ 2]", "L1200", R"(invalid seed reference "Household[ 2]": row index " 2" is not an integer)"},
      {"Household[99999999999999999999]", "L1200",
       R"(invalid seed reference "Household[99999999999999999999]": row index "99999999999999999999" is not an integer)"},
      {"Shopper[0]", "L1201",
       R"(reference "Shopper[0]" targets "Shopper" which is not file-loaded (row order is non-deterministic for seedCount-generated entities))"},
      {"Nobody[0]", "L1201",
       R"(reference "Nobody[0]" targets "Nobody" which is not file-loaded (row order is non-deterministic for seedCount-generated entities))"},
      {"Household[2]", "L1203", R"(reference "Household[2]" row index 2 out of range (type "Household" has 2 rows))"},
      {"Household[-1]", "L1203",
       R"(reference "Household[-1]" row index -1 out of range (type "Household" has 2 rows))"},
      // A person in the slot for a household: the run would read a person's cells by a
      // household's layout.
      {"Person[0]", "L1211",
       R"(reference "Person[0]" in slot "home", which holds Household entities, targets an entity of "Person")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    // The bad cell stands between two good ones: the home of row 1 before it and the friend of its
    // own row after it. Both must be set although seeding reports an error.
    Town town(kHouseholds, "ID,home,friend\n,Household[1],\n,\"" + c.cell + "\",Person[0]\n");
    Status s = town.Seed(1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(),
              printfmt::Sprintf("%s row 2 column %q: %s", (town.dir / "people.csv").string(), "home", c.message));
    // The violation sits inside an error that adds file, row and column, so it has to be unwrapped
    // before its rule can be checked.
    const issue::Violation* v = As<issue::Violation>(s.error());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Rule->Code, c.code);
    EXPECT_EQ(v->Rule->Owner, "ot.core.internal.engine.seed");
    EXPECT_EQ(v->Rule->Category, issue::CategorySeeding);
    store::Archetype& people = *town.st->Archetype(1);
    // refAt takes the slot and then the row, and a handle is the machine index and then the row.
    // Household[1] in slot home is therefore {0, 1}, and Person[0] in slot friend is {1, 0}.
    EXPECT_EQ(people.refAt(0, 0), (model::EntityHandle{0, 1}));
    EXPECT_EQ(people.refAt(1, 1), (model::EntityHandle{1, 0}));
  }
}

TEST(SeedAll, AReferenceToALoadedMachineWithoutRowsIsL1202AndFailuresJoinOnePerLine) {
  // The compile seeds a machine whose file has no data rows by count (with a warning), so the
  // empty file is set by hand.
  Town town(kHouseholds, "ID,home\n,Household[0]\n,Household[x]\n");
  model::Config noRows = *town.cfg;
  // A file entry without rows still makes Household a file-loaded machine, so the first cell gets
  // past the L1201 check and fails on the missing instances. The second cell fails on its shape
  // before its target is looked at.
  noRows.Seeding[0] = model::SeedFromFile{.File = "households.csv"};
  Status s = town.Seed(1, 0, 0, &noRows);
  ASSERT_FALSE(s.ok());
  const std::string people = (town.dir / "people.csv").string();
  EXPECT_EQ(s.error().message(),
            people +
                " row 1 column \"home\": reference \"Household[0]\" targets \"Household\" which has no loaded "
                "instances\n" +
                people +
                " row 2 column \"home\": invalid seed reference \"Household[x]\": row index \"x\" is not an "
                "integer");
}

TEST(SeedAll, ReferenceFailuresAreListedUpToTheCapAndTheRestCounted) {
  std::string people = "ID,home\n";
  // The town has two households, so row 9 is out of range in each of the 250 cells.
  for (int i = 0; i < 250; ++i) people += ",Household[9]\n";
  Town town(kHouseholds, people);
  Status s = town.Seed(1);
  ASSERT_FALSE(s.ok());
  const std::string& text = s.error().message();
  // 100 listed failures and the closing line make 101 lines, which are separated by 100 newlines.
  // The closing line counts the other 250 - 100 = 150.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<std::ptrdiff_t>(kListedReferenceFailures));
  EXPECT_THAT(text, HasSubstr("row 100 column \"home\""));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("row 101 column")));
  EXPECT_THAT(text, ::testing::EndsWith("\nand 150 more seed reference failures like these"));
}

TEST(SeedAll, ASeedIDWithoutRoomForBirthsIsRefused) {
  const std::string over = std::to_string(model::kMaxSeedID + 1);
  // The default people file points at Household[1], which this one-row file lacks, but the refused
  // ID stops seeding before any reference is resolved.
  Town town("ID,state,region,size,income\n" + over + ",Home,north,large,1\n");
  Status s = town.Seed(1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "seeding \"Household\" from " + (town.dir / "households.csv").string() +
                                     ": row 1: ID " + over + " is above " + std::to_string(model::kMaxSeedID) +
                                     ", the largest seed id that leaves room for births");
  // The largest allowed ID itself must pass. Here seeding goes on to the references, so the people
  // file has no reference columns: the default one would fail on Household[1], as there is only
  // one household.
  Town highest("ID,state,region,size,income\n" + std::to_string(model::kMaxSeedID) + ",Home,north,large,1\n",
               "ID\n,\n");
  const Status fits = highest.Seed(1);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a status that is ok.
  EXPECT_TRUE(fits.ok()) << fits.error().message();
}

// A herd on a 3 by 2 grid: its tracked position must name a cell, whether a seed file or the
// machine's initial value gives it.
TEST(SeedAll, ATrackedLocationOutsideTheEnvironmentIsRefused) {
  // Cow is seeded from a file and Calf by count, so one scenario covers both ways a tracked
  // position gets its value.
  constexpr const char* kHerd = R"(type: ostrel_scenario
name: Herd
environment: {type: grid2d, size: [3, 2]}
state_machines:
  Cow:
    load_file: cows.csv
    init_state: Grazing
    fields:
      locations: [{name: pos, tracked: true}, {name: home}]
    states:
      Grazing: {}
  Calf:
    spawn: {seed: 2}
    init_state: Grazing
    fields:
      locations: [{name: pos, tracked: true}]
    states:
      Grazing: {}
)";
  // This scenario does not name the household and people files; they are passed only to reach the
  // later parameters.
  Town town(kHouseholds, kPeople, kHerd, {{"cows.csv", "ID,state,pos,home\n,Grazing,2:1,1:1\n"}});
  ASSERT_NE(town.cfg, nullptr);
  // The rows are edited through std::get below, which throws unless the entry is in its file form.
  ASSERT_TRUE(std::holds_alternative<model::SeedFromFile>(town.cfg->Seeding.at(0)));
  model::Config changed = *town.cfg;
  ASSERT_TRUE(town.Seed(1, 0, 0, &changed).ok());  // a plain location field may lie anywhere

  const model::FieldIdx pos = changed.StateMachines[0].FieldIndex.at("pos");
  auto& rows = std::get<model::SeedFromFile>(changed.Seeding.at(0)).Rows;
  model::SeedRow row = rows[0];
  for (model::SeedValue& v : row.Values) {
    // The position is changed in the compiled rows instead of the CSV text, so the failure has to
    // come from seeding and not from the loading of the file.
    if (v.Field == pos) v.Int = spatial::LocationID::FromGrid(3, 0).Value();  // one row past the grid
  }
  rows = model::SeedRows{row};
  Status s = town.Seed(1, 0, 0, &changed);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr("seeding \"Cow\" from "));
  EXPECT_THAT(s.error().message(),
              ::testing::EndsWith(": row 1: field \"pos\": location 3:0 names no cell of the 3x2 grid"));

  // Starts again from the untouched cfg, so the cows are valid and seeding gets as far as the
  // calves. With two columns, numbered 0 and 1, column 2 is the first one outside. Entities seeded
  // by count have no file row, so the message gives their 1-based number instead.
  model::Config calves = *town.cfg;
  calves.StateMachines[1].Fields[calves.StateMachines[1].FieldIndex.at("pos")].InitInt =
      spatial::LocationID::FromGrid(0, 2).Value();
  s = town.Seed(1, 0, 0, &calves);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "seeding \"Calf\": entity 1: field \"pos\": location 0:2 names no cell of the 3x2 grid");
}

// The same on a topology of three nodes: a location one past the last node names none.
TEST(SeedAll, ATrackedLocationPastTheLastNodeIsRefused) {
  constexpr const char* kHerd = R"(type: ostrel_scenario
name: Herd
environment:
  type: topology
  nodes: {layout: grid, size: [1, 3]}
  edges: {generate: lattice}
state_machines:
  Cow:
    load_file: cows.csv
    init_state: Grazing
    fields:
      locations: [{name: pos, tracked: true}]
    states:
      Grazing: {}
  Calf:
    spawn: {seed: 2}
    init_state: Grazing
    fields:
      locations: [{name: pos, tracked: true}]
    states:
      Grazing: {}
)";
  // The layout of one row and three columns numbers its nodes 0 to 2, so 0:2 is the last node and
  // has to be accepted.
  Town town(kHouseholds, kPeople, kHerd, {{"cows.csv", "ID,state,pos\n,Grazing,0:2\n"}});
  ASSERT_NE(town.cfg, nullptr);
  model::Config changed = *town.cfg;
  ASSERT_TRUE(town.Seed(1, 0, 0, &changed).ok());  // the last node

  const model::FieldIdx pos = changed.StateMachines[0].FieldIndex.at("pos");
  auto& rows = std::get<model::SeedFromFile>(changed.Seeding.at(0)).Rows;
  model::SeedRow row = rows[0];
  for (model::SeedValue& v : row.Values) {
    // Node numbers start at 0, so 3 is the first that names no node. On a topology the message
    // shows this plain number, not a row and column.
    if (v.Field == pos) v.Int = 3;
  }
  rows = model::SeedRows{row};
  Status s = town.Seed(1, 0, 0, &changed);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(),
              ::testing::EndsWith(": row 1: field \"pos\": location 3 names no node of the topology (3 nodes)"));

  model::Config calves = *town.cfg;
  // The same number as the machine's initial value, which the calves take because no file gives
  // them a position.
  calves.StateMachines[1].Fields[calves.StateMachines[1].FieldIndex.at("pos")].InitInt = 3;
  s = town.Seed(1, 0, 0, &calves);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "seeding \"Calf\": entity 1: field \"pos\": location 3 names no node of the topology (3 nodes)");
}

TEST(ParseSeedReference, TakesTheTextBeforeTheFirstBracketAndASignedRow) {
  EXPECT_EQ(*parseSeedReference("Household[2]"), (std::pair<std::string, int64_t>{"Household", 2}));
  // The space inside the name is kept and the plus sign is dropped from the row.
  EXPECT_EQ(*parseSeedReference("Big Shop[+3]"), (std::pair<std::string, int64_t>{"Big Shop", 3}));
  EXPECT_FALSE(parseSeedReference("a[b][-4]").ok());  // the row text is "b][-4"
  // Only one sign is allowed: once the plus is stripped, a minus may not follow.
  EXPECT_FALSE(parseSeedReference("H[+-1]").ok());
  // Empty brackets leave an empty row text, which is refused and not read as row 0.
  EXPECT_FALSE(parseSeedReference("H[]").ok());
}

}  // namespace
}  // namespace ot::seed
