#include "core/engine/runtime/queue/cascade.h"

#include <algorithm>
#include <utility>

namespace ot::queue {

void Cascade::Init(int64_t capacity) {
  buf_.assign(static_cast<size_t>(capacity), CascadeEntry{});
  cap_ = capacity;
  head_ = tail_ = len_ = 0;
  owned_.clear();
}

void Cascade::Push(Envelope&& envelope) {
  const model::Message* msg = envelope.Msg.get();
  // An aliasing pointer without a control block owns nothing: the message lives elsewhere.
  if (envelope.Msg.use_count() > 0) owned_.push_back(std::move(envelope.Msg));
  Push(CascadeEntry{.Recipient = envelope.Recipient, .Depth = envelope.Depth, .When = envelope.When, .Msg = msg});
}

Envelope Cascade::Pop() {
  const CascadeEntry e = Take();
  Envelope out{.Recipient = e.Recipient,
               .Depth = e.Depth,
               .When = e.When,
               .Msg = std::shared_ptr<const model::Message>(std::shared_ptr<const void>(), e.Msg)};
  // The hold of an owned message goes with the envelope; any hold of the same message serves.
  const auto held = std::ranges::find_if(owned_, [&](const auto& m) { return m.get() == e.Msg; });
  if (e.Msg != nullptr && held != owned_.end()) {
    out.Msg = std::move(*held);
    *held = std::move(owned_.back());
    owned_.pop_back();
  }
  return out;
}

void Cascade::grow() {
  const int64_t capacity = Capacity();
  std::vector<CascadeEntry> grown(static_cast<size_t>(capacity == 0 ? 16 : capacity * 2));
  for (int64_t i = 0; i < len_; ++i) {
    grown[static_cast<size_t>(i)] = buf_[static_cast<size_t>((head_ + i) % capacity)];
  }
  buf_ = std::move(grown);
  cap_ = static_cast<int64_t>(buf_.size());
  head_ = 0;
  tail_ = len_;
}

}  // namespace ot::queue
