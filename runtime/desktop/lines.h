// The one writer of the sidecar's standard output: progress, ready, reply and event lines.
//
//   desktop::Lines out(STDOUT_FILENO);
//   out.Progress("Opening records");              // {"progress":"Opening records"}
//   out.Ready();                                  // {"ready":true}
//   if (auto err = out.WriteError()) ...          // the first write that failed, if any
//
// Every line is handed to the stream whole while the writer's mutex is held, so lines written by
// different threads never interleave; a short write is continued until the line is out. A failed
// write is recorded (the first one only) and writing goes on: later lines are still attempted.
// The process must not die of SIGPIPE on a closed output (see signals.h). Thread-safe; one
// writer per output stream, living as long as anything may write to it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "runtime/local/application/event.h"

namespace ot::desktop {

class Lines final : public application::Host {
 public:
  // Writes to `fd` (not owned); `name` names the stream in write errors ("write /dev/stdout: ...").
  explicit Lines(int fd, std::string name = "/dev/stdout");

  void Progress(std::string_view step);
  void Ready();
  // Writes {"event": event}. An event that cannot be encoded (a float that is not finite in its
  // result) is dropped with one log line: an event answers no request, so nothing waits for it.
  void Event(const application::Event& event) override;
  // Writes one encoded line (without its line feed).
  void WriteLine(std::string_view line);

  // The first write error, or nothing.
  std::optional<ot::Error> WriteError() const;

 private:
  int fd_;
  std::string name_;
  mutable std::mutex mutex_;
  std::optional<ot::Error> first_error_;  // guarded by mutex_
};

// Writes all of `bytes` to `fd`, continuing short writes and retrying on EINTR (and, on a
// non-blocking descriptor, waiting until it takes more). Fails with "write NAME: REASON".
Status WriteAll(int fd, std::string_view bytes, std::string_view name);

}  // namespace ot::desktop
