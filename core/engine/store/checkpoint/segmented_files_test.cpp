// Checkpoints of a segmented (flushing) store: one record per live segment, every segment in
// the manifest, and the refusals of a restore whose manifest and file disagree.
#include "core/engine/store/checkpoint/segmented_files.h"

#include "core/engine/store/checkpoint/integrity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/arrow/ipc.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/engine/store/checkpoint/machine_files.h"
#include "core/engine/store/checkpoint/machine_record.h"
#include "core/engine/store/checkpoint/test_farm.h"

namespace ot::checkpoint {
namespace {

using fixture::expectSameRows;
using fixture::Farm;
using ot::testing::IsOk;
using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr int64_t kSeg = store::segSize;

// Member order matters: `dir` is built from `scratch` and `cowFile` from `dir`, and members are
// initialised in declaration order.
struct Written {
  testing::ScratchDir scratch;
  std::string dir = scratch.path().string();
  std::string cowFile = dir + "/cow.arrow";

  // Reads the file again on each call and returns a copy, so edits to it reach the disk only
  // through rewrite. The result is dereferenced unchecked: call this after a successful Write.
  CheckpointManifest manifest() { return *ReadManifest(FolderTree(dir)); }
  // Replaces manifest.json with `m` as it stands, valid or not.
  void rewrite(const CheckpointManifest& m) {
    std::ofstream(dir + "/manifest.json", std::ios::trunc) << EncodeManifest(m);
  }
  int64_t records(const std::string& path) { return arrow::FileReader::OpenPath(path)->num_record_batches(); }
};

size_t cowIdx(const Farm& farm) { return static_cast<size_t>(farm.cfg->StateMachineIndex.at("Cow")); }

// The three sizes sit on the segment boundary: no rows give no segment, 65,536 rows exactly one,
// and one row more a second segment whose record has a single row.
TEST(SegmentedFiles, SegmentCountsFollowTheRowsAndTheLastRecordIsShort) {
  struct Case {
    int64_t cows;
    size_t segments;
    std::vector<int64_t> rows;  // per record
  };
  for (const Case& c : {Case{0, 0, {}}, Case{kSeg, 1, {kSeg}}, Case{kSeg + 1, 2, {kSeg, 1}}}) {
    SCOPED_TRACE(c.cows);
    Farm farm("segmented");
    farm.fill(c.cows, c.cows);
    Written w;
    ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), w.dir), IsOk());
    // Two saves of the same store give the same bytes.
    const std::string again = w.dir + "/again";
    ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), again), IsOk());
    // The list includes the Pen and Bare files, so the byte comparison is not limited to the
    // machine whose size varies.
    for (const char* f : {"manifest.json", "cow.arrow", "cow.strings.arrow", "pen.arrow", "bare.arrow"}) {
      EXPECT_EQ(fixture::readAll(w.dir + "/" + f), fixture::readAll(again + "/" + f)) << f;
    }
    const CheckpointManifest manifest = w.manifest();
    const MachineManifest& entry = manifest.Machines[cowIdx(farm)];
    EXPECT_EQ(entry.SegShift, 16);
    EXPECT_EQ(entry.Segments.size(), c.segments);
    Result<arrow::FileReader> file = arrow::FileReader::OpenPath(w.cowFile);
    ASSERT_THAT(file, IsOk());
    ASSERT_EQ(file->num_record_batches(), static_cast<int>(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ((*file->ReadRecordBatch(static_cast<int>(r)))->num_rows(), c.rows[r]);
    // The file has the machine's schema even with no record.
    EXPECT_EQ(file->schema()->ToString(), SchemaForMachine(farm.machine("Cow"))->ToString());
    if (c.cows == 0) {
      // An empty segment list is left out of the JSON.
      const std::string text = fixture::readAll(w.dir + "/manifest.json");
      // Only the text from Cow's name to the next closing brace is searched, because the two pens
      // give the Pen entry a segment list of its own.
      const size_t cow = text.find("\"Cow\"");
      EXPECT_THAT(text.substr(cow, text.find('}', cow) - cow), ::testing::Not(HasSubstr("\"segments\"")));
    }
    Result<Restored> back = Read(w.dir, farm.cfg.get());
    ASSERT_THAT(back, IsOk());
    expectSameRows(farm.arch("Cow"), *back->Store->Archetype(farm.arch("Cow").idx));
  }
}

