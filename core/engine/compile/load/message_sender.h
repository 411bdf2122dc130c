// Reads of the entity that sent the message a handler runs for: `value_from_sender`, a family
// bracket indexed by `sender.<field>`, and `set_reference` with `source: sender`.
//
//   std::map<model::MessageIdx, std::vector<model::MachineIdx>> senders = MessageSenderMachines(cfg);
//   // senders[ping] == {0, 2}: machines 0 and 2 have an action that emits ping
//   Status s = LinkSenderReads(raw_machines, cfg);   // declared in passes.h
//   // an action `value_from_sender: x` on a handler of ping now reads, per machine index,
//   // {x's index on machine 0, -1, x's index on machine 2, -1}
//
// The sender's machine is known only at run time, so each read is resolved against every
// machine that can send the message and checked on each of them.
#pragma once

#include <map>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/model/index.h"

namespace ot::load {

// For each message that some machine emits (an emit_message or for_each action in an event or
// a handler), the machines that emit it, each once, in ascending order. A message no machine
// emits has no entry.
std::map<model::MessageIdx, std::vector<model::MachineIdx>> MessageSenderMachines(const model::Config& cfg);

}  // namespace ot::load
