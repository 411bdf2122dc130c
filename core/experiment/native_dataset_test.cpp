// The native backend: the sink's reads and exports, sessions over closed files, confined
// queries and the query adapter's values and row limit.
#include "core/experiment/native_dataset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/experiment/experiment_testing.h"
#include "core/experiment/run_dataset.h"

namespace ot::experiment {
namespace {

using testing::CompileTestdata;
using testing::MustNew;
using testing::Workbench;

// A file that cannot be opened reads as an empty string, so a missing export shows up as a failed
// comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a file through a real run, closes it, and then uses the backend on the path alone, first
// with a plain session and then with a confined query.
TEST(NativeDataset, SessionsAndConfinedQueriesGoThroughTheQueryAdapter) {
  Workbench wb;
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  const std::string path = e->DuckDBPath();
  // The experiment is closed first, so the sessions below work on a closed file.
  ASSERT_TRUE(e->Close().ok());

  model::DatasetRows rows;
  ASSERT_TRUE(NativeDataset()
                  .Session(path)([&](const model::DatasetQuery& q) -> ot::Status {
                    // More than two cows have an ID of 3 or above, so the limit of 2 keeps two
                    // rows and sets Truncated.
                    OT_ASSIGN_OR_RETURN(rows, q(Context::Background(), 2,
                                                "SELECT \"ID\", current_state, 0.5::DOUBLE, true, NULL FROM cow "
                                                "WHERE \"ID\" >= ? ORDER BY \"ID\"",
                                                {std::any(int64_t{3})}));
                    return {};
                  })
                  .ok());
  EXPECT_EQ(rows.Columns.size(), 5u);
  ASSERT_EQ(rows.Rows.size(), 2u);
  EXPECT_TRUE(rows.Truncated);
  EXPECT_EQ(std::any_cast<int64_t>(rows.Rows[0][0]), 3);
  // The pointer form of any_cast gives null for another type, so this checks that the state is a
  // string without fixing its name.
  EXPECT_NE(std::any_cast<std::string>(&rows.Rows[0][1]), nullptr);
  EXPECT_EQ(std::any_cast<double>(rows.Rows[0][2]), 0.5);
  EXPECT_EQ(std::any_cast<bool>(rows.Rows[0][3]), true);
  // NULL arrives as an any without a value, which TypeName below prints as "<nil>".
  EXPECT_FALSE(rows.Rows[0][4].has_value());
  EXPECT_EQ(TypeName(rows.Rows[0][0]), "int64");
  EXPECT_EQ(TypeName(rows.Rows[0][4]), "<nil>");

  // A statement the database refuses is a StatementError; an argument of no known kind fails.
  ot::Status refused = NativeDataset().Session(path)([](const model::DatasetQuery& q) -> ot::Status {
    return q(Context::Background(), 0, "SELECT nope FROM cow", {}).error();
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(ot::As<model::StatementError>(refused.error()), nullptr) << refused.error().message();
  ot::Status badArg = NativeDataset().Session(path)([](const model::DatasetQuery& q) -> ot::Status {
    // A vector is none of the types fromAny knows, so the call fails before the statement reaches
    // the session.
    auto r = q(Context::Background(), 0, "SELECT ?", {std::any(std::vector<int>{1})});
    return r ? ot::Status() : ot::Status(r.error());
  });
  EXPECT_FALSE(badArg.ok());

  auto confined = NativeDataset().Confined(path);
  auto counted = confined(Context::Background(), 0, "SELECT count(*) FROM cow", {});
  ASSERT_TRUE(counted.ok()) << counted.error().message();
  EXPECT_EQ(std::any_cast<int64_t>(counted->Rows[0][0]), 20);
  // The same confined query that may count rows must refuse a statement that writes a file.
  EXPECT_FALSE(confined(Context::Background(), 0, "COPY cow TO '/tmp/x.csv'", {}).ok());
}

// Opens a sink directly, without a facade, from the tables declared for the simulation.
TEST(NativeDataset, TheSinkReadsAndExportsTheOpenDataset) {
  Workbench wb;
  auto sim = runtime::NewExperiment(CompileTestdata("herd.yaml"), {});
  auto declared = declareTables({.sim = sim.get(), .eventLog = true});
  ASSERT_TRUE(declared.ok());
  dataset::Options options{.tables = declared->tables, .views = declared->views};
  options.existing = dataset::ExistingFile::kReplaceExisting;
  auto sink = NativeDataset().Open((wb.dir / "x.duckdb").string(), *sim->Config, options);
  ASSERT_TRUE(sink.ok()) << sink.error().message();
  // Commits turn 0 with no rows appended; the read and the exports below run while the sink is
  // still open.
  ASSERT_TRUE((*sink)->Commit({dataset::SyncedTurn{.turn = 0}}).ok());

  bool eventLog = false;
  ASSERT_TRUE((*sink)
                  ->Read([&](const model::DatasetQuery& q) -> ot::Status {
                    OT_ASSIGN_OR_RETURN(eventLog, hasMainTable(q, "event_log"));
                    return {};
                  })
                  .ok());
  EXPECT_TRUE(eventLog);

  const std::string out = (wb.dir / "out").string();
  auto tables = (*sink)->Export({.Tables = {"cow"}}, "csv", out);
  ASSERT_TRUE(tables.ok()) << tables.error().message();
  // A table export is named after the table: "cow" in csv format gives cow.csv in the folder.
  EXPECT_EQ(*tables, (std::vector<std::string>{out + "/cow.csv"}));
  // The selection's Name becomes the file name, and its arguments are bound in order: 7 to n and
  // "x" to s.
  auto selected =
      (*sink)->Export({.Query = DatasetSelection{.Name = "few",
                                                 .SQL = "SELECT ? AS n, ? AS s",
                                                 .Args = {std::any(int64_t{7}), std::any(std::string("x"))}}},
                      "csv", out);
  ASSERT_TRUE(selected.ok()) << selected.error().message();
  EXPECT_EQ(*selected, (std::vector<std::string>{out + "/few.csv"}));
  EXPECT_EQ(ReadText(out + "/few.csv"), "n,s\n7,x\n");
  ASSERT_TRUE((*sink)->Close().ok());
}

}  // namespace
}  // namespace ot::experiment
