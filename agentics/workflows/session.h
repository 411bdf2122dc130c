// One running segment's hold on a stored session: its lease with the renewal task beside it,
// its counters, its pending events and its way to the store and the bus.
//
//   OT_ASSIGN_OR_RETURN(Leased leased, Lease(core, ctx, request, id, plan));   // lease taken
//   leased.session->Record(event, "phase", MustJSON(...));    // pending, published live
//   OT_RETURN_IF_ERROR(leased.session->Advance(ctx, transition));   // committed
//   leased.session->Close(ctx);                                // renewal stopped, lease released
//
// A session is used by the one task that runs its segment; only the renewal task runs beside
// it, and it touches nothing but the store, the lease's names and the run's active-run record.
// Close stops and joins that task before anything is freed, and the destructor closes a session
// that was not closed. The engine's shared part (`Core`) is held by every session, so a session
// never outlives what it uses.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agentics/prompts/prompts.h"
#include "agentics/telemetry/tracing.h"
#include "agentics/workflows/bus.h"
#include "agentics/workflows/outcome.h"
#include "agentics/workflows/plan/plan.h"
#include "agentics/workflows/provider/message.h"
#include "agentics/workflows/provider/models.h"
#include "agentics/workflows/provider/vendor.h"
#include "base/context/context.h"
#include "base/log/log.h"
#include "data/models/actor.h"
#include "data/models/workflow.h"

namespace ot::workflows {

// Times of the engine; the defaults are the product's, tests shorten them.
struct Limits {
  std::chrono::nanoseconds LeaseTTL = std::chrono::seconds(120);
  std::chrono::nanoseconds RenewEvery = std::chrono::seconds(30);
  std::chrono::nanoseconds CommitBound = std::chrono::seconds(10);
  std::chrono::nanoseconds SegmentTimeout = std::chrono::minutes(30);
  int64_t SegmentTokenBudget = 2'000'000;
};

// The record of a segment running in this process. `cancelled` is set by a control request
// before it cancels the run context; `lease_lost` by the renewal task before it does.
struct ActiveRun {
  Context::CancelFunc cancel;
  Context::Clock::time_point deadline{};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> lease_lost{false};
};

// What the engine shares with its sessions.
struct Core {
  std::shared_ptr<models::WorkflowStore> store;
  std::string owner;
  log::Logger* log = nullptr;
  Limits limits;
  std::shared_ptr<prompts::Provider> prompts;
  std::vector<prompts::Asset> prompt_assets;
  prompts::Selector prompt_selector;
  std::shared_ptr<Bus> bus = Bus::New();
  std::shared_ptr<provider::Models> models;
  std::shared_ptr<tracing::Provider> tracing;  // may be null: nothing is traced
  // Waits out a retry's back-off, or returns the context's error when it ends first.
  std::function<Status(const Context&, std::chrono::nanoseconds)> backoff_wait;

  std::mutex control_mu;
  std::map<models::WorkflowSessionID, std::shared_ptr<ActiveRun>> active;

  // The run context of a new segment of `id`, bounded by the segment time limit, and its
  // record; ErrSessionBusy (wrapped) when a segment of `id` runs here already, whose entry stays.
  Result<std::pair<Context, std::shared_ptr<ActiveRun>>> Activate(const Context& ctx,
                                                                  const models::WorkflowSessionID& id);
  // Ends the run context and removes the entry when it is still this run's.
  void Deactivate(const models::WorkflowSessionID& id, const std::shared_ptr<ActiveRun>& run);
  std::shared_ptr<ActiveRun> ActiveOf(const models::WorkflowSessionID& id);
};

// Who runs a segment and where its live events go.
struct SegmentCaller {
  models::Actor actor;
  provider::Credentials keys;
  std::shared_ptr<EventChannel> stream;  // may be null
};

class Session {
 public:
  Session(std::shared_ptr<Core> core, const models::WorkflowSession& stored, SegmentCaller caller,
          modelplan::Plan plan, std::shared_ptr<ActiveRun> active);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Appends a pending event (numbered by the counter, stamped with the session, turn and
  // branch "trunk", its texts made storable) and publishes its stream form live and held.
  void Record(models::WorkflowDurableEvent event, std::string_view stream_kind, models::RawJSON payload);
  // Publishes a live-only event with the last recorded number and this session.
  void Emit(models::WorkflowStreamEvent event);
  // Offers a live-only event to the caller's channel and the subscribers.
  void Publish(const models::WorkflowStreamEvent& event);
  // The pending events, leaving none.
  std::vector<models::WorkflowDurableEvent> TakePending();
  // Commits a transition under a detached context bounded by the commit bound. Refused once
  // the lease was lost. On failure the lease is kept at close, so it lapses for the janitor.
  Status Advance(const Context& ctx, models::WorkflowTransition transition);
  // "cancel" when the run was cancelled, else the stored request.
  Result<models::WorkflowControl> RequestedControl(const Context& ctx);
  // Stops the renewal, drops held events, releases the lease (unless a commit failed) and
  // ends the run. Effective once.
  void Close(const Context& ctx);
  // An error text with every key of the run masked and every link without its credentials and
  // query (the tracer's rule, so stored errors and span statuses read alike).
  std::string Redact(std::string_view text) const;

  void StartRenewal();

  std::shared_ptr<Core> core;
  models::WorkflowSessionID id;
  std::string graph;
  int64_t graph_version = 0;
  models::WorkflowAccess access;
  models::Actor actor;
  models::WorkflowObjects objects;
  provider::Credentials keys;
  modelplan::Plan plan;
  std::vector<std::string> info;
  prompts::Set prompts;
  bool pinned = false;
  std::shared_ptr<EventChannel> stream;
  std::string node;
  models::WorkflowAsk ask;
  int64_t turn = 0;
  int64_t seq = 0;
  std::vector<models::WorkflowDurableEvent> pending;
  provider::Usage usage;   // of this segment's successful model calls
  provider::Usage billed;  // of every attempt, failed ones too: what the token budget counts
  std::shared_ptr<ActiveRun> active;

 private:
  void Renew();

  bool keep_lease_ = false;
  bool closed_ = false;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread renewal_;
};

struct Leased {
  Context run;
  std::unique_ptr<Session> session;
};

// Activates the segment, takes the lease and reads the stored session as the actor's
// principal. Errors: "workflows: acquiring the lease on %s: %w", "workflows: session %s: %w"
// (ErrSessionBusy), or the read error as it comes (the lease then lapses).
Result<Leased> Lease(const std::shared_ptr<Core>& core, const Context& ctx, const SegmentCaller& caller,
                     const models::WorkflowSessionID& id, const modelplan::Plan& plan);

// The principal a session belongs to: the actor's owner id, else its user id.
std::string PrincipalOf(const models::Actor& actor);

}  // namespace ot::workflows
