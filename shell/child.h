// The sidecar as a running child process with its three standard streams piped to us.
//
//   OT_ASSIGN_OR_RETURN(Child child, SpawnPiped(program, ChildEnvironment(extra)));
//
// The child starts in a process group of its own (a Ctrl-C in the terminal or a closed terminal
// reaches the shell, which then shuts the sidecar down in order, and not the sidecar mid-checkpoint),
// with every signal at its default disposition and none blocked (the shell ignores SIGPIPE and
// blocks the signals its signal thread waits for). Every pipe end we keep is close-on-exec, so
// neither PostgreSQL nor a later child inherits it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/errors/status.h"

namespace ot::shell {

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end of the child's standard input
  int stdout_fd = -1;  // read end of its standard output
  int stderr_fd = -1;  // read end of its standard error
};

// Starts `program` with no arguments and exactly the environment `env` ("NAME=value" entries).
Result<Child> SpawnPiped(const std::string& program, const std::vector<std::string>& env);

// The shell's own environment without the variables that belong to it (OT_*) or hold secrets
// (*_API_KEY), followed by `extra`.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);

// Writes all of `data` to `fd`, continuing short writes and retrying interrupted ones; false with
// errno set when a write fails.
bool WriteAll(int fd, std::string_view data);

}  // namespace ot::shell
