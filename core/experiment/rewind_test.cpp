// Loading checkpoint archives back and rewinding the dataset to them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <zip.h>

#include "core/dataset/export.h"
#include "core/engine/checkpointzip/meta.h"
#include "core/experiment/experiment_testing.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::experiment {
namespace {

namespace fs = std::filesystem;
using testing::CompileTestdata;
using testing::Hooks;
using testing::MustNew;
using testing::QueryFile;
using testing::Workbench;

// Null from MustNew passes straight through, so callers assert on the result before using it. The
// YAML copy has to follow construction, since its target folder comes from the experiment's own
// Dir().
std::unique_ptr<Experiment> Herd(const Workbench& wb, DatasetBackend backend = NativeDataset()) {
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")), std::move(backend));
  if (e != nullptr) fs::copy_file(std::string(OT_TESTDATA_DIR) + "/herd.yaml", fs::path(e->Dir()) / "herd.yaml");
  return e;
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that can't be opened reads as
// an empty string, so a caller that needs content checks for emptiness itself.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads end the loop instead of throwing, so a missing folder gives an empty
  // list.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets callers compare against a fixed
  // vector.
  std::sort(out.begin(), out.end());
  return out;
}

// The argument is a number of further turns, not a target: calls with 10, 5 and 5 end at turn 20.
// Waits for the run to finish, so the caller can read Turn() or persist right after. A failed
// ASSERT leaves this helper only; the calling test goes on.
void RunTo(Experiment& e, int64_t turns) {
  ASSERT_TRUE(e.Run(Context::Background(), turns, std::nullopt, 0).ok());
  ASSERT_TRUE(e.Wait(Context::Background()).ok());
  ASSERT_EQ(e.Status(), Status::kReady) << (e.Err() ? e.Err()->message() : "");
}

// Columns are named one by one so that the comparison covers just these, and the ordering makes
// rows of two separate files line up. "partition" is quoted because it is an SQL keyword.
const char* kEvents =
    "SELECT turn, \"partition\", seq, entity_type, instance_id, action_type, event_name, from_state, to_state FROM "
    "event_log ORDER BY \"partition\", seq";

// One experiment runs 10+5+5 turns without a break. The other runs 10, persists, runs 5, goes back
// to 10 and runs 5+5. Both must split their last ten turns alike, because ot.runs is compared row
// by row as well as the events.
TEST(LoadCheckpoint, ARewoundRunEndsAsAnUninterruptedOne) {
  Workbench straight;
  auto a = Herd(straight);
  ASSERT_NE(a, nullptr);
  RunTo(*a, 10);
  RunTo(*a, 5);
  RunTo(*a, 5);
  const std::string straightPath = a->DuckDBPath();
  ASSERT_TRUE(a->Close().ok());

  Workbench wb;
  auto b = Herd(wb);
  ASSERT_NE(b, nullptr);
  RunTo(*b, 10);
  auto saved = b->Persist();
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  RunTo(*b, 5);
  ASSERT_TRUE(b->LoadCheckpoint(saved->CheckpointID).ok());
  // The five turns after the checkpoint are dropped: 15 goes back to 10.
  EXPECT_EQ(b->Turn(), 10);
  EXPECT_TRUE(b->Checkpointed());
  RunTo(*b, 5);
  RunTo(*b, 5);
  const std::string path = b->DuckDBPath();
  ASSERT_TRUE(b->Close().ok());

  EXPECT_EQ(QueryFile(path, kEvents), QueryFile(straightPath, kEvents));
  // The CSV exports of the compared columns, byte for byte.
  for (const char* sql : {kEvents, "SELECT * FROM cow ORDER BY \"ID\""}) {
    SCOPED_TRACE(sql);
    // Returns an empty string unless the export wrote exactly one file. Two failed exports would
    // therefore compare equal, which is why the result is also checked for being non-empty.
    auto exportCSV = [&](const std::string& file, const std::string& dir) {
      dataset::ExportResult out = dataset::Export(Context::Background(), dataset::File{file},
                                                  {.format = "csv",
                                                   .source = dataset::Query{.name = "rows", .sql = sql, .args = {}},
                                                   .dir = (wb.dir / dir).string()});
      EXPECT_FALSE(out.failure.has_value()) << out.failure->message();
      return out.paths.size() == 1 ? ReadAll(out.paths[0]) : std::string();
    };
    const std::string rewound = exportCSV(path, "csv-rewound"), uninterrupted = exportCSV(straightPath, "csv-straight");
    EXPECT_FALSE(rewound.empty());
    EXPECT_EQ(rewound, uninterrupted);
  }
  EXPECT_EQ(QueryFile(path, "SELECT * FROM cow ORDER BY \"ID\""),
            QueryFile(straightPath, "SELECT * FROM cow ORDER BY \"ID\""));
  // The discarded run from turn 10 to 15 must leave no row behind, or this file would have one run
  // more than the uninterrupted one.
  EXPECT_EQ(QueryFile(path, "SELECT start_turn, end_turn, status FROM ot.runs ORDER BY run_id"),
            QueryFile(straightPath, "SELECT start_turn, end_turn, status FROM ot.runs ORDER BY run_id"));
  // Events of turns 11 to 15 were produced twice. If the rewind kept the first set, their
  // partition and seq pairs would occur again here.
  EXPECT_EQ(
      QueryFile(path,
                "SELECT count(*) FROM (SELECT \"partition\", seq FROM event_log GROUP BY ALL HAVING count(*) > 1)"),
      (std::vector<std::string>{"0"}));
  // QueryFile renders text values in double quotes and numbers bare, hence the quotes built around
  // the id.
  EXPECT_EQ(QueryFile(path, "SELECT checkpoint_id FROM ot.checkpoints"),
            (std::vector<std::string>{"\"" + saved->CheckpointID + "\""}));
}

// The first block leaves checkpoints at turns 3 and 4. The later archive is then damaged and the
// dataset file swapped for another scenario's, so the table probe shows at which load the file on
// disk is replaced.
TEST(LoadCheckpoint, ADatasetOfAnotherRunIsReplacedOnlyOnceAnArchiveHasBeenRead) {
  Workbench wb;
  std::string good, damaged, path;
  {
    auto e = Herd(wb);
    ASSERT_NE(e, nullptr);
    RunTo(*e, 3);
    auto first = e->Persist();
    ASSERT_TRUE(first.ok()) << first.error().message();
    RunTo(*e, 1);
    auto second = e->Persist();
    ASSERT_TRUE(second.ok()) << second.error().message();
    good = first->CheckpointID;
    damaged = second->CheckpointID;
    path = e->DuckDBPath();
    ASSERT_TRUE(e->Close().ok());
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a load reads it.
  std::ofstream(wb.dir.path() / "s1/experiments/e1/checkpoints" / (damaged + ".zip"), std::ios::trunc)
      << "not a zip";
  // Another scenario's dataset in the herd's place: the restored run cannot reuse it.
  Workbench other;
  {
    auto fleet = MustNew(other.Of(CompileTestdata("fleet.yaml")));
    ASSERT_NE(fleet, nullptr);
    ASSERT_TRUE(fleet->Close().ok());
  }
  // copy_file without options fails on an existing target, so the herd's file has to go first.
  fs::remove(path);
  fs::copy_file(other.dir.path() / "s1/experiments/e1/fleet.duckdb", path);
  // Counts catalog entries instead of reading the table, so the query also works once the table is
  // gone: 1 while the fleet's file is in place, 0 after it has been replaced.
  const std::string fleetTables = "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'delivery_truck'";

  auto restored = MustNew(wb.Of(CompileTestdata("herd.yaml"), Restored{}));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(QueryFile(path, fleetTables), (std::vector<std::string>{"1"}));
  // Until a checkpoint loads there is no dataset to read or to record a checkpoint in.
  EXPECT_TRUE(ot::Is(restored->ReadEvents(0, 10, OldestFirst, {}).error(), ErrExperimentClosed));
  EXPECT_FALSE(restored->Persist().ok());

  // The id is a genuine one, so the load gets as far as the archive and fails there. The fleet's
  // tables must still be in the file afterwards.
  ot::Status refused = restored->LoadCheckpoint(damaged);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(QueryFile(path, fleetTables), (std::vector<std::string>{"1"})) << "an unread archive replaced the dataset";

  ot::Status loaded = restored->LoadCheckpoint(good);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(restored->Turn(), 3);
  RunTo(*restored, 2);
  ASSERT_TRUE(restored->Close().ok());
  EXPECT_EQ(QueryFile(path, fleetTables), (std::vector<std::string>{"0"}));
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM cow"), (std::vector<std::string>{"20"}));
  EXPECT_EQ(QueryFile(path, "SELECT checkpoint_id FROM ot.checkpoints"),
            (std::vector<std::string>{"\"" + good + "\""}));
  // The dataset was started anew from the turn 3 checkpoint, so the earlier runs 0 to 3 and 3 to 4
  // are absent and only the two turns run since then appear.
  EXPECT_EQ(QueryFile(path, "SELECT start_turn, end_turn FROM ot.runs"), (std::vector<std::string>{"3|5"}));
}

TEST(LoadCheckpoint, OnlyGeneratedIdsAreLookedForAndNothingBesideIsTouched) {
  Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  RunTo(*e, 2);
  auto saved = e->Persist();
  ASSERT_TRUE(saved.ok());
  // A folder of the archive's name without ".zip", with a file in it.
  const fs::path beside = fs::path(e->Dir()) / "checkpoints" / saved->CheckpointID;
  fs::create_directories(beside);
  std::ofstream(beside / "keep.txt") << "x";
  // The last id has the generated form but no archive; the others fail on form. Both kinds must
  // give the same sentinel and the same message prefix.
  for (const char* bad : {"../../x", "a/b", "", ".", "automatic", "20260101-000000-t0000001-aaaaaaaaaaaa"}) {
    ot::Status s = e->LoadCheckpoint(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_TRUE(ot::Is(s.error(), ErrCheckpointNotFound)) << s.error().message();
    EXPECT_TRUE(s.error().message().starts_with(printfmt::Sprintf("load checkpoint %q: ", bad))) << s.error().message();
  }
  // Moves on to turn 5, so that the load below has turns to take back.
  RunTo(*e, 3);
  ASSERT_TRUE(e->LoadCheckpoint(saved->CheckpointID).ok());
  EXPECT_EQ(e->Turn(), 2);
  EXPECT_TRUE(fs::exists(beside / "keep.txt"));
}

TEST(LoadCheckpoint, AnotherArchiveFormatIsRefusedAndTheRunStays) {
  Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  RunTo(*e, 2);
  auto saved = e->Persist();
  ASSERT_TRUE(saved.ok());
  // Rewrite the archive with version 2.
  const fs::path unpacked = wb.dir / "unpacked";
  // Unpacking, changing one field and zipping again keeps the rest of the archive valid, so the
  // version is the one thing the load can object to.
  ASSERT_TRUE(fsutil::UnzipToDir(saved->Location, unpacked.string()).ok());
  auto meta = checkpointzip::ReadMeta(unpacked.string());
  ASSERT_TRUE(meta.ok());
  meta->ZipFormatVersion = 2;
  ASSERT_TRUE(checkpointzip::WriteMeta(unpacked.string(), *meta).ok());
  fs::remove(saved->Location);
  ASSERT_TRUE(fsutil::ZipDir(unpacked.string(), saved->Location).ok());
  RunTo(*e, 3);
  ot::Status s = e->LoadCheckpoint(saved->CheckpointID);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("checkpoint zip format version 2 is not supported"), std::string::npos)
      << s.error().message();
  // 2 turns before the checkpoint and 3 after it: the refused load must not have moved the run
  // back to 2.
  EXPECT_EQ(e->Turn(), 5);
  EXPECT_EQ(e->Status(), Status::kReady);
}

TEST(Rewind, TurnZeroKeepsNothingButItsCheckpoint) {
  Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  // Persisting before any run gives a checkpoint of turn 0, the earliest point a rewind can reach.
  auto zero = e->Persist();
  ASSERT_TRUE(zero.ok()) << zero.error().message();
  RunTo(*e, 4);
  ASSERT_TRUE(e->LoadCheckpoint(zero->CheckpointID).ok());
  EXPECT_EQ(e->Turn(), 0);
  RunTo(*e, 1);
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  // Numbering starts over at 1, as the events of the four dropped turns no longer count.
  EXPECT_EQ(QueryFile(path, "SELECT min(seq) FROM event_log"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(QueryFile(path, "SELECT start_turn, end_turn FROM ot.runs"), (std::vector<std::string>{"0|1"}));
  EXPECT_EQ(QueryFile(path, "SELECT checkpoint_id FROM ot.checkpoints"),
            (std::vector<std::string>{"\"" + zero->CheckpointID + "\""}));
}

TEST(Rewind, AnUnrecordedCheckpointStartsAFreshDatasetThatRecordsOnlyIt) {
  Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  RunTo(*e, 10);
  auto ten = e->Persist();
  ASSERT_TRUE(ten.ok());
  RunTo(*e, 10);
  auto twenty = e->Persist();
  ASSERT_TRUE(twenty.ok());
  RunTo(*e, 10);
  ASSERT_TRUE(e->LoadCheckpoint(ten->CheckpointID).ok());  // cuts the record of 20 away
  {
    auto h = e->CheckpointHistory();
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->Recorded, (std::vector<std::string>{ten->CheckpointID}));
    EXPECT_EQ(h->SyncedTurn, 10);
  }
  EXPECT_TRUE(fs::exists(twenty->Location));  // a plain run's archives stay
  // The previous load removed this checkpoint's record but not its archive. It can still be
  // loaded, but the dataset has no history up to turn 20 to keep, so a fresh one takes its place.
  ASSERT_TRUE(e->LoadCheckpoint(twenty->CheckpointID).ok());
  EXPECT_EQ(e->Turn(), 20);
  auto h = e->CheckpointHistory();
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Recorded, (std::vector<std::string>{twenty->CheckpointID}));
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  // No runs and no events are carried into the fresh dataset; only synced_turn tells that it
  // continues from turn 20.
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM ot.runs"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM event_log"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(QueryFile(path, "SELECT value FROM ot.meta WHERE key = 'synced_turn'"),
            (std::vector<std::string>{"\"20\""}));
}

TEST(Rewind, ATruncationThatFailsClosesTheFacade) {
  Workbench wb;
  auto hooks = std::make_shared<Hooks>();
  auto e = Herd(wb, testing::HookedBackend(hooks));
  ASSERT_NE(e, nullptr);
  RunTo(*e, 3);
  auto saved = e->Persist();
  ASSERT_TRUE(saved.ok());
  RunTo(*e, 2);
  // Set only now, so the runs and the Persist above work normally and the failure hits the
  // truncation inside LoadCheckpoint.
  hooks->truncateFailure = [] { return ot::Status(Error::New("disk gone")); };
  ot::Status s = e->LoadCheckpoint(saved->CheckpointID);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(ot::Is(s.error(), ErrExperimentClosed));
  EXPECT_NE(s.error().message().find("build the experiment again from a checkpoint: disk gone"), std::string::npos)
      << s.error().message();
  EXPECT_TRUE(ot::Is(e->Run(Context::Background(), 1, std::nullopt, 0).error(), ErrExperimentClosed));
  // Even Close reports the closed state, because the failed rewind has already closed the
  // experiment.
  EXPECT_TRUE(ot::Is(e->Close().error(), ErrExperimentClosed));
  EXPECT_TRUE(ot::Is(e->CheckpointHistory().error(), ErrExperimentClosed));
}

TEST(Checkpoints, IdsOfTheGeneratedFormOnly) {
  struct Case {
    const char* id;
    bool want;
  };
  // The turn is zero-padded to seven digits and may grow longer: t0000042 and t12345678 pass, t042
  // does not. Upper-case hex is refused, and so is a valid id with "/x" after it, since the whole
  // string has to match.
  for (const Case& c :
       {Case{"20260102-030405-t0000042-0123456789ab", true}, Case{"20260102-030405-t12345678-0123456789ab", true},
        Case{"20260102-030405-t042-0123456789ab", false}, Case{"20260102-030405-t0000042-0123456789AB", false},
        Case{"../../victim", false}, Case{"", false}, Case{"20260102-030405-t0000042-0123456789ab/x", false}}) {
    EXPECT_EQ(IsCheckpointID(c.id), c.want) << c.id;
  }
}

}  // namespace
}  // namespace ot::experiment

