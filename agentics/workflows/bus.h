// The engine's bus: live events of each session offered to its subscribers, and the stream
// forms of recorded but not yet committed durable events held for subscribers that join late.
//
//   auto [events, stop] = bus->Subscribe(id);    // held events first, then live ones
//   bus->Hold(id, event);                        // recorded: held until Release
//   bus->Release(id);                            // committed (or dropped): the held copies go
//   stop();                                      // closes `events`; harmless twice
//
// Every send is an offer that never waits: a subscriber whose buffer of kSubscriberBuffer
// events is full misses the event, and nobody else is held up. A subscription outlives the
// segments of its session, and its stop function may run after the engine is gone: it keeps
// the bus alive. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/sync/channel.h"
#include "data/models/workflow.h"

namespace ot::workflows {

inline constexpr size_t kSubscriberBuffer = 256;

using EventChannel = sync::Channel<models::WorkflowStreamEvent>;

struct Subscription {
  std::shared_ptr<EventChannel> events;
  std::function<void()> stop;
};

class Bus : public std::enable_shared_from_this<Bus> {
 public:
  static std::shared_ptr<Bus> New() { return std::shared_ptr<Bus>(new Bus()); }

  Subscription Subscribe(const models::WorkflowSessionID& id);
  void Publish(const models::WorkflowSessionID& id, const models::WorkflowStreamEvent& event);
  void Hold(const models::WorkflowSessionID& id, const models::WorkflowStreamEvent& event);
  void Release(const models::WorkflowSessionID& id);

  // For tests: the number of sessions with subscribers, and with held events.
  size_t SubscribedSessions() const;
  size_t HeldEvents(const models::WorkflowSessionID& id) const;

 private:
  Bus() = default;
  void Stop(const models::WorkflowSessionID& id, const std::shared_ptr<EventChannel>& channel);
  void OfferLocked(const models::WorkflowSessionID& id, const models::WorkflowStreamEvent& event);

  mutable std::mutex mu_;
  std::map<models::WorkflowSessionID, std::vector<std::shared_ptr<EventChannel>>> subscribers_;
  std::map<models::WorkflowSessionID, std::vector<models::WorkflowStreamEvent>> uncommitted_;
};

}  // namespace ot::workflows
