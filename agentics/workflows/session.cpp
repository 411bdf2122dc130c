#include "agentics/workflows/session.h"

#include "agentics/telemetry/redact.h"
#include "agentics/workflows/errors.h"
#include "agentics/workflows/events.h"
#include "base/printfmt/printfmt.h"

namespace ot::workflows {
namespace {

using Clock = std::chrono::steady_clock;

models::WorkflowObjects ObjectsOf(const models::Actor& actor) {
  models::ActorObjects held = actor.Objects();
  models::WorkflowObjects objects;
  if (held.Scenario) objects.ScenarioID = held.Scenario->Scenario.ID;
  if (held.Experiment) objects.ExperimentID = held.Experiment->ID;
  return objects;
}

bool SameObjects(const models::WorkflowObjects& a, const models::WorkflowObjects& b) {
  return a.ScenarioID == b.ScenarioID && a.ExperimentID == b.ExperimentID;
}

template <class T>
void SetObjects(T& step, const std::optional<models::WorkflowObjects>& objects) {
  step.Objects = objects;
}

}  // namespace

std::string PrincipalOf(const models::Actor& actor) { return actor.Principal().OwnerID(); }

Result<std::pair<Context, std::shared_ptr<ActiveRun>>> Core::Activate(const Context& ctx,
                                                                      const models::WorkflowSessionID& id) {
  std::lock_guard lock(control_mu);
  if (active.contains(id)) {
    // A second segment must not hide the first from control requests.
    return Fail(printfmt::Errorf("workflows: session %s: %w", id.String(), Error::From(ErrSessionBusy)));
  }
  auto run = std::make_shared<ActiveRun>();
  run->deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits.SegmentTimeout);
  Context::Cancellable derived = Context::WithDeadline(ctx, run->deadline);
  run->cancel = derived.cancel;
  active.emplace(id, run);
  return std::pair{derived.ctx, run};
}

void Core::Deactivate(const models::WorkflowSessionID& id, const std::shared_ptr<ActiveRun>& run) {
  run->cancel(std::nullopt);
  std::lock_guard lock(control_mu);
  auto found = active.find(id);
  if (found != active.end() && found->second == run) active.erase(found);
}

std::shared_ptr<ActiveRun> Core::ActiveOf(const models::WorkflowSessionID& id) {
  std::lock_guard lock(control_mu);
  auto found = active.find(id);
  return found == active.end() ? nullptr : found->second;
}

Session::Session(std::shared_ptr<Core> core_in, const models::WorkflowSession& stored, SegmentCaller caller,
                 modelplan::Plan plan_in, std::shared_ptr<ActiveRun> active_in)
    : core(std::move(core_in)),
      id(stored.ID),
      graph(stored.Graph),
      graph_version(stored.GraphVersion),
      access(models::ByOwner{PrincipalOf(caller.actor)}),
      actor(std::move(caller.actor)),
      objects{stored.Scope.ScenarioID, stored.Scope.ExperimentID},
      keys(std::move(caller.keys)),
      plan(std::move(plan_in)),
      stream(std::move(caller.stream)),
      node(stored.Node),
      ask(stored.Ask),
      seq(stored.Seq),
      active(std::move(active_in)) {}

Session::~Session() { Close(Context::Background()); }

void Session::Record(models::WorkflowDurableEvent event, std::string_view stream_kind, models::RawJSON payload) {
  ++seq;
  event.SessionID = id;
  event.Turn = turn;
  if (event.Branch.empty()) event.Branch = std::string(kTrunk);
  event.Seq = 0;
  event = StorableEvent(std::move(event));
  models::WorkflowStreamEvent live{.Kind = models::WorkflowStreamEventKind(std::string(stream_kind)),
                                   .Seq = seq,
                                   .Session = id.String(),
                                   .Node = event.Node,
                                   .Branch = event.Branch,
                                   .Payload = StorableJSON(payload)};
  pending.push_back(std::move(event));
  if (stream) stream->TrySend(live);
  core->bus->Hold(id, live);
}

void Session::Emit(models::WorkflowStreamEvent event) {
  if (event.Seq == 0) event.Seq = seq;
  if (event.Session.empty()) event.Session = id.String();
  Publish(event);
}

void Session::Publish(const models::WorkflowStreamEvent& event) {
  if (stream) stream->TrySend(event);
  core->bus->Publish(id, event);
}

std::vector<models::WorkflowDurableEvent> Session::TakePending() {
  std::vector<models::WorkflowDurableEvent> taken;
  taken.swap(pending);
  return taken;
}

Status Session::Advance(const Context& ctx, models::WorkflowTransition transition) {
  if (active->lease_lost.load()) {
    keep_lease_ = true;
    return printfmt::Errorf("workflows: advancing session %s: %w", id.String(), Error::From(ErrLeaseLost));
  }
  const models::WorkflowObjects now = ObjectsOf(actor);
  std::optional<models::WorkflowObjects> changed;
  if (!SameObjects(now, objects)) changed = now;
  std::visit(
      [&](auto& step) {
        using T = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<T, models::WorkflowProgress> || std::is_same_v<T, models::WorkflowSuspend> ||
                      std::is_same_v<T, models::WorkflowComplete>) {
          SetObjects(step, changed);
        }
      },
      transition);
  Context::Cancellable commit = Context::WithTimeout(Context::WithoutCancel(ctx),
                                                     std::chrono::duration_cast<Clock::duration>(core->limits.CommitBound));
  Status done = core->store->Advance(commit.ctx, id, transition);
  if (!done.ok() && Is(done.error(), models::ErrWorkflowCommitInDoubt)) {
    // The COMMIT got no answer: the stored seq tells whether it landed.
    Result<models::WorkflowSession> stored = core->store->Session(commit.ctx, access, id);
    if (stored.ok() && stored->Seq == seq) done = Status();
  }
  commit.cancel(std::nullopt);
  if (!done.ok()) {
    keep_lease_ = true;
    return printfmt::Errorf("workflows: advancing session %s: %w", id.String(), done.error());
  }
  keep_lease_ = false;
  pending.clear();
  core->bus->Release(id);
  if (changed) objects = *changed;
  return {};
}

