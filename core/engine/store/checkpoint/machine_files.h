// The entity store of a run in a checkpoint directory: per machine a machine file (its rows,
// one Arrow IPC record) and a strings file (its dimension texts), then manifest.json; and a
// fresh store built back from such a directory.
//
//   OT_RETURN_IF_ERROR(Write(store, cfg, dir));            // at a closed turn, nothing running
//   OT_ASSIGN_OR_RETURN(Restored r, Read(dir, cfg));        // r.Store, r.Manifest
//
// Read binds the checkpoint to the compiled scenario: it refuses other fingerprints, another
// machine list and machine files whose columns no longer match the machines. The directory is
// outside input: every file is read inside it, capped in size, and validated before use.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/arrow/ipc.h"
#include "base/arrow/record_batch.h"
#include "base/errors/status.h"
#include "core/engine/model/config.h"
#include "core/engine/store/checkpoint/manifest.h"
#include "core/engine/store/entity_store.h"

namespace ot::checkpoint {

// Machine files are read whole into memory (once: the Arrow reader keeps the bytes read);
// larger ones are refused, and so is a machine file past what its manifest entry declares.
inline constexpr uint64_t kMaxMachineFileBytes = uint64_t{16} << 30;
inline constexpr uint64_t kMaxStringsFileBytes = uint64_t{4} << 30;

// The most bytes the machine file of `entry` can take: its rows times the machine's cells,
// plus the file's own framing; kMaxMachineFileBytes for a machine with collections.
uint64_t MachineFileBound(const model::StateMachine& machine, const MachineManifest& entry);

class DigestCheck;

// An Arrow IPC file inside `dir` read through the one safe reader, refused past `limit` bytes;
// its bytes are handed to `check` (when given) to be hashed.
Result<arrow::FileReader> OpenArrowInDir(const std::string& dir, const std::string& name, uint64_t limit,
                                         DigestCheck* check = nullptr);

// Writes every machine file and strings file, then manifest.json with their SHA-256. Files already written stay
// when a later one fails; callers write into a fresh staging directory.
Status Write(const store::ArchetypeEntityStore* store, const model::Config* cfg, const std::string& dir);

struct Restored {
  std::unique_ptr<store::ArchetypeEntityStore> Store{};
  CheckpointManifest Manifest{};
};

// A complete store and its manifest, or an error and no store. Every file read is checked
// against the manifest's SHA-256 when it lists them (see integrity.h). Entity ids are refused unless
// positive, distinct and at most the machine's next_id; a restore that cannot get the memory it
// needs fails instead of throwing.
Result<Restored> Read(const std::string& dir, const model::Config* cfg);

// Writes one record to an Arrow IPC file (created 0666 before the umask, in place).
Status WriteIPCFile(const std::string& path, const arrow::RecordBatch& record);

// The dimension texts of a strings file, in index order; its bytes go to `check` when given.
Result<std::vector<std::string>> ReadDimensionValues(const std::string& dir, const std::string& name,
                                                     DigestCheck* check = nullptr);

// The path of the machine's file `fileName` in `dir`; refused unless the name is one plain file
// name and the joined path lies directly in the directory.
Result<std::string> MachinePath(const std::string& dir, std::string_view machine, std::string_view fileName);

}  // namespace ot::checkpoint
