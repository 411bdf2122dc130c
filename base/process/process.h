// Starting an outside program (typst, ffmpeg) and waiting for it.
//
//   OT_ASSIGN_OR_RETURN(std::string typst, process::LookPath("typst"));
//   process::Command cmd{.Program = typst, .Args = {"compile", src, out}};
//   process::Outcome run = process::Run(ctx, cmd);
//   if (!run.Exit.ok()) return Fail(... run.Exit.error() ... run.Stderr ...);
//
// The child gets exactly the argument list (never a shell) and exactly the environment given
// (AllowedEnvironment() is the usual start), standard input and output on /dev/null, every other
// inherited descriptor closed, every signal at its default disposition with none blocked (so a
// child writing to a closed pipe dies of SIGPIPE as programs expect), and its own process group.
// Its standard error is drained while it runs and kept up to a cap. When the context ends the
// whole group is killed with SIGKILL; the child is always reaped before Run returns.
//
// Thread-safe: Run may be called from any number of threads; it forks with only
// async-signal-safe calls between fork and exec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"

namespace ot::process {

struct Command {
  std::string Program{};            // an absolute path, as LookPath gives it
  std::vector<std::string> Args{};  // the arguments after the program name
  std::vector<std::string> Env{};   // "NAME=value" entries, exactly the child's environment
  uint64_t StderrLimit = 64 << 10;  // bytes of standard error kept; the rest is read and dropped
  uint64_t MemoryLimit = 0;         // the child's address-space limit in bytes; 0 means none
};

struct Outcome {
  // Ok when the program exited with status 0; otherwise "exit status N", "signal: killed" (and
  // the like), or the reason it could not be started.
  ot::Status Exit{};
  std::string Stderr{};  // standard error as written, cut at StderrLimit
  bool Started = false;  // whether the program was started at all
};

// Runs the command to its end, or until the context ends (the group is then killed).
Outcome Run(const Context& ctx, const Command& command);

// The full path of `name` found in the PATH-style list `path` (the process's PATH when absent):
// the first entry holding an executable regular file of that name. Empty and relative entries are
// skipped, so a program is never picked up from the working folder. A name with a "/" is refused.
Result<std::string> LookPath(std::string_view name);
Result<std::string> LookPath(std::string_view name, std::string_view path);

// The parent's values of the variables a tool needs to run as the user expects (PATH, HOME,
// TMPDIR, locale and time zone), nothing else: secrets in the environment stay with us.
std::vector<std::string> AllowedEnvironment();

}  // namespace ot::process
