// A message on its way to one recipient.
#pragma once

#include <cstdint>
#include <memory>

#include "core/engine/model/message.h"

namespace ot::queue {

struct Envelope {
  model::EntityHandle Recipient{};
  int64_t Depth = 0;  // how deep in the turn's cascade the message was sent
  int64_t When = 0;   // the turn it is delivered in
  // The message. One sent during a run lives in its partition's retained blocks for as long as
  // the run, and the envelope points at it without owning it (a pointer with no control block,
  // so copies and moves touch no reference count); such an envelope is valid only while its
  // run lives. A message from elsewhere (a restored checkpoint, a test) is owned here.
  std::shared_ptr<const model::Message> Msg{};
};

}  // namespace ot::queue
