// Tool steps: an optional-tool node runs the tool calls a model asked for (or that the state
// lists), answering each, errors included; a mandatory-tool node runs its one tool and routes
// on success or a routed failure. Calls run one at a time on the run's task.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agentics/tooling/caller.h"
#include "agentics/workflows/events.h"
#include "agentics/workflows/guard.h"
#include "agentics/workflows/segment_trace.h"
#include "agentics/workflows/node/node.h"
#include "agentics/workflows/session.h"
#include "agentics/workflows/transcript.h"

namespace ot::workflows {

// Calls past this many in one reply are answered with an error and never invoked.
inline constexpr size_t kMaxToolCallsPerStep = 64;

// Runs one tool; its failure (what it threw included) is in the result, never this call's.
node::ToolResult InvokeTool(const Context& ctx, const tooling::Entry& entry, const tooling::Run& caller,
                            const provider::ToolCall& call);
// Runs the calls of one optional-tool visit and records each; the results in call order.
std::vector<node::ToolResult> RunToolCalls(const Context& ctx, Session& s, const node::Tools& tools,
                                           const tooling::Run& caller, const std::vector<provider::ToolCall>& calls,
                                           bool from_model);
void RecordToolsDone(Session& s, const std::string& id, const std::vector<node::ToolResult>& results);
// Records a mandatory tool's event; the edge empty for an unrouted failure.
void RecordMandatory(Session& s, const std::string& id, const node::ToolResult& result, const std::string& edge);

template <class S>
Status OptionalToolStep(const Context& run, Session& s, const node::OptionalTool<S>& n, S& state,
                        const std::string& id) {
  std::vector<provider::ToolCall> calls;
  if (n.Requested) {
    OT_ASSIGN_OR_RETURN(calls, Guarded([&] { return n.Requested(state); }));
  } else {
    OT_ASSIGN_OR_RETURN(calls, PendingToolCalls(run, s));
  }
  if (calls.empty()) return Error::New("no pending tool call");
  tooling::Run caller{.Actor = s.actor, .Page = std::nullopt, .Scope = n.Scope};
  if (n.Page) {
    OT_ASSIGN_OR_RETURN(tooling::Page page, Guarded([&] { return n.Page(state); }));
    caller.Page = std::move(page);
  }
  std::vector<node::ToolResult> results = RunToolCalls(run, s, n.Tools, caller, calls, !n.Requested);
  if (n.ApplyResults) {
    OT_ASSIGN_OR_RETURN(state, Guarded([&] { return n.ApplyResults(state, results); }));
  }
  RecordToolsDone(s, id, results);
  return {};
}

template <class S>
Result<node::Outcome> MandatoryToolStep(const Context& run, Session& s, const node::Mandatory<S>& n, S& state,
                                        const std::string& id) {
  OT_ASSIGN_OR_RETURN(std::optional<std::string> key, Guarded([&] { return n.StepKey(state); }));
  const std::shared_ptr<const tooling::Entry> entry = n.Entry();
  ToolTrace trace(run, s, entry ? entry->Name() : std::string());
  Result<node::MandatoryRun<S>> ran = Guarded([&] { return n.Run(trace.RunContext(), s.actor, state); });
  if (!ran.ok()) {
    trace.Finish(s, ran.error());
    return Fail(ran.error());
  }
  node::MandatoryRun<S> step = std::move(*ran);
  trace.Finish(s, step.Record);
  step.Record.ID = key ? *key : id;
  step.Record.Step = id;
  if (step.Failure) {
    if (!n.RoutesErrors()) {
      RecordMandatory(s, id, step.Record, "");
      return Fail(*step.Failure);
    }
    RecordMandatory(s, id, step.Record, std::string(node::kMandatoryToolError));
  } else {
    RecordMandatory(s, id, step.Record, std::string(node::kMandatoryToolDone));
  }
  if (!step.Apply) return Fail(Error::New("BUG: a mandatory tool step gave no state update"));
  OT_ASSIGN_OR_RETURN(state, Guarded([&] { return step.Apply(); }));
  return node::Outcome(step.Failure ? node::kMandatoryToolError : node::kMandatoryToolDone);
}

}  // namespace ot::workflows
