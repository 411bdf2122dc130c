// The engine's exported errors. Callers tell failures apart by these values (ot::Is), never by
// their texts; the engine wraps them with the session and graph they concern.
#pragma once

#include "base/errors/error.h"

namespace ot::workflows {

inline constexpr Sentinel ErrUnknownGraph{"workflows: graph is not registered"};
inline constexpr Sentinel ErrGraphChanged{"workflows: graph version changed"};
inline constexpr Sentinel ErrSessionBusy{"workflows: session is already running"};
inline constexpr Sentinel ErrNotPaused{"workflows: session is not paused"};
inline constexpr Sentinel ErrStaleAsk{"workflows: decision does not answer the current ask"};
inline constexpr Sentinel ErrNotControlPaused{"workflows: session is waiting on a graph decision"};
inline constexpr Sentinel ErrCannotControl{"workflows: session cannot be controlled in its current state"};
inline constexpr Sentinel ErrInvalidEventCursor{"invalid workflow event cursor"};
// The cause of a run context ended because another process may own the session now: the run
// stops at once and commits nothing more.
inline constexpr Sentinel ErrLeaseLost{"workflows: the session lease was lost mid-run"};

}  // namespace ot::workflows
