// The machinery every vendor adapter shares to turn a vendor's event stream into the lazy
// chunk sequence of Model::Stream, and Collect, which folds such a sequence into a Result.
//
//   Seq<Chunk> Stream(const Context& ctx, const Request& request) const override {
//     return StreamChunks<Event>(ctx, "openai", model_, build_error, open, translate, finish);
//   }
//
// StreamChunks opens the vendor stream only when its sequence is read, under a context that
// an idle watchdog cancels when the vendor sends nothing for the idle limit (120 s; each event
// restarts it, and the time an event spends with the translator and the consumer is not
// counted). Failures are worded once here: "<vendor> stream: <cause>". A failure is always
// the last pair, with an empty chunk. The opener's sequence must close the vendor stream when
// its reading ends, however it ends. Exceptions from the opener or the translator become the
// failure pair; an exception from the consumer closes the stream and then propagates to the
// reader of the sequence.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agentics/workflows/provider/model.h"
#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::provider {

// How long a vendor may send nothing before the call gives up.
inline constexpr std::chrono::nanoseconds kStreamIdle = std::chrono::seconds(120);

// The cause recorded when the idle limit is reached.
inline constexpr Sentinel ErrStreamIdle{"stream idle"};
// What a finisher returns when the events ended without the vendor's closing event.
inline constexpr Sentinel ErrCutOff{"ended before its terminal event"};

// The watchdog of one call, owned by the task that reads the sequence. Its timer fires on the
// shared timer thread and only cancels ctx() with the recorded cause; the reader then sees
// the vendor stream fail and reports the idle failure.
class IdleWatch {
 public:
  IdleWatch(const Context& parent, std::string vendor, std::string model, std::chrono::nanoseconds limit);
  IdleWatch(const IdleWatch&) = delete;
  IdleWatch& operator=(const IdleWatch&) = delete;
  ~IdleWatch() { Stop(); }

  // The context the vendor stream is opened under.
  const Context& ctx() const { return ctx_; }
  void Pause();
  // Restarts the timer with the full limit.
  void Resume();
  // Whether ctx() was cancelled by the timer.
  bool Idle() const;
  // The error to report for `err`: the idle cause when the timer fired and the caller's own
  // context is live, else StreamErr of the caller's context.
  Error Failure(const Error& err) const;
  // Stops the timer (synchronously) and cancels ctx() with no cause.
  void Stop();

 private:
  struct State;
  Context parent_;
  Context ctx_;
  std::string vendor_;
  std::chrono::nanoseconds limit_;
  std::shared_ptr<State> state_;
  uint64_t timer_ = 0;  // 0 when paused
};

// "<vendor> stream: <err>", where err is first joined to the context's error ("%w: %w") when
// the context has ended and err is not (nor wraps) that error.
Error StreamErr(const Context& ctx, std::string_view vendor, const Error& err);

// Hands the consumer the pair (empty chunk, status) when status failed and answers false;
// otherwise each chunk in order, answering false as soon as the consumer declines one.
bool YieldAll(const Yield<Chunk>& yield, const std::vector<Chunk>& chunks, const Status& status);

template <class Event>
using Opener = std::function<Seq<Event>(const Context&)>;
template <class Event>
using Translator = std::function<ot::Result<std::vector<Chunk>>(const Event&)>;
using Finisher = std::function<ot::Result<std::vector<Chunk>>()>;

namespace stream_internal {

// The consumer's side of one read: delivers pairs, keeps an exception the consumer threw so
// that it never unwinds through the vendor's reading code, and remembers that reading ended.
class Delivery {
 public:
  explicit Delivery(const Yield<Chunk>& yield) : yield_(yield) {}
  // YieldAll through the guard; false once reading must end.
  bool Hand(const std::vector<Chunk>& chunks, const Status& status);
  bool ended() const { return ended_; }
  // Rethrows what the consumer threw, if it did.
  void RethrowConsumer() const;

 private:
  const Yield<Chunk>& yield_;
  std::exception_ptr thrown_;
  bool ended_ = false;
};

// The text of an exception caught from vendor-side code.
std::string Describe(std::exception_ptr thrown);

}  // namespace stream_internal

// The chunk sequence of one call; see the file comment. `limit` is the idle limit.
template <class Event>
Seq<Chunk> StreamChunks(Context ctx, std::string vendor, std::string model, std::optional<Error> build_error,
                        Opener<Event> open, Translator<Event> translate, Finisher finish,
                        std::chrono::nanoseconds limit = kStreamIdle) {
  return [ctx = std::move(ctx), vendor = std::move(vendor), model = std::move(model),
          build_error = std::move(build_error), open = std::move(open), translate = std::move(translate),
          finish = std::move(finish), limit](const Yield<Chunk>& yield) {
    stream_internal::Delivery out(yield);
    if (build_error) {
      out.Hand({}, *build_error);
      return;
    }
    IdleWatch watch(ctx, vendor, model, limit);
    try {
      Seq<Event> events = open(watch.ctx());
      events([&](const Event& event, const Status& status) -> bool {
        watch.Pause();
        if (!status.ok()) {
          out.Hand({}, watch.Failure(status.error()));
          return false;
        }
        ot::Result<std::vector<Chunk>> chunks = std::vector<Chunk>{};
        try {
          chunks = translate(event);
        } catch (...) {
          out.Hand({}, Error::New(vendor + " stream: " + stream_internal::Describe(std::current_exception())));
          return false;
        }
        if (!out.Hand(chunks.ok() ? *chunks : std::vector<Chunk>{},
                      chunks.ok() ? Status() : Status(chunks.error()))) {
          return false;
        }
        watch.Resume();
        return true;
      });
    } catch (...) {
      if (!out.ended()) out.Hand({}, watch.Failure(Error::New(stream_internal::Describe(std::current_exception()))));
    }
    out.RethrowConsumer();
    if (out.ended()) return;

    watch.Pause();
    if (ctx.Done() || watch.Idle()) {
      out.Hand({}, watch.Failure(ctx.Err().ok() ? Error::From(ErrStreamIdle) : ctx.Err().error()));
      out.RethrowConsumer();
      return;
    }
    ot::Result<std::vector<Chunk>> tail = std::vector<Chunk>{};
    try {
      tail = finish();
    } catch (...) {
      tail = Fail(Error::New(vendor + " stream: " + stream_internal::Describe(std::current_exception())));
    }
    if (!tail.ok() && Is(tail.error(), ErrCutOff)) tail = Fail(StreamErr(ctx, vendor, tail.error()));
    out.Hand(tail.ok() ? *tail : std::vector<Chunk>{}, tail.ok() ? Status() : Status(tail.error()));
    out.RethrowConsumer();
  };
}

// Folds a chunk sequence into one reply. At the first failure it stops reading and returns
// what it had folded so far with that failure.
std::pair<Result, Status> Collect(const Seq<Chunk>& chunks);

// Reasoning text cut into short messages for display: at "..." followed by white space or the
// end (the dots stay with their message) and at blank lines.
std::vector<std::string> ThinkingMessages(std::string_view text);

}  // namespace ot::provider
