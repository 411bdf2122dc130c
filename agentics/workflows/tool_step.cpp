#include "agentics/workflows/tool_step.h"

#include "agentics/workflows/segment_trace.h"
#include "base/printfmt/printfmt.h"

namespace ot::workflows {

node::ToolResult InvokeTool(const Context& ctx, const tooling::Entry& entry, const tooling::Run& caller,
                            const provider::ToolCall& call) {
  node::ToolResult result{.ID = call.ID,
                          .Step = "",
                          .Tool = entry.Name(),
                          .Input = models::RawJSON(call.Input),
                          .Output = {},
                          .Error = "",
                          .Mutates = entry.Effect() != tooling::ReadOnly};
  Result<std::string> output = Guarded([&] { return entry.Invoke(ctx, caller, call.Input); });
  if (!output.ok()) {
    result.Error = output.error().message();
    return result;
  }
  if (Result<std::string> compact = models::RawJSON(*output).MarshalJSON(); compact.ok()) {
    result.Output = models::RawJSON(*compact);
  } else {
    result.Error = printfmt::Errorf("%s: encoding the result: %w", entry.Name(), compact.error()).message();
  }
  return result;
}

std::vector<node::ToolResult> RunToolCalls(const Context& ctx, Session& s, const node::Tools& tools,
                                           const tooling::Run& caller, const std::vector<provider::ToolCall>& calls,
                                           bool from_model) {
  std::vector<node::ToolResult> results;
  for (size_t i = 0; i < calls.size(); ++i) {
    const provider::ToolCall& call = calls[i];
    node::ToolResult result{.ID = call.ID, .Step = "", .Tool = call.Name, .Input = models::RawJSON(call.Input),
                            .Output = {}, .Error = "", .Mutates = false};
    const std::shared_ptr<const tooling::Entry>* entry = nullptr;
    for (const auto& candidate : tools) {
      if (candidate && candidate->Name() == call.Name) {
        entry = &candidate;
        break;
      }
    }
    if (i >= kMaxToolCallsPerStep) {
      result.Error = "too many tool calls in one reply";
    } else if (entry == nullptr) {
      result.Error = printfmt::Errorf("unknown tool %q", call.Name).message();
    } else {
      ToolTrace trace(ctx, s, (*entry)->Name());
      result = InvokeTool(trace.RunContext(), **entry, caller, call);
      trace.Finish(s, result);
    }
    models::WorkflowDurableEvent e;
    e.Kind = models::WorkflowEventTool;
    e.Node = call.Name;
    e.Status = result.Failed() ? "error" : "ok";
    e.Result = MustJSON(result);
    e.EffectKey = call.ID;
    if (from_model) {
      const std::string answer = result.Failed() ? s.Redact(result.Error) : result.Output.String();
      e.Role = "user";
      if (auto content = MessageContent("user", {provider::ToolResultBlock{call.ID, answer, result.Failed()}})) {
        e.Content = *content;
      }
    }
    models::RawJSON payload = e.Result;
    s.Record(std::move(e), "tool_done", payload);
    results.push_back(std::move(result));
  }
  return results;
}

void RecordToolsDone(Session& s, const std::string& id, const std::vector<node::ToolResult>& results) {
  models::WorkflowDurableEvent e;
  e.Kind = models::WorkflowEventNode;
  e.Node = id;
  e.Edge = std::string(node::kOptionalToolDone);
  e.Result = MustJSON(results);
  s.Record(std::move(e), "phase", PhasePayload(id));
}

void RecordMandatory(Session& s, const std::string& id, const node::ToolResult& result, const std::string& edge) {
  models::WorkflowDurableEvent e;
  e.Kind = models::WorkflowEventTool;
  e.Node = id;
  e.Edge = edge;
  e.Status = result.Failed() ? "error" : "ok";
  e.Result = MustJSON(result);
  e.EffectKey = result.ID;
  models::RawJSON payload = e.Result;
  s.Record(std::move(e), "tool_done", payload);
}

}  // namespace ot::workflows
