// Pausing, resuming and cancelling a session from outside its run (Engine::Control).
//
//   Outcome out = engine.Control(ctx, {.Session = id, .Actor = actor, .Action = RequestCancel{}});
//
// Pause and cancel of a running session are stored on it and taken by the walker at its next
// step boundary; a cancel also cuts short the run when it runs in this process. A paused
// session is cancelled at once, under its lease. A resume runs a further segment.
#pragma once

#include <memory>
#include <variant>

#include "agentics/workflows/bus.h"
#include "agentics/workflows/provider/vendor.h"
#include "data/models/actor.h"
#include "data/models/workflow.h"

namespace ot::workflows {

struct RequestPause {};
struct RequestResume {};
struct RequestCancel {};
// The first alternative is the absent action.
using ControlAction = std::variant<std::monostate, RequestPause, RequestResume, RequestCancel>;

struct ControlRequest {
  models::WorkflowSessionID Session{};
  models::Actor Actor{};  // required: a built actor
  ControlAction Action{};
  provider::Credentials Keys{};
  std::shared_ptr<EventChannel> StreamEvents{};  // for a resume's segment
};

}  // namespace ot::workflows
