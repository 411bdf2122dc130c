// One static link from a machine to another: a reference slot it declares, an entity it
// spawns or a message it sends, placed at the action that causes it.
//
//   Relation r{.Kind = "message", .SourceEntity = "Shop", .Target = "sender", .Message = "paid"};
//
// A plain record; the scenario view fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ot::relations {

struct Relation {
  std::string Kind{};          // "reference", "spawn", "message" or "update_reference"
  std::string SourceEntity{};  // the machine the relation starts from
  std::string TargetEntity{};  // the machine it points to; empty when unknown
  std::string Target{};        // reference slot, "sender", or an authored update-reference target
  std::string SourceState{};
  std::string SourceEvent{};
  std::string SourceMessage{};  // message of the handler's group
  std::string SourceHandler{};
  std::optional<int64_t> ActionIndex{};  // within the event or handler; absent for a reference
  std::string TargetState{};
  std::string Message{};  // the message sent
  std::string Field{};
  std::string Operator{};
  std::optional<std::string> Value{};
  bool Unresolved = false;
  bool Synthetic = false;
  bool operator==(const Relation&) const = default;
};

}  // namespace ot::relations
