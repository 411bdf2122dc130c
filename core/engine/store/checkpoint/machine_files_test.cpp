/*
 * Saves small farm stores into scratch directories and loads them again, then compares the rows
 * or, after damage to the directory, the error that comes back. The damage runs between a good
 * Write and the Read under test, so a refusal can be traced to that one change. The expected
 * messages also pin the order of the checks: a machine file of the wrong shape is reported as such
 * even though its digest no longer matches either. In the table-driven tests the cases share one
 * store and one directory, so a case that alters a cell to build a bad record puts a valid value
 * back before it ends.
 */
#include "core/engine/store/checkpoint/machine_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/arrow/builder.h"
#include "base/arrow/ipc.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/engine/store/checkpoint/machine_record.h"
#include "core/engine/store/checkpoint/test_farm.h"
#include "core/engine/store/store.h"

namespace ot::checkpoint {
namespace {

using ot::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using fixture::expectSameRows;
using fixture::Farm;
using fixture::readAll;

// Saving an unchanged store twice has to give equal bytes, so nothing that differs between two
// saves, such as a time or a path, may enter the files.
TEST(MachineFiles, FlatStoreRoundTripsEveryColumnAndWritesTheSameBytesTwice) {
  Farm farm("flat");
  farm.fill(12, 9);
  testing::ScratchDir scratch;
  const std::string dir = (scratch.path() / "a").string();
  ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());
  const std::string dir2 = (scratch.path() / "b").string();
  ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir2), IsOk());
  // The strings files of the other two machines are not in this list, but the manifest holds their
  // SHA-256, so equal manifests cover them too.
  for (const char* f : {"manifest.json", "cow.arrow", "cow.strings.arrow", "pen.arrow", "bare.arrow"}) {
    EXPECT_EQ(readAll(std::filesystem::path(dir) / f), readAll(std::filesystem::path(dir2) / f)) << f;
  }

  Result<Restored> back = Read(dir, farm.cfg.get());
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->Manifest.Layout, "flat");
  for (const char* m : {"Pen", "Cow", "Bare"}) {
    SCOPED_TRACE(m);
    expectSameRows(farm.arch(m), *back->Store->Archetype(farm.cfg->StateMachineIndex.at(m)));
  }
  // A machine with no fields and no slots has the four row columns only, and no entities.
  EXPECT_EQ(SchemaForCounts(0, 0, 0, 0, 0)->ToString(),
            "state_idx: int32 not null\nnext_wake: int64 not null\nentry_turn: int64 not null\npassive: bool not "
            "null\n");
  EXPECT_EQ(back->Store->Archetype(2)->TotalCount, 0);
  // An archetype without a registry comes back with an empty one, not none.
  EXPECT_NE(back->Store->DimensionRegistryOf(2), nullptr);
}

// The store holds two full segments and five rows more, which makes three segments. Rows of a
// retired segment are left out of the file, and the manifest alone records that the segment
// existed.
TEST(MachineFiles, SegmentedStoreKeepsRetiredSegmentsOutOfTheFile) {
  Farm farm("segmented");
  farm.fill(2 * store::segSize + 5, 2 * store::segSize + 5);
  store::Archetype& cows = farm.arch("Cow");
  ASSERT_EQ(cows.SegmentCount(), 3);
  // Segment 0 goes all the way to dropped while segment 1 stops at retired, so both stages are
  // saved. The checks below expect the two to come back alike, as dropped.
  cows.RetireSegment(0);
  cows.DropSegment(0);
  cows.RetireSegment(1);
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());

  Result<arrow::FileReader> file = arrow::FileReader::OpenPath(dir + "/cow.arrow");
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->num_record_batches(), 1);  // only the live third segment

  Result<Restored> back = Read(dir, farm.cfg.get());
  ASSERT_THAT(back, IsOk());
  const store::Archetype& got = *back->Store->Archetype(cows.idx);
  // Manifest entries stand in the order of the machines, so the archetype's index also finds its
  // entry.
  const MachineManifest& entry = back->Manifest.Machines[static_cast<size_t>(cows.idx)];
  // A shift of 16 means 65536 rows to a segment, so the live third segment starts at row 131072.
  EXPECT_EQ(entry.SegShift, 16);
  ASSERT_EQ(entry.Segments.size(), 3u);
  EXPECT_TRUE(entry.Segments[0].Dropped && entry.Segments[1].Dropped && !entry.Segments[2].Frozen);
  EXPECT_TRUE(got.SegmentDropped(0));
  EXPECT_TRUE(got.SegmentDropped(1));
  EXPECT_FALSE(got.SegmentRetired(2));
  expectSameRows(cows, got);
}

