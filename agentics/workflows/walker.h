// The graph walker: one segment of a run, node by node from a start node, until the run
// completes, pauses, is cancelled or fails. Each route step commits its events as one
// progress transition; the segment's end commits the last one (endings.h).
//
//   Outcome out = Walk(ctx, run, session, graph, graph.Start(), state);
//
// Runs on the caller's task; node functions run there too, and what they throw fails their
// step. Model-call and tool steps are dispatched to StepArms, which later steps extend.
#pragma once

#include <string>
#include <variant>

#include "agentics/workflows/call_step.h"
#include "agentics/workflows/endings.h"
#include "agentics/workflows/events.h"
#include "agentics/workflows/graph/graph.h"
#include "agentics/workflows/guard.h"
#include "agentics/workflows/segment_trace.h"
#include "agentics/workflows/tool_step.h"
#include "agentics/workflows/node/node.h"
#include "base/printfmt/printfmt.h"

namespace ot::workflows {

// What Walk does after a step without an error: kRoute looks up the outcome's edge and goes on,
// while the other two end the segment.
enum class Disposition { kRoute, kSuspend, kComplete };

// The error has to be tested first, because a result holding just an error still has the default
// disposition kRoute. The ask matters for kSuspend alone, and the outcome picks the edge for
// kRoute.
struct StepResult {
  Disposition disposition = Disposition::kRoute;
  node::Ask ask{};
  node::Outcome outcome{};
  std::optional<Error> error{};
};

// The state's JSON, or nothing when it cannot be encoded.
template <class S>
models::RawJSON MarshalState(const S& state) {
  // A state that cannot be encoded does not stop the caller: a pause or cancellation still goes
  // ahead, with empty JSON in place of the state.
  Result<std::string> text = jsonrecord::Marshal(state);
  return text.ok() ? models::RawJSON(*text) : models::RawJSON();
}

// The type name a message shows for a node alternative.
template <class T>
std::string NodeTypeName() {
  // The named types are tested first. A smart pointer is recognised by its element_type member,
  // and the last case prints the implementation's own spelling of the type.
  if constexpr (std::is_same_v<T, std::monostate>) return "<nil>";
  else if constexpr (std::is_same_v<T, node::Done>) return "node.Done";
  else if constexpr (requires { typename T::element_type; }) return "node.Mandatory";
  else return "node." + std::string(typeid(T).name());
}

// Edge holds the outcome a step took. Routing steps leave the status empty, while a done node has
// an empty edge and the status "done".
inline models::WorkflowDurableEvent NodeEvent(const std::string& id, std::string edge, std::string status = "") {
  models::WorkflowDurableEvent e;
  e.Kind = models::WorkflowEventNode;
  e.Node = id;
  e.Edge = std::move(edge);
  e.Status = std::move(status);
  return e;
}

template <class S>
StepResult BranchStep(Session& s, const node::Branch<S>& branch, const S& state, const std::string& id) {
  // Cases are tried in order and the first that holds wins. With "big" for x > 10 and then "mid"
  // for x > 5, x = 12 takes "big" although both hold, and x = 3 keeps the else outcome.
  node::Outcome outcome(node::kBranchElse);
  for (const node::Case<S>& c : branch.Cases) {
    // A case without a condition can never match.
    if (!c.When) continue;
    Result<bool> holds = Guarded([&] { return c.When(state); });
    // A condition that fails ends the step at once: later cases and the else edge are not tried,
    // and no event is recorded.
    if (!holds.ok()) return StepResult{.error = holds.error()};
    if (*holds) {
      outcome = node::CaseOutcome(c.Name);
      break;
    }
  }
  s.Record(NodeEvent(id, outcome), "phase", PhasePayload(id));
  return StepResult{.disposition = Disposition::kRoute, .outcome = outcome};
}

template <class S>
StepResult ComputeStep(Session& s, const node::Compute<S>& compute, S& state, const std::string& id) {
  if (!compute.Run) return StepResult{.error = Error::New("compute node has no Run")};
  Result<S> next = Guarded([&] { return compute.Run(state); });
  if (!next.ok()) return StepResult{.error = next.error()};
  // Replaced only after Run succeeds, so on a failure the caller still holds the state from before
  // this node.
  state = std::move(*next);
  s.Record(NodeEvent(id, std::string(node::kComputeNext)), "phase", PhasePayload(id));
  return StepResult{.disposition = Disposition::kRoute, .outcome = std::string(node::kComputeNext)};
}

template <class S>
StepResult PerformStep(const Context& run, Session& s, S& state, const std::string& id, const node::Node<S>& n) {
  // Picks the arm from the type the node holds. The state is passed by reference, so a step's
  // changes are visible to Walk afterwards.
  return std::visit(
      [&](const auto& held) -> StepResult {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, node::Compute<S>>) {
          return ComputeStep(s, held, state, id);
        } else if constexpr (std::is_same_v<T, node::Branch<S>>) {
          return BranchStep(s, held, state, id);
        } else if constexpr (std::is_same_v<T, node::Pause<S>>) {
          // Present only builds the ask, and no event is recorded here. Walk suspends instead of
          // routing, so the done edge is taken later, by Typed::Resume.
          if (!held.Present) return StepResult{.error = Error::New("pause node has no Present")};
          Result<node::Ask> ask = Guarded([&] { return held.Present(state); });
          if (!ask.ok()) return StepResult{.error = ask.error()};
          return StepResult{.disposition = Disposition::kSuspend, .ask = *ask, .outcome = std::string(node::kPauseDone)};
        } else if constexpr (std::is_same_v<T, node::Call<S>>) {
          Result<node::Outcome> outcome = CallStep(run, s, state, id, held);
          if (!outcome.ok()) return StepResult{.error = outcome.error()};
          return StepResult{.disposition = Disposition::kRoute, .outcome = *outcome};
        } else if constexpr (std::is_same_v<T, node::Done>) {
          // Walk does not call Advance after this step, so the event is still pending when
          // Complete takes over.
          s.Record(NodeEvent(id, "", "done"), "done", {});
          return StepResult{.disposition = Disposition::kComplete};
        } else if constexpr (std::is_same_v<T, node::OptionalTool<S>>) {
          if (Status done = OptionalToolStep(run, s, held, state, id); !done.ok()) return StepResult{.error = done.error()};
          return StepResult{.disposition = Disposition::kRoute, .outcome = std::string(node::kOptionalToolDone)};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const node::Mandatory<S>>>) {
          Result<node::Outcome> outcome = MandatoryToolStep(run, s, *held, state, id);
          if (!outcome.ok()) return StepResult{.error = outcome.error()};
          return StepResult{.disposition = Disposition::kRoute, .outcome = *outcome};
        } else {
          // Reached by alternatives without an arm above; they fail the step at run time instead
          // of stopping the build.
          return StepResult{.error = printfmt::Errorf("no walker arm for node kind %s (%s)", node::KindOf(n),
                                                      NodeTypeName<T>())};
        }
      },
      n);
}

