// The messages a partition creates, kept in blocks so that a message costs no allocation of
// its own.
//
//   MessageArena arena;
//   std::shared_ptr<const model::Message> m = arena.Add(model::Message{.ID = id, .Sender = from});
//
// Each block holds kBlock messages in one allocation; the pointer Add returns shares ownership
// of its whole block, so a block lives as long as any of its messages is referenced (by the
// retained lists, the queues or a caller), whatever becomes of the arena. One partition's task
// owns the arena.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "core/engine/model/message.h"

namespace ot::runtime {

class MessageArena {
 public:
  static constexpr size_t kBlock = 1024;

  // Moves the message into the current block (starting a new block when it is full) and
  // returns a pointer that keeps the block alive.
  std::shared_ptr<const model::Message> Add(model::Message message) {
    if (block_ == nullptr || used_ == kBlock) {
      block_ = std::make_shared<model::Message[]>(kBlock);
      used_ = 0;
    }
    model::Message* slot = &block_[used_++];
    *slot = std::move(message);
    return std::shared_ptr<const model::Message>(block_, slot);
  }

 private:
  std::shared_ptr<model::Message[]> block_{};
  size_t used_ = 0;
};

}  // namespace ot::runtime
