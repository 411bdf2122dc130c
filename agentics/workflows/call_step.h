// The model-call step: one visit of a call node. It takes the node's planned model and the
// run's key, builds the request (a fresh prompt at a new turn, the turn's transcript on a
// continuation), streams the reply with retries and back-off while publishing live events,
// records every attempt, folds the reply into the state and names the outcome.
//
// Failures of an attempt are retried alike; the run context's end (a cancel, a lost lease,
// the segment's deadline) is never retried nor recovered. Runs on the run's task.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agentics/workflows/endings.h"
#include "agentics/workflows/events.h"
#include "agentics/workflows/guard.h"
#include "agentics/workflows/node/node.h"
#include "agentics/workflows/provider/model.h"
#include "agentics/workflows/provider/prompt.h"
#include "agentics/workflows/provider/stream.h"
#include "agentics/workflows/session.h"
#include "agentics/workflows/transcript.h"
#include "base/printfmt/printfmt.h"

namespace ot::workflows {

// The back-off before attempt k + 1: Base × 2^k, at most 60 s (Base 0 or less: 500 ms).
std::chrono::nanoseconds Backoff(std::chrono::nanoseconds base, int attempt);

// Checks a reply against the node's want; a JSON reply's document becomes its `JSON`.
Status SettleWant(const node::Want& want, provider::Result& result);
// The JSON document of a reply text.
Result<std::string> StructuredOutput(std::string_view text);

std::vector<provider::Segment> SystemSegments(const std::vector<provider::Block>& system);
std::string SystemText(const std::vector<provider::Block>& system);
// The tool definitions offered to the model, in the node's order.
std::vector<provider::ToolDef> ToolDefinitions(const node::Tools& tools, tooling::Scope scope);

// What the retry loop needs of the call node.
struct Attempts {
  node::RetryPolicy retry;
  std::chrono::nanoseconds timeout{0};
  bool recoverable = false;
  node::Want want;
};

// Records the prompt of a new turn: its segments, the system text and each message.
void RecordTurnPrompt(Session& s, const std::string& id, const provider::Prompt& prompt);
// One durable event of kind "node", edge "call.failed", status "recovered".
void RecordRecoveredCall(Session& s, const std::string& id, const std::string& model, const Error& err);
// Streams with retries; records every attempt.
Result<provider::Result> StreamWithRetry(const Context& step, Session& s, const provider::Model& model,
                                         const std::string& id, const provider::Request& request,
                                         const Attempts& attempts, const modelplan::Call& entry);

// What the step found before building its request.
struct CallSetup {
  modelplan::Call entry;
  std::shared_ptr<provider::Model> model;
};
// The plan entry and model of the node; `recovered` is set when a recoverable failure was
// recorded and the step should route on "call.failed".
Result<CallSetup> SetUpCall(Session& s, const std::string& id, bool recoverable, bool& recovered);

template <class S>
Result<node::Outcome> CallStep(const Context& run, Session& s, S& state, const std::string& id,
                               const node::Call<S>& call) {
  bool recovered = false;
  OT_ASSIGN_OR_RETURN(CallSetup setup, SetUpCall(s, id, call.Recoverable, recovered));
  if (recovered) return node::Outcome(node::kCallFailed);
  OT_ASSIGN_OR_RETURN(std::vector<provider::Message> continuation, Continuation(run, s));

  provider::Prompt prompt;
  if (call.BuildContext) {
    OT_ASSIGN_OR_RETURN(prompt, Guarded([&] { return call.BuildContext(state, s.prompts); }));
  }
  provider::Request request;
  request.MaxTokens = call.MaxTokens;
  request.System = prompt.System();
  request.Messages = continuation.empty() ? prompt.Messages() : continuation;
  request.Tools = ToolDefinitions(call.Tools, call.Scope);
  request.Effort = setup.entry.Effort;
  if (call.VisitMaxTokens) {
    OT_ASSIGN_OR_RETURN(int64_t visit, Guarded([&] { return call.VisitMaxTokens(state); }));
    if (visit > 0) request.MaxTokens = visit;
  }
  if (const auto* json = std::get_if<node::JSON>(&call.Want)) request.Schema = json->Schema;

  const provider::Caps caps = setup.model->Caps();
  if (!caps.Effort) request.Effort = {};
  if (Status fits = caps.Check(provider::Caps{.AdaptiveThinking = false,
                                              .Effort = false,
                                              .MaxTools = static_cast<int64_t>(request.Tools.size())});
      !fits.ok()) {
    Error err = printfmt::Errorf("model %s (tier %s): %w", setup.model->ID(), setup.entry.Tier, fits.error());
    if (!call.Recoverable) return Fail(err);
    RecordRecoveredCall(s, id, setup.model->ID(), err);
    return node::Outcome(node::kCallFailed);
  }
  if (continuation.empty()) {
    s.turn += 1;
    RecordTurnPrompt(s, id, prompt);
  }
  models::WorkflowStreamEvent announce;
  announce.Kind = models::WorkflowStreamEventKind("phase");
  announce.Node = id;
  announce.Payload = PhasePayload(id, setup.model->ID());
  s.Emit(announce);

  Result<provider::Result> result =
      StreamWithRetry(run, s, *setup.model, id, request,
                      Attempts{.retry = call.Retry, .timeout = call.Timeout, .recoverable = call.Recoverable,
                               .want = call.Want},
                      setup.entry);
  if (!result.ok()) {
    if (!run.Err().ok() || !call.Recoverable) return Fail(result.error());
    RecordRecoveredCall(s, id, setup.model->ID(), result.error());
    return node::Outcome(node::kCallFailed);
  }
  s.usage = s.usage.Add(result->Usage);
  if (call.ApplyResults) {
    OT_ASSIGN_OR_RETURN(state, Guarded([&] { return call.ApplyResults(state, *result); }));
  }
  if (call.ApplyModel) {
    OT_ASSIGN_OR_RETURN(state, Guarded([&] { return call.ApplyModel(state, setup.model->ID()); }));
  }
  const bool tools = !result->Tools.empty() && result->Stop == provider::StopToolUse;
  return node::Outcome(tools ? node::kCallTools : node::kCallDone);
}

}  // namespace ot::workflows
