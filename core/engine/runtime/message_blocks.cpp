/*
 * Keeps a partition's messages in creation order behind small entries: a message kept whole has an
 * entry naming its position, and the others are rebuilt from their entry when read by index.
 * Append moves a message into whole_ and pushes its entry, while reads by index fill shared_ up to
 * the position asked for and answer from there. Entry storage is cut from chunks that grow as the
 * list does.
 */
#include "core/engine/runtime/message_blocks.h"

#include <algorithm>

namespace ot::runtime {

void MessageArena::grow() { blocks_.push_back(std::make_shared<Block>()); }

void InFlightMessages::nextBlock() {
  // A block already in the list is taken again as it stands, so its messages may still hold
  // earlier contents.
  if (used_ == blocks_.size()) blocks_.push_back(std::make_unique<model::Message[]>(kBlock));
  next_ = blocks_[used_++].get();
  end_ = next_ + kBlock;
}

const model::Message& MessageBlocks::Append(model::Message&& message) {
  // Read before the move below gives the message away.
  const model::MessageID id = message.ID;
  const model::Message& kept = whole_.Append(std::move(message));
  push(Entry::Whole(whole_.size() - 1), id);
  return kept;
}

// Reading back by index takes the lock and also fills shared_ for every earlier position not yet
// read.
std::shared_ptr<const model::Message> MessageBlocks::Add(model::Message&& message) {
  Append(std::move(message));
  return (*this)[size_ - 1];
}

void MessageBlocks::appendCopy(const model::Message& message) { Append(model::Message(message)); }

void MessageBlocks::appendWhole(model::MessageID id, model::MessageIdx nameIdx, model::EntityHandle sender) {
  Append(model::Message{.ID = id, .NameIdx = nameIdx, .Sender = sender});
}

void MessageBlocks::startRun(model::MessageID id) { runs_.push_back(IdRun{.from = size_, .first = id}); }

void MessageBlocks::newEntryBlock() {
  if (chunkBlocksLeft_ == 0) {
    // Chunks double: 1, 2, 4 blocks and so on up to kMaxChunkBlocks; capping the exponent at 16
    // keeps the shift in range.
    const size_t blocks = std::min(kMaxChunkBlocks, size_t{1} << std::min<size_t>(chunks_.size(), 16));
    const size_t n = blocks * kEntryBlock;
    chunks_.emplace_back(store::LargePageAllocator<Entry>().allocate(n), FreeChunk{n});
    chunkBlocksLeft_ = blocks;
  }
  const size_t blocks = chunks_.back().get_deleter().entries / kEntryBlock;
  // In a chunk of 4 blocks with 3 left, the next block starts at 1 * kEntryBlock.
  entries_.push_back(chunks_.back().get() + (blocks - chunkBlocksLeft_) * kEntryBlock);
  --chunkBlocksLeft_;
  nextEntry_ = entries_.back();
  entryEnd_ = nextEntry_ + kEntryBlock;
}

// With runs {from 0, first 100} and {from 3, first 200}, position 4 gives 200 + (4 - 3) = 201.
// Some run must start at or before i, or std::prev would step before the first.
model::MessageID MessageBlocks::idAt(size_t i) const {
  // The last run that starts at or before i.
  const auto run =
      std::prev(std::upper_bound(runs_.begin(), runs_.end(), i, [](size_t at, const IdRun& r) { return at < r.from; }));
  return static_cast<model::MessageID>(static_cast<uint64_t>(run->first) + (i - run->from));
}

std::shared_ptr<const model::Message> MessageBlocks::operator[](size_t i) const {
  // A const read may still append to shared_ and made_, so concurrent readers take turns; the
  // pointer is copied out before the lock is released.
  const std::lock_guard<std::mutex> lock(reading_);
  materialize(i + 1);
  return shared_[i];
}

void MessageBlocks::materialize(size_t n) const {
  if (shared_.size() >= n) return;
  shared_.reserve(size_);
  // Resumes where the last call stopped, so a position is built once and later reads share the
  // same message.
  for (size_t i = shared_.size(); i < n; ++i) {
    const Entry& e = entry(i);
    if (e.whole()) {
      shared_.push_back(whole_.Shared(e.position()));
      continue;
    }
    made_.Append(model::Message{.ID = idAt(i), .NameIdx = e.name(), .Sender = e.sender()});
    shared_.push_back(made_.Shared(made_.size() - 1));
  }
}

}  // namespace ot::runtime
