// The reader of request lines: one JSON object per line on standard input, each handled on a
// bounded pool of workers (sync::BoundedPool::MachineWorkers of them, kQueuedLines waiting;
// past that, reading waits) and answered with one reply line through the writer.
//
//   desktop::Lines out(STDOUT_FILENO);
//   desktop::Sidecar sidecar(app, data_dir, out);
//   ot::Status served = sidecar.Serve(STDIN_FILENO);
//
// A request line is {"id": text, "operation": text, "path": text, ...}; the whole line is the
// operation's payload. The reply is {"id", "result"} or {"id", "error": {"code", "message"}}
// (members sorted), written as its operation finishes, in no fixed order. A line that is blank
// (white space only, Unicode's included) gets no reply. A line longer than kMaxLineBytes is
// not read: it is answered as an invalid request with the empty id and skipped to its end.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "runtime/desktop/lines.h"
#include "runtime/local/application/event.h"
#include "runtime/local/application/fault.h"

namespace ot::desktop {

// What runs the operations of request lines: the application's facade behind a small interface.
// Both calls may come from many threads at once and must be thread-safe. An error that is or
// wraps an application::Fault reaches the shell as that fault; any other is classified. A call
// that throws is answered as an "internal" fault.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs the named operation with the whole request line as payload; null: no result.
  virtual Result<canonjson::Value> Execute(const Context& ctx, std::string_view operation, std::string_view payload) = 0;
  // The sidecar's own "source.open": opens the scenario folder at `path` and names it.
  virtual Result<application::Address> OpenSource(const Context& ctx, std::string_view path) = 0;
};

// The most bytes one request line may hold, its line feed included.
inline constexpr size_t kMaxLineBytes = size_t{64} << 20;
// How many lines read wait for a worker before reading waits in turn.
inline constexpr size_t kQueuedLines = 256;

class Sidecar {
 public:
  // `app` and `out` must outlive the Sidecar; Serve returns only when no task uses them.
  Sidecar(Executor& app, std::string data_dir, Lines& out);

  // Reads and serves request lines from `fd` until its end, then waits until every line read
  // is answered. Returns a read error other than the end of input; else the writer's first
  // write error; else nothing. Operations run under the background context: the end of input
  // cancels no operation.
  Status Serve(int fd);

  struct Handled {
    std::string ID{};
    canonjson::Value Result{};                     // null: none
    std::optional<application::Fault> Error{};  // set: the reply is this fault
  };
  // Decodes one line and runs its operation.
  Handled Handle(const Context& ctx, std::string_view line);

  // The encoded reply line for a handled request: {"id","result"} or {"id","error"}. When the
  // result cannot be encoded, the reply carries the request's id and the fault
  // {"internal", the encoder's message}, so the request that waits for it still ends.
  static std::string EncodeReply(Handled handled);

  const std::string& data_dir() const { return data_dir_; }

 private:
  Result<canonjson::Value> Execute(const Context& ctx, std::string_view operation, std::string_view path,
                                std::string_view line);
  // Handles and answers one line; never throws.
  void Answer(std::string_view line);
  // Reads lines until the input ends, handing each that is not blank to `dispatch`; returns the
  // read error that ended it, if any but the end of input.
  std::optional<ot::Error> ReadLines(int fd, const std::function<void(std::string)>& dispatch);

  Executor& app_;
  std::string data_dir_;
  Lines& out_;
};

// Whether a line holds nothing but white space (ASCII and Unicode's white-space characters).
bool IsBlank(std::string_view line);

}  // namespace ot::desktop
