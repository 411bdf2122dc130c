// Fields of a machine and their columnar slots.
//
//   Field f{.Name = "balance", .ValueType = ValueTypeEnum::kFloat, .Func = "default", .InitFloat = 10};
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model/expr.h"
#include "core/engine/model/index.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/value.h"

namespace ot::model {

// One field of a machine: a declared field, a family member, a system field (age, turn number,
// history head) or a history ring field.
struct Field {
  std::string Name{};
  ValueTypeEnum ValueType = ValueTypeEnum::kInt;
  std::string Func{};          // field strategy: "default", "random", "faker", "inherit", "from_catalog", "asset"
  std::string TaxonomyName{};  // taxonomy whose value indexes the field holds
  std::string CatalogName{};   // catalog the field is bound to
  std::string CatalogAttr{};   // catalog attribute read; empty for the row itself
  std::string Template{};      // faker template
  std::string Album{};         // asset album
  int64_t InitInt = 0;
  double InitFloat = 0;
  DimensionIdx InitDim = 0;
  bool IsSystem = false;
  bool IsFamily = false;
  bool IsTimestamp = false;                       // holds a turn, shown as a date
  bool Tracked = false;                           // the machine's tracked location field
  int64_t History = 0;                            // length of the field's history ring; 0 for none
  std::shared_ptr<const ExprProgram> InitExpr{};  // computes the initial value; null for none
  std::string Category{};                         // "location" for a location field
  PlainValue InitAuthored{};                      // the initial value as written; monostate for none
};

// The column of a field: the next float column for a float field, the next dimension column
// for a dimension field, the next int column for every other field, taken in field order.
struct FieldSlot {
  ValueTypeEnum ValueType = ValueTypeEnum::kInt;
  SlotIdx SliceIndex = 0;  // within the machine's columns of that type
};

// Consecutive fields named by the rows of a catalog.
struct FieldFamily {
  std::string Name{};
  std::string CatalogName{};
  FieldIdx BaseIdx = 0;  // first member
  int64_t Size = 0;      // members
  PlainValue Init{};     // the members' initial value
};

// The history ring of one field: K consecutive ring fields from BaseIdx.
struct HistorySpec {
  FieldIdx SrcIdx = 0;
  FieldIdx BaseIdx = 0;
  int64_t K = 0;
  ValueTypeEnum ValueType = ValueTypeEnum::kInt;
};

// A named slot holding one entity of another machine.
struct ReferenceSlot {
  std::string Name{};
  int64_t EntityIdx = 0;  // MachineIdx pointed to
};

// A named set of entities of the allowed machines.
struct CollectionSlot {
  std::string Name{};
  std::vector<int64_t> AllowedEntityIdxs{};  // MachineIdx of each allowed machine
};

}  // namespace ot::model
