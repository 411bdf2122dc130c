/*
 * Turns model changes into server-sent events and hands them to two kinds of subscriber: those of
 * one scenario and those of the whole workspace. Publish numbers events per scenario, and
 * PublishChange also counts them per scope for the workspace side. Each subscription starts with
 * the present count, taken under the same lock that registers its channel, so a reader can tell
 * what came after it. The boot id sets the counts of one broker apart from those of another. One
 * mutex guards all maps and sets.
 */
#include "endpoints/api/apicore/broker.h"

#include <array>
#include <mutex>
#include <set>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/labidentity/labidentity.h"

namespace ot::apicore {

// Held by shared_ptr so that the Unsubscribe callbacks can keep a weak reference and outlive the
// broker. Apart from boot, which is set once in the constructor, the members are used only with mu
// held.
struct Broker::State {
  std::string boot;
  std::mutex mu;
  std::map<std::string, std::set<std::shared_ptr<sync::Channel<SSEEvent>>>> subs;
  // Entries stay after the last subscriber leaves, so a scenario's count does not start again at 0
  // when someone returns.
  std::map<std::string, uint64_t> seq;
  std::set<std::shared_ptr<sync::Channel<WorkspaceEvent>>> workspace;
  std::map<WorkspaceScope, uint64_t> scope_seq;

  // The caller must hold mu. With boot "ab" and three counted events the marker is "ab-3"; a
  // scenario with none gives "ab-0" without adding an entry.
  std::string MarkerLocked(const std::string& scenario) const {
    auto it = seq.find(scenario);
    return printfmt::Sprintf("%s-%d", boot, it == seq.end() ? uint64_t{0} : it->second);
  }
};

namespace {

std::string NewBootID() {
  std::array<uint8_t, 8> bytes{};
  if (!labidentity::SecureRandom(bytes).ok()) {
    // Without the secure source the boot id still has to differ between brokers of one
    // process and between runs: the clock and the state's address stand in.
    uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (auto& b : bytes) {
      b = static_cast<uint8_t>(mix);
      mix = (mix >> 8) | (mix << 56);
    }
  }
  std::string out;
  // Two digits for each byte, so 0x0a becomes "0a" and the id has 16 characters whatever the bytes
  // are.
  for (uint8_t b : bytes) out += printfmt::Sprintf("%02x", static_cast<int>(b));
  return out;
}

// Maps the aspect of a scenario change to the topics it touches. An aspect not listed gives no
// topics, but the event is still sent.
std::vector<std::string> ScenarioTopics(const std::string& aspect) {
  if (aspect == "name") return {"catalogue", "datasets"};
  if (aspect == "files") return {"files", "docs"};
  if (aspect == "config") return {"catalogue", "files"};
  if (aspect == "created") return {"catalogue"};
  if (aspect == "removed") return {"catalogue", "datasets"};
  return {};
}

SSEEvent ExperimentEvent(std::string type, const models::Experiment& e, std::string aspect = {}) {
  return SSEEvent{.Type = std::move(type),
                  .ScenarioID = e.ScenarioID.String(),
                  .ExperimentID = e.ID.String(),
                  .Aspect = std::move(aspect),
                  .Topics = {"runs", "datasets"}};
}

}  // namespace

SSEEvent ChangeEvent(const models::Change& change) {
  // std::visit needs an overload for each kind of change, so a new kind does not compile until it
  // is handled here and in ChangeScope.
  struct Visitor {
    SSEEvent operator()(const models::ScenarioChanged& c) const {
      return SSEEvent{.Type = "scenario-updated",
                      .ScenarioID = c.Scenario.String(),
                      .Aspect = c.Aspect.String(),
                      .Topics = ScenarioTopics(c.Aspect.String())};
    }
    SSEEvent operator()(const models::ExperimentStarted& c) const {
      return ExperimentEvent("run-started", c.Experiment);
    }
    SSEEvent operator()(const models::ExperimentRan& c) const { return ExperimentEvent("run-complete", c.Experiment); }
    SSEEvent operator()(const models::ExperimentChanged& c) const {
      return ExperimentEvent("experiment-updated", c.Experiment, c.Aspect.String());
    }
    SSEEvent operator()(const models::ProviderKeysChanged&) const {
      return SSEEvent{.Type = "keys-changed", .Topics = {"keys"}};
    }
    SSEEvent operator()(const models::WorkflowsChanged&) const {
      return SSEEvent{.Type = "workflows-changed", .Topics = {"workflows"}};
    }
  };
  return std::visit(Visitor{}, change);
}

// Sets a single member of the scope: the lab, the scenario or the principal. This scope is the key
// under which PublishChange counts the change.
WorkspaceScope ChangeScope(const models::Change& change) {
  struct Visitor {
    WorkspaceScope operator()(const models::ScenarioChanged& c) const { return {.Lab = c.Lab}; }
    WorkspaceScope operator()(const models::ProviderKeysChanged& c) const { return {.Lab = c.Lab}; }
    WorkspaceScope operator()(const models::ExperimentStarted& c) const {
      return {.Scenario = c.Experiment.ScenarioID};
    }
    WorkspaceScope operator()(const models::ExperimentRan& c) const { return {.Scenario = c.Experiment.ScenarioID}; }
    WorkspaceScope operator()(const models::ExperimentChanged& c) const {
      return {.Scenario = c.Experiment.ScenarioID};
    }
    WorkspaceScope operator()(const models::WorkflowsChanged& c) const { return {.Principal = c.Principal}; }
  };
  return std::visit(Visitor{}, change);
}

std::vector<SSEEvent> OpenEvents(int stage, const models::ScenarioID& scenario) {
  SSEEvent opening{.Type = "scenario-opening", .ScenarioID = scenario.String()};
  switch (stage) {
    case 1:
      opening.Stage = "syncing_content";
      break;
    case 2:
      opening.Stage = "syncing_experiments";
      break;
    case 3:
      opening.Stage = "readying";
      break;
    default:
      break;
  }
  // Stage 4 gives two events, the update first and then an opening event with an empty Stage.
  // Other numbers outside 1 to 3 give just that opening event.
  if (stage == 4) return {SSEEvent{.Type = "scenario-updated", .ScenarioID = scenario.String()}, opening};
  return {opening};
}

Broker::Broker() : state_(std::make_shared<State>()) { state_->boot = NewBootID(); }

const std::string& Broker::Boot() const { return state_->boot; }

Subscription Broker::Subscribe(const std::string& scenario_id) {
  auto channel = std::make_shared<sync::Channel<SSEEvent>>(kScenarioBuffer);
  std::string marker;
  {
    // Marker and registration share one lock. If the marker says 4, the next counted event is 5
    // and reaches this channel; with two locks an event could slip in between unseen.
    std::lock_guard lock(state_->mu);
    marker = state_->MarkerLocked(scenario_id);
    state_->subs[scenario_id].insert(channel);
  }
  // A strong pointer here would keep the state alive for as long as any subscriber holds its
  // callback.
  std::weak_ptr<State> weak = state_;
  auto unsubscribe = [weak, channel, scenario_id] {
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
      channel->Close();
      return;
    }
    std::lock_guard lock(state->mu);
    auto it = state->subs.find(scenario_id);
    if (it == state->subs.end()) return;
    // Closed only if it was still registered, so a repeated call does not close it twice. Doing so
    // under the lock keeps Publish from sending to a closed channel.
    if (it->second.erase(channel) > 0) channel->Close();
    if (it->second.empty()) state->subs.erase(it);
  };
  return Subscription{.Events = channel, .Marker = std::move(marker), .Unsubscribe = std::move(unsubscribe)};
}

