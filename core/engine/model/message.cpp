/*
 * Finds a payload key's position by name, and turns a position into a typed read or a message's
 * value.
 */
#include "core/engine/model/message.h"

namespace ot::model {

int64_t MessageSchema::KeyIndex(std::string_view name) const {
  for (size_t i = 0; i < Keys.size(); ++i) {
    if (Keys[i].Name == name) return static_cast<int64_t>(i);
  }
  return -1;
}

PayloadRead MessageSchema::Read(int64_t slot) const {
  // The slot is not checked here, so a -1 from KeyIndex must be ruled out first.
  const PayloadKey& key = Keys[static_cast<size_t>(slot)];
  return PayloadRead{.Slot = slot, .Kind = key.Kind, .Dim = key.Dim};
}

std::optional<PayloadValue> PayloadValueAt(const Message& message, int64_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= message.Payload.size()) return std::nullopt;
  const PayloadValue& value = message.Payload[static_cast<size_t>(slot)];
  if (value.Absent()) return std::nullopt;
  return value;
}

}  // namespace ot::model
