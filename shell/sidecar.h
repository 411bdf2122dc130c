// The shell's end of the line protocol with the sidecar `ot-desktop`.
//
//   auto [sidecar, ready] = Sidecar::Start(child, on_step, on_event);
//   if (ready.wait_for(60s) != std::future_status::ready) ...   // no ready line yet
//   Result<canonjson::Value> reply = sidecar->Request({{"operation", "scenario.list"}});
//   sidecar->Stop(60s);
//
// An output reader thread turns each line of the sidecar's standard output into a start-up step
// ("progress"), an event for the page (the whole line object of an "event" line), the ready signal
// ("ready": true) or the reply to the waiting request whose "id" it carries. An error reader thread
// echoes the sidecar's standard error after "ot-desktop: " and keeps its last 20 lines for the stop
// message. Both threads hold the shared state, not the Sidecar, and end with their streams; the
// callbacks run on the output reader and must not block for long.
//
// Writing to a sidecar that died fails with EPIPE only where the process ignores SIGPIPE, as the
// shell does from its first line. Thread-safe: any number of threads may call Request at once; Stop may be called from
// any thread, more than once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/errors/status.h"
#include "base/canonjson/json.h"
#include "shell/child.h"

namespace ot::shell {

// The outcome of the ready wait: nothing on success, else the failure text (the stop message).
using ReadyOutcome = std::optional<std::string>;

inline constexpr std::string_view kSidecarStopped = "the sidecar has been stopped";
inline constexpr std::string_view kNoReply = "the native sidecar did not reply";

struct SidecarShared;

class Sidecar {
 public:
  using OnStep = std::function<void(const std::string&)>;
  using OnEvent = std::function<void(const canonjson::Value&)>;

  // Takes over the child and its three pipes and starts the two readers (the error reader first).
  static std::pair<std::shared_ptr<Sidecar>, std::future<ReadyOutcome>> Start(Child child, OnStep on_step,
                                                                              OnEvent on_event);
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // Relays one request object under a fresh id ("1", "2", ...) and waits for its reply line, which
  // is returned whole (with "result" or "error"); fails with the stop message once the output ended,
  // or with "sending to the native sidecar: ..." when the line cannot be written.
  Result<canonjson::Value> Request(canonjson::Value::Object request);

  // Closes the sidecar's input, its signal to shut down, and waits up to `grace` for its exit; then
  // kills it (logged) and reaps it. A second call returns at once.
  void Stop(std::chrono::milliseconds grace);

 private:
  Sidecar() = default;

  std::shared_ptr<SidecarShared> shared_;
  std::mutex child_mutex_;
  pid_t pid_ = -1;  // -1 once Stop took it
  std::mutex stdin_mutex_;
  int stdin_fd_ = -1;  // -1 once Stop closed it
  std::atomic<uint64_t> next_id_{1};
};

}  // namespace ot::shell
