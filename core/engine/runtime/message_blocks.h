// Every message a partition created, in creation order, kept in blocks so that a message costs
// no allocation of its own and no second pointer in a list beside it.
//
//   MessageBlocks retained;
//   std::shared_ptr<const model::Message> m = retained.Add(model::Message{.ID = id, .Sender = from});
//   const model::Message& q = retained.Append(model::Message{.ID = id + 1});  // no shared ownership
//   retained.size();  // 2
//   retained[0]->ID;  // id
//   for (std::shared_ptr<const model::Message> each : retained) Use(*each);
//
// Each block holds kBlock messages in one allocation. A pointer handed out (by Add, by index or
// by the iterators) shares ownership of its whole block, so a block lives as long as anything
// holds one of its messages (a run's gathered list, a caller), whatever becomes of the list.
// Append hands out a plain reference instead, valid as long as the list: the run's own queues
// use it, so that queuing and delivering a message touches no reference count. One partition's
// task owns the list.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/engine/model/message.h"

namespace ot::runtime {

class MessageBlocks {
 public:
  static constexpr size_t kBlock = 1024;

  // Reads the messages in creation order, each as a pointer sharing its block.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::shared_ptr<const model::Message>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    const_iterator(const MessageBlocks* list, size_t i) : list_(list), i_(i) {}
    value_type operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const MessageBlocks* list_ = nullptr;
    size_t i_ = 0;
  };

  // Moves the message into the last block (starting a new block when it is full) and returns
  // it; blocks never move or shrink, so the reference holds while the list lives.
  const model::Message& Append(model::Message message) {
    if (size_ % kBlock == 0) blocks_.push_back(std::make_shared<Block>());
    Block& block = *blocks_.back();
    const model::Message* slot = new (block.Room(block.count)) model::Message(std::move(message));
    ++block.count;
    ++size_;
    return *slot;
  }
  // Append, returning a pointer that keeps the message's block alive.
  std::shared_ptr<const model::Message> Add(model::Message message) {
    const model::Message& slot = Append(std::move(message));
    return std::shared_ptr<const model::Message>(blocks_.back(), &slot);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The message at position i (below size()), sharing its block.
  std::shared_ptr<const model::Message> operator[](size_t i) const {
    const std::shared_ptr<Block>& block = blocks_[i / kBlock];
    return std::shared_ptr<const model::Message>(block, block->At(i % kBlock));
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  // Room for kBlock messages, constructed one by one as they come: a block is not filled with
  // empty messages first, which would write its memory twice.
  struct Block {
    // Written out, not defaulted: make_shared value-initialises, which zeroes the storage of
    // a block whose constructor is not the user's own.
    Block() {}  // NOLINT(modernize-use-equals-default)
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
      for (size_t i = 0; i < count; ++i) At(i)->~Message();
    }
    void* Room(size_t i) { return storage + i * sizeof(model::Message); }
    // The message at i, below count.
    model::Message* At(size_t i) { return std::launder(static_cast<model::Message*>(Room(i))); }
    size_t count = 0;  // the messages constructed, at the start of the storage
    alignas(model::Message) std::byte storage[kBlock * sizeof(model::Message)];
  };

  std::vector<std::shared_ptr<Block>> blocks_{};
  size_t size_ = 0;
};

}  // namespace ot::runtime
