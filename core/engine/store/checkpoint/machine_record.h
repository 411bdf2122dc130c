// One machine's rows as an Arrow record, and back: the column layout of checkpoint machine
// files ("int%d", "float%d", "dim%d", "state_idx", "next_wake", "entry_turn", "passive",
// "ref%d_machine"/"ref%d_row", "coll%d" as list<struct<machine, row>>), which is a function of
// the machine's five slot counts alone.
//
//   OT_ASSIGN_OR_RETURN(arrow::RecordBatchPtr rec, BuildArchetypeRecord(archetype));
//   OT_ASSIGN_OR_RETURN(ArchetypeColumns cols, DecodeArchetypeRecord(*rec, machine));
//
// Decoding copies every value out of the Arrow buffers, so records can be released right after.
#pragma once

#include <cstdint>
#include <vector>

#include "base/arrow/record_batch.h"
#include "base/arrow/type.h"
#include "base/errors/status.h"
#include "core/engine/model/machine.h"
#include "core/engine/store/archetype.h"

namespace ot::checkpoint {

// The machine file's schema for the given slot counts.
arrow::SchemaPtr SchemaForCounts(int64_t ints, int64_t floats, int64_t dimensions, int64_t refs, int64_t colls);
// The schema of the machine's own counts.
arrow::SchemaPtr SchemaForMachine(const model::StateMachine& machine);

// The rows [lo, hi) of one flat or segmented archetype as one record. Handles are narrowed to
// 32 bits: a machine index or row that does not fit is refused, never wrapped.
Result<arrow::RecordBatchPtr> BuildArchetypeRecord(const store::Archetype& archetype, int64_t lo, int64_t hi);

// The decoded content of one machine record; every list freshly allocated.
struct ArchetypeColumns {
  std::vector<std::vector<int64_t>> Ints{};
  std::vector<std::vector<double>> Floats{};
  std::vector<std::vector<model::DimensionIdx>> Dimensions{};
  std::vector<int32_t> StateIdx{};
  std::vector<int64_t> NextWake{};
  std::vector<int64_t> EntryTurn{};
  std::vector<store::Flag> Passive{};
  std::vector<std::vector<model::EntityHandle>> Refs{};
  std::vector<std::vector<std::vector<model::EntityHandle>>> Colls{};
};

// Checks the record's schema against the machine's and copies its columns out.
Result<ArchetypeColumns> DecodeArchetypeRecord(const arrow::RecordBatch& record, const model::StateMachine& machine);

// The system cells of each decoded row: its state index, next wake and entry turn, its state
// (none for a negative index, else the machine's state at the index), and the cells of the
// int slots that `layout` keeps in the system cells (its age and turn slots). An index past
// the machine's states, or columns of different lengths, are refused.
Result<std::vector<store::SystemCells>> RebuildSystemCells(const ArchetypeColumns& cols,
                                                           const model::StateMachine& machine,
                                                           const store::columns& layout);

}  // namespace ot::checkpoint
