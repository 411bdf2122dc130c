// Checkpoint archives: writing them, listing them, and what a dataset records about them.
#include "core/experiment/checkpoints.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/engine/checkpointzip/meta.h"
#include "core/experiment/experiment_testing.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::experiment {
namespace {

namespace fs = std::filesystem;
using testing::CompileTestdata;
using testing::MustNew;
using testing::QueryFile;
using testing::Workbench;

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty text, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A seeded herd experiment whose frozen scenario file lies in its folder, as the lab leaves it.
std::unique_ptr<Experiment> Herd(const Workbench& wb) {
  // MustNew can give null; the copy is skipped then and callers assert on the pointer. Persist
  // reads this copy of the scenario: a test below removes it and expects the checkpoint to fail.
  auto e = MustNew(wb.Of(CompileTestdata("herd.yaml")));
  if (e != nullptr) fs::copy_file(std::string(OT_TESTDATA_DIR) + "/herd.yaml", fs::path(e->Dir()) / "herd.yaml");
  return e;
}

// The properties of one zip member that should not vary with the run: its name, its compression
// and its stored time.
struct Entry {
  std::string name;
  bool deflated;
  time_t mtime;
};

// Keeps the entries in the order the archive stores them, so that a caller can check that order
// instead of having it sorted away here.
std::vector<Entry> ListZip(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  std::vector<Entry> out;
  // ASSERT_NE returns without a value and cannot be used in a function that returns one, hence the
  // EXPECT above and this explicit way out.
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    out.push_back({st.name, st.comp_method == ZIP_CM_DEFLATE, st.mtime});
  }
  zip_close(z);
  return out;
}

TEST(Persist, WritesASortedDeflatedArchiveAndRecordsIt) {
  Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 42, std::nullopt, 0).ok());
  // Running alone must not count as checkpointed; the flag turns true with the first Persist and
  // false again once another turn is requested below.
  EXPECT_FALSE(e->Checkpointed());
  auto first = e->Persist();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(e->Checkpointed());
  // No Wait stands between Run and Persist, so this also checks that the checkpoint is of the last
  // requested turn and not of one partway there.
  EXPECT_EQ(first->Turn, 42);
  EXPECT_TRUE(std::regex_match(first->CheckpointID, std::regex("^[0-9]{8}-[0-9]{6}-t[0-9]{7,}-[0-9a-f]{12}$")))
      << first->CheckpointID;
  // The turn is padded with zeros to seven digits, so 42 appears as 0000042; a longer turn would
  // take more digits, which is why the pattern above says seven or more.
  EXPECT_NE(first->CheckpointID.find("-t0000042-"), std::string::npos);
  EXPECT_EQ(first->Location, e->Dir() + "/checkpoints/" + first->CheckpointID + ".zip");

  auto second = e->Persist();
  ASSERT_TRUE(second.ok());
  // Nothing ran between the two calls, so the ids agree in their turn part and must still differ
  // as a whole, or the second archive would take the first one's path.
  EXPECT_NE(second->CheckpointID, first->CheckpointID);
  // Eight digits, a dash and six digits take 15 characters, so position 15 is the dash before the
  // turn; "-t", seven digits and "-" make the 10 characters compared.
  EXPECT_EQ(second->CheckpointID.substr(15, 10), first->CheckpointID.substr(15, 10));  // "-t0000042-"

  const std::vector<Entry> entries = ListZip(first->Location);
  std::vector<std::string> names;
  for (const Entry& entry : entries) {
    names.push_back(entry.name);
    EXPECT_TRUE(entry.deflated) << entry.name;
    // tm_year counts from 1900, so 80 is 1980, the first year a zip timestamp can express. The
    // entries carry that fixed year and not the time of the run.
    const std::tm* t = std::gmtime(&entry.mtime);
    EXPECT_EQ(t->tm_year, 80) << entry.name;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "config.yaml"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "checkpoint-zip.json"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "manifest.json"), names.end());

  auto ids = ListCheckpointIDs(wb.dir.path().string(), "s1", "e1");
  ASSERT_TRUE(ids.ok());
  std::vector<std::string> want{first->CheckpointID, second->CheckpointID};
  // Two ids made within the same second differ just in their hex tail, so the order of creation
  // need not be the ascending order the listing gives.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*ids, want);

  ASSERT_TRUE(e->Run(Context::Background(), 1, std::nullopt, 0).ok());
  EXPECT_FALSE(e->Checkpointed());
  // The path is taken while the experiment is open, and the file is queried after Close has
  // finished with it.
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  // Two rows, lowest and highest turn both 42: each Persist added its own row, and the extra turn
  // run afterwards added none.
  EXPECT_EQ(QueryFile(path, "SELECT count(*), min(turn), max(turn) FROM ot.checkpoints"),
            (std::vector<std::string>{"2|42|42"}));
}

