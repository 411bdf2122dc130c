// What the sidecar does about SIGPIPE.
//
//   OT_RETURN_IF_ERROR(desktop::SurviveClosedPipes());   // first thing in main
//
// SIGPIPE's default action ends the process at the first write to a pipe whose reader went
// away (the shell closing the sidecar's standard output). The signal is caught by a handler
// that does nothing, so such a write fails with EPIPE and is reported like any write error.
// A caught signal, unlike an ignored one, is reset to its default action by exec, so every
// child process (typst, ffmpeg, postgres), however it is started, gets the default action back
// without a step of its own. Call once, before other threads start.
#pragma once

#include "base/errors/error.h"

namespace ot::desktop {

Status SurviveClosedPipes();

}  // namespace ot::desktop
