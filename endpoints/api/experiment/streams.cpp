#include <chrono>
#include <exception>
#include <map>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/jsonrecord/record.h"
#include "base/log/log.h"
#include "endpoints/api/apicore/broker.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/experiment/handlers.h"
#include "manage/laboratory/access/targets.h"

namespace ot::experimentapi {
namespace {

using Clock = std::chrono::steady_clock;

// Ends a broker subscription on every way out of a stream.
class Unsubscriber {
 public:
  explicit Unsubscriber(std::function<void()> end) : end_(std::move(end)) {}
  ~Unsubscriber() {
    if (end_) end_();
  }
  Unsubscriber(const Unsubscriber&) = delete;
  Unsubscriber& operator=(const Unsubscriber&) = delete;

 private:
  std::function<void()> end_;
};

// Writes one event frame; false when the write failed. An event that cannot be encoded is
// skipped and the stream goes on.
bool writeSSE(http::ResponseWriter& w, const apicore::SSEEvent& event) {
  Result<std::string> json = jsonrecord::Marshal(event);
  if (!json.ok()) return true;
  std::string frame = "data: " + *json + "\n\n";
  return w.Write(frame).ok();
}

bool flushed(http::ResponseWriter& w) { return w.Flush().ok(); }

// The one loop of both streams: the opening event, then each event the mapper lets through
// and a keep-alive comment every `ping`, until the channel closes, a write fails or the
// request's context ends (the client left, or the server stops).
template <class T, class Mapper>
void streamSSE(http::ResponseWriter& w, const http::Request& r, sync::Channel<T>& channel, Mapper&& mapper,
               const apicore::SSEEvent& opening, std::chrono::milliseconds ping) {
  if (!apicore::OpenSSE(w)) {
    apicore::WriteError(w, 500, "streaming unsupported");
    return;
  }
  if (!writeSSE(w, opening) || !flushed(w)) return;
  Clock::time_point next_ping = Clock::now() + ping;
  while (true) {
    Clock::time_point now = Clock::now();
    auto got = channel.Receive(r.Ctx, next_ping > now ? next_ping - now : Clock::duration::zero());
    using Outcome = typename sync::Channel<T>::Outcome;
    switch (got.outcome) {
      case Outcome::kClosed:
      case Outcome::kDone:
        return;
      case Outcome::kTimeout:
        if (!w.Write(": ping\n\n").ok() || !flushed(w)) return;
        next_ping += ping;
        break;
      case Outcome::kValue: {
        std::optional<apicore::SSEEvent> event = mapper(*got.value);
        if (event && (!writeSSE(w, *event) || !flushed(w))) return;
        break;
      }
    }
  }
}

// Runs a stream body; an exception ends the stream instead of leaving the request's task.
template <class Body>
void guarded(std::string_view what, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    log::Default().Error("api: event stream ended by an exception",
                         {{"stream", std::string(what)}, {"error", e.what()}});
  } catch (...) {
    log::Default().Error("api: event stream ended by an exception", {{"stream", std::string(what)}});
  }
}

// What one workspace stream's caller may see, decided once per scope and once per scenario.
class StreamVisibility {
 public:
  // `lab` is the core's, which outlives every request.
  StreamVisibility(apicore::Laboratory& lab, models::Caller caller, std::string owner)
      : lab_(lab), caller_(std::move(caller)), owner_(std::move(owner)) {}

  bool may(const Context& ctx, const apicore::WorkspaceEvent& event) {
    if (!mayScope(ctx, event.Scope)) return false;
    // A lab's reader does not see every workbench of the lab: an event about one scenario
    // needs that scenario's visibility too.
    if (event.Event.ScenarioID.empty() || !event.Scope.Scenario.IsZero()) return true;
    Result<models::ScenarioID> id = models::ParseScenarioID(event.Event.ScenarioID);
    return id.ok() && mayScenario(ctx, *id);
  }

