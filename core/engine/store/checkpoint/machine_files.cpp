/*
 * Saves an entity store to a checkpoint directory and builds a store back from one. Each machine
 * of the config gets two Arrow files, one with its entity rows and one with its dimension strings,
 * and a manifest ties them together with counts, layout and digests. Writing goes machine by
 * machine and ends with the manifest, because that holds the digests of the other files. Reading
 * starts from the manifest, compares its fingerprints and machines with the config, then loads and
 * validates each machine in config order. Files are hashed on other threads meanwhile, and the
 * store is returned only after the digests have been compared.
 */
#include "core/engine/store/checkpoint/machine_files.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "base/arrow/array.h"
#include "base/arrow/builder.h"
#include "base/arrow/ipc.h"
#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/store/checkpoint/integrity.h"
#include "core/engine/store/checkpoint/machine_record.h"
#include "core/engine/store/checkpoint/segmented_files.h"

namespace ot::checkpoint {
namespace {

// Its length also sets how many bytes OpenArrowInDir reads at each end of a file.
constexpr std::string_view kArrowMagic = "ARROW1";

// Builds paths for error messages and checks nothing; MachinePath is the one that refuses names.
std::string joinPath(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / name).string();
}

// The decoded columns copied into the store's own column type.
template <class T>
std::vector<store::LargeColumn<T>> largeColumns(const std::vector<std::vector<T>>& slots) {
  std::vector<store::LargeColumn<T>> out;
  out.reserve(slots.size());
  // An empty slot still yields an empty column, so a column's position goes on matching its slot
  // number.
  for (const std::vector<T>& cells : slots) out.emplace_back(cells.begin(), cells.end());
  return out;
}

// The entry comes back without a name, which Write fills in. Flat files hold one record with rows
// 0 to TotalCount and leave the segment list empty; segmented files record the shift and the
// segments the writer reports.
Result<MachineManifest> writeMachine(const store::Archetype& a, const std::string& layout, const std::string& path) {
  MachineManifest entry{.ActiveCount = a.ActiveCount, .TotalCount = a.TotalCount, .NextID = a.NextID()};
  if (layout == "flat") {
    OT_ASSIGN_OR_RETURN(arrow::RecordBatchPtr record, BuildArchetypeRecord(a, 0, a.TotalCount));
    OT_RETURN_IF_ERROR(WriteIPCFile(path, *record));
    return entry;
  }
  if (layout == "segmented") {
    entry.SegShift = store::segShift;
    OT_ASSIGN_OR_RETURN(entry.Segments, WriteSegmentedArchetypeFile(a, path));
    return entry;
  }
  return Fail(printfmt::Sprintf("unknown layout %q", layout));
}

// Stores each string beside its position, so {"red", "blue"} becomes the rows (0, "red") and (1,
// "blue"). Cells refer to strings by position, and the stored index lets appendStringsRecord
// notice a row that has moved or gone missing. An empty list still writes a record, with no rows.
Status writeStringsFile(std::span<const std::string> values, const std::string& path) {
  arrow::SchemaPtr schema = arrow::Schema::Make(
      {arrow::Field("idx", arrow::DataType::Int32(), false), arrow::Field("value", arrow::DataType::Utf8(), false)});
  arrow::Int32Builder idx;
  arrow::StringBuilder text;
  idx.Reserve(static_cast<int64_t>(values.size()));
  text.Reserve(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    idx.Append(static_cast<int32_t>(i));
    text.Append(values[i]);
  }
  OT_ASSIGN_OR_RETURN(
      arrow::RecordBatchPtr record,
      arrow::RecordBatch::Make(schema, static_cast<int64_t>(values.size()), {idx.Finish(), text.Finish()}));
  return WriteIPCFile(path, *record);
}

// Loads a flat file in three steps: open it under a size bound, decode its single record into
// plain columns, then move or copy those into the archetype. The caller sets the counts and the
// next id afterwards and validates the cells, so the archetype is not ready for use when this
// returns.
Status restoreArchetypeFile(store::Archetype& a, const model::StateMachine& machine, const MachineManifest& entry,
                            const std::string& dir, const std::string& name, DigestCheck& check) {
  OT_ASSIGN_OR_RETURN(arrow::FileReader reader, OpenArrowInDir(dir, name, MachineFileBound(machine, entry), &check));
  if (reader.num_record_batches() != 1) {
    return Fail(printfmt::Sprintf("expected 1 record, found %d", static_cast<int64_t>(reader.num_record_batches())));
  }
  Result<arrow::RecordBatchPtr> record = reader.ReadRecordBatch(0);
  if (!record.ok()) return Fail(printfmt::Errorf("reading record: %w", record.error()));
  // The manifest's count later becomes the archetype's TotalCount, which the validation loops use
  // as their row limit. A record with fewer rows would let them index past the columns.
  if ((*record)->num_rows() != entry.TotalCount) {
    return Fail(
        printfmt::Sprintf("record has %d rows, manifest TotalCount is %d", (*record)->num_rows(), entry.TotalCount));
  }
  OT_ASSIGN_OR_RETURN(ArchetypeColumns cols, DecodeArchetypeRecord(**record, machine));
  // The values have been decoded into `cols`, so this reference to the batch is dropped before the
  // columns are copied once more below.
  record->reset();
  // Must run before the loop that empties integer slots, because it takes its values from `cols`.
  OT_ASSIGN_OR_RETURN(std::vector<store::SystemCells> system, RebuildSystemCells(cols, machine, a));
  // The age and turn cells now sit in the system cells; their slots keep no column.
  for (size_t slot = 0; slot < cols.Ints.size(); ++slot) {
    // The slot is emptied but not erased; erasing it would shift the numbers of the slots after
    // it.
    if (a.systemInt(static_cast<int64_t>(slot)) != nullptr) cols.Ints[slot] = {};
  }
  a.IntColumns = largeColumns(cols.Ints);
  a.FloatColumns = largeColumns(cols.Floats);
  a.DimensionColumns = largeColumns(cols.Dimensions);
  a.RefColumns = largeColumns(cols.Refs);
  a.CollColumns = std::move(cols.Colls);
  a.Passive = std::move(cols.Passive);
  a.System.assign(system.begin(), system.end());
  a.refreshFieldCells();
  return {};
}

// Appends one batch to the list. The expected index is the length of the whole list so far, not
// the row within the batch: after a first batch of 3 strings, the second must start at idx 3.
Status appendStringsRecord(const arrow::RecordBatch& record, std::vector<std::string>& values) {
  const int idxCol = record.schema()->FieldIndex("idx");
  const int valueCol = record.schema()->FieldIndex("value");
  if (idxCol < 0 || valueCol < 0)
    return Fail(printfmt::Sprintf("strings sidecar missing column %q or %q", "idx", "value"));
  const arrow::ArrayPtr& idxArr = record.column(static_cast<size_t>(idxCol));
  const arrow::ArrayPtr& valueArr = record.column(static_cast<size_t>(valueCol));
  // The column types come from the file, so they are tested before the typed array views below are
  // built over them.
  if (!arrow::Int32Array::Accepts(*idxArr->type)) {
    return Fail(printfmt::Sprintf("strings %q column is %s, want *arrow.Int32Array", "idx", idxArr->type->ToString()));
  }
  if (!arrow::StringArray::Accepts(*valueArr->type)) {
    return Fail(
        printfmt::Sprintf("strings %q column is %s, want *arrow.StringArray", "value", valueArr->type->ToString()));
  }
  arrow::Int32Array idx(idxArr);
  arrow::StringArray text(valueArr);
  for (int64_t r = 0; r < text.length(); ++r) {
    const int64_t want = static_cast<int64_t>(values.size());
    // The length test comes first so that Value(r) is not called past the end of a shorter idx
    // column. The message then shows -1 as the stored index.
    if (r >= idx.length() || idx.Value(r) != want) {
      return Fail(printfmt::Sprintf("strings sidecar out of order: row %d stores idx %d, want %d", r,
                                 r < idx.length() ? static_cast<int64_t>(idx.Value(r)) : int64_t{-1}, want));
    }
    values.emplace_back(text.Value(r));
  }
  return {};
}

// The entity ids of the restored rows (in no dropped segment) must be what births hand out:
// positive, distinct, and at most the last id the machine handed out, so that a later birth
// never takes an id a restored entity holds.
Status validateIDs(const store::Archetype& a, const MachineManifest& entry) {
  if (entry.NextID < 0) {
    return Fail(printfmt::Sprintf("machine %q next_id %d is negative", entry.Name, entry.NextID));
  }
  // A negative slot means the machine keeps no id column, which leaves nothing to compare.
  if (a.idSlot < 0) return {};
  std::vector<int64_t> ids;
  ids.reserve(static_cast<size_t>(a.TotalCount));
  bool ascending = true;
  for (int64_t row = 0; row < a.TotalCount; ++row) {
    // Retired rows are skipped before their id is read, as they hold no restored entity.
    if (a.rowRetired(row)) continue;
    const int64_t id = a.intAt(a.idSlot, row);
    if (id <= 0) return Fail(printfmt::Sprintf("machine %q row %d has entity id %d, ids start at 1", entry.Name, row, id));
    if (id > entry.NextID) {
      return Fail(
          printfmt::Sprintf("machine %q row %d has entity id %d, above next_id %d", entry.Name, row, id, entry.NextID));
    }
    // The comparison is strict, so equal neighbours also clear the flag: 3, 5, 5 goes on to the
    // sorted search, while 3, 5, 9 is already proven distinct.
    ascending = ascending && (ids.empty() || ids.back() < id);
    ids.push_back(id);
  }
  // Rows are usually in id order; only otherwise is a sorted copy needed to find a repeat.
  if (!ascending) {
    std::sort(ids.begin(), ids.end());
    // Sorting has put equal ids side by side, so comparing neighbours finds a repeat wherever its
    // rows were: 7, 2, 7 becomes 2, 7, 7.
    auto repeat = std::adjacent_find(ids.begin(), ids.end());
    if (repeat != ids.end()) return Fail(printfmt::Sprintf("machine %q holds entity id %d twice", entry.Name, *repeat));
  }
  return {};
}

// A field that holds a taxonomy's value indexes holds one of its values, or -1 for none.
Status validateTaxonomyCells(const store::Archetype& a, const model::StateMachine& machine,
                             const std::map<std::string, model::TaxonomyDefinition>& taxonomy,
                             const std::string& file) {
  for (size_t f = 0; f < machine.Fields.size() && f < machine.FieldMapping.size(); ++f) {
    const model::Field& field = machine.Fields[f];
    const model::FieldSlot& slot = machine.FieldMapping[f];
    // Fields without a taxonomy, and those not stored in an integer slot, hold no value index to
    // check.
    if (field.TaxonomyName.empty() || slot.ValueType != model::ValueTypeEnum::kInt) continue;
    const auto found = taxonomy.find(field.TaxonomyName);
    if (found == taxonomy.end()) continue;
    const auto values = static_cast<int64_t>(found->second.Values.size());
    for (int64_t row = 0; row < a.TotalCount; ++row) {
      if (a.rowRetired(row)) continue;
      const int64_t cell = a.intAt(slot.SliceIndex, row);
      // With 3 values the accepted cells are -1, 0, 1 and 2. The count comes from the config, not
      // from the checkpoint.
      if (cell < -1 || cell >= values) {
        return Fail(printfmt::Sprintf("%s row %d field %q holds taxonomy index %d, taxonomy %q has %d values", file, row,
                                   field.Name, cell, field.TaxonomyName, values));
      }
    }
  }
  return {};
}

}  // namespace

