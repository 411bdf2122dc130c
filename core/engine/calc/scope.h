// What an expression may read, and what its caller needs it to yield.
//
//   EventScope ev{.Machine = walker, .Config = cfg.get()};          // an event's update value
//   HandlerScope on{{.Machine = walker, .Config = cfg.get()}, ping, &cfg->MessageSchemas[ping]};
//   CellScope env{.Config = cfg.get()};                               // a per-cell rule
//   Event(Scope{env}).Machine;                                        // null: no entity
//
// Scopes only point at the scenario; the machine, config and schema they name must outlive
// every compile that uses them. Plain values: copy freely.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/index.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/message.h"

namespace ot::calc {

// An expression of an entity: its own fields, paths from self, parameters, turn, directions
// and builtins. Machine and Config are never null.
struct EventScope {
  const model::StateMachine* Machine = nullptr;
  const model::Config* Config = nullptr;

  EventScope Event() const { return *this; }
};

// An expression of a message handler: an event scope plus the payload keys of the message
// being handled (payload.<key>). Schema is never null. PayloadKinds, when present, gives the
// kind of each key by schema position (0, or a position past its end, reads as dynamic).
struct HandlerScope : EventScope {
  model::MessageIdx Message = -1;
  const model::MessageSchema* Schema = nullptr;
  std::optional<std::vector<model::ExprKind>> PayloadKinds{};

  EventScope Event() const { return {Machine, Config}; }
};

// A per-cell expression of the environment (a rule, a layer's init): cell, turn, parameters,
// directions and builtins only; no entity. Config is never null.
struct CellScope {
  const model::Config* Config = nullptr;

  EventScope Event() const { return {nullptr, Config}; }
};

using Scope = std::variant<EventScope, HandlerScope, CellScope>;

// The machine (null in a cell scope) and config names are resolved against.
inline EventScope Event(const Scope& scope) {
  return std::visit([](const auto& s) { return s.Event(); }, scope);
}

// What the caller needs the expression to yield. Any value other than the two named ones
// accepts every kind.
enum class Want : uint8_t {
  kWantAnyKind = 0,
  kWantNumber = 1,    // any kind but a location
  kWantLocation = 2,  // a location only
};

}  // namespace ot::calc
