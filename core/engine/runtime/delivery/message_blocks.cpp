/*
 * Holds the slower paths of message storage: taking new blocks, keeping whole messages and packing
 * the others into small records. Appends and the records not written inline meet in push, which
 * notes the id and then writes a narrow or a wide entry. Reading goes the other way: operator[]
 * takes the lock, and materialize turns entries back into messages, with their ids worked out by
 * idAt.
 */
#include "core/engine/runtime/delivery/message_blocks.h"

#include <algorithm>

namespace ot::runtime {

void MessageArena::grow() { blocks_.push_back(std::make_shared<Block>()); }

void InFlightMessages::nextBlock() {
  // Clear rewinds used_ but frees nothing, so a block is allocated only once all existing ones are
  // taken. make_unique value-initialises the messages, which gives the empty payloads that Append
  // relies on.
  if (used_ == blocks_.size()) blocks_.push_back(std::make_unique<model::Message[]>(kBlock));
  next_ = blocks_[used_++].get();
  end_ = next_ + kBlock;
}

const model::Message& MessageBlocks::Append(model::Message&& message) {
  const model::MessageID id = message.ID;
  const model::Message& kept = whole_.Append(std::move(message));
  push(Entry::Whole(whole_.size() - 1), id);
  return kept;
}

std::shared_ptr<const model::Message> MessageBlocks::Add(model::Message&& message) {
  Append(std::move(message));
  // Reading the new position also makes messages of all earlier records not read yet, so Append is
  // the cheaper call when no shared pointer is needed.
  return (*this)[size_ - 1];
}

void MessageBlocks::appendCopy(const model::Message& message) { Append(model::Message(message)); }

void MessageBlocks::appendWhole(model::MessageID id, model::MessageIdx nameIdx, model::EntityHandle sender) {
  Append(model::Message{.ID = id, .NameIdx = nameIdx, .Sender = sender});
}

void MessageBlocks::recordAside(model::MessageID id, model::MessageIdx nameIdx, model::EntityHandle sender) {
  if (!Entry::Fits(nameIdx, sender)) {
    appendWhole(id, nameIdx, sender);
    return;
  }
  push(Entry::Of(nameIdx, sender), id);
}

void MessageBlocks::push(Entry e, model::MessageID id) {
  noteID(id);
  if (wideFrom_ == SIZE_MAX) {
    const bool fits = e.whole() ? Narrow::FitsWhole(e.position()) : Narrow::Fits(e.name(), e.sender());
    if (fits) {
      if (narrow_.Full()) narrow_.NewBlock();
      narrow_.Put(e.whole() ? Narrow::Whole(e.position()) : Narrow::Of(e.name(), e.sender()));
      ++size_;
      return;
    }
    // Every later entry is kept wide, so that the entries of either kind lie in one stretch.
    wideFrom_ = size_;
    narrow_.Close();
  }
  if (wide_.Full()) wide_.NewBlock();
  wide_.Put(e);
  ++size_;
}

void MessageBlocks::startRun(model::MessageID id) { runs_.push_back(IdRun{.from = size_, .first = id}); }

model::MessageID MessageBlocks::idAt(size_t i) const {
  // The last run that starts at or before i.
  const auto run =
      std::prev(std::upper_bound(runs_.begin(), runs_.end(), i, [](size_t at, const IdRun& r) { return at < r.from; }));
  // A run from position 5 with first id 100 gives position 7 the id 102. The first run starts at
  // position 0, so std::prev has a run to land on.
  return static_cast<model::MessageID>(static_cast<uint64_t>(run->first) + (i - run->from));
}

std::shared_ptr<const model::Message> MessageBlocks::operator[](size_t i) const {
  const std::lock_guard<std::mutex> lock(reading_);
  materialize(i + 1);
  return shared_[i];
}

void MessageBlocks::materialize(size_t n) const {
  if (shared_.size() >= n) return;
  shared_.reserve(size_);
  for (size_t i = shared_.size(); i < n; ++i) {
    const Entry e = entry(i);
    if (e.whole()) {
      shared_.push_back(whole_.Shared(e.position()));
      continue;
    }
    made_.Append(model::Message{.ID = idAt(i), .NameIdx = e.name(), .Sender = e.sender()});
    shared_.push_back(made_.Shared(made_.size() - 1));
  }
}

}  // namespace ot::runtime
