/*
 * Watches vendor streams for silence, words their errors, hands chunks to a consumer and folds a
 * chunk stream into one Result. IdleWatch derives a cancellable context from its parent and keeps
 * a timer that cancels it with an idle error; Failure later tells that case from the others, which
 * go to StreamErr. Delivery builds on YieldAll and holds back a consumer's exception until
 * RethrowConsumer.
 */
#include "agentics/workflows/provider/stream.h"

#include <map>
#include <new>

#include "agentics/workflows/provider/timers.h"
#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"

namespace ot::provider {

// What the timer's callback needs, owned jointly by the watch and by a pending callback, so
// a callback that fires while the watch stops still finds it.
struct IdleWatch::State {
  Context::CancelFunc cancel;
  Error cause;
};

IdleWatch::IdleWatch(const Context& parent, std::string vendor, std::string model, std::chrono::nanoseconds limit)
    : parent_(parent), ctx_(parent), vendor_(std::move(vendor)), limit_(limit) {
  Context::Cancellable derived = Context::WithCancel(parent);
  ctx_ = derived.ctx;
  // Uses vendor_ because the parameter has been moved from. The cause is complete before Resume
  // arms the timer that refers to it.
  state_ = std::make_shared<State>(State{
      .cancel = std::move(derived.cancel),
      .cause = printfmt::Errorf("%s stream: model %s sent nothing for %s: %w", vendor_, model,
                                timetext::FormatDuration(limit_), Error::From(ErrStreamIdle))});
  Resume();
}

void IdleWatch::Pause() {
  // Zero stands for no timer, so pausing twice does nothing more.
  if (timer_ == 0) return;
  Timers::Shared().Cancel(timer_);
  timer_ = 0;
}

// Starts the full limit anew from now; pausing first keeps at most one timer pending.
void IdleWatch::Resume() {
  Pause();
  timer_ = Timers::Shared().Schedule(Timers::Clock::now() + limit_,
                                     [state = state_] { state->cancel(state->cause); });
}

bool IdleWatch::Idle() const {
  Status cause = ctx_.Cause();
  return !cause.ok() && Is(cause.error(), ErrStreamIdle);
}

Error IdleWatch::Failure(const Error& err) const {
  // An ended parent takes precedence over the idle limit. The cause is returned as it is because
  // it already names the vendor's stream, a prefix StreamErr would add again.
  if (!parent_.Done() && Idle()) return state_->cause;
  return StreamErr(parent_, vendor_, err);
}

void IdleWatch::Stop() {
  Pause();
  if (state_) state_->cancel(std::nullopt);
}

Error StreamErr(const Context& ctx, std::string_view vendor, const Error& err) {
  Error out = err;
  if (Status ended = ctx.Err(); !ended.ok()) {
    const Sentinel& which = Is(ended.error(), ErrCanceled) ? ErrCanceled : ErrDeadlineExceeded;
    // Wraps both errors so that either can be found with Is. A reset during a cancelled call reads
    // "context canceled: " and then the reset, while an err that already is the context's own is
    // not doubled.
    if (!Is(err, which)) out = printfmt::Errorf("%w: %w", ended.error(), err);
  }
  return printfmt::Errorf("%s stream: %w", vendor, out);
}

// With a failed status the chunks are ignored and the consumer gets one empty chunk with that
// status. False means no more may be handed over, whoever ended it.
bool YieldAll(const Yield<Chunk>& yield, const std::vector<Chunk>& chunks, const Status& status) {
  if (!status.ok()) {
    yield(Chunk{}, status);
    return false;
  }
  for (const Chunk& chunk : chunks) {
    if (!yield(chunk, Status())) return false;
  }
  return true;
}

namespace stream_internal {

bool Delivery::Hand(const std::vector<Chunk>& chunks, const Status& status) {
  if (ended_) return false;
  try {
    if (YieldAll(yield_, chunks, status)) return true;
  } catch (...) {
    // Kept instead of passed on, so the caller sees an ordinary stop and can rethrow once it has
    // unwound.
    thrown_ = std::current_exception();
  }
  ended_ = true;
  return false;
}

void Delivery::RethrowConsumer() const {
  if (thrown_) std::rethrow_exception(thrown_);
}

std::string Describe(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected failure";
  }
}

}  // namespace stream_internal

namespace {

// `args` grows piece by piece; the other fields keep the last non-empty value seen.
struct Pending {
  std::string id, name, args, continuation;
};

// The texts of all blocks in ascending block order, joined with no separator.
std::string Joined(const std::map<int64_t, std::string>& blocks) {
  std::string out;
  for (const auto& [block, text] : blocks) out += text;
  return out;
}

}  // namespace

std::pair<Result, Status> Collect(const Seq<Chunk>& chunks) {
  // Keyed by block, so interleaved pieces sort themselves out: "a" for block 1, "b" for block 0
  // and "c" for block 1 join as "bac".
  std::map<int64_t, std::string> text, thinking;
  std::map<int64_t, Pending> tools;
  std::vector<int64_t> order;
  Result out;
  Status failed;
  chunks([&](const Chunk& chunk, const Status& status) {
    if (!status.ok()) {
      failed = status;
      return false;
    }
    if (!chunk.Text.empty()) text[chunk.BlockID] += chunk.Text;
    if (!chunk.Thinking.empty()) thinking[chunk.BlockID] += chunk.Thinking;
    if (chunk.Tool) {
      auto [it, fresh] = tools.try_emplace(chunk.BlockID);
      // Tool calls are returned in order of first appearance, not of block number.
      if (fresh) order.push_back(chunk.BlockID);
      Pending& call = it->second;
      if (!chunk.Tool->ID.empty()) call.id = chunk.Tool->ID;
      if (!chunk.Tool->Name.empty()) call.name = chunk.Tool->Name;
      if (!chunk.Tool->Continuation.empty()) call.continuation = chunk.Tool->Continuation;
      call.args += chunk.Tool->Input;
    }
    if (chunk.Usage) out.Usage = out.Usage.Add(*chunk.Usage);
    if (!chunk.Stop.empty()) out.Stop = chunk.Stop;
    if (!chunk.Refusal.empty()) out.Refusal = chunk.Refusal;
    return true;
  });
  out.Text = Joined(text);
  out.Thinking = Joined(thinking);
  out.ThinkingMessages = ThinkingMessages(out.Thinking);
  for (int64_t block : order) {
    const Pending& call = tools[block];
    // A call that streamed no input gets "{}", so its Input is still a JSON object.
    out.Tools.push_back({.ID = call.id,
                         .Name = call.name,
                         .Input = call.args.empty() ? std::string("{}") : call.args,
                         .Continuation = call.continuation});
  }
  // On failure, what had been gathered so far is returned along with the status.
  return {std::move(out), std::move(failed)};
}

}  // namespace ot::provider