// Gives the size above which a machine's file is refused before it is read into memory. The
// estimate follows from the config's column counts and the manifest's row count, and is never
// above kMaxMachineFileBytes. It has to stay generous: a bound below what the writer produces
// would refuse a good checkpoint. For 3 integer, 2 float, 1 dimension and 1 reference slot,
// `cells` is 56 + 8 + 1 + 8 = 73 bytes a row. A new per-row column in the file format needs a
// matching term here.
uint64_t MachineFileBound(const model::StateMachine& machine, const MachineManifest& entry) {
  // Per row: the int, float, dimension, system (state, wake, entry turn, passive), reference
  // and list-offset cells, with validity bits.
  const uint64_t cells = static_cast<uint64_t>(machine.IntCount + machine.FloatCount + 2) * 8 +
                         static_cast<uint64_t>(machine.DimensionCount + 1) * 4 + 1 +
                         static_cast<uint64_t>(machine.ReferenceSlots.size()) * 8 +
                         static_cast<uint64_t>(machine.CollectionSlots.size()) * 8;
  // Collections hold any number of members, so their files are bounded only by the cap.
  if (!machine.CollectionSlots.empty() || entry.TotalCount < 0) return kMaxMachineFileBytes;
  const uint64_t columns = static_cast<uint64_t>(SchemaForMachine(machine)->num_fields());
  // A flat file lists no segments but still holds one record.
  const uint64_t records = entry.Segments.empty() ? 1 : entry.Segments.size();
  // Headers, footer and schema, and each record's message and buffer padding.
  const uint64_t overhead = (uint64_t{1} << 20) + records * (4096 + columns * 256);
  const uint64_t rows = static_cast<uint64_t>(entry.TotalCount);
  // Divides the cap instead of multiplying the rows, since a huge declared TotalCount could wrap
  // the 64-bit product round to a small number. For 73-byte cells each row counts as 74 bytes, so
  // 1000 rows add 74000 to the overhead.
  if (rows > (kMaxMachineFileBytes - overhead) / (cells + 1)) return kMaxMachineFileBytes;
  return std::min(kMaxMachineFileBytes, rows * (cells + 1) + overhead);
}

