/*
 * Keeps the events of all streams in one deque ordered by id, beside a map that tells for each
 * stream how many are kept and whether it has ended. Append adds at the back and evicts from the
 * front until the bytes fit; After finds the client's last event by binary search and gathers the
 * later ones of its stream. Deque, map and byte count must change together under the one mutex,
 * which the private helpers expect to be held already.
 */
#include "base/mcp/event_store.h"

#include <algorithm>
#include <charconv>

namespace ot::mcpserver {

EventStore::EventStore(size_t max_bytes) : max_bytes_(max_bytes) {}

uint64_t EventStore::NewStream() {
  std::lock_guard lock(mu_);
  return next_stream_++;
}

std::optional<std::string> EventStore::Append(const StreamKey& key, std::string_view data) {
  Event event{.ID = 0, .Key = key, .Data = std::string(data)};
  {
    std::lock_guard lock(mu_);
    // Checked before anything changes, so a refused event uses up no id and evicts nothing.
    if (event.Size() > max_bytes_) return std::nullopt;
    event.ID = next_id_++;
    bytes_ += event.Size();
    const uint64_t id = event.ID;
    // Counted before eviction, so that dropping the stream's older events cannot bring its tally
    // to zero and erase the entry.
    ++streams_[key.Stream].Kept;
    events_.push_back(std::move(event));
    EvictLocked();
    cv_.notify_all();
    return std::to_string(id);
  }
}

void EventStore::Finish(uint64_t stream) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(stream);
  // A stream without kept events has no entry, and no event from which After could start.
  if (it != streams_.end()) it->second.Finished = true;
  cv_.notify_all();
}

// The newest event always fits (Append checked it), so this stops before emptying the store.
void EventStore::EvictLocked() {
  while (bytes_ > max_bytes_ && events_.size() > 1) {
    Forget(events_.front());
    events_.pop_front();
  }
}

void EventStore::Forget(const Event& event) {
  bytes_ -= event.Size();
  auto it = streams_.find(event.Key.Stream);
  if (it != streams_.end() && --it->second.Kept == 0) streams_.erase(it);
}

const EventStore::Event* EventStore::FindLocked(uint64_t id) const {
  // For an id already evicted the search lands on the next kept one: with 5, 6 and 7 kept, 3 finds
  // 5, hence the check for equality.
  auto it = std::lower_bound(events_.begin(), events_.end(), id, [](const Event& e, uint64_t v) { return e.ID < v; });
  return it == events_.end() || it->ID != id ? nullptr : &*it;
}

Replay EventStore::After(std::string_view last_id, std::string_view session, std::string_view owner,
                         std::chrono::milliseconds wait) {
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(last_id.data(), last_id.data() + last_id.size(), id);
  // The whole text must be a number: "", "12x" and a value beyond 64 bits are all unknown ids.
  if (ec != std::errc{} || end != last_id.data() + last_id.size()) return {};
  std::unique_lock lock(mu_);
  const Event* from = FindLocked(id);
  if (from == nullptr || from->Key.Session != session || from->Key.Owner != owner) return {};
  // Copied out because `from` may dangle once the wait releases the mutex and events are evicted.
  const uint64_t stream = from->Key.Stream;
  auto collect = [&] {
    Replay out{.Known = true, .Stream = stream};
    // Ids are shared by all streams, so later events are filtered: with 3 and 5 on this stream and
    // 4 on another, asking after 3 gives 5.
    for (auto it = std::upper_bound(events_.begin(), events_.end(), id,
                                    [](uint64_t v, const Event& e) { return v < e.ID; });
         it != events_.end(); ++it) {
      if (it->Key.Stream == stream) out.Events.push_back({std::to_string(it->ID), it->Data});
    }
    auto state = streams_.find(stream);
    out.Finished = state != streams_.end() && state->second.Finished;
    return out;
  };
  Replay out = collect();
  if (out.Events.empty() && !out.Finished && wait.count() > 0) {
    cv_.wait_for(lock, wait);
    // The starting event may have been evicted meanwhile: what is still kept after it counts.
    out = collect();
  }
  return out;
}

void EventStore::DropSession(std::string_view session) {
  std::lock_guard lock(mu_);
  std::deque<Event> kept;
  for (Event& e : events_) {
    if (e.Key.Session == session) {
      // Forget needs the event intact, so it runs on those left behind, not on moved ones.
      Forget(e);
    } else {
      kept.push_back(std::move(e));
    }
  }
  events_ = std::move(kept);
  cv_.notify_all();
}

size_t EventStore::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace ot::mcpserver
