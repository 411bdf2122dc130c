// Machine files of a segmented (flushing) store: one record per live segment of 65,536 rows,
// none for a retired one, with every segment described in the manifest entry.
#pragma once

#include <string>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/model/machine.h"
#include "core/engine/store/archetype.h"
#include "core/engine/store/checkpoint/manifest.h"

namespace ot::checkpoint {

// Writes the live segments' records; returns one SegmentMeta per segment (a retired segment is
// written as frozen and dropped, without rows).
Result<std::vector<SegmentMeta>> WriteSegmentedArchetypeFile(const store::Archetype& archetype,
                                                             const std::string& path);

// Fills a fresh segmented archetype from the machine file `name` in `dir`. Dropped segments get
// no storage, and live segments are only made once the file is known to hold their records.
class DigestCheck;

// The file's bytes go to `check` (when given) to be hashed.
Status RestoreSegmentedArchetype(store::Archetype& archetype, const model::StateMachine& machine,
                                 const MachineManifest& entry, const std::string& dir, const std::string& name,
                                 DigestCheck* check = nullptr);

}  // namespace ot::checkpoint
