// The workflow engine: registered graphs behind typed runners, segments run on leased
// sessions, reads of sessions, logs and states, the catalog, live subscriptions and draining.
//
//   OT_ASSIGN_OR_RETURN(auto engine, workflows::Engine::New({.Store = store, .Models = models, .Owner = "host/42"}));
//   OT_RETURN_IF_ERROR(workflows::Register(*engine, graph, DecodeDraft, "drafts a scenario"));
//   OT_RETURN_IF_ERROR(engine->CheckNodeTable());
//   Outcome out = engine->Run(ctx, {.Trigger = StartRun{.Graph = "draft", .Scope = scope, .Input = input},
//                                   .Actor = actor});
//   if (out.Err) ...;                        // out.Status says how the segment ended
//
// Segments run on the callers' tasks, any number at once; each holds its session's lease and
// a renewal task beside it. The set of graphs is fixed once registration is over. Destroying
// the engine waits for the segments in flight; subscriptions may be stopped after it is gone.
// Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agentics/workflows/control.h"
#include "agentics/workflows/errors.h"
#include "agentics/workflows/events.h"
#include "agentics/workflows/graph_info.h"
#include "agentics/workflows/outcome.h"
#include "agentics/workflows/provider/models.h"
#include "agentics/workflows/runner.h"
#include "agentics/workflows/session.h"
#include "agentics/workflows/typed.h"
#include "base/sync/rwmutex.h"
#include "base/sync/wait_group.h"

namespace ot::workflows {

struct Config {
  std::shared_ptr<models::WorkflowStore> Store{};  // required
  std::shared_ptr<provider::Models> Models{};      // required
  modelplan::NodeTable NodeTable{};
  modelplan::Models ModelTable{};
  std::shared_ptr<prompts::Provider> Prompts{};  // may be absent
  std::vector<prompts::Asset> PromptAssets{};
  prompts::Selector PromptSelector{};
  std::string Owner{};          // the lease owner name; required
  log::Logger* Log = nullptr;   // absent: the process logger
  std::shared_ptr<tracing::Provider> Tracing{};  // absent: nothing is traced
  workflows::Limits Limits{};   // lease, renewal, commit bound, segment limits
  // Waits out a model call's retry back-off; empty: sleeps, ending early with the context.
  std::function<Status(const Context&, std::chrono::nanoseconds)> BackoffWait{};
};

struct RunRequest {
  RunTrigger Trigger{};
  models::Actor Actor{};  // required: a built actor
  provider::Credentials Keys{};
  std::shared_ptr<EventChannel> StreamEvents{};  // offered the segment's live events; may be null
};

class Engine {
 public:
  static Result<std::unique_ptr<Engine>> New(Config config);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Pauses, resumes or cancels a session; Err says why a request was refused.
  Outcome Control(const Context& ctx, const ControlRequest& request);

  // Settles every session the access sees still "running" that no run of this process holds:
  // cancelled when a cancel waits, failed when this build cannot resume its log, else paused
  // where its log resumes. Meant for start-up; all errors of the pass, joined.
  Status ParkInterrupted(const Context& ctx, const models::WorkflowAccess& access);

  // Every node-table row of a graph not registered, one error each, in table order.
  Status CheckNodeTable() const;
  // Runs one segment. Err is set when the run failed or the segment was refused.
  Outcome Run(const Context& ctx, const RunRequest& request);

  Result<std::vector<models::WorkflowSession>> Sessions(const Context& ctx, const models::WorkflowAccess& access,
                                                        const models::WorkflowQuery& query) const;
  Result<models::WorkflowSession> Session(const Context& ctx, const models::WorkflowAccess& access,
                                          const models::WorkflowSessionID& id) const;
  // The events numbered above `after`; a negative `after` is ErrInvalidEventCursor.
  Result<std::vector<models::WorkflowDurableEvent>> DurableEvents(const Context& ctx,
                                                                  const models::WorkflowAccess& access,
                                                                  const models::WorkflowSessionID& id,
                                                                  int64_t after) const;
  // The state the session's log rebuilds with the current graph; no version check.
  Result<models::RawJSON> State(const Context& ctx, const models::WorkflowAccess& access,
                                const models::WorkflowSessionID& id) const;
  Subscription Subscribe(const models::WorkflowSessionID& id) { return core_->bus->Subscribe(id); }
  std::vector<GraphInfo> Catalog() const;
  // Waits until no segment runs, or returns the context's error when it ends first.
  Status Drain(const Context& ctx) const;