void Broker::Publish(const SSEEvent& event) {
  std::lock_guard lock(state_->mu);
  // Opening events report progress and are not counted, so they carry the marker of the last
  // counted event.
  if (event.Type != "scenario-opening") ++state_->seq[event.ScenarioID];
  SSEEvent marked = event;
  marked.Marker = state_->MarkerLocked(event.ScenarioID);
  auto it = state_->subs.find(event.ScenarioID);
  if (it == state_->subs.end()) return;
  // The result is ignored, so an event a channel does not take is lost to that subscriber. The gap
  // shows in the markers, for example 4 followed by 6.
  for (const auto& channel : it->second) (void)channel->TrySend(marked);
}

void Broker::PublishChange(const models::Change& change) {
  SSEEvent event = ChangeEvent(change);
  if (event.Type.empty()) return;
  // Key and workflow changes have no scenario id and go to the workspace side only. Publish takes
  // mu itself, so it must be called before the lock below; std::mutex cannot be locked twice by
  // one thread.
  if (!event.ScenarioID.empty()) Publish(event);
  WorkspaceScope scope = ChangeScope(change);
  std::lock_guard lock(state_->mu);
  ++state_->scope_seq[scope];
  for (const auto& channel : state_->workspace) (void)channel->TrySend(WorkspaceEvent{.Event = event, .Scope = scope});
}

WorkspaceSubscription Broker::SubscribeWorkspace() {
  auto channel = std::make_shared<sync::Channel<WorkspaceEvent>>(kWorkspaceBuffer);
  WorkspaceSubscription sub{.Events = channel, .Boot = state_->boot};
  {
    std::lock_guard lock(state_->mu);
    // Copied under the lock that adds the channel, so each change is either in Counts or offered
    // to the channel, never both or neither.
    sub.Counts = state_->scope_seq;
    state_->workspace.insert(channel);
  }
  std::weak_ptr<State> weak = state_;
  sub.Unsubscribe = [weak, channel] {
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
      channel->Close();
      return;
    }
    std::lock_guard lock(state->mu);
    if (state->workspace.erase(channel) > 0) channel->Close();
  };
  return sub;
}

bool OpenSSE(http::ResponseWriter& w) {
  // Tested before anything is written, so after false the caller can still send an ordinary
  // answer.
  if (!w.CanFlush()) return false;
  (void)w.SetWriteDeadline(std::nullopt);
  w.Headers().Set("Content-Type", "text/event-stream");
  w.Headers().Set("Cache-Control", "no-cache");
  w.Headers().Set("Connection", "keep-alive");
  // Sends the status, so the headers have to be set before it.
  w.WriteHeader(200);
  return true;
}

}  // namespace ot::apicore