// Rewrites one file of a written checkpoint with a record built by `make`.
void replaceWith(const std::string& path, const arrow::RecordBatchPtr& record) {
  // Only the one file changes: the manifest keeps the digest and the row count of the file that
  // was there before. ASSERT_THAT returns from the function it stands in, so a failed write ends
  // this helper and not the calling test.
  ASSERT_THAT(WriteIPCFile(path, *record), IsOk());
}

TEST(MachineFiles, ReadRefusesCheckpointsThatDoNotFitTheScenario) {
  Farm farm("flat");
  farm.fill(3, 3, /*pens=*/3);  // as many pens as cows, so a pen record can stand in for the cows'
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());
  // The machine-order case edits this text. It still describes the directory after later saves,
  // because an unchanged store is written with the same bytes.
  const std::string pristine = readAll(scratch.path() / "manifest.json");

  // Another scenario's fingerprint, and an empty one that never matches.
  model::Config other = *farm.cfg;
  // Changing a copy leaves the farm's own config valid for the cases below, which must get past
  // the fingerprint check to reach their own error.
  other.ConfigFingerprint = "ffffffffffffffff";
  Result<Restored> mismatch = Read(dir, &other);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_NE(As<FingerprintMismatchError>(mismatch.error()), nullptr);
  EXPECT_THAT(mismatch.error().message(), StartsWith("checkpoint: checkpoint config fingerprint "));
  // An empty fingerprint is refused on both sides: Read does not take it as a wildcard, and Write
  // will not save a checkpoint that could never be matched to a scenario.
  other.ConfigFingerprint.clear();
  EXPECT_FALSE(Read(dir, &other).ok());
  EXPECT_EQ(Write(farm.st.get(), &other, dir).error().message(),
            "checkpoint: config has no fingerprint (ConfigFingerprint empty); cannot write a scenario-matchable "
            "checkpoint");

  // The damage is done to a freshly written checkpoint, and the error is the start of the message
  // that Read must then give.
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string error;
  };
  const std::string cow = dir + "/cow.arrow";
  const std::vector<Case> cases = {
      {"another format version",
       [&] {
         // The machine list is empty as well, which does not fit the config either. The expected
         // message shows that the version is judged before the machines.
         std::ofstream(dir + "/manifest.json", std::ios::trunc)
             << R"({"format_version": 6, "layout": "flat", "machines": []})";
       },
       "checkpoint: reading manifest from \"" + dir +
           "\": invalid checkpoint manifest manifest.json: checkpoint "
           "format version 6 is not supported by this reader (want 5)"},
      {"machines in another order",
       [&] {
         std::string text = pristine;
         // The swap goes through a third name. Had "Pen" been turned into "Cow" directly, the next
         // find would hit that same first entry, turn it back, and leave the text as it was.
         text.replace(text.find("\"Pen\""), 5, "\"Tmp\"");
         text.replace(text.find("\"Cow\""), 5, "\"Pen\"");
         text.replace(text.find("\"Tmp\""), 5, "\"Cow\"");
         std::ofstream(dir + "/manifest.json", std::ios::trunc) << text;
       },
       R"(checkpoint: manifest machine 0 is "Cow", config has "Pen")"},
      {"two records",
       [&] {
         // Both records are valid and hold the same three rows, so only their number is wrong: a
         // flat machine's file holds one record.
         auto rec = *BuildArchetypeRecord(farm.arch("Cow"), 0, 3);
         auto writer = *arrow::FileWriter::Open(cow, rec->schema());
         ASSERT_THAT(writer->Write(*rec), IsOk());
         ASSERT_THAT(writer->Write(*rec), IsOk());
         ASSERT_THAT(writer->Close(), IsOk());
       },
       "checkpoint: restoring machine \"Cow\" from \"" + cow + "\": expected 1 record, found 2"},
      {"fewer rows than the manifest", [&] { replaceWith(cow, *BuildArchetypeRecord(farm.arch("Cow"), 0, 2)); },
       "checkpoint: restoring machine \"Cow\" from \"" + cow + "\": record has 2 rows, manifest TotalCount is 3"},
      {"another machine's columns", [&] { replaceWith(cow, *BuildArchetypeRecord(farm.arch("Pen"), 0, 3)); },
       "checkpoint: restoring machine \"Cow\" from \"" + cow +
           "\": checkpoint: machine \"Cow\" file has 7 columns, want "},
      {"a state index past the states",
       [&] {
         // The machine has two states, so 0 and 1 are valid and 2 is the first index past them.
         // The record copies the cell when it is built, so the bad value is needed only until
         // then.
         farm.arch("Cow").stateIdxAt(1) = 2;
         replaceWith(cow, *BuildArchetypeRecord(farm.arch("Cow"), 0, 3));
         // The next cases save from this same store, so the row needs a valid state again or their
         // checkpoints would be refused for this reason instead of their own.
         farm.arch("Cow").stateIdxAt(1) = 1;
       },
       "checkpoint: restoring machine \"Cow\" from \"" + cow +
           "\": checkpoint: machine \"Cow\" row 1 has state_idx 2, only 2 states"},
      {"a missing strings file", [&] { std::filesystem::remove(dir + "/cow.strings.arrow"); },
       "checkpoint: rehydrating dimension table for \"Cow\": opening \"" + dir + "/cow.strings.arrow\": "},
      {"a machine file that leads outside",
       [&] {
         // The old file has to go first, because create_symlink fails when something already has
         // that name.
         std::filesystem::remove(cow);
         std::filesystem::create_symlink("/etc/hostname", cow);
       },
       "checkpoint: restoring machine \"Cow\" from \"" + cow + "\": opening \"" + cow +
           "\": it leads outside the scenario's folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the previous case did to the manifest, the strings file or the machine file is
    // overwritten here.
    ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());
    std::filesystem::remove(cow);  // a symlink left by a case is not followed by the writer
    ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());
    c.damage();
    Result<Restored> got = Read(dir, farm.cfg.get());
    ASSERT_FALSE(got.ok());
    // Only the start is compared, since some messages end in text that is not the point of the
    // case, such as the system's reason for a failed open or the list of wanted columns.
    EXPECT_THAT(got.error().message(), StartsWith(c.error));
    if (std::string(c.name) == "another format version") {
      // The sentinel must still be found under the "reading manifest" text wrapped around it,
      // because callers tell this failure apart by identity and not by its message.
      EXPECT_TRUE(Is(got.error(), ErrUnsupportedFormat));
    }
  }
}

