/*
 * Checks that a filter gives the same answer from the live store and from a copy of the dataset.
 * Each test runs the shop configuration, waits for the run to end, copies the dataset, and then
 * puts the same filters to both paths. The first test compares entity ids and refusals over a
 * table of filters; the second compares whole pages, field by field, through the facade. Order
 * counts in both, since the results are compared position by position.
 */
#include "core/experiment/store_filters.h"

#include <gtest/gtest.h>

#include "core/engine/model/entity_id.h"
#include "core/experiment/dataset_reads.h"
#include "core/experiment/errors.h"
#include "core/experiment/experiment_testing.h"

namespace ot::experiment {
namespace {

// The ids the store path keeps, in row order (which, for a run without births or retirements,
// is the dataset's order by "ID").
Result<std::vector<std::string>> StoreIds(Experiment& e, const InstanceFilters& filters) {
  // Compiles the filter and scans the machine by hand, without paging, so that the matchers are
  // tested apart from ReadInstances. A filter that does not compile returns its error before any
  // entity is visited.
  const model::Config& cfg = e.Config();
  const model::MachineIdx m = cfg.StateMachineIndex.at("Account");
  OT_ASSIGN_OR_RETURN(compiledFilters f, compileFilters(cfg, "Account", filters, e.Store()->DimensionRegistryOf(m)));
  const store::Frame frame = e.Store()->Frame(model::Frame::kSnapshot);
  const model::FieldIdx id = cfg.StateMachines[static_cast<size_t>(m)].FieldIndex.at("ID");
  std::vector<std::string> ids;
  frame.ForEach("Account", [&](model::EntityHandle h, store::ArchetypeView v) {
    const model::State* s = frame.State(h);
    if (s != nullptr && f.matchesState(s->Name) && f.matchesFields(frame, v)) {
      // The store holds the sequence number; formatting it as a display id gives the same form as
      // the "ID" texts of the dataset page.
      ids.push_back(model::FormatID("Account", frame.Int(v, id)));
    }
  });
  return ids;
}

Result<std::vector<std::string>> DatasetIds(const std::string& path, const model::Config& cfg,
                                            const InstanceFilters& filters) {
  // The callback can only return a status, so the page leaves through this variable. It starts
  // empty and is set once the session has called back.
  std::optional<Result<InstancePage>> page;
  OT_RETURN_IF_ERROR(NativeDataset().Session(path)([&](const model::DatasetQuery& q) -> ot::Status {
    // One page from 0 with the largest limit has to hold every match, as this helper does not ask
    // for a second one.
    page = ReadDatasetInstances(q, cfg, "Account", 0, MaxPageLimit, filters, false);
    return {};
  }));
  // A refused filter travels inside the page while the session itself succeeds, so the two errors
  // are checked separately.
  if (!page->ok()) return Fail(page->error());
  std::vector<std::string> ids;
  for (const auto& inst : (*page)->Instances) ids.push_back(std::any_cast<std::string>(inst.at("ID")));
  // Total counts matches and ids counts returned rows; were the page cut short, the two would
  // differ.
  EXPECT_EQ((*page)->Total, static_cast<int64_t>(ids.size()));
  return ids;
}

// Every case goes through both helpers. An empty error text means that both must accept and select
// the same ids; otherwise both must refuse with exactly that text.
TEST(TwoPaths, TheStoreAndTheDatasetAcceptRefuseAndSelectAlike) {
  testing::Workbench wb;
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  auto e = testing::MustNew(wb.Of(cfg));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 3, std::nullopt, 0).ok());
  // The wait comes before the copy, so that the store and the copied dataset are compared at the
  // end of the same run.
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  // A copy of the synced dataset, read while the facade keeps its store.
  const std::string copy = (wb.dir.path() / "copy.duckdb").string();
  ASSERT_TRUE(e->CopyDataset(copy).ok());