// Opens an Arrow file for reading and, when `check` is given, starts its digest on the same bytes.
// Success does not mean that the digest matched: a difference is reported by DigestCheck::Finish,
// so the caller must not hand out what it decoded before then.
Result<arrow::FileReader> OpenArrowInDir(const std::string& dir, const std::string& name, uint64_t limit,
                                         DigestCheck* check) {
  // An Arrow file starts and ends with its magic: a file that does not is refused before its
  // body is read, whatever size it claims under the limit.
  Result<files::FileEnds> ends = files::ReadFileEndsInFolder(dir, name, limit, kArrowMagic.size());
  if (!ends.ok()) return Fail(printfmt::Errorf("opening %q: %w", joinPath(dir, name), ends.error()));
  if (ends->head != kArrowMagic || ends->tail != kArrowMagic) {
    return Fail(printfmt::Sprintf("opening %q: not an arrow file (%d bytes without its magic at both ends)",
                                  joinPath(dir, name), static_cast<int64_t>(ends->size)));
  }
  // This is a second, separate read of the file, so the limit is passed again.
  Result<std::string> bytes = files::ReadFileInFolder(dir, name, limit);
  if (!bytes.ok()) return Fail(printfmt::Errorf("opening %q: %w", joinPath(dir, name), bytes.error()));
  // The reader keeps the bytes as they were read: no second copy of the file.
  auto kept = std::make_shared<const std::string>(std::move(*bytes));
  // Takes its own share of the bytes and must come before the move into the Arrow buffer on the
  // next line, which empties `kept`. It fails here if the manifest lists digests but has none for
  // this name.
  if (check != nullptr) OT_RETURN_IF_ERROR(check->Start(name, kept));
  Result<arrow::FileReader> reader = arrow::FileReader::Open(arrow::Buffer::FromString(std::move(kept)));
  if (!reader.ok()) return Fail(printfmt::Errorf("creating arrow reader: %w", reader.error()));
  return reader;
}