// Every file's SHA-256 is in the manifest: a file changed after the save restores nothing, even
// when it still decodes, while a manifest from before the digests restores unchecked.
TEST(MachineFiles, FilesThatDifferFromTheirDigestsAreRefused) {
  Farm farm("flat");
  farm.fill(3, 3);
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  const std::string cow = dir + "/cow.arrow";
  // Reads the manifest from disk at the time of the call, so a case starts from the digests of the
  // save just made for it.
  auto manifest = [&] { return *ReadManifest(FolderTree(dir)); };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string error;  // empty: restores
  };
  const std::vector<Case> cases = {
      {"a value changed",
       [&] {
         // The new record has the right columns and row count, so it passes the shape checks, and
         // the digest is the one thing left that can tell it from the saved file.
         const double weight = farm.arch("Cow").floatAt(0, 1);
         farm.arch("Cow").floatAt(0, 1) = 99;
         replaceWith(cow, *BuildArchetypeRecord(farm.arch("Cow"), 0, 3));
         farm.arch("Cow").floatAt(0, 1) = weight;
       },
       "checkpoint: file \"cow.arrow\" does not match the SHA-256 its manifest lists"},
      {"a digest missing",
       [&] {
         CheckpointManifest m = manifest();
         // One entry gone is not the same as having no digests: once the manifest lists some, a
         // file without one is refused. Only an empty list, as in the last case, turns the check
         // off.
         m.FileSHA256.erase("cow.strings.arrow");
         ASSERT_THAT(WriteManifest(dir, m), IsOk());
       },
       "checkpoint: rehydrating dimension table for \"Cow\": the manifest lists no SHA-256 for file "
       "\"cow.strings.arrow\""},
      {"a digest that is no SHA-256",
       [&] {
         CheckpointManifest m = manifest();
         // A SHA-256 in hex has 64 digits and this has three. The error comes from reading the
         // manifest, before a machine file is opened.
         m.FileSHA256["cow.arrow"] = "abc";
         std::ofstream(dir + "/manifest.json", std::ios::trunc) << EncodeManifest(m);
       },
       "checkpoint: reading manifest from \""},
      {"a manifest from before the digests",
       [&] {
         CheckpointManifest m = manifest();
         // Three machines with a machine file and a strings file apiece make six; the manifest
         // does not list itself.
         EXPECT_EQ(m.FileSHA256.size(), 6u) << "two files per machine";
         m.FileSHA256.clear();
         ASSERT_THAT(WriteManifest(dir, m), IsOk());
         // The rows are the store's own, so the file still decodes and fits the machine, and with
         // the digests gone its bytes are not compared with anything.
         replaceWith(cow, *BuildArchetypeRecord(farm.arch("Cow"), 0, 3));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());
    // Shows that the checkpoint restores before the change, so the refusal afterwards is due to
    // the change.
    ASSERT_THAT(Read(dir, farm.cfg.get()), IsOk());
    c.change();
    Result<Restored> got = Read(dir, farm.cfg.get());
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().message(), StartsWith(c.error));
  }
}

