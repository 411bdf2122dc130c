/*
 * Replaces the process-wide SIGPIPE action with an empty handler.
 */
#include "runtime/desktop/signals.h"

#include <signal.h>

#include <cerrno>

#include "runtime/desktop/system_error.h"

namespace ot::desktop {
namespace {

void IgnorePipeSignal(int /*signal*/) {}

}  // namespace

Status SurviveClosedPipes() {
  struct sigaction action {};
  action.sa_handler = IgnorePipeSignal;
  // Restartable system calls that the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) return Fail("catching SIGPIPE: " + SystemText(errno));
  return {};
}

}  // namespace ot::desktop
