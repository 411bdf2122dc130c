// Deadlines and cancellation handed down a call chain (Go's context).
//
//   auto [ctx, cancel] = ot::Context::WithTimeout(ot::Context::Background(), 2s);
//   OT_RETURN_IF_ERROR(ctx.Err());                       // "context deadline exceeded"
//   std::jthread watcher([&](std::stop_token st) {
//     if (ctx.Wait(st)) Interrupt();                      // ended by deadline or cancel
//   });
//   cancel();                                              // always release what you derive
//
// A Context is a cheap shared handle; copies see the same state. A context ends when its own
// cancel function runs, when its deadline passes, or when its parent ends; it never restarts.
// Err() is then ErrCanceled or ErrDeadlineExceeded (compare with ot::Is), and Cause() is the
// cause given to the cancel function (or Err() when none was given). Values are looked up
// through the chain of parents; WithoutCancel keeps the values but never ends.
//
// All members are thread-safe. A deadline needs no timer thread: it is checked when Err(),
// Done() or Wait() look, and Wait() sleeps until the deadline at the latest.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "base/errors/error.h"

namespace ot {

inline constexpr Sentinel ErrCanceled{"context canceled"};
inline constexpr Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends the context it came from with ErrCanceled (and the optional cause); later calls do
  // nothing. Safe to call from any thread, and after the context has ended otherwise.
  using CancelFunc = std::function<void(std::optional<Error> cause)>;
  struct Cancellable;

  // The root: never ends, has no deadline and no values.
  static Context Background();
  static Cancellable WithCancel(const Context& parent);
  // The deadline is the earlier of `deadline` and the parent's.
  static Cancellable WithDeadline(const Context& parent, Clock::time_point deadline);
  static Cancellable WithTimeout(const Context& parent, Clock::duration timeout);
  // A child that carries `value` under `key` (compared by address, like a sentinel).
  static Context WithValue(const Context& parent, const void* key, std::any value);
  // Keeps the parent's values, but neither its deadline nor its cancellation.
  static Context WithoutCancel(const Context& parent);

  // Ok while the context is live; ErrCanceled or ErrDeadlineExceeded once it has ended.
  Status Err() const;
  // The cancel cause when one was given, else Err().
  Status Cause() const;
  bool Done() const { return !Err().ok(); }
  std::optional<Clock::time_point> Deadline() const;
  // Whether the context can ever end (a deadline, or a cancel function somewhere above it).
  bool CanEnd() const;
  // Blocks until the context ends (true) or `stop` is requested (false).
  bool Wait(std::stop_token stop) const;
  // The value stored under `key` here or in a parent, or null.
  const std::any* Value(const void* key) const;

  struct Node;

 private:
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  static Cancellable Derive(const Context& parent, std::optional<Clock::time_point> deadline);
  std::shared_ptr<Node> node_;
};

struct Context::Cancellable {
  Context ctx;
  CancelFunc cancel;
};

}  // namespace ot