// The taxonomy has two options, so indexes 0 and 1 name one. The loop tries both sides of each
// edge: -1 and 1 restore, while -2 and 2 are refused.
TEST(MachineFiles, TaxonomyCellsOutsideTheirTaxonomyAreRefused) {
  compile::CompileResult r =
      compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(R"(type: ostrel_scenario
name: sizes
taxonomy:
  size: {options: [small, big]}
state_machines:
  Cow:
    init_state: Field
    fields:
      taxonomy: [{name: size}]
    states: {Field: {}}
)",
                                                                            "scenarios")});
  ASSERT_FALSE(r.HasError);
  // A reference into the compile result, so r has to live as long as the config, the machine and
  // the store built from them are used.
  const model::Config& cfg = *r.Config;
  const model::StateMachine& cow = cfg.StateMachines[0];
  std::vector<const model::StateMachine*> machines{&cow};
  auto st = store::NewArchetypeEntityStore("flat", machines, cfg.StateMachineIndex, &cfg.Taxonomy);
  store::Creators creators = st->NewCreators(&cfg, 7, 1);
  for (int i = 0; i < 2; ++i)
    ASSERT_THAT(creators.SeedPhase.CreateEntity(cow, &cow.States[0], store::Sampled{}), IsOk());
  store::Archetype& a = *st->Archetype(0);
  // A taxonomy value is kept as an int cell. The field's position in the machine and its int
  // column are different numbers, and SliceIndex is the second one.
  const int64_t size = cow.FieldMapping[static_cast<size_t>(store::fieldNamed(cow, "size"))].SliceIndex;
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  for (int64_t cell : {int64_t{-1}, int64_t{1}, int64_t{2}, int64_t{-2}}) {
    SCOPED_TRACE(cell);
    // Only row 1 changes and row 0 stays valid, so the message has to name the right row.
    a.intAt(size, 1) = cell;
    // Write accepts all four values; the range check belongs to Read, which cannot rely on who
    // produced the file.
    ASSERT_THAT(Write(st.get(), &cfg, dir), IsOk());
    Result<Restored> got = Read(dir, &cfg);
    if (cell == -1 || cell == 1) {
      EXPECT_THAT(got, IsOk());
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "checkpoint: cow.arrow row 1 field \"size\" holds taxonomy index " +
                                         std::to_string(cell) + ", taxonomy \"size\" has 2 values");
  }
}