namespace ot::experiment {
namespace {

// Edits a dataset file directly, between experiments: the callers close theirs first, and the
// connection is closed here so the next one can open the file.
void Exec(const std::string& path, const std::string& sql) {
  auto db = duckdb::Open(Context::Background(), path, /*read_only=*/false);
  ASSERT_TRUE(db.ok()) << db.error().message();
  ASSERT_TRUE(db->Exec(Context::Background(), sql).ok()) << sql;
  ASSERT_TRUE(db->Close().ok());
}

TEST(Rewind, AFlushingCheckpointLoadsOnlyBesideTheDatasetThatHoldsItsRetiredRows) {
  testing::Workbench wb;
  const auto fair = testing::CompileTestdata("visitors.yaml");
  Options o = wb.Of(fair);
  o.Flushing = true;
  o.EventLog = false;
  o.DecisionLog = false;
  std::vector<PersistOutcome> saved;
  std::string path;
  {
    auto e = testing::MustNew(o);
    ASSERT_NE(e, nullptr);
    fs::copy_file(std::string(OT_TESTDATA_DIR) + "/visitors.yaml", fs::path(e->Dir()) / "visitors.yaml");
    // Leaves checkpoints of turns 1, 2 and 3 in saved[0] to saved[2]. The cases below load the
    // middle one, so one lies before it and one after.
    for (int i = 0; i < 3; ++i) {
      RunTo(*e, 1);
      auto s = e->Persist();
      ASSERT_TRUE(s.ok()) << s.error().message();
      saved.push_back(*s);
    }
    path = e->DuckDBPath();
    ASSERT_TRUE(e->Close().ok());
  }
  // A row that names a path outside the folder, later than every checkpoint.
  Exec(path, "INSERT INTO ot.checkpoints VALUES ('../../victim', 9, now())");
  std::ofstream(wb.dir / "victim.zip") << "x";
  // Rows whose text is no archive the rewind may delete: an id whose turn is not its row's (its
  // archive a flushing run's all the same), and the experiment's marker name.
  const std::string forged = "20260101-000000-t0000009-aaaaaaaaaaaa";
  const fs::path checkpoints = fs::path(saved[0].Location).parent_path();
  Exec(path, "INSERT INTO ot.checkpoints VALUES ('" + forged + "', 5, now()), ('automatic', 9, now())");
  // A discarded checkpoint whose archive is gone already.
  const std::string gone = "20260101-000000-t0000007-bbbbbbbbbbbb";
  Exec(path, "INSERT INTO ot.checkpoints VALUES ('" + gone + "', 7, now())");

  struct Case {
    const char* name;
    std::string sql;  // run on the file before the load
    // Null means that the load must succeed.
    const Sentinel* want;
  };
  // Each case reopens the file as a restored experiment and loads the second checkpoint.
  const Case cases[] = {
      {"one segment fewer", "DELETE FROM ot.retired_visitor", &ErrRetiredRowsMismatch},
      {"not recorded", "DELETE FROM ot.checkpoints WHERE checkpoint_id = '" + saved[1].CheckpointID + "'",
       &ErrCheckpointHistoryGone},
      {"matching", "", nullptr},
  };
  // Taken after the extra rows went in, so every case starts with them and without the changes of
  // the case before.
  const std::string original = (wb.dir / "original.duckdb").string();
  fs::copy_file(path, original);
  // The matching case has to stay last: its load deletes the third archive, which each pass copies
  // from and the refused cases expect to find.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(original, path, fs::copy_options::overwrite_existing);
    if (!c.sql.empty()) Exec(path, c.sql);
    fs::copy_file(saved[2].Location, checkpoints / (forged + ".zip"), fs::copy_options::overwrite_existing);
    // Declared before the experiment, so it is destroyed after it and the logger pointer stays
    // valid for the experiment's whole life.
    testing::CapturedLog log;
    Options r = o;
    r.Population = Restored{};
    r.Logger = &log.logger;
    auto e = testing::MustNew(r);
    ASSERT_NE(e, nullptr);
    ot::Status s = e->LoadCheckpoint(saved[1].CheckpointID);
    if (c.want != nullptr) {
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(ot::Is(s.error(), *c.want)) << s.error().message();
      EXPECT_TRUE(fs::exists(saved[2].Location));
      EXPECT_TRUE(e->Close().ok());  // the facade stays open
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(e->Turn(), 2);
    EXPECT_TRUE(fs::exists(saved[0].Location));
    EXPECT_TRUE(fs::exists(saved[1].Location));
    EXPECT_FALSE(fs::exists(saved[2].Location));  // its history is gone
    EXPECT_TRUE(fs::exists(wb.dir / "victim.zip"));
    EXPECT_TRUE(fs::exists(checkpoints / (forged + ".zip")));
    // An archive left in place is logged once; one that was already missing is not worth a line.
    EXPECT_EQ(log.Matching(forged).size(), 1u);
    EXPECT_TRUE(log.Matching(gone).empty());
    auto counts = e->EntityCountsByState();
    ASSERT_TRUE(counts.ok()) << counts.error().message();
    EXPECT_EQ(*counts, (std::map<std::string, int64_t>{{"Gone", 70000}}));
    ASSERT_TRUE(e->Close().ok());
  }
}

}  // namespace
}  // namespace ot::experiment