// Covers the three forms a segment can take in one restore: segment 0 is dropped, segment 1 is
// frozen but still has its record, and segment 2 is live with the last 5 rows.
TEST(SegmentedFiles, DroppedSegmentsComeBackWithoutStorageAndFrozenOnesWithTheirRows) {
  Farm farm("segmented");
  farm.fill(2 * kSeg + 5, 2 * kSeg + 5);
  store::Archetype& cows = farm.arch("Cow");
  // Read before retiring, so the manifest is compared with the count from when the rows were still
  // live.
  const int64_t passive0 = cows.SegMeta[0].passiveCount;
  auto seg1 = *BuildArchetypeRecord(cows, kSeg, 2 * kSeg);  // read before retiring: retired rows read 0
  cows.RetireSegment(0);
  cows.RetireSegment(1);
  Written w;
  ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), w.dir), IsOk());
  EXPECT_EQ(w.records(w.cowFile), 1);

  // The writer drops every frozen segment; a reader also takes a frozen segment whose record is
  // in the file. Segment 1 is made so: its record goes before segment 2's.
  CheckpointManifest m = w.manifest();
  MachineManifest& entry = m.Machines[cowIdx(farm)];
  EXPECT_EQ(entry.Segments[0], (SegmentMeta{.PassiveCount = passive0, .Frozen = true, .Dropped = true}));
  // Frozen stays true. Clearing Dropped alone tells the reader to expect a record for this
  // segment, so the file must now hold two.
  entry.Segments[1].Dropped = false;
  {
    auto seg2 = *BuildArchetypeRecord(cows, 2 * kSeg, 2 * kSeg + 5);
    auto writer = *arrow::FileWriter::Open(w.cowFile, seg1->schema());
    ASSERT_THAT(writer->Write(*seg1), IsOk());
    ASSERT_THAT(writer->Write(*seg2), IsOk());
    ASSERT_THAT(writer->Close(), IsOk());
  }
  {
    std::ifstream in(w.cowFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The manifest still has the digest of the one-record file, so the new file's digest replaces
    // it under the bare file name.
    m.FileSHA256[std::filesystem::path(w.cowFile).filename().string()] = SHA256Hex(bytes);
  }
  w.rewrite(m);
  Result<Restored> back = Read(w.dir, farm.cfg.get());
  ASSERT_THAT(back, IsOk());
  const store::Archetype& got = *back->Store->Archetype(cows.idx);
  EXPECT_TRUE(got.SegmentDropped(0));
  EXPECT_TRUE(got.SegmentRetired(1));
  EXPECT_FALSE(got.SegmentDropped(1));
  EXPECT_FALSE(got.SegmentRetired(2));
  EXPECT_EQ(got.PassiveCount, cows.PassiveCount);
  // A dropped segment holds no cells in any column.
  EXPECT_EQ(got.IntSeg[0][0], nullptr);
  EXPECT_EQ(got.RefSeg[0][0], nullptr);
  EXPECT_EQ(got.CollSeg[0][0], nullptr);
  EXPECT_EQ(got.SystemSeg[0], nullptr);
  EXPECT_EQ(got.PassiveSeg[0], nullptr);
  // Starts at segment 1 because segment 0 has no cells to compare. ASSERT stops at the first
  // differing row instead of reporting up to 65,541 of them.
  for (int64_t r = kSeg; r < 2 * kSeg + 5; ++r) {
    ASSERT_EQ(got.intAt(0, r), cows.intAt(0, r)) << r;
    ASSERT_EQ(got.collAt(0, r), cows.collAt(0, r)) << r;
  }
}