// A strings file may spread its texts over several records, but the stored idx has to run on
// without a gap or a restart, because a text's position is the number that dimension cells refer
// to.
TEST(MachineFiles, StringsFilesContinueAcrossRecordsAndRefuseARestart) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  auto record = [](int32_t from, std::vector<std::string> texts) {
    arrow::Int32Builder idx;
    arrow::StringBuilder text;
    for (size_t i = 0; i < texts.size(); ++i) {
      // The idx starts at the caller's number and not at 0, which lets a test build a record that
      // continues another or one that wrongly starts over.
      idx.Append(from + static_cast<int32_t>(i));
      text.Append(texts[i]);
    }
    auto schema = arrow::Schema::Make(
        {arrow::Field("idx", arrow::DataType::Int32(), false), arrow::Field("value", arrow::DataType::Utf8(), false)});
    return *arrow::RecordBatch::Make(schema, static_cast<int64_t>(texts.size()), {idx.Finish(), text.Finish()});
  };
  auto write = [&](std::vector<arrow::RecordBatchPtr> records) {
    // The file takes the schema of the first record, so the list must not be empty and the records
    // must share that schema.
    auto writer = *arrow::FileWriter::Open(dir + "/x.strings.arrow", records[0]->schema());
    for (const auto& r : records) ASSERT_THAT(writer->Write(*r), IsOk());
    ASSERT_THAT(writer->Close(), IsOk());
  };
  // The first record stores idx 0 and 1, so the second has to begin at 2.
  write({record(0, {"", "red"}), record(2, {"blue"})});
  Result<std::vector<std::string>> values = ReadDimensionValues(dir, "x.strings.arrow");
  ASSERT_THAT(values, IsOk());
  EXPECT_EQ(*values, (std::vector<std::string>{"", "red", "blue"}));

  // Two texts have been read when the second record starts again at 0. The row in the message
  // counts within that record, hence row 0 with 2 wanted.
  write({record(0, {"", "red"}), record(0, {"blue"})});
  EXPECT_EQ(ReadDimensionValues(dir, "x.strings.arrow").error().message(),
            "strings sidecar out of order: row 0 stores idx 0, want 2");
}

// Peak resident memory of this process in bytes.
uint64_t peakResident() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in units of 1024 bytes.
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// A strings file grown to gigabytes of holes, under the strings files' cap and with its magic
// still at the start, is refused by its framing before its body is read: the process's peak
// memory stays far below its size.
TEST(MachineFiles, ASparseStringsFileIsRefusedBeforeItIsRead) {
  Farm farm("flat");
  farm.fill(3, 3, /*pens=*/1);
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());
  // The added part reads as zeros, so the magic at the end is gone while the one at the start
  // remains. At 3 GiB the file stays under the 4 GiB cap, so the size limit is not what refuses
  // it.
  std::filesystem::resize_file(scratch.path() / "cow.strings.arrow", uint64_t{3} << 30);
  // The peak never falls during a process, so it is taken just before the read and only its growth
  // is judged.
  const uint64_t before = peakResident();
  Result<Restored> got = Read(dir, farm.cfg.get());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "checkpoint: rehydrating dimension table for \"Cow\": opening \"" + dir +
                                       "/cow.strings.arrow\": not an arrow file (3221225472 bytes without its "
                                       "magic at both ends)");
  // Reading the body would add about 3 GiB to the peak; 256 MiB leaves room for ordinary
  // allocations and is still far below that.
  EXPECT_LT(peakResident(), before + (uint64_t{256} << 20));
}

TEST(MachineFiles, HandlesThatDoNotFit32BitsAreRefusedNotWrapped) {
  Farm farm("flat");
  farm.fill(2, 2);
  // The row is 2^33, whose low 32 bits are zero. A plain cast would save it as row 0, a handle to
  // a different entity, and the restore would not notice.
  farm.arch("Cow").refAt(0, 1) = {0, int64_t{1} << 33};
  testing::ScratchDir scratch;
  Status wrote = Write(farm.st.get(), farm.cfg.get(), scratch.path().string());
  ASSERT_FALSE(wrote.ok());
  EXPECT_EQ(wrote.error().message(),
            "checkpoint: writing machine \"Cow\": checkpoint: handle {0, 8589934592} does not fit the 32-bit machine "
            "and row columns");
}

