// Opening a dataset: claims, refusals before anything is touched, existing-file checks and the
// clean-up of a failed first open.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/status_matchers.h"
#include "core/dataset/dataset.h"
#include "core/dataset/dataset_testing.h"
#include "core/duckdb/db.h"

namespace ot::dataset {
namespace {

using ::ot::testing::IsOk;
using testing::TurnTable;

// Builds Options from the parts these tests vary. The rest keeps its defaults, so queue_depth
// stays 0, which stands for kDefaultQueueDepth, 8.
Options With(std::vector<TableDef> tables, std::vector<ViewDef> views = {},
             ExistingFile existing = ExistingFile::kKeepMatching) {
  Options options;
  options.tables = std::move(tables);
  options.views = std::move(views);
  options.existing = existing;
  return options;
}

// The claim belongs to the file and not to the text of its path: while first is open, each of
// three spellings is refused, and after Close one of them opens again.
TEST(DatasetOpen, SameFileTwiceIsAlreadyOpenUnderAnySpelling) {
  testing::TempDir dir;
  std::string absolute = dir.File("a.duckdb");
  std::string relative = std::filesystem::relative(absolute, std::filesystem::current_path()).string();
  // Guards the test itself: with equal spellings the loop would try one path twice and show
  // nothing about relative ones.
  ASSERT_NE(relative, absolute);
  model::Config config = testing::TestConfig();
  auto first = Dataset::Open(absolute, &config, With({TurnTable("main", "t")}));
  ASSERT_TRUE(first.has_value()) << first.error().message();

  // The last spelling passes through a directory sub that the test does not create, so it matches
  // only if ./ and sub/.. are folded away first.
  for (const std::string& spelling : {absolute, relative, dir.path() + "/./sub/../a.duckdb"}) {
    auto second = Dataset::Open(spelling, &config, With({TurnTable("main", "t")}));
    ASSERT_FALSE(second.has_value()) << spelling;
    EXPECT_TRUE(Is(second.error(), ErrAlreadyOpen)) << second.error().message();
    EXPECT_EQ(second.error().message(), "dataset " + spelling + ": the file is already open in this process");
  }
  // Close gives up the claim even though the object in first still exists.
  ASSERT_THAT((*first)->Close(), IsOk());
  auto again = Dataset::Open(relative, &config, With({TurnTable("main", "t")}));
  EXPECT_TRUE(again.has_value()) << again.error().message();
}

// Each refusal must come before file creation, which the check on the empty directory at the end
// confirms for all four cases together.
TEST(DatasetOpen, RefusesBadArgumentsBeforeTouchingAnything) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  std::string path = dir.File("a.duckdb");
  struct Case {
    std::string name;
    std::string path;
    const model::Config* config;
    Options options;
    std::string want;
  };
  Options negative = With({TurnTable("main", "t")});
  negative.queue_depth = -1;
  Options unknown = With({TurnTable("main", "t")});
  // 3 lies outside the three enumerators, 0 to 2. The cast is well defined because the enum has
  // int as its fixed underlying type.
  unknown.existing = static_cast<ExistingFile>(3);
  std::vector<Case> cases = {
      {"no config", path, nullptr, With({}), "dataset " + path + ": Open needs the compiled config"},
      {"negative depth", path, &config, negative, "dataset " + path + ": queue depth -1 is negative"},
      {"question mark", dir.File("a?mode=x.duckdb"), &config, With({TurnTable("main", "t")}),
       "dataset " + dir.File("a?mode=x.duckdb") +
           ": the path holds a '?', which DuckDB reads as the start of options; use a path without one"},
      {"unknown existing", path, &config, unknown, "dataset " + path + ": unknown Existing 3"},
  };
  for (const Case& c : cases) {
    auto opened = Dataset::Open(c.path, c.config, c.options);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().message(), c.want) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// One Open gets many faulty declarations and must report them all in one error, one line per
// fault: ten for tables, then five for views, each group in declaration order. Of the tables, only
// the first main.t draws no complaint.
TEST(DatasetOpen, JoinsEveryDefinitionFailure) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  std::string path = dir.File("a.duckdb");
  // A column with a name but an empty type; the message counts columns from 0.
  TableDef untyped{
      .table = {"main", "u"}, .columns = Declared{{{"a", "", false}}}, .turn_column = {}, .align_inserts = false};
  TableDef bad_turn = TurnTable("main", "w");
  bad_turn.turn_column = "when";
  // Faulty entries still count in later checks: main.w has a bad turn column, yet the view main.W
  // collides with it, and the view main.t may read it without a second complaint.
  Options options = With(
      {TurnTable("main", "t"), TurnTable("main", "t"), TurnTable("ot", "meta"), TurnTable("public", "p"),
       TurnTable("main", ""), untyped, bad_turn,
       TableDef{.table = {"main", "n"}, .columns = ArrowColumns{nullptr}, .turn_column = {}, .align_inserts = false},
       TurnTable("main", "T"), TurnTable("main", ".."), TurnTable("main", "a/b")},
      {ViewDef{{"main", "empty"}, {}, {}}, ViewDef{{"ot", "v"}, {{"main", "t"}}, {}},
       ViewDef{{"main", "t"}, {{"main", "w"}}, {}}, ViewDef{{"main", "runs"}, {{"ot", "runs"}}, {}},
       ViewDef{{"main", "W"}, {{"main", "w"}}, {}}});
  auto opened = Dataset::Open(path, &config, options);
  ASSERT_FALSE(opened.has_value());
  // The whole text is compared, so wording and order are both fixed. The odd main... is schema
  // main, a dot and the table name .. put together.
  EXPECT_EQ(opened.error().message(), "dataset " + path +
                                          ": table main.t is declared twice\n"
                                          "table ot.meta is the dataset's own bookkeeping and cannot be declared\n"
                                          "table public.p: schema must be \"main\" or \"ot\"\n"
                                          "table in schema main has no name\n"
                                          "table main.u: column 0 needs a name and a type\n"
                                          "table main.w: turn column \"when\" is not one of its columns\n"
                                          "table main.n: arrow schema is nil\n"
                                          "table main.T differs from main.t only in case\n"
                                          "table main...: its name is no plain file name, which its export file needs\n"
                                          "table main.a/b: its name is no plain file name, which its export file "
                                          "needs\n"
                                          "view main.empty reads no table\n"
                                          "view ot.v: a view needs a name in schema \"main\"\n"
                                          "view main.t takes the name of another declared table or view\n"
                                          "view main.runs: ot.runs is not a table it may read\n"
                                          "view main.W differs from main.w only in case");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DatasetOpen, FailedFirstOpenLeavesNoFileBehind) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  std::string path = dir.File("a.duckdb");
  // The column has a name and a type, so it passes the definition checks; DuckDB refuses the
  // unknown type only when the table is created. A good table goes ahead of it in the list.
  TableDef broken{.table = {"main", "broken"},
                  .columns = Declared{{{"a", "NO_SUCH_TYPE", false}}},
                  .turn_column = {},
                  .align_inserts = false};
  auto opened = Dataset::Open(path, &config, With({TurnTable("main", "t"), broken}));
  ASSERT_FALSE(opened.has_value());
  // Only the start is compared, since the rest of the text is DuckDB's.
  EXPECT_TRUE(opened.error().message().starts_with("dataset " + path + ": creating main.broken: "))
      << opened.error().message();
  EXPECT_FALSE(std::filesystem::exists(path));
  // DuckDB keeps its write-ahead log beside the database under this name, so the clean-up has to
  // cover both files.
  EXPECT_FALSE(std::filesystem::exists(path + ".wal"));
  // Nothing stays claimed.
  auto retried = Dataset::Open(path, &config, With({TurnTable("main", "t")}));
  EXPECT_TRUE(retried.has_value()) << retried.error().message();
}