  bool Registered(const std::string& name) const;
  // For Register: checks and stores a runner whose call nodes are `calls`.
  Status Add(const std::string& name, std::unique_ptr<Runner> runner, const std::vector<std::string>& calls);
  const std::vector<prompts::Asset>& PromptAssets() const { return core_->prompt_assets; }
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  explicit Engine(Config config);
  Result<Runner*> RunnerFor(const std::string& name) const;
  Outcome StartSegment(const Context& ctx, const RunRequest& request, const StartRun& trigger);
  Outcome ResumeSegment(const Context& ctx, const RunRequest& request, const ResumeRun& trigger);
  Outcome ContinueSegment(const Context& ctx, const RunRequest& request, const ContinueRun& trigger);
  struct Resumable {
    models::WorkflowSession stored;
    Runner* runner;
    modelplan::Plan plan;
  };
  Result<Resumable> ResumableSession(const Context& ctx, const RunRequest& request,
                                     const models::WorkflowSessionID& id) const;
  Status ParkOne(const Context& ctx, const models::WorkflowAccess& access, const models::WorkflowSession& listed);
  Result<models::WorkflowTransition> InterruptedTransition(const Context& ctx, const models::WorkflowAccess& access,
                                                           const models::WorkflowSession& s) const;
  Result<node::NodeID> ResumesAt(const std::vector<models::WorkflowDurableEvent>& events,
                                 const models::WorkflowSession& s) const;
  Outcome CancelPaused(const Context& ctx, const models::WorkflowSession& stored, const models::WorkflowAccess& access);
  Result<modelplan::Resolved> PlanFor(const std::string& graph, const provider::Credentials& keys,
                                      const modelplan::Overrides& overrides) const;

  modelplan::NodeTable node_table_;
  modelplan::Models model_table_;
  std::shared_ptr<Core> core_;
  mutable sync::RWMutex mu_;
  std::map<std::string, std::unique_ptr<Runner>> runners_;
  mutable sync::WaitGroup runs_;
};

// Registers a graph behind a typed runner (a graph is a value here, so there is no absent one).
// Errors: "workflows: graph %s needs a Decode for its run input",
// "workflows: graph %q is already registered" (the first stays), "workflows: graph %s call %s
// uses unknown instruction %q", "workflows: graph %s: %w" (the node table's check).
template <class S>
Status Register(Engine& engine, graph::Graph<S> g, Decoder<S> decode, std::string description) {
  if (!decode) return printfmt::Errorf("workflows: graph %s needs a Decode for its run input", g.Name());
  if (engine.Registered(g.Name())) return printfmt::Errorf("workflows: graph %q is already registered", g.Name());
  std::vector<std::string> calls;
  std::vector<prompts::Asset> assets;
  for (const node::NodeID& id : g.IDs()) {
    const auto* call = std::get_if<node::Call<S>>(g.Node(id));
    if (call == nullptr) continue;
    calls.push_back(id);
    for (const std::string& name : call->Instructions) {
      const auto& known = engine.PromptAssets();
      auto found = std::find_if(known.begin(), known.end(), [&](const prompts::Asset& a) { return a.Name == name; });
      if (found == known.end()) {
        return printfmt::Errorf("workflows: graph %s call %s uses unknown instruction %q", g.Name(), id, name);
      }
      if (std::none_of(assets.begin(), assets.end(), [&](const prompts::Asset& a) { return a.Name == name; })) {
        assets.push_back(*found);
      }
    }
  }
  const std::string name = g.Name();
  return engine.Add(name, std::make_unique<Typed<S>>(std::move(g), std::move(decode), std::move(description),
                                                     std::move(assets)),
                    calls);
}

}  // namespace ot::workflows
