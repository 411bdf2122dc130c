// The facade's values keep the numbers and identities callers depend on, and its forwarders do
// what they add over their targets (the seed-count clamp, the tree root, the skip callback).
#include "core/ostrel/ostrel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/ostrel/theme.h"

namespace ot::ostrel {
namespace {

// Pins the numeric values behind the facade's names. Reordering an owner's enum would still
// compile, but would change the numbers seen by code that stores or exchanges them, and this table
// makes that visible.
TEST(Facade, ConstantsKeepTheirNumbers) {
  struct Case {
    const char* name;
    int value, want;
  };
  // Scoped enums do not convert to int by themselves, hence the casts; the plain int constants go
  // in without one.
  const Case cases[] = {
      {"UseSeedFiles", static_cast<int>(UseSeedFiles), 0},
      {"IgnoreSeedFiles", static_cast<int>(IgnoreSeedFiles), 1},
      {"SeverityError", static_cast<int>(SeverityError), 0},
      {"SeverityWarning", static_cast<int>(SeverityWarning), 1},
      {"SeverityInfo", static_cast<int>(SeverityInfo), 2},
      {"StageValidation", static_cast<int>(StageValidation), 0},
      {"DatasetKeepMatching", static_cast<int>(DatasetKeepMatching), 0},
      {"DatasetReplaceMismatched", static_cast<int>(DatasetReplaceMismatched), 1},
      {"DatasetReplaceExisting", static_cast<int>(DatasetReplaceExisting), 2},
      {"QueryAsWritten", static_cast<int>(QueryAsWritten), 0},
      {"QueryVariantsToJSON", static_cast<int>(QueryVariantsToJSON), 1},
      {"ValueTypeInt", static_cast<int>(ValueTypeInt), 0},
      {"ValueTypeFloat", static_cast<int>(ValueTypeFloat), 1},
      {"ValueTypeDimension", static_cast<int>(ValueTypeDimension), 2},
      {"ActionTypeTransition", static_cast<int>(ActionTypeTransition), 1},
      {"FrameLive", static_cast<int>(FrameLive), 1},
      {"ModelFormLowered", static_cast<int>(ModelFormLowered), 1},
      {"CheckpointZipFormatVersion", CheckpointZipFormatVersion, 1},
      {"OutcomeStayed", static_cast<int>(OutcomeStayed), 2},
      {"OldestFirst", static_cast<int>(OldestFirst), 0},
      {"NewestFirst", static_cast<int>(NewestFirst), 1},
      {"FilterGte", static_cast<int>(FilterGte), 1},
      {"FilterLte", static_cast<int>(FilterLte), 2},
      {"DefaultPageLimit", DefaultPageLimit, 100},
      {"MaxPageLimit", MaxPageLimit, 1000},
      {"LogFormatJSON", LogFormatJSON, 1},
      {"OSIMetricWarn", static_cast<int>(OSIMetricWarn), 1},
      {"OSIMetricFail", static_cast<int>(OSIMetricFail), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.want) << c.name;
  EXPECT_EQ(Version, "0.1.1");
  // The category is a reference to the owner's object, so its members are compared instead of a
  // number.
  EXPECT_EQ(CategoryPackaging.Key, "P");
  EXPECT_EQ(CategoryPackaging.Name, "Scenario packaging & naming");
}

// A sentinel must be recognised both bare and beneath a wrapping message, and one dataset sentinel
// must not pass for another.
TEST(Facade, SentinelsAreTheDatasetLayersOwn) {
  EXPECT_TRUE(Is(Error::Wrap(Error::From(dataset::ErrClosed), "x"), ErrDatasetClosed));
  EXPECT_TRUE(Is(Error::From(dataset::ErrAlreadyOpen), ErrDatasetAlreadyOpen));
  EXPECT_FALSE(Is(Error::From(dataset::ErrClosed), ErrDatasetAlreadyOpen));
}

TEST(Facade, SentinelsOfTheEngineAndTheExperimentAreTheirOwners) {
  // The sentinels are held as references because the test compares addresses; members held by
  // value would be copies with addresses of their own.
  struct Case {
    const char* name;
    const Sentinel& facade;
    const Sentinel& owner;
  };
  // In the last row the facade's name is bound to the dataset package's sentinel but compared with
  // the experiment package's, so it also proves that those two packages share one object.
  const Case cases[] = {
      {"ErrTargetNotFound", ErrTargetNotFound, eval::ErrTargetNotFound},
      {"ErrCheckpointFormat", ErrCheckpointFormat, runtime::ErrCheckpointFormat},
      {"ErrSeedLimitExceeded", ErrSeedLimitExceeded, seed::ErrSeedLimitExceeded},
      {"ErrCheckpointNotFound", ErrCheckpointNotFound, experiment::ErrCheckpointNotFound},
      {"ErrExperimentClosed", ErrExperimentClosed, experiment::ErrExperimentClosed},
      {"ErrRetiredRowsMismatch", ErrRetiredRowsMismatch, experiment::ErrRetiredRowsMismatch},
      {"ErrCheckpointHistoryGone", ErrCheckpointHistoryGone, experiment::ErrCheckpointHistoryGone},
      {"ErrEntityNotFound", ErrEntityNotFound, experiment::ErrEntityNotFound},
      {"ErrExperimentNotReady", ErrExperimentNotReady, experiment::ErrExperimentNotReady},
      {"ErrInvalidFilter", ErrInvalidFilter, experiment::ErrInvalidFilter},
      {"ErrReadOnlyRun", ErrReadOnlyRun, experiment::ErrReadOnlyRun},
      {"ErrRunInProgress", ErrRunInProgress, experiment::ErrRunInProgress},
      {"ErrDatasetAlreadyOpen", ErrDatasetAlreadyOpen, experiment::ErrDatasetAlreadyOpen},
  };
  for (const Case& c : cases) {
    // The same address means the same sentinel, and the next check shows that callers can rely on
    // it through a wrapped error. Equal message text alone would not be enough.
    EXPECT_EQ(&c.facade, &c.owner) << c.name;
    EXPECT_TRUE(Is(Error::Wrap(Error::From(c.owner), "x"), c.facade)) << c.name;
  }
  EXPECT_EQ(ErrRunInProgress.message(), "a run is already in progress on this experiment");
  EXPECT_NE(&ErrExperimentClosed, &ErrRunInProgress);
}

TEST(Facade, InstanceFiltersAreTheExperimentsOwn) {
  // The state list and the field map are separate inputs: "open" adds no predicate, so two field
  // keys give two predicates.
  auto f = NewInstanceFilters({"open"}, {{"tier", {"gold"}}, {"balance.gte", {"100"}}});
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->Predicates.size(), 2u);
  // The fields come in a std::map, which iterates by key, so "balance.gte" is handled before
  // "tier" although it is written second. Its suffix is split off and becomes the operator,
  // leaving "balance" as the field.
  EXPECT_EQ(f->Predicates[0].Field, "balance");
  EXPECT_EQ(f->Predicates[0].Op, FilterGte);
  // "gt" is not a known operator suffix. The key has to be refused, because reading it as a field
  // name would leave the caller with a filter that matches the wrong thing.
  auto bad = NewInstanceFilters({}, {{"balance.gt", {"1"}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), ErrInvalidFilter));
  // Only checks that the three callbacks are set; none of them is called, so no dataset file is
  // needed.
  EXPECT_TRUE(NativeDataset().Open && NativeDataset().Session && NativeDataset().Confined);
}

// Covers a value below the clamp, the boundary itself and one value that must pass through
// unchanged.
TEST(Facade, SeedCountsBelowZeroCountAsNone) {
  EXPECT_EQ(NewSeedCount(-3).EncodeCount(), 0);
  EXPECT_EQ(NewSeedCount(0).EncodeCount(), 0);
  EXPECT_EQ(NewSeedCount(7).EncodeCount(), 7);
}

TEST(Facade, QueryCellsAsJSON) {
  struct Case {
    std::any cell;
    std::string want;
  };
  // The stored types are chosen with care, because CellJSON matches them exactly. A bare -3 would
  // be stored as int and a bare text literal as a char pointer, and both would come out as "null"
  // instead of reaching the branch under test.
  const std::vector<Case> cases = {
      {std::any(), "null"},
      {std::any(true), "true"},
      {std::any(int64_t{-3}), "-3"},
      {std::any(2.5), "2.5"},
      {std::any(std::string("a\"b")), R"("a\"b")"},
      {std::any(duckdb::List{duckdb::Value(int64_t{1}), duckdb::Value(std::monostate{})}), "[1,null]"},
      {std::any(3.5f), "null"},  // a kind no query gives
  };
  for (const auto& c : cases) EXPECT_EQ(CellJSON(c.cell), c.want);
}

TEST(Facade, ForwardersReachTheirTargets) {
  // Spaces and letter case are ignored when parsing a format.
  EXPECT_EQ(*ParseExportFormat(" CSV "), "csv");
  // "json" is no short form of "jsonl" and must be refused.
  EXPECT_FALSE(ParseExportFormat("json").has_value());
  auto yaml = JSONConfigToYAML(R"({"type": "ostrel_scenario"})");
  ASSERT_TRUE(yaml.has_value()) << yaml.error().message();
  // The YAML drops quotes the text does not need and ends in a newline.
  EXPECT_EQ(*yaml, "type: ostrel_scenario\n");
  EXPECT_FALSE(StampDataset("/nonexistent/ot-facade.duckdb").has_value());
}

TEST(Facade, CopyTreeSkipsWhatTheCallbackAcceptsAndReadTreeListsFromTheRoot) {
  // mkdtemp replaces the six X characters in place, so it needs a writable string that ends with
  // them.
  std::string pattern = (std::filesystem::temp_directory_path() / "ot-ostrel-test-XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data());
  const std::string source = dir + "/lab";
  std::filesystem::create_directories(source + "/experiments/run1");
  std::filesystem::create_directories(source + "/data");
  // Each stream is a temporary that closes at the end of its statement, so the contents are on
  // disk before the copy starts.
  std::ofstream(source + "/scenario.yaml") << "type: ostrel_scenario\n";
  std::ofstream(source + "/data/herd.csv") << "id\n1\n";
  std::ofstream(source + "/experiments/run1/results.duckdb") << "x";

  std::vector<std::string> asked;
  auto copied = CopyTree(source, dir + "/copy", [&](std::string_view rel) {
    asked.emplace_back(rel);
    return rel == "experiments";
  });
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  // A folder is offered before its contents, and siblings come in name order. "experiments" is
  // offered once and nothing below it is, which shows that accepting a folder stops the walk there
  // instead of filtering its files one by one.
  EXPECT_EQ(asked, (std::vector<std::string>{"data", "data/herd.csv", "experiments", "scenario.yaml"}));
  EXPECT_TRUE(std::filesystem::exists(dir + "/copy/data/herd.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/copy/experiments"));

  auto tree = ReadTree(source, false);
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  // Without runtime folders, "experiments" is left out, so "data" and "scenario.yaml" remain, with
  // the folder first.
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_EQ((*tree)[0].Path, "data");
  // A child's path is relative to the root of the listing, not to its parent folder.
  EXPECT_EQ((*tree)[0].Children.at(0).Path, "data/herd.csv");
  EXPECT_EQ((*tree)[1].Path, "scenario.yaml");
  // Asking for runtime folders brings "experiments" back as the third entry.
  EXPECT_EQ(ReadTree(source, true)->size(), 3u);
  std::filesystem::remove_all(dir);
}

// An untouched theme gives an empty object, not a set of empty groups. With a few members set,
// only those are written: two of the brand shades under the keys "50" and "900", and a fonts group
// that holds just "mono".
TEST(Theme, JSONLeavesOutEveryEmptyMember) {
  EXPECT_EQ(ThemeJSON({}), "{}");
  Theme theme;
  theme.Brand.S50 = "#f5f3ff";
  theme.Brand.S900 = "#2e1065";
  theme.Canvas = "#ffffff";
  theme.Fonts.Mono = "JetBrains Mono";
  EXPECT_EQ(ThemeJSON(theme),
            R"({"brand":{"50":"#f5f3ff","900":"#2e1065"},"canvas":"#ffffff","fonts":{"mono":"JetBrains Mono"}})");
}

}  // namespace
}  // namespace ot::ostrel
