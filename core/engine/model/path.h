// Indirect reads: payload keys, paths through reference slots and field-family members.
//
//   PathExpr p{.Raw = "owner.balance", .Hops = {{.RefSlotIdx = 0, .TargetMachineIdx = 2}},
//              .FieldIdx = 4, .RefSlotIdx = -1, .ValueType = ValueTypeEnum::kFloat};
//   p.IsRefTarget();   // false: the path ends at a field
//   p.EndMachine();    // 2
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/model/index.h"
#include "core/engine/model/value.h"

namespace ot::model {

// A read of one payload key of the message being handled.
struct PayloadRead {
  int64_t Slot = 0;  // the key's position in the message's schema
  ValueTypeEnum Kind = ValueTypeEnum::kInt;
  TaxonomyIdx Dim = -1;  // taxonomy of a taxonomy-backed key; negative for none
  bool operator==(const PayloadRead&) const = default;
};

// One step of a path: the reference slot followed and the machine it reaches.
struct PathHop {
  int64_t RefSlotIdx = 0;
  int64_t TargetMachineIdx = 0;
  bool operator==(const PathHop&) const = default;
};

// A resolved path through reference slots ("slot.field" or longer).
struct PathExpr {
  std::string Raw{};
  std::vector<PathHop> Hops{};   // at least one
  model::FieldIdx FieldIdx = 0;  // field read in the last machine
  int64_t RefSlotIdx = -1;       // reference slot the path ends at; -1 when it ends at a field
  ValueTypeEnum ValueType = ValueTypeEnum::kInt;

  // The path ends at a reference slot rather than a field.
  bool IsRefTarget() const { return RefSlotIdx >= 0; }
  // The machine reached by the last hop. The path must have a hop.
  int64_t EndMachine() const { return Hops.back().TargetMachineIdx; }
};

// Where a bracket read takes the name of the family member.
enum class BracketSource : uint8_t { kFromSelf = 1, kFromPayload = 2, kFromSender = 3 };

// Per sender machine (by MachineIdx), the field read of that sender; -1 where the machine
// does not send the message.
using SenderFieldIdx = std::vector<FieldIdx>;

// A field-family member chosen at run time by a text read from the entity, the payload or
// the sender.
struct BracketExpr {
  FieldIdx FamilyBaseIdx = 0;  // the family's first member; members are consecutive
  int64_t FamilySize = 0;
  BracketSource Source = BracketSource::kFromSelf;
  std::string SourceKey{};                  // own field, payload key or sender field naming the member
  int64_t SourceIdx = -1;                   // the own field's FieldIdx for a self source, else -1
  std::string CatalogName{};                // the catalog whose rows name the members
  PayloadRead Payload{};                    // for a payload source
  model::SenderFieldIdx SenderSourceIdx{};  // for a sender source

  // "self", "payload.<key>" or "sender.<key>"; empty text for a source outside the set.
  std::string SourceRef() const;
};

}  // namespace ot::model