TEST(Persist, TheArchiveHoldsTheFrozenScenarioAndItsDescription) {
  Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 3, std::nullopt, 0).ok());
  auto saved = e->Persist();
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const fs::path out = wb.dir / "unpacked";
  ASSERT_TRUE(fsutil::UnzipToDir(saved->Location, out.string()).ok());
  // The scenario is stored under the fixed name config.yaml although its source is herd.yaml, and
  // its bytes must be unchanged, comments and spacing included.
  EXPECT_EQ(ReadText(out / "config.yaml"), ReadText(std::string(OT_TESTDATA_DIR) + "/herd.yaml"));
  auto meta = checkpointzip::ReadMeta(out.string());
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  EXPECT_EQ(*meta, (checkpointzip::Meta{.ZipFormatVersion = 1,
                                        .ScenarioName = "scenario",
                                        .ConfigFingerprint = e->Config().ConfigFingerprint,
                                        .Turn = 3,
                                        .ConfigFile = "config.yaml"}));
}

// One experiment passes through the three refusals in turn, and each step keeps what the earlier
// ones left behind, so the order of the blocks matters.
TEST(Persist, RefusesAReadOnlyFacadeAMidTurnRunAndAMissingScenarioFile) {
  Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  auto [cow, found] = e->ActiveInstance("Cow");
  ASSERT_TRUE(found);
  // A single step aimed at one instance advances that instance and leaves the turn open, which is
  // the state a checkpoint must refuse. The OpenTurn check below makes sure that this state was
  // reached before Persist is tried.
  ASSERT_TRUE(e->Run(Context::Background(), 1, runtime::Request{.Target = cow, .SingleStep = true}, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  ASSERT_TRUE(e->OpenTurn().second) << (e->Err() ? e->Err()->message() : "");
  {  // A requested step leaves its partition mid-turn.
    auto midTurn = e->Persist();
    ASSERT_FALSE(midTurn.ok());
    EXPECT_TRUE(midTurn.error().message().starts_with("persist: writing checkpoint: checkpoint experiment: "))
        << midTurn.error().message();
    // A refused checkpoint must leave no archive that a later listing would offer for a rewind.
    auto ids = ListCheckpointIDs(wb.dir.path().string(), "s1", "e1");
    ASSERT_TRUE(ids.ok());
    EXPECT_TRUE(ids->empty());
  }
  fs::remove(fs::path(e->Dir()) / "herd.yaml");
  ASSERT_TRUE(e->Run(Context::Background(), 1, std::nullopt, 0).ok());
  auto missing = e->Persist();
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("persist: writing checkpoint: reading experiment config YAML "))
      << missing.error().message();
  e->MarkReadOnly();
  auto readOnly = e->Persist();
  // The scenario file is still missing at this point, so getting ErrReadOnlyRun also shows that
  // the read-only check comes before the file is read.
  ASSERT_FALSE(readOnly.ok());
  EXPECT_TRUE(ot::Is(readOnly.error(), ErrReadOnlyRun));
}

TEST(Persist, StagesInTheFolderItWasGivenAndLeavesNothingThere) {
  Workbench wb;
  const fs::path staging = wb.dir / "staging";
  fs::create_directories(staging);
  Options o = wb.Of(CompileTestdata("herd.yaml"));
  // A folder of the test's own makes leftovers visible. Herd builds its options itself, so the
  // setup is repeated here with this one added.
  o.StagingRoot = staging.string();
  auto e = MustNew(o);
  ASSERT_NE(e, nullptr);
  fs::copy_file(std::string(OT_TESTDATA_DIR) + "/herd.yaml", fs::path(e->Dir()) / "herd.yaml");
  ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  ASSERT_TRUE(e->Persist().ok());
  // Checked after a success here and after a mid-turn refusal below, because cleaning up has to
  // happen on both ways out of Persist.
  EXPECT_TRUE(fs::is_empty(staging));
  auto [cow, found] = e->ActiveInstance("Cow");
  ASSERT_TRUE(found);
  ASSERT_TRUE(e->Run(Context::Background(), 1, runtime::Request{.Target = cow, .SingleStep = true}, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  ASSERT_FALSE(e->Persist().ok());  // mid-turn
  EXPECT_TRUE(fs::is_empty(staging));
}

TEST(Checkpoints, ListingPassesOverWhatIsNoArchive) {
  Workbench wb;
  // The checkpoints folder does not exist yet, which must read as an empty list and not as a
  // failed listing.
  EXPECT_TRUE(ListCheckpointIDs(wb.dir.path().string(), "s1", "e1")->empty());  // never checkpointed
  const fs::path dir = wb.dir / "s1/experiments/e1/checkpoints";
  // The name has the full form of an archive, so nothing but the check for a regular file keeps
  // this folder out of the list.
  fs::create_directories(dir / "20260101-000000-t0000001-aaaaaaaaaaaa.zip");  // a folder
  wb.dir.Write("s1/experiments/e1/checkpoints/notes.txt", "x");
  // A partly written archive: the leading dot and the .tmp ending both keep it from having the
  // form of an id followed by .zip.
  wb.dir.Write("s1/experiments/e1/checkpoints/.20260101-000000-t0000003-cccccccccccc.zip.ot-partial-1.tmp", "x");
  wb.dir.Write("s1/experiments/e1/checkpoints/20260101-000000-t0000002-bbbbbbbbbbbb.zip", "x");
  // Written last but expected first, since ids sort as text and begin with the date: turn 9 of
  // 20251231 comes before turn 2 of 20260101. The content "x" is no zip, so listing must go by
  // names without opening archives.
  wb.dir.Write("s1/experiments/e1/checkpoints/20251231-000000-t0000009-dddddddddddd.zip", "x");
  auto ids = ListCheckpointIDs(wb.dir.path().string(), "s1", "e1");
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<std::string>{"20251231-000000-t0000009-dddddddddddd",
                                            "20260101-000000-t0000002-bbbbbbbbbbbb"}));
}

TEST(Checkpoints, HistoryAndHolds) {
  Workbench wb;
  auto e = Herd(wb);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  auto saved = e->Persist();
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  // Reads the closed dataset back: a run that ended normally is not interrupted, its last sync is
  // turn 2, and its one checkpoint is recorded.
  auto h = ReadCheckpointHistory(NativeDataset().Session(path));
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_FALSE(h->Flushing);
  EXPECT_EQ(h->Recorded, (std::vector<std::string>{saved->CheckpointID}));
  EXPECT_FALSE(h->Interrupted);
  EXPECT_EQ(h->SyncedTurn, 2);

  // Holds looks at the history and its arguments alone, so the cases use short made-up ids instead
  // of generated ones.
  struct Case {
    CheckpointHistory history;
    std::string id;
    bool flushing;
    bool want;
  };
  const Case cases[] = {
      {{}, "a", false, true},                                      // a plain checkpoint needs no history
      {{.Flushing = false, .Recorded = {"a"}}, "a", true, false},  // not a flushing dataset
      {{.Flushing = true, .Recorded = {"a"}}, "a", true, true},
      {{.Flushing = true, .Recorded = {"b"}}, "a", true, false},  // not recorded
  };
  for (const Case& c : cases) EXPECT_EQ(c.history.Holds(c.id, c.flushing), c.want) << c.id << c.flushing;

  // This session fails without ever calling the reader, so the test sees just how a session's
  // error is wrapped.
  auto failed = ReadCheckpointHistory([](const DatasetReader&) { return ot::Status(Error::New("no file")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "reading the dataset's checkpoints: no file");
}

}  // namespace
}  // namespace ot::experiment
