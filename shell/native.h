// The shell's start-up state machine and owner of what it starts besides its window.
//
//   auto native = Native::Start({.data_dir = dir, .resources = res, .keychain_service = id,
//                                .on_event = emit});
//   StartupRecord r = native->Progress(0);   // blocks until a step or the end of start-up
//   Result<std::shared_ptr<Sidecar>> s = native->GetSidecar();
//   native->Stop();                          // at exit: the sidecar, then PostgreSQL
//
// The launch thread takes the data folder's lock (instance.lock, a flock lock: a second copy fails
// at once, and no close elsewhere in the process drops it), sets up and starts the private server,
// spawns the sidecar and waits for its ready line. Steps are added by the launch and by the
// sidecar's progress lines. Every member is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/errors/status.h"
#include "base/canonjson/json.h"
#include "shell/postgres.h"
#include "shell/sidecar.h"

namespace ot::shell {

struct Resources {
  std::optional<std::filesystem::path> postgresql{};
  std::optional<std::filesystem::path> examples{};
  std::optional<std::filesystem::path> chatdocs{};
};

struct NativeOptions {
  Result<std::filesystem::path> data_dir = Fail("no data folder");  // or why it was not found
  Resources resources{};
  std::string keychain_service{};
  Sidecar::OnEvent on_event{};
  std::chrono::milliseconds ready_limit{60000};
  std::string sidecar_program{};  // empty: ot-desktop beside the shell's executable
};

inline constexpr std::string_view kClosing = "the app is closing";

class Native : public std::enable_shared_from_this<Native> {
 public:
  struct Ready {
    std::shared_ptr<Sidecar> sidecar;
  };
  struct Failed {
    std::string text;
  };
  struct Closed {};
  struct Starting {};
  using Phase = std::variant<Starting, Ready, Failed, Closed>;

  // Creates the state and starts the launch thread, without waiting for it.
  static std::shared_ptr<Native> Start(NativeOptions options);

  void Step(const std::string& text);
  // {"error", "phase", "steps" from index `after`}; blocks while starting with no step at `after`.
  canonjson::Value Progress(size_t after);
  // Blocks while starting; the sidecar, or the failure text, or "the app is closing".
  Result<std::shared_ptr<Sidecar>> GetSidecar();
  // Waits for the launch to settle, stops the sidecar, then the server. Safe to call again. A
  // start-up that failed has already stopped the server it started.
  void Stop();

 private:
  explicit Native(NativeOptions options) : options_(std::move(options)) {}
  Result<std::shared_ptr<Sidecar>> Launch();
  void RunLaunch();
  // Stops the server started by the launch, if it still runs.
  void StopServer();

  NativeOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
  Phase phase_ = Starting{};

  std::mutex server_mutex_;
  std::optional<Postgres> server_;
  std::mutex lock_mutex_;
  int lock_fd_ = -1;  // held until the process ends
};

}  // namespace ot::shell