// The check applies to `fileName`; `machine` serves the error message. "cow.arrow" in "ckpt" gives
// "ckpt/cow.arrow", while "a/b" and "..", having a separator or a leading dot, are refused. The
// comparison works on the text of the path and does not look at the disk, so the file need not
// exist yet.
Result<std::string> MachinePath(const std::string& dir, std::string_view machine, std::string_view fileName) {
  // Machine names become file names. The compile refuses names that could not name a file; this
  // keeps a checkpoint's files inside its directory whatever the config holds: one plain name,
  // and the joined path, taken relative to the directory, is that name again.
  const bool plain = !fileName.empty() && fileName.find('/') == std::string_view::npos &&
                     fileName.find('\\') == std::string_view::npos && fileName.find('\0') == std::string_view::npos &&
                     !fileName.starts_with(".");
  const std::filesystem::path joined = std::filesystem::path(dir) / fileName;
  if (!plain || joined.lexically_relative(dir) != std::filesystem::path(fileName)) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q cannot name a file in the checkpoint directory", machine));
  }
  return joined.string();
}

// Writes one record as a complete Arrow file. The file is closed on success and after a failed
// write; in the second case the result of closing is dropped so that the first error is the one
// reported.
Status WriteIPCFile(const std::string& path, const arrow::RecordBatch& record) {
  Result<std::unique_ptr<arrow::FileWriter>> writer = arrow::FileWriter::Open(path, record.schema());
  if (!writer.ok()) return Fail(printfmt::Errorf("creating arrow writer for %q: %w", path, writer.error()));
  if (Status wrote = (*writer)->Write(record); !wrote.ok()) {
    (void)(*writer)->Close();
    return Fail(printfmt::Errorf("writing arrow record to %q: %w", path, wrote.error()));
  }
  // An Arrow file ends with a footer that readers need, so a failed close counts as a failed
  // write.
  if (Status closed = (*writer)->Close(); !closed.ok()) {
    return Fail(printfmt::Errorf("closing arrow writer for %q: %w", path, closed.error()));
  }
  return {};
}

