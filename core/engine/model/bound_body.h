// The compiled conditions and actions a deep-analysis row is bound to, found through its binding
// in the config rather than kept in the row: rows are many, and a copy of each event's conditions
// and each action would double what the compile allocates for them.
//
//   if (const Action* a = BoundAction(cfg, row)) ...        // a bound action row
//   BoundBody body = BodyOf(cfg, row.Bound);                 // its event's or handler's lists
//
// The binding must come from this config (or a copy of it): the indices are read, not checked.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/model/config.h"

namespace ot::model {

// The conditions and actions of one compiled event or handler.
struct BoundBody {
  std::span<const Condition> Conditions{};
  std::span<const Action> Actions{};
};

// The accepted-message group `item` of state `in_state` (-1: the machine-wide groups); nullptr
// when there is no such group.
const MessagesAccepted* AcceptedGroup(const StateMachine& m, StateIdx in_state, int64_t item);

// The body of the event or handler that `b` binds, the binding of a bound event, handler,
// condition or action row: a handler's bindings carry its Handler index, an event's do not.
BoundBody BodyOf(const Config& cfg, const Binding& b);

// The compiled action of a bound action row; nullptr for any other row.
const Action* BoundAction(const Config& cfg, const Element& row);

}  // namespace ot::model