// Reopening compares the declarations with what the file holds: whether a name is a table or a
// view, and the names, types and order of the columns.
TEST(DatasetOpen, ExistingFileKindsAndShapesMustMatch) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  std::string path = dir.File("a.duckdb");
  {
    // The inner block destroys the dataset and with it the claim; otherwise the opens below would
    // fail with ErrAlreadyOpen before any comparison.
    auto created =
        Dataset::Open(path, &config, With({TurnTable("main", "t")}, {ViewDef{{"main", "v"}, {{"main", "t"}}, {}}}));
    ASSERT_TRUE(created.has_value()) << created.error().message();
  }
  TableDef swapped{.table = {"main", "t"},
                   .columns = Declared{{{"v", "BIGINT", false}, {"turn", "BIGINT", true}}},
                   .turn_column = "turn",
                   .align_inserts = false};
  struct Case {
    std::string name;
    Options options;
    MismatchError want;
  };
  // In each expected error the third value is what the file holds and the fourth what the options
  // declare.
  std::vector<Case> cases = {
      {"view declared as a table",
       With({TurnTable("main", "t"), TurnTable("main", "v")}),
       {path, "kind of main.v", "view", "table"}},
      {"table declared as a view",
       With({}, {ViewDef{{"main", "t"}, {{"main", "v"}}, {}}}),
       {path, "kind of main.t", "table", "view"}},
      {"columns in another order",
       With({swapped}),
       {path, "columns of main.t", "turn BIGINT, v BIGINT", "v BIGINT, turn BIGINT"}},
  };
  // The failed opens must leave the file as it was, since each case and the final reopening start
  // from the same one.
  for (const Case& c : cases) {
    auto opened = Dataset::Open(path, &config, c.options);
    ASSERT_FALSE(opened.has_value()) << c.name;
    const MismatchError* mismatch = PayloadOf<MismatchError>(opened.error());
    ASSERT_NE(mismatch, nullptr) << c.name << ": " << opened.error().message();
    EXPECT_EQ(mismatch->path, c.want.path) << c.name;
    EXPECT_EQ(mismatch->key, c.want.key) << c.name;
    EXPECT_EQ(mismatch->found, c.want.found) << c.name;
    EXPECT_EQ(mismatch->want, c.want.want) << c.name;
  }
  // A column that became NOT NULL in the declaration still matches.
  TableDef stricter = TurnTable("main", "t");
  // Index 1 is v, as the order turn, v in the expected error above shows.
  std::get<Declared>(stricter.columns).columns[1].not_null = true;
  auto reopened = Dataset::Open(path, &config, With({stricter}, {ViewDef{{"main", "v"}, {{"main", "t"}}, {}}}));
  EXPECT_TRUE(reopened.has_value()) << reopened.error().message();
}