// The store has 65,539 rows: a full segment 0 and 3 rows in segment 1. Each case breaks one
// agreement between manifest and file and expects the refusal that names it.
TEST(SegmentedFiles, RestoreRefusesAManifestAndFileThatDisagree) {
  Farm farm("segmented");
  farm.fill(kSeg + 3, kSeg + 3);
  store::Archetype& cows = farm.arch("Cow");
  const size_t ci = cowIdx(farm);
  // `damage` changes the cow file on disk directly, while its manifest edits take effect when the
  // loop calls rewrite.
  struct Case {
    const char* name;
    std::function<void(Written&, CheckpointManifest&)> damage;
    std::string error;  // the end of the message
  };
  // Needs at least one range, since the first supplies the schema. The digest in the manifest is
  // left alone, and the cases still expect the structural refusal to be the one reported.
  auto writeRecords = [&](Written& w, std::vector<std::pair<int64_t, int64_t>> ranges) {
    auto first = *BuildArchetypeRecord(cows, ranges[0].first, ranges[0].second);
    auto writer = *arrow::FileWriter::Open(w.cowFile, first->schema());
    for (auto [lo, hi] : ranges) ASSERT_THAT(writer->Write(**BuildArchetypeRecord(cows, lo, hi)), IsOk());
    ASSERT_THAT(writer->Close(), IsOk());
  };
  const std::vector<Case> cases = {
      {"a live segment without its record",
       [&](Written& w, CheckpointManifest&) {
         writeRecords(w, {{0, kSeg}});
       },
       R"(checkpoint: machine "Cow" expected a record for live segment 1, file holds only 1 records)"},
      {"a record more than the live segments",
       [&](Written& w, CheckpointManifest&) {
         // The third record repeats segment 1's rows. Both live segments restore without
         // complaint, and only the final count, 2 restored against 3 held, gives it away.
         writeRecords(w, {{0, kSeg}, {kSeg, kSeg + 3}, {kSeg, kSeg + 3}});
       },
       R"(checkpoint: machine "Cow" file holds 3 segment records but only 2 live segments were restored)"},
      {"a record of the wrong size",
       [&](Written& w, CheckpointManifest&) {
         writeRecords(w, {{0, kSeg}, {kSeg, kSeg + 2}});
       },
       R"(checkpoint: machine "Cow" segment 1 record has 2 rows, want 3)"},
      {"another segment shift",
       [&](Written&, CheckpointManifest& m) {
         m.Machines[ci].SegShift = 15;
         // At shift 15 a segment has 32,768 rows and 65,539 rows span 3. Resizing keeps the
         // manifest consistent in itself, so the shift is all that differs.
         m.Machines[ci].Segments.resize(3);
       },
       R"(checkpoint: machine "Cow" was written with segment shift 15, store uses 16)"},
      {"a state index past the states in segment 1",
       [&](Written& w, CheckpointManifest&) {
         // The farm is shared by the cases, so the bad index is there only while the record is
         // built. Row 65,538 had state 0 from fill (it is 2 modulo 4 and 4 modulo 7), which is
         // what gets put back. The message says row 2 because rows are counted from the start of
         // the record.
         cows.stateIdxAt(kSeg + 2) = 5;
         writeRecords(w, {{0, kSeg}, {kSeg, kSeg + 3}});
         cows.stateIdxAt(kSeg + 2) = 0;
       },
       R"(checkpoint: machine "Cow" row 2 has state_idx 5, only 2 states)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written w;
    ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), w.dir), IsOk());
    CheckpointManifest m = w.manifest();
    c.damage(w, m);
    w.rewrite(m);
    Result<Restored> got = Read(w.dir, farm.cfg.get());
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().message(), EndsWith(c.error));
    EXPECT_THAT(got.error().message(), HasSubstr("checkpoint: restoring machine \"Cow\" from \"" + w.cowFile + "\": "));
    if (std::string(c.name) == "another segment shift") {
      // The restore wraps the error with the machine and path, and the typed value must still be
      // found inside it.
      const auto* typed = As<SegShiftMismatchError>(got.error());
      ASSERT_NE(typed, nullptr);
      EXPECT_EQ(typed->Got, 15);
      EXPECT_EQ(typed->Want, 16);
    }
  }
}

}  // namespace
}  // namespace ot::checkpoint
