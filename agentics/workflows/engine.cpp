/*
 * Takes run requests from the check of the actor to the closing of the session, and keeps the
 * registry of graphs they run on. Run picks a segment function by trigger; that function finds the
 * runner and the model plan, takes the session's lease, and hands over to RunSegment, which
 * traces, runs and closes. Refusals found before the lease come back as an Outcome with only an
 * error. The registry is guarded by mu_, shared for lookups and exclusive for Add, while runs_
 * counts the runs in flight for Drain and the destructor.
 */
#include "agentics/workflows/engine.h"

#include <shared_mutex>
#include <thread>

#include "agentics/workflows/segment_trace.h"
#include "base/printfmt/printfmt.h"

namespace ot::workflows {
namespace {

// Leaves the status and session at their defaults, since no segment ran. StartSegment fills them
// in when it has already created a session.
Outcome Refused(Error err) {
  Outcome out;
  out.Err = std::move(err);
  return out;
}

// Counts a segment from the start of Run to its return.
class Counted {
 public:
  explicit Counted(sync::WaitGroup& runs) : runs_(runs) { runs_.Add(); }
  ~Counted() { runs_.Done(); }
  // A copy would call Done a second time for a single Add.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  sync::WaitGroup& runs_;
};

// A session created whose lease could not be taken would stay "running" with no lease, which
// nothing reclaims: it is completed as failed with the lease error.
void FailUnleased(Core& core, const Context& ctx, const models::WorkflowSessionID& id, const Error& err) {
  // Without a lease there is no Session to record through, so the event is built by hand, with its
  // branch and session set here.
  models::WorkflowDurableEvent e;
  e.Kind = models::WorkflowEventError;
  e.Status = "error";
  e.Branch = std::string(kTrunk);
  e.SessionID = id;
  e.Result = ErrorPayload(err.message());
  // Two layers: the caller's cancellation is removed so the failure still gets written, and a
  // timeout of CommitBound keeps a stuck store from holding the caller.
  Context::Cancellable bounded = Context::WithTimeout(
      Context::WithoutCancel(ctx), std::chrono::duration_cast<Context::Clock::duration>(core.limits.CommitBound));
  Status done = core.store->Advance(
      bounded.ctx, id, models::WorkflowComplete{models::WorkflowFailed, err.message(), {e}, std::nullopt});
  bounded.cancel(std::nullopt);
  // A failed write is only logged; StartSegment returns the lease error either way.
  if (!done.ok()) core.log->Error("recording the run's failure", {{"session", id.String()}, {"cause", err}, {"err", done.error()}});
}

}  // namespace

Engine::Engine(Config config)
    : node_table_(std::move(config.NodeTable)),
      model_table_(std::move(config.ModelTable)),
      core_(std::make_shared<Core>()) {
  core_->store = std::move(config.Store);
  core_->owner = std::move(config.Owner);
  // A null Log means the default logger, so code using core_->log needs no null check.
  core_->log = config.Log != nullptr ? config.Log : &log::Default();
  core_->limits = config.Limits;
  core_->tracing = std::move(config.Tracing);
  core_->prompts = std::move(config.Prompts);
  core_->prompt_assets = std::move(config.PromptAssets);
  core_->prompt_selector = std::move(config.PromptSelector);
  core_->models = std::move(config.Models);
  core_->backoff_wait = std::move(config.BackoffWait);
  // The default wait sleeps in slices of at most 10 ms, so it notices an ended context soon. A
  // wait of 25 ms sleeps about 10, 10 and 5. The steady clock keeps changes of the system time
  // from stretching or cutting it.
  if (!core_->backoff_wait) {
    core_->backoff_wait = [](const Context& ctx, std::chrono::nanoseconds wait) -> Status {
      const auto end = std::chrono::steady_clock::now() + wait;
      while (std::chrono::steady_clock::now() < end) {
        if (ctx.Done()) return ctx.Err();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
      }
      // Asked once more because the context may have ended during the last slice. A wait of zero
      // skips the loop and comes straight here.
      return ctx.Err();
    };
  }
}

// Refuses a config lacking what has no fallback: the store, the model registry and the owner name
// that leases are taken under. The log and the backoff wait may be left out, as the constructor
// supplies them.
Result<std::unique_ptr<Engine>> Engine::New(Config config) {
  if (!config.Store) return Fail(Error::New("workflows: New needs a store"));
  if (!config.Models) return Fail(Error::New("workflows: New needs a model registry"));
  if (config.Owner.empty()) return Fail(Error::New("workflows: New needs an owner to lease sessions as"));
  return std::unique_ptr<Engine>(new Engine(std::move(config)));
}

// Segments in flight use the engine's runners: they end before it does.
Engine::~Engine() { runs_.Wait(); }

bool Engine::Registered(const std::string& name) const {
  std::shared_lock lock(mu_);
  return runners_.contains(name);
}

Status Engine::Add(const std::string& name, std::unique_ptr<Runner> runner, const std::vector<std::string>& calls) {
  // Held exclusively from the duplicate check to the insertion, so two calls with the same name
  // cannot both pass. The tables are checked before inserting, so a graph that fails leaves no
  // entry behind.
  std::unique_lock lock(mu_);
  if (runners_.contains(name)) return printfmt::Errorf("workflows: graph %q is already registered", name);
  if (Status checked = modelplan::Check(name, calls, node_table_, model_table_); !checked.ok()) {
    return printfmt::Errorf("workflows: graph %s: %w", name, checked.error());
  }
  runners_.emplace(name, std::move(runner));
  return {};
}

// Meant to be called once the graphs are added, as a row naming a graph still to come counts as an
// error. It gathers an error for each such row instead of stopping at the first, so one missing
// graph with three rows gives three.
Status Engine::CheckNodeTable() const {
  std::shared_lock lock(mu_);
  std::vector<Error> errors;
  for (const modelplan::NodeRow& row : node_table_) {
    if (runners_.contains(row.Graph)) continue;
    errors.push_back(printfmt::Errorf("workflows: the node table names node %s of graph %s, which is not registered",
                                      row.Node, row.Graph));
  }
  if (errors.empty()) return {};
  return Error::Join(std::move(errors));
}

Result<Runner*> Engine::RunnerFor(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto found = runners_.find(name);
  if (found == runners_.end()) {
    return Fail(printfmt::Errorf("workflows: %q is unavailable; restart the request with a current workflow: %w", name,
                                 Error::From(ErrUnknownGraph)));
  }
  // The pointer is used after the lock is released. That holds because the map owns runners
  // through unique_ptr, so inserting others does not move them, and no method here removes one.
  // The engine must outlive its use, which the destructor's wait ensures for runs.
  return found->second.get();
}

std::vector<GraphInfo> Engine::Catalog() const {
  std::shared_lock lock(mu_);
  std::vector<GraphInfo> out;
  for (const auto& [name, runner] : runners_) out.push_back(runner->Info());  // std::map: byte order
  return out;
}

// Resolves which models the graph's nodes use. The outcome depends on the caller's keys, so the
// same graph may resolve for one caller and be refused for another.
Result<modelplan::Resolved> Engine::PlanFor(const std::string& graph, const provider::Credentials& keys,
                                            const modelplan::Overrides& overrides) const {
  Result<modelplan::Resolved> resolved =
      modelplan::Resolve(graph, node_table_, model_table_, modelplan::AvailableFor(keys), overrides);
  if (!resolved.ok()) return Fail(printfmt::Errorf("workflows: %w", resolved.error()));
  return resolved;
}

Outcome Engine::Run(const Context& ctx, const RunRequest& request) {
  if (!request.Actor.Built()) return Refused(Error::New("workflows: Run needs the run's Actor"));
  // Counted before the dispatch, so Drain and the destructor also wait for a run that is still
  // looking up its session or taking its lease.
  Counted counted(runs_);
  return std::visit(
      [&](const auto& trigger) -> Outcome {
        using T = std::decay_t<decltype(trigger)>;
        if constexpr (std::is_same_v<T, StartRun>) {
          return StartSegment(ctx, request, trigger);
        } else if constexpr (std::is_same_v<T, ResumeRun>) {
          return ResumeSegment(ctx, request, trigger);
        } else if constexpr (std::is_same_v<T, ContinueRun>) {
          return ContinueSegment(ctx, request, trigger);
        } else {
          // Reached when the request's trigger was never set.
          return Refused(Error::New("workflows: nil or unknown trigger <nil>"));
        }
      },
      request.Trigger);
}

namespace {

SegmentCaller CallerOf(const RunRequest& request) {
  return SegmentCaller{.actor = request.Actor, .keys = request.Keys, .stream = request.StreamEvents};
}

// Runs the segment function in its span, then closes the session with the caller's context
// stripped of its cancellation, whatever the end.
template <class F>
Outcome RunSegment(const Context& ctx, Leased& leased, std::string_view trigger, std::string_view input, F&& segment) {
  Session& s = *leased.session;
  SegmentTrace trace(s.core->tracing.get(), leased.run, s, trigger, input);
  Outcome out;
  // An exception from the graph becomes a failed run. Letting it pass would skip the closing below
  // and leave the session without a recorded end.
  try {
    // The segment gets the trace's context, whose ending stops the work. The runner is also given
    // the caller's own, captured by the lambdas below, so it has one that a segment's time limit
    // does not end.
    out = segment(trace.RunContext(), s);
  } catch (...) {
    out = FailRun(ctx, s, ThrownError());
  }
  // Finish reads the session, so it comes before Close.
  trace.Finish(s, out);
  s.Close(Context::WithoutCancel(ctx));
  return out;
}

}  // namespace

Outcome Engine::StartSegment(const Context& ctx, const RunRequest& request, const StartRun& trigger) {
  // The runner and the plan are settled before the session is created, so an unknown graph or an
  // unusable plan leaves no row in the store.
  Result<Runner*> runner = RunnerFor(trigger.Graph);
  if (!runner.ok()) return Refused(runner.error());
  Result<modelplan::Resolved> plan = PlanFor(trigger.Graph, request.Keys, trigger.Overrides);
  if (!plan.ok()) return Refused(plan.error());
  const auto principal = request.Actor.Principal();
  // The graph's version is stored with the session, because ResumableSession compares it with the
  // registered runner's before going on.
  Result<models::WorkflowSessionID> id = core_->store->Create(ctx, models::NewWorkflowSession{
                                                                       .Scope = trigger.Scope,
                                                                       .PrincipalID = principal.OwnerID(),
                                                                       .PrincipalTier = principal.Tier().String(),
                                                                       .Graph = trigger.Graph,
                                                                       .GraphVersion = (*runner)->Version(),
                                                                   });
  if (!id.ok()) return Refused(printfmt::Errorf("workflows: creating session: %w", id.error()));
  Result<Leased> leased = Lease(core_, ctx, CallerOf(request), *id, plan->Plan);
  if (!leased.ok()) {
    // The row exists by now, so this refusal differs from those above: the session is completed as
    // failed, and the outcome carries its ID and status so the caller can find it.
    FailUnleased(*core_, ctx, *id, leased.error());
    Outcome out = Refused(leased.error());
    out.Status = models::WorkflowFailed;
    out.Session = *id;
    return out;
  }
  // Only a start passes the plan's notes on; Resumable keeps just the plan itself.
  leased->session->info = plan->Notes;
  models::WorkflowStreamEvent started;
  started.Kind = models::WorkflowStreamEventKind("session");
  started.Session = id->String();
  // Published before the segment runs, so a listener learns the session's ID ahead of the events
  // from its steps.
  leased->session->Publish(started);
  return RunSegment(ctx, *leased, "start", trigger.Input.String(), [&](const Context& run, workflows::Session& s) {
    return (*runner)->Start(ctx, run, s, trigger.Input);
  });
}

// Makes the checks that resume and continue share: the session, looked up under the caller's
// ownership, is paused, its graph is registered, and the version matches. It takes no lease, so
// the stored copy it returns can be out of date by the time the caller has one.
Result<Engine::Resumable> Engine::ResumableSession(const Context& ctx, const RunRequest& request,
                                                   const models::WorkflowSessionID& id) const {
  OT_ASSIGN_OR_RETURN(models::WorkflowSession stored,
                      core_->store->Session(ctx, models::ByOwner{PrincipalOf(request.Actor)}, id));
  if (stored.Status != models::WorkflowPaused) {
    return Fail(printfmt::Errorf("workflows: session %s is %s: %w", id.String(), stored.Status.String(),
                                 Error::From(ErrNotPaused)));
  }
  OT_ASSIGN_OR_RETURN(Runner * runner, RunnerFor(stored.Graph));
  // The stored events belong to the graph as it was then. A session created by version 1 is
  // refused once version 2 is registered.
  if (runner->Version() != stored.GraphVersion) {
    return Fail(printfmt::Errorf("workflows: session was created by %s v%d, this build has v%d: %w", stored.Graph,
                                 stored.GraphVersion, runner->Version(), Error::From(ErrGraphChanged)));
  }
  // A resumed or continued segment takes the node table's choices, whatever the start overrode.
  OT_ASSIGN_OR_RETURN(modelplan::Resolved plan, PlanFor(stored.Graph, request.Keys, {}));
  return Resumable{.stored = std::move(stored), .runner = runner, .plan = std::move(plan.Plan)};
}

namespace {

// Accepts a decision only for the ask the session waits on now. An empty ask ID means a pause by
// request, which has nothing to answer. If the session has moved on to ask "a2", a decision for
// "a1" is stale.
Status Answers(const models::WorkflowSessionID& id, const models::WorkflowAsk& ask, const node::Decision& decision) {
  if (ask.ID.empty()) {
    return printfmt::Errorf("workflows: session %s has no graph decision to answer: %w", id.String(),
                            Error::From(ErrNotPaused));
  }
  if (decision.AskID != ask.ID) {
    return printfmt::Errorf("workflows: session %s is waiting on ask %q, not %q: %w", id.String(), ask.ID,
                            decision.AskID, Error::From(ErrStaleAsk));
  }
  return {};
}

}  // namespace

Outcome Engine::ResumeSegment(const Context& ctx, const RunRequest& request, const ResumeRun& trigger) {
  Result<Resumable> resumable = ResumableSession(ctx, request, trigger.Session);
  if (!resumable.ok()) return Refused(resumable.error());
  // A first check on the stored copy turns away a wrong answer without taking the lease.
  if (Status answered = Answers(trigger.Session, resumable->stored.Ask, trigger.Decision); !answered.ok()) {
    return Refused(answered.error());
  }
  Result<Leased> leased = Lease(core_, ctx, CallerOf(request), trigger.Session, resumable->plan);
  if (!leased.ok()) return Refused(leased.error());
  // Checked again on the leased session, since another resume may have answered the ask between
  // the read and the lease. Without this, an old decision could be applied to a newer ask.
  if (Status answered = Answers(trigger.Session, leased->session->ask, trigger.Decision); !answered.ok()) {
    // RunSegment normally closes the session, but this path never reaches it.
    leased->session->Close(Context::WithoutCancel(ctx));
    return Refused(answered.error());
  }
  Runner* runner = resumable->runner;
  return RunSegment(ctx, *leased, "resume", trigger.Decision.Body.String(),
                    [&](const Context& run, workflows::Session& s) { return runner->Resume(ctx, run, s, trigger.Decision); });
}

Outcome Engine::ContinueSegment(const Context& ctx, const RunRequest& request, const ContinueRun& trigger) {
  Result<Resumable> resumable = ResumableSession(ctx, request, trigger.Session);
  if (!resumable.ok()) return Refused(resumable.error());
  // The reverse of the rule in Answers: a session waiting on an ask needs a decision, so it cannot
  // simply be continued.
  if (!resumable->stored.Ask.ID.empty()) {
    return Refused(printfmt::Errorf("workflows: session %s is waiting on ask %q: %w", trigger.Session.String(),
                                    resumable->stored.Ask.ID, Error::From(ErrNotControlPaused)));
  }
  Result<Leased> leased = Lease(core_, ctx, CallerOf(request), trigger.Session, resumable->plan);
  if (!leased.ok()) return Refused(leased.error());
  Runner* runner = resumable->runner;
  return RunSegment(ctx, *leased, "continue", "",
                    [&](const Context& run, workflows::Session& s) { return runner->ContinueRun(ctx, run, s); });
}

Result<std::vector<models::WorkflowSession>> Engine::Sessions(const Context& ctx, const models::WorkflowAccess& access,
                                                              const models::WorkflowQuery& query) const {
  return core_->store->Sessions(ctx, access, query);
}

Result<models::WorkflowSession> Engine::Session(const Context& ctx, const models::WorkflowAccess& access,
                                                const models::WorkflowSessionID& id) const {
  return core_->store->Session(ctx, access, id);
}

Result<std::vector<models::WorkflowDurableEvent>> Engine::DurableEvents(const Context& ctx,
                                                                        const models::WorkflowAccess& access,
                                                                        const models::WorkflowSessionID& id,
                                                                        int64_t after) const {
  // A negative cursor is refused before the store is asked. Zero is valid and is what State passes
  // to read the log.
  if (after < 0) return Fail(Error::From(ErrInvalidEventCursor));
  return core_->store->DurableEvents(ctx, access, id, after);
}

// The state is not read from the session's row: the graph's runner rebuilds it from the durable
// events. It is therefore available only while that graph is registered, and it shows what was
// committed, not a step still in progress.
Result<models::RawJSON> Engine::State(const Context& ctx, const models::WorkflowAccess& access,
                                      const models::WorkflowSessionID& id) const {
  OT_ASSIGN_OR_RETURN(models::WorkflowSession stored, core_->store->Session(ctx, access, id));
  OT_ASSIGN_OR_RETURN(Runner * runner, RunnerFor(stored.Graph));
  OT_ASSIGN_OR_RETURN(auto events, core_->store->DurableEvents(ctx, access, id, 0));
  return runner->State(events);
}

// Waits until no run is counted, or returns the context's error if that ends first. With nothing
// running it succeeds even on an ended context. It does not hold off new calls to Run, so the
// count can rise again while it waits.
Status Engine::Drain(const Context& ctx) const {
  // Polls rather than parking a waiter task that could outlive the engine.
  while (runs_.Count() > 0) {
    if (ctx.Done()) return ctx.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

}  // namespace ot::workflows
