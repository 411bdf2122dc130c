// The tracing frame of a run segment: one span per segment, named after its graph and owned by
// the session's trace, that holds the segment's trigger, input and outcome, and, on a resume of
// the chat concierge, what the visitor said and on which page.
//
//   SegmentTrace trace(core.tracing.get(), run_ctx, session, "resume", decision.Body.String());
//   Outcome out = segment(trace.RunContext(), session);
//   trace.Finish(session, out);
//
// With no provider, or a disabled one, nothing is recorded and nothing is read for the span.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agentics/telemetry/tracing.h"
#include "agentics/workflows/node/records.h"
#include "agentics/workflows/outcome.h"
#include "agentics/workflows/session.h"
#include "base/context/context.h"

namespace ot::workflows {

class SegmentTrace {
 public:
  // Starts the span in `ctx` (the run context) with the graph, its version, the trigger
  // ("start", "resume" or "continue"), the plan's notes and the input, when not empty.
  SegmentTrace(const tracing::Provider* provider, const Context& ctx, const Session& s, std::string_view trigger,
               std::string_view input);
  SegmentTrace(const SegmentTrace&) = delete;
  SegmentTrace& operator=(const SegmentTrace&) = delete;

  // The context the segment runs in: the span's.
  const ot::Context& RunContext() const { return ctx_; }
  // Sets the outcome, the ask's payload (and the concierge's reply), the error redacted with
  // the run's keys, and ends the span.
  void Finish(const Session& s, const Outcome& out);

 private:
  SegmentTrace(std::pair<ot::Context, tracing::Span> started, const Session& s, std::string_view trigger,
               std::string_view input);

  ot::Context ctx_;
  tracing::Span span_;
  bool chat_message_ = false;
};

// The span of one node visit, named "node:" and the node id, under the session's trace: the
// graph, its version, the node and its kind; the edge taken (empty after an error) and the
// error, redacted with the run's keys, when it ends.
class NodeTrace {
 public:
  NodeTrace(const ot::Context& run, const Session& s, std::string_view graph, int64_t version, const std::string& node,
            std::string_view kind);
  NodeTrace(const NodeTrace&) = delete;
  NodeTrace& operator=(const NodeTrace&) = delete;

  // The context the node's step runs in: the span's.
  const ot::Context& RunContext() const { return ctx_; }
  void Finish(const Session& s, const std::optional<Error>& err, std::string_view edge);

 private:
  explicit NodeTrace(std::pair<ot::Context, tracing::Span> started)
      : ctx_(std::move(started.first)), span_(std::move(started.second)) {}

  ot::Context ctx_;
  tracing::Span span_;
};

// The span of one tool call, named "tool:" and the tool's name, under the session's trace: the
// session's node and the tool; when it ends, the call's input and its {"result", "error"} as
// content, and the status "tool failed" when the call failed.
class ToolTrace {
 public:
  ToolTrace(const ot::Context& ctx, const Session& s, const std::string& tool);
  ToolTrace(const ToolTrace&) = delete;
  ToolTrace& operator=(const ToolTrace&) = delete;

  // The context the tool runs in: the span's.
  const ot::Context& RunContext() const { return ctx_; }
  void Finish(const Session& s, const node::ToolResult& result);
  // For a call that ended without a result: the error stands for it.
  void Finish(const Session& s, const Error& err);

 private:
  explicit ToolTrace(std::pair<ot::Context, tracing::Span> started)
      : ctx_(std::move(started.first)), span_(std::move(started.second)) {}

  ot::Context ctx_;
  tracing::Span span_;
};

// The path of a visitor's page URL, escaped as a URL path, without its query or fragment
// (which may carry tokens); empty when the text is no URL.
std::string PagePath(std::string_view url);

}  // namespace ot::workflows
