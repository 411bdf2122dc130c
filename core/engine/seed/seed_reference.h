// The "Entity[row]" references of seed files: parsing a cell and resolving the cells once
// every machine is seeded.
//
//   auto [type, row] = *parseSeedReference("Household[2]");   // ("Household", 2)
//   parseSeedReference("Household 2");   // L1200: expected Entity[row] format
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/message.h"
#include "core/engine/store/entity_store.h"

namespace ot::seed {

// One reference cell of a seed file, waiting for resolution.
struct seedRefCell {
  model::EntityHandle Handle{};  // the entity created from the row
  int64_t SlotIdx = 0;           // the reference slot of that entity's machine
  std::string Slot{};            // the slot's name
  std::string SlotMachine{};     // the machine the slot holds entities of
  std::string Raw{};             // the cell as written
  std::string File{};            // the seed file, as the seeding records it
  int64_t Row = 0;               // the 1-based data row
  std::string Col{};             // the column's name
};

// Machine name to the handles created from its file, in row order.
using rowIndex = std::map<std::string, std::vector<model::EntityHandle>, std::less<>>;

// (entity type, row index) of "Entity[row]": the text before the first "[" (not trimmed) and
// the signed decimal integer between it and the final "]". Fails with an L1200 violation.
Result<std::pair<std::string, int64_t>> parseSeedReference(std::string_view raw);

// The most reference failures an error lists; the rest are counted in one closing line.
inline constexpr size_t kListedReferenceFailures = 100;

// Sets each cell's reference to the handle its text names, row 0 being the first data row of
// the target's file. Failures (L1200 to L1203, and L1211 for a target of another machine than
// the slot's, each as "<file> row <r> column <col>: ...") are joined in cell order, the first
// kListedReferenceFailures of them, then "and %d more seed reference failures like these"; the
// other cells are still set.
Status resolveSeedReferences(store::EntityStore& st, const std::vector<seedRefCell>& cells, const rowIndex& rows,
                             const std::map<std::string, bool, std::less<>>& fileLoaded);

}  // namespace ot::seed