// Machine names become file names, so the list tries a parent, an absolute path, a subdirectory, a
// bare "..", a leading dot and a backslash. Write and Read must both refuse them.
TEST(MachineFiles, MachineNamesNeverNameFilesOutsideTheDirectory) {
  Farm farm("flat");
  farm.fill(2, 2);
  testing::ScratchDir scratch;
  const std::string dir = (scratch.path() / "box" / "ckpt").string();
  ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());
  const std::string pristine = readAll(std::filesystem::path(dir) / "manifest.json");
  for (const char* name : {"../Pen", "/tmp/Pen", "sub/Pen", "..", ".hidden", "a\\b"}) {
    SCOPED_TRACE(name);
    model::Config renamed = *farm.cfg;
    renamed.StateMachines[0].Name = name;
    Status wrote = Write(farm.st.get(), &renamed, dir);
    ASSERT_FALSE(wrote.ok());
    EXPECT_THAT(wrote.error().message(), HasSubstr("cannot name a file in the checkpoint directory"));
    // The reader refuses the same name before it opens anything.
    std::string text = pristine;
    // PrintToString adds the quotes and doubles a backslash, which keeps the manifest valid JSON.
    // Written raw, the \b in the last name would be read as a backspace.
    text.replace(text.find("\"Pen\""), 5, ::testing::PrintToString(std::string(name)));
    std::ofstream(std::filesystem::path(dir) / "manifest.json", std::ios::trunc) << text;
    // Manifest and config carry the same bad name, so the comparison of the two passes and the
    // refusal has to come from the name check itself.
    Result<Restored> read = Read(dir, &renamed);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error().message(), HasSubstr("cannot name a file in the checkpoint directory"));
  }
  // Only the directory's own files were ever written.
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.path())) {
    // Files directly in the checkpoint directory are left out. What remains on a good run is "box"
    // and the checkpoint directory, which the walk lists as entries too.
    if (e.path().parent_path() != std::filesystem::path(dir)) beside.push_back(e.path().string());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{(scratch.path() / "box").string(), dir}));
  EXPECT_THAT(MachinePath("/ck/", "Pen", "pen.arrow"), IsOk());
  EXPECT_EQ(*MachinePath("/ck", "Pen", "pen.arrow"), "/ck/pen.arrow");
}

TEST(MachineFiles, SegmentedRestoreRefusesCountsTheFileDoesNotHold) {
  Farm farm("segmented");
  farm.fill(5, 5);
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  ASSERT_THAT(Write(farm.st.get(), farm.cfg.get(), dir), IsOk());
  std::string text = readAll(scratch.path() / "manifest.json");
  // A manifest that claims a million live segments of rows the file does not hold: refused
  // before any segment storage is made.
  const std::string cowEntry = "\"name\": \"Cow\"";
  ASSERT_NE(text.find(cowEntry), std::string::npos);
  std::string segments = "[";
  // These entries carry no dropped mark, so they count as live. A thousand segments of 65536 rows
  // are 65536000, the total written below, so the manifest's numbers agree and only the file can
  // contradict them.
  for (int i = 0; i < 1000; ++i) segments += std::string(i ? "," : "") + R"({"passive_count": 0})";
  segments += "]";
  size_t at = text.find("\"total_count\": 5", text.find(cowEntry));
  text.replace(at, 16, "\"total_count\": 65536000");
  // Searched again from the machine's name, since the longer total moved the text behind it and
  // other machines have a key of the same name.
  at = text.find("\"active_count\": 5", text.find(cowEntry));
  text.replace(at, 17, "\"active_count\": 0");
  size_t seg = text.find("\"segments\": [", text.find(cowEntry));
  // The first closing bracket ends the list, which holds as long as no segment entry contains an
  // array of its own.
  size_t end = text.find(']', seg);
  text.replace(seg, end + 1 - seg, "\"segments\": " + segments);
  std::ofstream(scratch.path() / "manifest.json", std::ios::trunc) << text;
  Result<Restored> got = Read(dir, farm.cfg.get());
  ASSERT_FALSE(got.ok());
  // The file's single record serves segment 0, so segment 1 is the first one without rows.
  EXPECT_THAT(got.error().message(),
              HasSubstr("checkpoint: machine \"Cow\" expected a record for live segment 1, file holds only 1 records"));
}

}  // namespace
}  // namespace ot::checkpoint
