/*
 * Saves a segmented archetype as one Arrow file and fills a fresh archetype from such a file. The
 * writer leaves retired segments out, so a record's position in the file is not its segment
 * number; the SegmentMeta list that it returns is what ties the two together. Restore walks that
 * list from the manifest and takes the next record for each segment not marked Dropped. It checks
 * the shift, the segment count and the number of records before it makes storage, and sets
 * TotalCount only once the segments are filled.
 */
#include "core/engine/store/checkpoint/segmented_files.h"

#include <algorithm>
#include <filesystem>

#include "base/arrow/ipc.h"
#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/store/checkpoint/machine_files.h"
#include "core/engine/store/checkpoint/machine_record.h"

namespace ot::checkpoint {
namespace {

// Stops at the shorter of the two: a 3-row final segment writes cells 0 to 2 and leaves the rest
// as they were, and surplus values are ignored.
template <class T>
void copyInto(store::Segment<T>& seg, const std::vector<T>& values) {
  std::copy_n(values.begin(), std::min(values.size(), static_cast<size_t>(store::segSize)), seg.get());
}

// Segment `s` must already have been grown with storage. The collection lists are moved out of
// `cols`, so the caller must not read them afterwards. An error from rebuilding the system cells
// comes after the other columns were written, which leaves the segment half filled.
Status fillLiveSegment(store::Archetype& a, const model::StateMachine& machine, int64_t s, ArchetypeColumns& cols) {
  const size_t k = static_cast<size_t>(s);
  for (size_t slot = 0; slot < cols.Ints.size(); ++slot) {
    // The age and turn slots' cells go into the system cells, below.
    if (a.systemInt(static_cast<int64_t>(slot)) == nullptr) copyInto(a.IntSeg[slot][k], cols.Ints[slot]);
  }
  for (size_t slot = 0; slot < cols.Floats.size(); ++slot) copyInto(a.FloatSeg[slot][k], cols.Floats[slot]);
  for (size_t slot = 0; slot < cols.Dimensions.size(); ++slot) copyInto(a.DimensionSeg[slot][k], cols.Dimensions[slot]);
  for (size_t slot = 0; slot < cols.Refs.size(); ++slot) copyInto(a.RefSeg[slot][k], cols.Refs[slot]);
  for (size_t slot = 0; slot < cols.Colls.size(); ++slot) {
    auto& seg = a.CollSeg[slot][k];
    auto& lists = cols.Colls[slot];
    for (size_t r = 0; r < lists.size() && r < static_cast<size_t>(store::segSize); ++r) seg[r] = std::move(lists[r]);
  }
  OT_ASSIGN_OR_RETURN(std::vector<store::SystemCells> system, RebuildSystemCells(cols, machine, a));
  copyInto(a.SystemSeg[k], system);
  copyInto(a.PassiveSeg[k], cols.Passive);
  return {};
}

}  // namespace

// With 2 * segSize + 5 rows and the first two segments retired, this returns three entries but
// writes one record of 5 rows. After an error, whatever was already written stays at `path`.
Result<std::vector<SegmentMeta>> WriteSegmentedArchetypeFile(const store::Archetype& a, const std::string& path) {
  if (!a.Segmented()) return Fail("checkpoint: writeSegmentedArchetypeFile called on a flat archetype");
  const std::string& name = a.Machine->Name;
  std::vector<SegmentMeta> segments;
  for (int64_t s = 0; s < a.SegmentCount(); ++s) {
    auto [passive, retired] = a.SegmentMetaForCheckpoint(s);
    segments.push_back({.PassiveCount = passive, .Frozen = retired, .Dropped = retired});
  }
  Result<std::unique_ptr<arrow::FileWriter>> writer = arrow::FileWriter::Open(path, SchemaForMachine(*a.Machine));
  if (!writer.ok()) return Fail(printfmt::Errorf("creating arrow writer for %q: %w", path, writer.error()));
  for (int64_t s = 0; s < a.SegmentCount(); ++s) {
    if (segments[static_cast<size_t>(s)].Frozen) continue;
    auto [lo, hi] = a.SegmentRowRange(s);
    // The last segment may be partly filled: with 65,537 rows, segment 1 is written as [65536,
    // 65537).
    hi = std::min(hi, a.TotalCount);
    if (hi < lo) {
      (void)(*writer)->Close();
      return Fail(printfmt::Sprintf("checkpoint: segment row range [%d,%d) is empty/negative", lo, hi));
    }
    Result<arrow::RecordBatchPtr> record = BuildArchetypeRecord(a, lo, hi);
    if (!record.ok()) {
      (void)(*writer)->Close();
      return Fail(printfmt::Errorf("checkpoint: encoding segment %d of %q: %w", s, name, record.error()));
    }
    if (Status wrote = (*writer)->Write(**record); !wrote.ok()) {
      (void)(*writer)->Close();
      return Fail(printfmt::Errorf("checkpoint: writing segment %d of %q to %q: %w", s, name, path, wrote.error()));
    }
  }
  // The Arrow file format puts its footer at the end, so a failed close means an unreadable file
  // and has to be reported. The earlier closes drop their status to keep the first error.
  if (Status closed = (*writer)->Close(); !closed.ok()) {
    return Fail(printfmt::Errorf("closing arrow writer for %q: %w", path, closed.error()));
  }
  return segments;
}

Status RestoreSegmentedArchetype(store::Archetype& a, const model::StateMachine& machine, const MachineManifest& entry,
                                 const std::string& dir, const std::string& name, DigestCheck* check) {
  // Segment boundaries depend on the shift, so nothing below makes sense unless it matches. The
  // typed error lets a caller tell this refusal from the others.
  if (entry.SegShift != store::segShift) {
    return Fail(
        Error::Typed(SegShiftMismatchError{.Machine = machine.Name, .Want = store::segShift, .Got = entry.SegShift},
                     "*checkpoint.SegShiftMismatchError"));
  }
  // This check also keeps every `want` below at one row or more, since no listed segment can start
  // past the last row.
  const int64_t held = store::segCount(entry.TotalCount);
  if (static_cast<int64_t>(entry.Segments.size()) != held) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q manifest lists %d segments, TotalCount %d spans %d",
                               machine.Name, static_cast<int64_t>(entry.Segments.size()), entry.TotalCount, held));
  }
  Result<arrow::FileReader> reader = OpenArrowInDir(dir, name, MachineFileBound(machine, entry), check);
  if (!reader.ok()) return Fail(reader.error());
  const int64_t records = reader->num_record_batches();

  // The manifest's counts are outside input: before any segment storage is made, its live
  // segments must have their records in the file.
  int64_t live = 0;
  for (size_t s = 0; s < entry.Segments.size(); ++s) {
    if (entry.Segments[s].Dropped) continue;
    // Every record is already spoken for when another live segment turns up. Surplus records pass
    // here and are refused after the loop.
    if (live == records) {
      return Fail(
          printfmt::Sprintf("checkpoint: machine %q expected a record for live segment %d, file holds only %d "
                         "records",
                         machine.Name, static_cast<int64_t>(s), records));
    }
    ++live;
  }

  // Counts records, while `s` counts segments: for dropped, live, live, segments 1 and 2 read
  // records 0 and 1.
  int64_t next = 0;
  for (size_t s = 0; s < entry.Segments.size(); ++s) {
    const SegmentMeta& meta = entry.Segments[s];
    const int64_t seg = static_cast<int64_t>(s);
    // Segments are made one at a time, and only live ones get storage.
    a.growSegment(meta.Dropped);
    if (meta.Dropped) {
      a.SetSegmentMetaForRestore(seg, meta.PassiveCount, true);
      continue;
    }
    Result<arrow::RecordBatchPtr> record = reader->ReadRecordBatch(static_cast<int>(next));
    if (!record.ok()) return Fail(printfmt::Errorf("reading segment record %d: %w", next, record.error()));
    // For 65,539 rows, segment 0 wants 65,536 and segment 1 wants min(65539, 131072) - 65536 = 3.
    const int64_t want = std::min(entry.TotalCount, (seg + 1) * store::segSize) - seg * store::segSize;
    if ((*record)->num_rows() != want) {
      return Fail(printfmt::Sprintf("checkpoint: machine %q segment %d record has %d rows, want %d", machine.Name, seg,
                                 (*record)->num_rows(), want));
    }
    OT_ASSIGN_OR_RETURN(ArchetypeColumns cols, DecodeArchetypeRecord(**record, machine));
    // The rows are decoded by now, so this handle need not keep the record through the fill.
    record->reset();
    OT_RETURN_IF_ERROR(fillLiveSegment(a, machine, seg, cols));
    a.SetSegmentMetaForRestore(seg, meta.PassiveCount, meta.Frozen);
    ++next;
  }
  a.TotalCount = entry.TotalCount;
  if (next != records) {
    return Fail(
        printfmt::Sprintf("checkpoint: machine %q file holds %d segment records but only %d live segments were "
                       "restored",
                       machine.Name, records, next));
  }
  return {};
}

}  // namespace ot::checkpoint
