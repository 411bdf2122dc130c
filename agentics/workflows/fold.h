// The replay fold: a run's state and the node it resumes at, rebuilt from the graph, the run
// input and the durable log. Only events with an edge move the fold; compute nodes run again,
// every other node is re-applied from its recorded result.
//
//   OT_ASSIGN_OR_RETURN(auto folded, Fold(graph, input, decode, events));   // folded.at, folded.state
//
// The log is outside input: every reading failure is an error, and what a node function
// throws is that event's error, so a stored log can never end the process.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "agentics/workflows/graph/graph.h"
#include "agentics/workflows/guard.h"
#include "agentics/workflows/node/node.h"
#include "agentics/workflows/walker.h"
#include "base/printfmt/printfmt.h"
#include "data/models/workflow.h"

namespace ot::workflows {

template <class S>
using Decoder = std::function<Result<S>(const models::RawJSON&)>;

template <class S>
struct Folded {
  node::NodeID at;
  S state;
};

// A recorded model result (the "model" event's result).
Result<provider::Result> DecodeModelResult(const models::RawJSON& json);

template <class S>
Result<S> MergeCall(const node::Call<S>& call, S state, const models::WorkflowDurableEvent& event) {
  if (event.Edge == node::kCallFailed) return state;
  // Model first, results second: the reverse of the live step.
  if (call.ApplyModel) {
    OT_ASSIGN_OR_RETURN(state, Guarded([&] { return call.ApplyModel(state, event.Model); }));
  }
  if (call.ApplyResults && !event.Result.empty()) {
    Result<provider::Result> result = DecodeModelResult(event.Result);
    if (!result.ok()) return Fail(printfmt::Errorf("decoding the recorded model result: %w", result.error()));
    OT_ASSIGN_OR_RETURN(state, Guarded([&] { return call.ApplyResults(state, *result); }));
  }
  return state;
}

template <class S>
Result<S> MergePause(const node::Pause<S>& pause, S state, const models::WorkflowDurableEvent& event) {
  if (!pause.Accept || event.Result.empty()) return state;
  node::Decision decision;
  if (Status read = jsonrecord::Unmarshal(event.Result.String(), decision); !read.ok()) {
    return Fail(printfmt::Errorf("decoding the recorded decision: %w", read.error()));
  }
  return Guarded([&] { return pause.Accept(state, decision); });
}

template <class S>
Result<S> Merge(const node::Node<S>& n, S state, const models::WorkflowDurableEvent& event) {
  return std::visit(
      [&](const auto& held) -> Result<S> {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, node::Call<S>>) {
          return MergeCall(held, std::move(state), event);
        } else if constexpr (std::is_same_v<T, node::Compute<S>>) {
          if (!held.Run) return Fail(Error::New("compute node has no Run"));
          return Guarded([&] { return held.Run(state); });
        } else if constexpr (std::is_same_v<T, node::Pause<S>>) {
          return MergePause(held, std::move(state), event);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const node::Mandatory<S>>>) {
          if (event.Result.empty()) return state;
          node::ToolResult result;
          if (Status read = jsonrecord::Unmarshal(event.Result.String(), result); !read.ok()) {
            return Fail(printfmt::Errorf("decoding the recorded mandatory tool result: %w", read.error()));
          }
          return Guarded([&] { return held->Replay(state, result); });
        } else if constexpr (std::is_same_v<T, node::OptionalTool<S>>) {
          if (!held.ApplyResults || event.Result.empty()) return state;
          std::vector<node::ToolResult> results;
          if (Status read = jsonrecord::Unmarshal(event.Result.String(), results); !read.ok()) {
            return Fail(printfmt::Errorf("decoding the recorded optional tool results: %w", read.error()));
          }
          return Guarded([&] { return held.ApplyResults(state, results); });
        } else if constexpr (std::is_same_v<T, node::Branch<S>> || std::is_same_v<T, node::Done>) {
          return state;
        } else {
          return Fail(printfmt::Errorf("no fold arm for node kind %s (%s)", node::KindOf(n), NodeTypeName<T>()));
        }
      },
      n);
}

template <class S>
Result<Folded<S>> Fold(const graph::Graph<S>& g, const models::RawJSON& input, const Decoder<S>& decode,
                       const std::vector<models::WorkflowDurableEvent>& events) {
  Result<S> decoded = Guarded([&] { return decode(input); });
  if (!decoded.ok()) return Fail(printfmt::Errorf("decoding the run input: %w", decoded.error()));
  Folded<S> folded{.at = g.Start(), .state = std::move(*decoded)};
  for (const models::WorkflowDurableEvent& event : events) {
    if (event.Edge.empty()) continue;
    const node::Node<S>* n = g.Node(event.Node);
    if (n == nullptr) {
      return Fail(printfmt::Errorf("the log names node %q, which graph %s does not have", event.Node, g.Name()));
    }
    Result<S> merged = Merge(*n, std::move(folded.state), event);
    if (!merged.ok()) return Fail(printfmt::Errorf("folding node %q: %w", event.Node, merged.error()));
    folded.state = std::move(*merged);
    std::optional<node::NodeID> next = g.Dispatch(event.Node, event.Edge);
    if (!next) {
      return Fail(printfmt::Errorf("the log records edge %q out of node %q, which graph %s does not have", event.Edge,
                                   event.Node, g.Name()));
    }
    folded.at = *next;
  }
  return folded;
}

}  // namespace ot::workflows
