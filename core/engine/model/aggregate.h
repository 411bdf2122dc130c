// Aggregates: count, sum, max or min over reference slots or a collection.
//
//   Aggregate a{.Op = AggregateOp::kSum, .Slots = {0, 1}, .Member = 3, .ChildField = 2};
//   String(a.Op);                  // "sum"
//   ParseAggregateOp("median");    // AggregateOp::kNone
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/model/index.h"
#include "core/engine/model/path.h"
#include "core/engine/model/where.h"

namespace ot::model {

// kNone (0) is not an operator: it is what ParseAggregateOp gives for an unknown word.
enum class AggregateOp : uint8_t { kNone = 0, kCount = 1, kSum = 2, kMax = 3, kMin = 4 };

// "count", "sum", "max", "min"; "unknown" for any other value.
std::string_view String(AggregateOp op);
// "count", "sum", "max", "min" as 1 to 4; kNone for any other text.
AggregateOp ParseAggregateOp(std::string_view text);

struct Aggregate {
  AggregateOp Op = AggregateOp::kNone;
  std::vector<int64_t> Slots{};                      // own reference slots, one per authored entry
  int64_t CollectionIdx = -1;                        // own collection; -1 when slots are used
  int64_t Member = 0;                                // MachineIdx of the members
  FieldIdx ChildField = -1;                          // members' field read; -1 for count
  bool ChildFloat = false;                           // that field is a float
  std::vector<WherePredicate> Where{};               // every member must pass all
  std::vector<std::optional<PathExpr>> SlotPaths{};  // by slot entry; nullopt for a plain slot
};

}  // namespace ot::model