 private:
  bool mayScope(const Context& ctx, const apicore::WorkspaceScope& scope) {
    if (auto it = decided_.find(scope); it != decided_.end()) return it->second;
    bool allowed = false;
    if (!scope.Principal.empty()) {
      allowed = !owner_.empty() && owner_ == scope.Principal;
    } else if (!scope.Lab.IsZero()) {
      allowed = lab_.CreateActor(ctx, caller_, access::Target(access::LabTarget{.LabID = scope.Lab})).ok();
    } else if (!scope.Scenario.IsZero()) {
      allowed = mayScenario(ctx, scope.Scenario);
    }
    decided_.emplace(scope, allowed);
    return allowed;
  }

  bool mayScenario(const Context& ctx, const models::ScenarioID& id) {
    if (auto it = scenarios_.find(id); it != scenarios_.end()) return it->second;
    bool allowed = lab_.CreateActor(ctx, caller_, access::Target(access::ScenarioByID{.ScenarioID = id})).ok();
    scenarios_.emplace(id, allowed);
    return allowed;
  }

  apicore::Laboratory& lab_;
  models::Caller caller_;
  std::string owner_;
  std::map<apicore::WorkspaceScope, bool> decided_;
  std::map<models::ScenarioID, bool> scenarios_;
};

std::string_view stageText(int stage) {
  switch (stage) {
    case 1:
      return "syncing_content";
    case 2:
      return "syncing_experiments";
    case 3:
      return "readying";
    default:
      return {};
  }
}

}  // namespace

void Handlers::handleScenarioStream(http::ResponseWriter& w, const http::Request& r) const {
  const std::string slug = r.PathValue("scenario");
  Result<access::FriendlyScenario> target = apicore::ScenarioTarget(r);
  if (!target.ok()) {
    writeScenarioError(w, slug, target.error());
    return;
  }
  Result<models::Actor> actor =
      core_.laboratory().CreateActor(r.Ctx, apicore::callerFromContext(r.Ctx).caller, access::Target(*target));
  if (!actor.ok()) {
    writeScenarioError(w, slug, actor.error());
    return;
  }
  std::optional<models::ResolvedScenario> scenario = actor->Objects().Scenario;
  if (!scenario) {
    writeScenarioError(w, slug, Error::From(models::ErrNotFound));
    return;
  }
  const models::ScenarioID id = scenario->Scenario.ID;
  guarded("scenario", [&] {
    apicore::Subscription sub = core_.Subscribe(id.String());
    Unsubscriber end(sub.Unsubscribe);
    apicore::SSEEvent opening{.Type = "stream-open", .ScenarioID = id.String(), .Marker = sub.Marker};
    if (options_.open_progress) opening.Stage = std::string(stageText(options_.open_progress(id)));
    streamSSE(
        w, r, *sub.Events, [](const apicore::SSEEvent& e) { return std::optional<apicore::SSEEvent>(e); }, opening,
        options_.ping);
  });
}

void Handlers::handleWorkspaceStream(http::ResponseWriter& w, const http::Request& r) const {
  const models::Caller caller = apicore::callerFromContext(r.Ctx).caller;
  Result<models::Actor> actor = core_.laboratory().CreateActor(r.Ctx, caller, access::Target(access::CallerOnly{}));
  if (!actor.ok()) {
    apicore::WriteError(w, 401, apicore::ClientMessage(actor.error()));
    return;
  }
  guarded("workspace", [&] {
    StreamVisibility visibility(core_.laboratory(), caller, actor->Principal().OwnerID());
    apicore::WorkspaceSubscription sub = core_.SubscribeWorkspace();
    Unsubscriber end(sub.Unsubscribe);
    // The opening count: what the broker published for the scopes this caller may see.
    uint64_t count = 0;
    for (const auto& [scope, n] : sub.Counts) {
      if (visibility.may(r.Ctx, apicore::WorkspaceEvent{.Scope = scope})) count += n;
    }
    apicore::SSEEvent opening{.Type = "stream-open", .Marker = printfmt::Sprintf("%s-%d", sub.Boot, count)};
    streamSSE(
        w, r, *sub.Events,
        [&](const apicore::WorkspaceEvent& e) -> std::optional<apicore::SSEEvent> {
          if (!visibility.may(r.Ctx, e)) return std::nullopt;
          apicore::SSEEvent event = e.Event;
          event.Marker = printfmt::Sprintf("%s-%d", sub.Boot, ++count);
          return event;
        },
        opening, options_.ping);
  });
}

}  // namespace ot::experimentapi