namespace ot::experiment {
namespace {

struct ZipEntry {
  std::string name;
  bool link = false;  // a symbolic link (to "x")
};

// An archive of these entries, each holding "x".
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  // libzip reads the buffer only when zip_close writes the archive, so the bytes must outlive the
  // loop. Static storage does that, and the final 0 below tells libzip not to free them.
  static const char kBytes[] = "x";
  for (const ZipEntry& entry : entries) {
    zip_source_t* src = zip_source_buffer(z, kBytes, 1, 0);
    const zip_int64_t index = zip_file_add(z, entry.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    if (entry.link) {
      // For Unix entries the file mode sits in the upper 16 bits of the external attributes.
      // S_IFLNK there makes the entry a symbolic link whose content, "x", is its target.
      ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

void WriteZip(const std::string& path, const std::string& entry) { WriteZip(path, {{.name = entry}}); }

TEST(LoadCheckpoint, HostileArchivesAreRefusedAndTheFacadeIsUnchanged) {
  testing::Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  RunTo(*e, 2);
  // Has the generated form, so the load passes the id check and reaches the archive.
  const std::string id = "20260102-030405-t0000001-0123456789ab";
  const std::string archive = e->Dir() + "/checkpoints/" + id + ".zip";
  // Nothing has been persisted in this test, so the folder is made by hand.
  fs::create_directories(e->Dir() + "/checkpoints");
  for (const char* entry : {"../escaped.txt", "/absolute.txt"}) {
    SCOPED_TRACE(entry);
    WriteZip(archive, entry);
    ot::Status s = e->LoadCheckpoint(id);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().message().starts_with(printfmt::Sprintf("load checkpoint %q: extracting zip: unzip: ", id)))
        << s.error().message();
    EXPECT_EQ(e->Turn(), 2);
    EXPECT_EQ(e->Status(), Status::kReady);
  }
  EXPECT_FALSE(fs::exists(wb.dir / "s1/experiments/e1/escaped.txt"));
  EXPECT_FALSE(fs::exists(fs::path(e->Dir()) / "escaped.txt"));

  // Entries written before the refused one go with the private folder they were written to.
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* want;
  };
  const Case cases[] = {
      {"third entry climbs", {{.name = "a.txt"}, {.name = "b.txt"}, {.name = "../x"}}, "unzip: "},
      {"link entry", {{.name = "a.txt"}, {.name = "alias", .link = true}}, "unzip: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteZip(archive, c.entries);
    ot::Status s = e->LoadCheckpoint(id);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message().find(c.want), std::string::npos) << s.error().message();
    // The exact listing covers two things: the extraction folder is gone together with a.txt and
    // b.txt, and "../x" did not land beside the archive.
    EXPECT_EQ(Names(e->Dir() + "/checkpoints"), (std::vector<std::string>{id + ".zip"}));
    EXPECT_FALSE(fs::exists(fs::path(e->Dir()) / "x"));
    EXPECT_EQ(e->Turn(), 2);
  }
  RunTo(*e, 1);  // still a working facade
}

TEST(LoadCheckpoint, ExtractionsAStoppedProcessLeftAreRemovedAtTheNextLoad) {
  testing::Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  RunTo(*e, 2);
  auto saved = e->Persist();
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const fs::path checkpoints = fs::path(e->Dir()) / "checkpoints";
  // Stands in for the folder of an interrupted load. The nested file means that removing it has to
  // be recursive.
  fs::create_directories(checkpoints / ".ot-load-Ab12Cd" / "engine");
  std::ofstream(checkpoints / ".ot-load-Ab12Cd" / "engine" / "part") << "x";
  ASSERT_TRUE(e->LoadCheckpoint(saved->CheckpointID).ok());
  EXPECT_EQ(Names(checkpoints), (std::vector<std::string>{saved->CheckpointID + ".zip"}));
  auto ids = ListCheckpointIDs(wb.dir.path().string(), "s1", "e1");
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<std::string>{saved->CheckpointID}));
}

}  // namespace
}  // namespace ot::experiment
