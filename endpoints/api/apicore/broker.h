// Change events: what the laboratory reports, turned into events and fanned out to the
// subscribers of event streams.
//
//   apicore::Broker broker;                       // a new boot id
//   auto sub = broker.Subscribe(scenario_id);     // events, current marker, unsubscribe
//   broker.PublishChange(models::ScenarioChanged{...});
//   auto got = sub.Events->Receive(ctx, 25s);
//   sub.Unsubscribe();                            // closes the channel; a second call does nothing
//
// Thread safety: one mutex guards all subscriber sets and counts; publishing only offers to
// bounded channels (never waits), so the laboratory's own paths are never held up by a slow
// stream. A subscriber whose buffer is full loses that event while the counts advance, so the
// next marker it receives shows the gap. Unsubscribe functions stay safe to call after the
// broker is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/http/writer.h"
#include "base/jsonrecord/record.h"
#include "base/sync/channel.h"
#include "data/models/caller.h"
#include "data/models/id.h"

namespace ot::apicore {

struct SSEEvent {
  std::string Type{};
  std::string ScenarioID{};
  std::string ExperimentID{};
  std::string Aspect{};
  std::vector<std::string> Topics{};
  std::string Stage{};
  std::string Marker{};

  bool operator==(const SSEEvent&) const = default;
};

// Who a workspace event is for; zero ids and an empty principal stand for "not set".
struct WorkspaceScope {
  models::LabID Lab{};
  models::ScenarioID Scenario{};
  std::string Principal{};

  friend auto operator<=>(const WorkspaceScope&, const WorkspaceScope&) = default;
};

struct WorkspaceEvent {
  SSEEvent Event{};
  WorkspaceScope Scope{};
};

// Events buffered per subscriber before further ones are dropped.
inline constexpr size_t kScenarioBuffer = 8;
inline constexpr size_t kWorkspaceBuffer = 64;

struct Subscription {
  std::shared_ptr<sync::Channel<SSEEvent>> Events{};
  std::string Marker{};  // "<boot>-<count>" at the moment of subscribing
  std::function<void()> Unsubscribe{};
};

struct WorkspaceSubscription {
  std::shared_ptr<sync::Channel<WorkspaceEvent>> Events{};
  std::string Boot{};
  std::map<WorkspaceScope, uint64_t> Counts{};  // a copy taken when subscribing
  std::function<void()> Unsubscribe{};
};

class Broker {
 public:
  // A broker with a boot id of 16 lowercase hexadecimal digits from 8 secure random bytes.
  Broker();

  const std::string& Boot() const;
  Subscription Subscribe(const std::string& scenario_id);
  // Counts the event (unless it is "scenario-opening") and offers it, with its marker, to the
  // scenario's subscribers.
  void Publish(const SSEEvent& event);
  // The change listener: the event of the change to the scenario's subscribers and, with its
  // scope, to every workspace subscriber. Changes that make no event are ignored.
  void PublishChange(const models::Change& change);
  WorkspaceSubscription SubscribeWorkspace();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The event of a change; its type is empty for a change that is not reported.
SSEEvent ChangeEvent(const models::Change& change);
// The scope a change is reported to on workspace streams.
WorkspaceScope ChangeScope(const models::Change& change);
// The events of one opening-progress report: stage 4 gives "scenario-updated" then the
// opening event without a stage; other stages the opening event alone.
std::vector<SSEEvent> OpenEvents(int stage, const models::ScenarioID& scenario);

// Begins an event-stream answer: false and nothing written when the writer cannot flush;
// otherwise the write deadline lifted, the stream headers and status 200 written, true. The
// writer is then the flusher.
bool OpenSSE(http::ResponseWriter& w);

}  // namespace ot::apicore

template <>
struct ot::jsonrecord::Record<ot::apicore::SSEEvent> {
  using E = ot::apicore::SSEEvent;
  static constexpr std::string_view kName = "apicore.SSEEvent";
  static constexpr auto kFields = std::tuple{
      jsonrecord::Field("type", &E::Type),
      jsonrecord::Field("scenario_id", &E::ScenarioID, kOmitEmpty),
      jsonrecord::Field("experiment_id", &E::ExperimentID, kOmitEmpty),
      jsonrecord::Field("aspect", &E::Aspect, kOmitEmpty),
      jsonrecord::Field("topics", &E::Topics, kOmitEmpty),
      jsonrecord::Field("stage", &E::Stage, kOmitEmpty),
      jsonrecord::Field("marker", &E::Marker, kOmitEmpty),
  };
};
