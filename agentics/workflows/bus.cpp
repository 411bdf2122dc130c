/*
 * Passes each session's events to its subscribers through bounded channels, with one mutex
 * guarding both maps. Hold stores and offers an event under a single lock, and Subscribe replays
 * the stored events and registers its channel under a single lock. A subscriber joining at any
 * moment is therefore offered a held event exactly once. Release drops the stored copies but takes
 * nothing back from channels that already have them.
 */
#include "agentics/workflows/bus.h"

#include <algorithm>

namespace ot::workflows {

Subscription Bus::Subscribe(const models::WorkflowSessionID& id) {
  auto channel = std::make_shared<EventChannel>(kSubscriberBuffer);
  {
    std::lock_guard lock(mu_);
    if (auto held = uncommitted_.find(id); held != uncommitted_.end()) {
      for (const models::WorkflowStreamEvent& event : held->second) channel->TrySend(event);
    }
    subscribers_[id].push_back(channel);
  }
  // The stop function keeps the bus alive: a reader may stop after the engine is gone.
  std::shared_ptr<Bus> self = shared_from_this();
  return Subscription{.events = channel, .stop = [self, id, channel] { self->Stop(id, channel); }};
}

void Bus::Stop(const models::WorkflowSessionID& id, const std::shared_ptr<EventChannel>& channel) {
  std::lock_guard lock(mu_);
  auto found = subscribers_.find(id);
  if (found == subscribers_.end()) return;
  auto& list = found->second;
  auto it = std::find(list.begin(), list.end(), channel);
  if (it == list.end()) return;  // stopped before
  list.erase(it);
  // Closed under the lock and after removal, so no later offer from the bus can pick this channel.
  channel->Close();
  // Without this, SubscribedSessions would go on counting sessions that have no reader left.
  if (list.empty()) subscribers_.erase(found);
}

// Callers must hold mu_; it is not recursive, so it cannot be locked again here.
void Bus::OfferLocked(const models::WorkflowSessionID& id, const models::WorkflowStreamEvent& event) {
  auto found = subscribers_.find(id);
  if (found == subscribers_.end()) return;
  for (const auto& channel : found->second) channel->TrySend(event);
}

void Bus::Publish(const models::WorkflowSessionID& id, const models::WorkflowStreamEvent& event) {
  std::lock_guard lock(mu_);
  OfferLocked(id, event);
}

void Bus::Hold(const models::WorkflowSessionID& id, const models::WorkflowStreamEvent& event) {
  std::lock_guard lock(mu_);
  uncommitted_[id].push_back(event);
  OfferLocked(id, event);
}

void Bus::Release(const models::WorkflowSessionID& id) {
  std::lock_guard lock(mu_);
  uncommitted_.erase(id);
}

size_t Bus::SubscribedSessions() const {
  std::lock_guard lock(mu_);
  return subscribers_.size();
}

size_t Bus::HeldEvents(const models::WorkflowSessionID& id) const {
  std::lock_guard lock(mu_);
  auto found = uncommitted_.find(id);
  return found == uncommitted_.end() ? 0 : found->second.size();
}

}  // namespace ot::workflows