// Returns the strings in index order, gathered over all record batches; a file with no batches
// gives an empty list.
Result<std::vector<std::string>> ReadDimensionValues(const std::string& dir, const std::string& name,
                                                     DigestCheck* check) {
  OT_ASSIGN_OR_RETURN(arrow::FileReader reader, OpenArrowInDir(dir, name, kMaxStringsFileBytes, check));
  std::vector<std::string> values;
  for (int i = 0; i < reader.num_record_batches(); ++i) {
    Result<arrow::RecordBatchPtr> record = reader.ReadRecordBatch(i);
    if (!record.ok()) return Fail(printfmt::Errorf("reading record %d: %w", static_cast<int64_t>(i), record.error()));
    OT_RETURN_IF_ERROR(appendStringsRecord(**record, values));
  }
  return values;
}

// Declared ahead of Read, which wraps it in the handlers for failed allocations.
Result<Restored> readStore(const std::string& dir, const model::Config* cfg);

// Returns at the first error and leaves the files written so far in the directory, without writing
// a manifest for them. The hasher's destructor waits for hashes still running on such a return.
Status Write(const store::ArchetypeEntityStore* st, const model::Config* cfg, const std::string& dir) {
  if (st == nullptr) return Fail("checkpoint: nil store");
  if (cfg == nullptr) return Fail("checkpoint: nil config");
  // Read compares this fingerprint with that of its own config, so a checkpoint without one could
  // not be matched to a config.
  if (cfg->ConfigFingerprint.empty()) {
    return Fail(
        "checkpoint: config has no fingerprint (ConfigFingerprint empty); cannot write a scenario-matchable "
        "checkpoint");
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(printfmt::Errorf("checkpoint: creating directory %q: %w", dir, Error::New(ec.message())));
  const std::string layout = st->Layout();
  CheckpointManifest manifest{
      .ConfigFingerprint = cfg->ConfigFingerprint,
      .CatalogFingerprints = cfg->CatalogFingerprints,
      .ParameterOverrides = model::CollectParameterOverrides(cfg->Parameters).value_or(model::ParameterOverrides{}),
      .Layout = layout};
  // Each file is hashed while the next one is written.
  FileHasher hasher;
  // Entries are added in config order, and readStore pairs machine i of the manifest with machine
  // i of the config. Changing the order here would make it refuse the checkpoint.
  for (size_t i = 0; i < cfg->StateMachines.size(); ++i) {
    const model::StateMachine& m = cfg->StateMachines[i];
    const store::Archetype* a = st->Archetype(static_cast<model::MachineIdx>(i));
    if (a == nullptr) {
      return Fail(
          printfmt::Sprintf("checkpoint: store has no archetype for machine %d (%q)", static_cast<int64_t>(i), m.Name));
    }
    // Both names are checked before either file is written, so a refused name leaves no half pair
    // behind for this machine.
    OT_ASSIGN_OR_RETURN(const std::string machinePath, MachinePath(dir, m.Name, MachineFileName(m.Name)));
    OT_ASSIGN_OR_RETURN(const std::string stringsPath, MachinePath(dir, m.Name, StringsFileName(m.Name)));
    Result<MachineManifest> entry = writeMachine(*a, layout, machinePath);
    if (!entry.ok()) return Fail(printfmt::Errorf("checkpoint: writing machine %q: %w", m.Name, entry.error()));
    // Added only after the write has succeeded: the hashing thread opens the file by itself and
    // would otherwise digest part of it.
    hasher.Add(dir, MachineFileName(m.Name));
    entry->Name = m.Name;
    if (Status s = writeStringsFile(a->DimensionValues(), stringsPath); !s.ok()) {
      return Fail(printfmt::Errorf("checkpoint: writing strings sidecar for %q: %w", m.Name, s.error()));
    }
    hasher.Add(dir, StringsFileName(m.Name));
    manifest.Machines.push_back(std::move(*entry));
  }
  // The digests are keyed by bare file name, the same key DigestCheck::Start looks up when the
  // files are read.
  Result<std::map<std::string, std::string>> digests = hasher.Finish();
  if (!digests.ok()) return Fail(printfmt::Errorf("checkpoint: %w", digests.error()));
  manifest.FileSHA256 = std::move(*digests);
  if (Status s = WriteManifest(dir, manifest); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: writing manifest: %w", s.error()));
  }
  return {};
}

Result<Restored> Read(const std::string& dir, const model::Config* cfg) {
  // The sizes a checkpoint declares are outside input: memory they cannot have is a refusal,
  // not a crash.
  try {
    // When an exception leaves this call, its local objects are destroyed first, so the digest
    // check has joined its threads before a handler builds the error.
    return readStore(dir, cfg);
  } catch (const std::bad_alloc&) {
    return Fail(printfmt::Sprintf("checkpoint: %q needs more memory than this process can have", dir));
  } catch (const std::length_error&) {
    return Fail(printfmt::Sprintf("checkpoint: %q declares more entries than memory can hold", dir));
  }
}

// Builds a new store and fills it machine by machine. Any failure returns before `out` is handed
// over, so the caller never sees a partly restored store.
Result<Restored> readStore(const std::string& dir, const model::Config* cfg) {
  if (cfg == nullptr) return Fail("checkpoint: nil config");
  Result<CheckpointManifest> manifest = ReadManifest(FolderTree(dir));
  if (!manifest.ok()) return Fail(printfmt::Errorf("checkpoint: reading manifest from %q: %w", dir, manifest.error()));
  // Fingerprints are compared before a store is built or a machine file opened, so a checkpoint of
  // another config is refused early.
  if (Status s = manifest->VerifyFingerprint(cfg->ConfigFingerprint); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: %w", s.error()));
  }
  if (Status s = manifest->VerifyCatalogFingerprints(cfg->CatalogFingerprints); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: %w", s.error()));
  }
  // Equal counts are what allows the loop below to index manifest->Machines with the config's
  // index.
  if (manifest->Machines.size() != cfg->StateMachines.size()) {
    return Fail(printfmt::Sprintf("checkpoint: manifest lists %d machines, config has %d",
                               static_cast<int64_t>(manifest->Machines.size()),
                               static_cast<int64_t>(cfg->StateMachines.size())));
  }
  // These point into `cfg`, as does the taxonomy passed below, so the config must stay alive and
  // unchanged while they are in use.
  std::vector<const model::StateMachine*> machines;
  for (const model::StateMachine& m : cfg->StateMachines) machines.push_back(&m);
  // Each file is hashed while it is decoded; the store is handed out once every hash matches.
  DigestCheck check(&manifest->FileSHA256);
  Restored out;
  out.Store =
      store::NewArchetypeEntityStore(manifest->Layout, std::move(machines), cfg->StateMachineIndex, &cfg->Taxonomy);
  for (size_t i = 0; i < cfg->StateMachines.size(); ++i) {
    const model::StateMachine& m = cfg->StateMachines[i];
    const MachineManifest& entry = manifest->Machines[i];
    // Machines are paired by position, and the name confirms the pair; the same machines in
    // another order are refused.
    if (entry.Name != m.Name) {
      return Fail(printfmt::Sprintf("checkpoint: manifest machine %d is %q, config has %q", static_cast<int64_t>(i),
                                 entry.Name, m.Name));
    }
    store::Archetype* a = out.Store->Archetype(static_cast<model::MachineIdx>(i));
    if (a == nullptr) {
      return Fail(printfmt::Sprintf("checkpoint: fresh store has no archetype for machine %d (%q)",
                                 static_cast<int64_t>(i), m.Name));
    }
    const std::string machineFile = MachineFileName(m.Name);
    const std::string stringsFile = StringsFileName(m.Name);
    // Called for the refusal alone, and the paths are discarded: the readers below take the
    // directory and the file name separately.
    OT_RETURN_IF_ERROR(MachinePath(dir, m.Name, machineFile));
    OT_RETURN_IF_ERROR(MachinePath(dir, m.Name, stringsFile));
    // Both branches take the digest check, so a machine's file is hashed whichever layout it has.
    // Every layout other than "flat" goes to the segmented reader.
    Status restored = manifest->Layout == "flat" ? restoreArchetypeFile(*a, m, entry, dir, machineFile, check)
                                                 : RestoreSegmentedArchetype(*a, m, entry, dir, machineFile, &check);
    if (!restored.ok()) {
      return Fail(printfmt::Errorf("checkpoint: restoring machine %q from %q: %w", m.Name, joinPath(dir, machineFile),
                                restored.error()));
    }
    // Set before the two validations, which walk rows up to the archetype's TotalCount; on a count
    // still at zero they would accept everything.
    a->TotalCount = entry.TotalCount;
    a->ActiveCount = entry.ActiveCount;
    a->RecomputePassiveCount();
    a->SetNextID(entry.NextID);
    if (Status s = validateIDs(*a, entry); !s.ok()) return Fail(printfmt::Errorf("checkpoint: %w", s.error()));
    if (Status s = validateTaxonomyCells(*a, m, cfg->Taxonomy, machineFile); !s.ok()) {
      return Fail(printfmt::Errorf("checkpoint: %w", s.error()));
    }
    // The rows hold dimension values as positions in this list, so its order must be the one that
    // was written.
    Result<std::vector<std::string>> values = ReadDimensionValues(dir, stringsFile, &check);
    if (!values.ok()) {
      return Fail(printfmt::Errorf("checkpoint: rehydrating dimension table for %q: %w", m.Name, values.error()));
    }
    out.Store->SetDimensionRegistry(static_cast<model::MachineIdx>(i), model::RestoreDimensionRegistry(*values));
  }
  // Comes after the last file has been started. If a damaged file already failed to decode or
  // validate, that error was returned from the loop and the digests were not reported.
  if (Status s = check.Finish(); !s.ok()) return Fail(printfmt::Errorf("checkpoint: %w", s.error()));
  out.Store->SetCatalogs(cfg->Catalogs);
  out.Store->SetEnvironment(cfg->Environment);
  // Moved last, because `check` points at the manifest's digest map and the loop reads its entries
  // by reference.
  out.Manifest = std::move(*manifest);
  return out;
}

}  // namespace ot::checkpoint
