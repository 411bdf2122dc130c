// Message payload schemas and messages in flight.
//
//   MessageSchema s{.Message = 0, .Keys = {{.Name = "amount", .Kind = ValueTypeEnum::kFloat}}};
//   s.KeyIndex("amount");   // 0; -1 for a name that is not a key
//   s.Read(0);              // PayloadRead{0, kFloat, -1}
//   PayloadValueAt(msg, 0); // the value at key position 0, or nullopt
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/index.h"
#include "core/engine/model/path.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/value.h"

namespace ot::model {

// One emit action of a message.
struct EmitSite {
  std::string Machine{};          // the emitting machine's name
  provenance::ConfigPath Path{};  // the action
};

struct PayloadKey {
  std::string Name{};
  ValueTypeEnum Kind = ValueTypeEnum::kInt;  // inferred across emit sites
  TaxonomyIdx Dim = -1;                      // taxonomy of taxonomy-backed values; -1 none
  std::vector<EmitSite> Sites{};             // sites giving this key
  bool Total = false;                        // every emit site of the message gives the key
};

// The payload schema of one message.
struct MessageSchema {
  MessageIdx Message = 0;
  std::vector<PayloadKey> Keys{};  // in the order the compiler first met them
  std::vector<EmitSite> Sites{};   // every emit site of the message

  // The position of the first key named `name` (exact comparison); -1 when none.
  int64_t KeyIndex(std::string_view name) const;
  // The read of the key at `slot`, which must be a position within Keys.
  PayloadRead Read(int64_t slot) const;
};

// An entity by machine and store row; a negative MachineIdx is the empty handle.
struct EntityHandle {
  model::MachineIdx MachineIdx = -1;
  int64_t Row = 0;

  bool IsZero() const { return MachineIdx < 0; }
  bool operator==(const EntityHandle&) const = default;
};

// A message in flight at run time.
struct Message {
  MessageID ID = 0;
  MessageIdx NameIdx = 0;
  EntityHandle Sender{};
  std::vector<PayloadValue> Payload{};  // by key position of the message's schema
};

// The payload value at key position `slot`; nullopt when the position is outside the payload
// or the value there is absent.
std::optional<PayloadValue> PayloadValueAt(const Message& message, int64_t slot);

}  // namespace ot::model
