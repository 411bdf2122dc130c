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
  // One message may go to many recipients (an emit to a collection), so envelopes share it.
  std::shared_ptr<const model::Message> Msg{};
};

}  // namespace ot::queue