  struct Case {
    const char* name;
    InstanceFilters filters;
    std::string error;  // empty: both accept
  };
  // The cases cover the kinds of field a predicate can name, with edge values such as NaN and
  // empty text, and then the refusals. Several accepted cases may select nothing; the checks after
  // the loop guard against that being true of all.
  const Case cases[] = {
      {"everything", {}, ""},
      {"states", {.States = {"idle"}}, ""},
      {"states and balance", {.States = {"idle", "busy"}, .Predicates = {{"balance", FilterGte, "100"}}}, ""},
      {"float at most", {.Predicates = {{"balance", FilterLte, "149.5"}}}, ""},
      {"a NaN bound", {.Predicates = {{"balance", FilterEq, "NaN"}}}, ""},
      {"integer", {.Predicates = {{"visits", FilterGte, "2"}}}, ""},
      {"taxonomy", {.Predicates = {{"tier", FilterEq, "gold"}}}, ""},
      {"catalog label", {.Predicates = {{"item", FilterEq, "GOLD"}}}, ""},
      {"catalog label substring", {.Predicates = {{"item", FilterEq, "coin"}}}, ""},
      {"a text copied from a catalog", {.Predicates = {{"label", FilterEq, "GOLD"}}}, ""},
      {"a text copied from a catalog, substring", {.Predicates = {{"label", FilterEq, "coin"}}}, ""},
      {"dimension", {.Predicates = {{"mood", FilterEq, "old"}}}, ""},
      {"empty dimension text", {.Predicates = {{"mood", FilterEq, ""}}}, ""},
      {"unplaced location", {.Predicates = {{"stall", FilterEq, ""}}}, ""},
      {"placed location", {.Predicates = {{"stall", FilterEq, "0:0"}}}, ""},
      {"timestamp at least", {.Predicates = {{"opened", FilterGte, "2024-05-01 12:00:00"}}}, ""},
      {"timestamp at most", {.Predicates = {{"opened", FilterLte, "2024-05-01"}}}, ""},
      {"the id", {.Predicates = {{"ID", FilterLte, "7"}}}, ""},
      {"a system field the dataset lacks",
       {.Predicates = {{"Age", FilterGte, "1"}}},
       "invalid instance filter: machine \"Account\" has no field \"Age\""},
      {"unknown state", {.States = {"asleep"}}, "invalid instance filter: machine \"Account\" has no state \"asleep\""},
      {"unknown field",
       {.Predicates = {{"nope", FilterEq, "1"}}},
       "invalid instance filter: machine \"Account\" has no field \"nope\""},
      {"equality only",
       {.Predicates = {{"mood", FilterGte, "a"}}},
       "invalid instance filter: field \"mood\" is a dimension, which supports equality only (drop the .gte suffix)"},
      {"not a number",
       {.Predicates = {{"balance", FilterEq, "lots"}}},
       "invalid instance filter: field \"balance\" value \"lots\" is not a number"},
  };
  for (const Case& c : cases) {
    auto store = StoreIds(*e, c.filters);
    auto sql = DatasetIds(copy, *cfg, c.filters);
    if (!c.error.empty()) {
      // Asserted rather than expected, because the lines below read the error of each result,
      // which exists only on failure.
      ASSERT_FALSE(store.ok()) << c.name;
      ASSERT_FALSE(sql.ok()) << c.name;
      EXPECT_EQ(store.error().message(), c.error) << c.name;
      EXPECT_EQ(sql.error().message(), c.error) << c.name;
      // The text alone is not enough: both errors must also be recognised as ErrInvalidFilter,
      // which callers can test for without reading the message.
      EXPECT_TRUE(ot::Is(store.error(), ErrInvalidFilter) && ot::Is(sql.error(), ErrInvalidFilter)) << c.name;
      continue;
    }
    ASSERT_TRUE(store.ok()) << c.name << ": " << store.error().message();
    ASSERT_TRUE(sql.ok()) << c.name << ": " << sql.error().message();
    // Vector equality covers order as well as membership, so the same ids in another sequence fail
    // here.
    EXPECT_EQ(*store, *sql) << c.name;
  }
  // The table is not vacuous: the seeded tier, item and state draws split the entities.
  EXPECT_EQ(StoreIds(*e, {})->size(), 20u);
  for (const InstanceFilters& split :
       {InstanceFilters{.States = {"idle"}}, InstanceFilters{.Predicates = {{"tier", FilterEq, "gold"}}},
        InstanceFilters{.Predicates = {{"item", FilterEq, "coin"}}},
        InstanceFilters{.Predicates = {{"label", FilterEq, "coin"}}}}) {
    // Each of these filters must keep at least 1 and at most 19 of the 20 entities. A matcher that
    // accepts everything or nothing on both paths would pass the comparison above but fails here.
    const size_t n = StoreIds(*e, split)->size();
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 20u);
  }
  ASSERT_TRUE(e->Close().ok());
}

}  // namespace
}  // namespace ot::experiment