// Runs from `at` until the segment ends; `ctx` is the caller's context, `run` the run context.
template <class S>
Outcome Walk(const Context& ctx, const Context& run, Session& s, const graph::Graph<S>& g, node::NodeID at, S state) {
  const std::string& name = g.Name();
  // Counts node visits in this segment, loops included. With a MaxStep of 3, steps 0, 1 and 2 run
  // and the fourth pass fails before its node starts. A resumed run begins again at 0.
  for (int64_t step = 0;; ++step) {
    // Tested ahead of every other ending, so a session whose lease is gone does not go on to
    // suspend, cancel or fail the run here.
    if (s.active->lease_lost.load()) return LeaseLost(s);
    if (step >= g.MaxStep()) {
      return FailRun(ctx, s, printfmt::Errorf("graph %s exceeded %d steps", name, g.MaxStep()));
    }
    if (auto stop = Interrupted(ctx, s, run, at, MarshalState(state))) return *stop;
    Result<models::WorkflowControl> control = s.RequestedControl(run);
    if (!control.ok()) {
      // The read uses the run context, so cancelling or interrupting the run can be what made it
      // fail; both are ruled out before the error is reported as a failure.
      if (s.active->cancelled.load()) return Cancel(ctx, s, at, MarshalState(state));
      if (auto stop = Interrupted(ctx, s, run, at, MarshalState(state))) return *stop;
      return FailRun(ctx, s, printfmt::Errorf("reading workflow control: %w", control.error()));
    }
    // Requests are honoured between nodes. Here `at` has not run yet, so it is also where a
    // continued run starts.
    if (*control == models::WorkflowControlPause) return SuspendControl(ctx, s, at, MarshalState(state));
    if (*control == models::WorkflowControlCancel) return Cancel(ctx, s, at, MarshalState(state));
    const node::Node<S>* n = g.Node(at);
    if (n == nullptr) return FailRun(ctx, s, printfmt::Errorf("graph %s: no node %q", name, at));
    s.node = at;
    NodeTrace trace(run, s, name, g.Version(), at, node::KindOf(*n));
    // The step gets the trace's context, not run, so its work belongs to this node's trace. Finish
    // comes before the error is examined, so failed steps are closed too.
    StepResult result = PerformStep(trace.RunContext(), s, state, at, *n);
    trace.Finish(s, result.error, result.outcome);
    if (result.error) {
      // An interruption can surface as a step error, so it is checked first and ends the segment
      // as what it is.
      if (auto stop = Interrupted(ctx, s, run, at, MarshalState(state))) return *stop;
      return FailRun(ctx, s, printfmt::Errorf("graph %s node %q: %w", name, at, *result.error));
    }
    switch (result.disposition) {
      case Disposition::kSuspend:
        return Suspend(ctx, s, result.ask, at, MarshalState(state));
      case Disposition::kComplete:
        return Complete(ctx, s, MarshalState(state));
      case Disposition::kRoute:
        break;
    }
    std::optional<node::NodeID> next = g.Dispatch(at, result.outcome);
    if (!next) {
      return FailRun(ctx, s, printfmt::Errorf("graph %s: node %q outcome %q has no edge", name, at, result.outcome));
    }
    // Commits the finished node before moving on: on an edge from "a" to "b", progress names "a",
    // and if the commit is refused "b" does not run.
    if (Status done = s.Advance(ctx, models::WorkflowProgress{at, s.TakePending(), std::nullopt}); !done.ok()) {
      // A refused commit may mean that the lease was lost during the step, which has its own
      // ending.
      if (s.active->lease_lost.load()) return LeaseLost(s);
      return CommitFailed(s, done.error());
    }
    at = *next;
  }
}

}  // namespace ot::workflows