TEST(DatasetOpen, AFileWithoutBookkeepingIsNoDataset) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  std::string path = dir.File("plain.duckdb");
  {
    // Makes a database through DuckDB directly, so it has no ot.meta. The block ends the
    // connection before Dataset opens the file.
    auto plain = duckdb::Open(Context::Background(), path, /*read_only=*/false);
    ASSERT_TRUE(plain.has_value());
    ASSERT_THAT(plain->Exec(Context::Background(), "CREATE TABLE x (a INTEGER)"), IsOk());
  }
  auto kept = Dataset::Open(path, &config, With({TurnTable("main", "t")}));
  ASSERT_FALSE(kept.has_value());
  EXPECT_TRUE(Is(kept.error(), ErrNotDataset));
  EXPECT_TRUE(kept.error().message().ends_with("not a dataset file (it has no ot.meta table)"))
      << kept.error().message();
  EXPECT_TRUE(std::filesystem::exists(path)) << "a file that existed is left alone";

  auto replaced = Dataset::Open(path, &config, With({TurnTable("main", "t")}, {}, ExistingFile::kReplaceMismatched));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  // Table x is gone, so the old file was replaced and not merely given the missing bookkeeping.
  EXPECT_EQ(testing::Scalar(**replaced, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'x'"), 0);
}

TEST(DatasetOpen, ReadsAfterCloseAreRefused) {
  testing::TempDir dir;
  model::Config config = testing::TestConfig();
  auto opened = Dataset::Open(dir.File("a.duckdb"), &config, With({TurnTable("main", "t")}));
  ASSERT_TRUE(opened.has_value());
  Dataset& ds = **opened;
  auto has = ds.Has({"main", "t"});
  ASSERT_TRUE(has.has_value());
  EXPECT_TRUE(*has);
  auto undeclared = ds.Written({"main", "nope"});
  ASSERT_FALSE(undeclared.has_value());
  EXPECT_EQ(undeclared.error().message(), "dataset: main.nope is not declared");

  ASSERT_THAT(ds.Close(), IsOk());
  auto written = ds.Written({"main", "t"});
  auto has_after = ds.Has({"main", "t"});
  auto reader = ds.Reader(Context::Background());
  auto commit = ds.Commit({SyncedTurn{1}});
  // All four must have failed before the loop reads their errors; a result that succeeded has no
  // error to take.
  ASSERT_FALSE(written.has_value() || has_after.has_value() || reader.has_value() || commit.ok());
  // The results have different types but share Error, so pointers let one loop check them.
  for (const Error* err :
       std::initializer_list<const Error*>{&written.error(), &has_after.error(), &reader.error(), &commit.error()}) {
    EXPECT_TRUE(Is(*err, ErrClosed));
    EXPECT_EQ(err->message(), "dataset: closed");
  }
  ds.Append({"main", "t"}, testing::TurnBatch(1, 3));  // dropped without a report
  // Closing twice is allowed and reports success again.
  EXPECT_THAT(ds.Close(), IsOk());
}

}  // namespace
}  // namespace ot::dataset