namespace ot::experiment {
namespace {

// std::any has no equality, so values are compared through their text. Quotes keep the string "1"
// apart from the integer 1. Doubles are printed with six decimals, so a smaller difference does
// not show.
std::string Show(const std::any& v) {
  if (!v.has_value()) return "<nil>";
  if (const auto* s = std::any_cast<std::string>(&v)) return "\"" + *s + "\"";
  if (const auto* i = std::any_cast<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::any_cast<double>(&v)) return std::to_string(*d);
  if (const auto* b = std::any_cast<bool>(&v)) return *b ? "true" : "false";
  // A type not handled above shows its type name without its value, so two different values of
  // such a type look equal.
  return std::string("?") + v.type().name();
}

// A field that is present but holds nothing still appears, as in "mood=<nil> ", so it differs from
// a field that is missing.
std::string Show(const FieldDict& d) {
  std::string out;
  for (const auto& [k, v] : d) out += k + "=" + Show(v) + " ";
  return out;
}

// The store path visits active entities in row order and the SQL path orders by "ID": the
// shop has no births or retirements, so the two orders coincide. System fields reach the
// dataset's tables only with the snapshot setting IncludeSystem.
TEST(TwoPaths, TheFacadesStorePageEqualsTheDatasetPage) {
  testing::Workbench wb;
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  Options o = wb.Of(cfg);
  o.Snapshots.IncludeSystem = true;
  auto e = testing::MustNew(o);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 3, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  const std::string copy = (wb.dir.path() / "copy.duckdb").string();
  ASSERT_TRUE(e->CopyDataset(copy).ok());
  // Both settings run against the same copy, which shows that the system fields appear or stay
  // away alike on the two paths.
  for (bool system : {false, true}) {
    for (const InstanceFilters& f :
         {InstanceFilters{}, InstanceFilters{.States = {"busy"}},
          InstanceFilters{.Predicates = {{"balance", FilterGte, "100"}, {"item", FilterEq, "GOLD"}}}}) {
      // Starting at 2 with a limit of 5 skips two matches and returns at most five, so both the
      // skipping and the cut-off are exercised when enough entities match.
      auto store = e->ReadInstances("Account", 2, 5, f, system);
      ASSERT_TRUE(store.ok()) << store.error().message();
      std::optional<Result<InstancePage>> sql;
      ASSERT_TRUE(NativeDataset()
                      .Session(copy)([&](const model::DatasetQuery& q) -> ot::Status {
                        sql = ReadDatasetInstances(q, *cfg, "Account", 2, 5, f, system);
                        return {};
                      })
                      .ok());
      ASSERT_TRUE(sql->ok()) << (*sql).error().message();
      // Total is the number of matches before paging: with 20 matches it is 20, although the page
      // holds 5.
      EXPECT_EQ(store->Total, (*sql)->Total);
      // The sizes must agree before the loop, which indexes both pages by the store page's length.
      ASSERT_EQ(store->Instances.size(), (*sql)->Instances.size());
      for (size_t i = 0; i < store->Instances.size(); ++i) {
        EXPECT_EQ(Show(store->Instances[i]), Show((*sql)->Instances[i])) << "system " << system;
      }
    }
  }
  ASSERT_TRUE(e->Close().ok());
}

}  // namespace
}  // namespace ot::experiment