Result<models::WorkflowControl> Session::RequestedControl(const Context& ctx) {
  if (active->cancelled.load()) return models::WorkflowControlCancel;
  OT_ASSIGN_OR_RETURN(models::WorkflowSession stored, core->store->Session(ctx, access, id));
  return stored.Control;
}

std::string Session::Redact(std::string_view text) const {
  std::vector<std::string> secrets;
  for (const provider::Vendor& vendor : keys.Vendors()) {
    if (std::optional<provider::APIKey> key = keys.Key(vendor)) secrets.push_back(key->Reveal());
  }
  return tracing::RedactText(text, secrets);
}

void Session::StartRenewal() {
  renewal_ = std::thread([this] { Renew(); });
}

// Runs beside the segment. It reads only the store, the lease's names, the limits and the
// active-run record, all fixed before it starts.
void Session::Renew() {
  const std::shared_ptr<models::WorkflowStore> store = core->store;
  const std::string owner = core->owner;
  const Limits limits = core->limits;
  log::Logger* logger = core->log;
  const std::string session = id.String();
  const models::WorkflowSessionID lease_id = id;
  const std::shared_ptr<ActiveRun> run = active;
  auto period = std::chrono::duration_cast<Clock::duration>(limits.RenewEvery);
  // Renewals failing for longer than this leave the lease to lapse before the next one.
  auto tolerance = std::chrono::duration_cast<Clock::duration>(limits.LeaseTTL - limits.RenewEvery);
  Clock::time_point last_held = Clock::now();
  auto lost = [&](std::string_view why) {
    logger->Error("the session lease was lost mid-run", {{"session", session}, {"why", std::string(why)}});
    run->lease_lost.store(true);
    run->cancel(Error::From(ErrLeaseLost));
  };
  while (true) {
    {
      std::unique_lock lock(stop_mu_);
      if (stop_cv_.wait_for(lock, period, [this] { return stopping_; })) return;
    }
    try {
      Context::Cancellable bounded =
          Context::WithTimeout(Context::Background(), std::chrono::duration_cast<Clock::duration>(limits.CommitBound));
      Result<bool> held = store->RenewLease(bounded.ctx, lease_id, owner, limits.LeaseTTL);
      bounded.cancel(std::nullopt);
      if (held.ok() && *held) {
        last_held = Clock::now();
        continue;
      }
      if (held.ok()) {
        lost("another owner holds it");
        return;
      }
      logger->Error("renewing the session lease", {{"session", session}, {"err", held.error()}});
      if (Clock::now() - last_held > tolerance) {
        lost("renewals kept failing");
        return;
      }
    } catch (const std::exception& e) {
      logger->Error("renewing the session lease", {{"session", session}, {"err", std::string(e.what())}});
    } catch (...) {
      logger->Error("renewing the session lease", {{"session", session}, {"err", std::string("unknown exception")}});
    }
  }
}

void Session::Close(const Context& ctx) {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (renewal_.joinable()) renewal_.join();
  core->bus->Release(id);
  if (!keep_lease_ && !active->lease_lost.load()) {
    Context::Cancellable bounded = Context::WithTimeout(
        Context::WithoutCancel(ctx), std::chrono::duration_cast<Clock::duration>(core->limits.CommitBound));
    if (Status released = core->store->ReleaseLease(bounded.ctx, id, core->owner); !released.ok()) {
      core->log->Error("releasing the session lease", {{"session", id.String()}, {"err", released.error()}});
    }
    bounded.cancel(std::nullopt);
  }
  core->Deactivate(id, active);
}

Result<Leased> Lease(const std::shared_ptr<Core>& core, const Context& ctx, const SegmentCaller& caller,
                     const models::WorkflowSessionID& id, const modelplan::Plan& plan) {
  OT_ASSIGN_OR_RETURN(auto activated, core->Activate(ctx, id));
  auto& [run, record] = activated;
  Result<bool> taken = core->store->AcquireLease(run, id, core->owner, core->limits.LeaseTTL);
  if (!taken.ok()) {
    core->Deactivate(id, record);
    return Fail(printfmt::Errorf("workflows: acquiring the lease on %s: %w", id.String(), taken.error()));
  }
  if (!*taken) {
    core->Deactivate(id, record);
    return Fail(printfmt::Errorf("workflows: session %s: %w", id.String(), Error::From(ErrSessionBusy)));
  }
  Result<models::WorkflowSession> stored = core->store->Session(run, models::ByOwner{PrincipalOf(caller.actor)}, id);
  if (!stored.ok()) {
    core->Deactivate(id, record);
    return Fail(stored.error());
  }
  auto session = std::make_unique<Session>(core, *stored, caller, plan, record);
  session->StartRenewal();
  return Leased{.run = run, .session = std::move(session)};
}

}  // namespace ot::workflows
