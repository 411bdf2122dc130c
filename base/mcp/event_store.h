// The in-memory store of sent stream events from which a client that lost a response stream
// resumes it with `Last-Event-ID`.
//
//   auto store = std::make_shared<mcpserver::EventStore>(10'485'760);
//   std::optional<std::string> id = store->Append({.Session = sid, .Stream = 7, .Owner = user}, data);
//   store->Finish(7);                                          // no more events on stream 7
//   auto missed = store->After(*id, sid, user, std::chrono::seconds(1));   // waits for more
//
// Events are kept oldest first within a byte limit shared by every session; beyond it the
// oldest go, so a stream whose events have gone can no longer be resumed past them. An event
// larger than the whole limit is not stored: it is sent, without an id, and its stream is not
// resumable past it. Event ids are decimal numbers, increasing over the store's life. All
// members are thread-safe; a waiting `After` holds no lock a writer needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ot::mcpserver {

// Whose stream an event belongs to: resumption is refused to anyone else.
struct StreamKey {
  std::string Session{};
  uint64_t Stream = 0;
  std::string Owner{};  // the user id of the request that opened the stream; empty: anonymous
};

struct StoredEvent {
  std::string ID{};
  std::string Data{};
};

struct Replay {
  bool Known = false;     // the id names a kept event of that session and owner
  uint64_t Stream = 0;    // the stream it belongs to
  std::vector<StoredEvent> Events{};  // the kept events after it on that stream, in order
  bool Finished = false;  // the stream ends after these events
};

class EventStore {
 public:
  explicit EventStore(size_t max_bytes);

  // A new stream number, unique within the store.
  uint64_t NewStream();
  // Keeps `data` as the next event of the stream and returns its id; nothing when the event
  // alone exceeds the limit (it is then not kept). Wakes waiting readers of the stream.
  std::optional<std::string> Append(const StreamKey& key, std::string_view data);
  // Marks the stream as ended; wakes its waiting readers.
  void Finish(uint64_t stream);
  // The events after `last_id` on its stream, for that session and owner. When there are none
  // yet and the stream has not ended, waits up to `wait` for one.
  Replay After(std::string_view last_id, std::string_view session, std::string_view owner,
               std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Forgets every event of the session (it ended).
  void DropSession(std::string_view session);

  size_t Bytes() const;

 private:
  struct Event {
    uint64_t ID = 0;
    StreamKey Key{};
    std::string Data{};
    size_t Size() const { return Data.size() + Key.Session.size() + Key.Owner.size() + 32; }
  };
  void EvictLocked();
  // Takes a kept event out of the byte count and its stream's tally (the caller removes it).
  void Forget(const Event& event);
  const Event* FindLocked(uint64_t id) const;

  const size_t max_bytes_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;  // ascending ids
  size_t bytes_ = 0;
  uint64_t next_id_ = 1;
  uint64_t next_stream_ = 1;
  struct StreamState {
    size_t Kept = 0;
    bool Finished = false;
  };
  std::map<uint64_t, StreamState> streams_;  // the streams that have kept events
};

}  // namespace ot::mcpserver
