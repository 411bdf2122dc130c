// The engine's view of one registered graph, free of its state type.
#pragma once

#include <cstdint>
#include <vector>

#include "agentics/workflows/graph_info.h"
#include "agentics/workflows/outcome.h"
#include "agentics/workflows/session.h"
#include "base/context/context.h"

namespace ot::workflows {

class Runner {
 public:
  virtual ~Runner() = default;
  // `ctx` is the caller's context, `run` the segment's run context.
  virtual Outcome ContinueRun(const Context& ctx, const Context& run, Session& s) = 0;
  virtual GraphInfo Info() const = 0;
  virtual Outcome Resume(const Context& ctx, const Context& run, Session& s, const node::Decision& decision) = 0;
  virtual Result<node::NodeID> ResumesAt(const std::vector<models::WorkflowDurableEvent>& events) const = 0;
  virtual Outcome Start(const Context& ctx, const Context& run, Session& s, const models::RawJSON& input) = 0;
  virtual Result<models::RawJSON> State(const std::vector<models::WorkflowDurableEvent>& events) const = 0;
  virtual int64_t Version() const = 0;
};

// The pinned prompt set as its log event records it: {"version":1,"prompts":{...}}.
models::RawJSON PromptSnapshot(const prompts::Set& set);
// A recorded set, by the event's status ("prompt-set": a snapshot; "prompts": a bare set).
Result<prompts::Set> DecodePromptSet(std::string_view status, const models::RawJSON& result);

}  // namespace ot::workflows
