/*
 * Looks up a sender machine's field; a stored -1 and an out-of-range machine look alike.
 */
#include "core/engine/model/operand.h"

namespace ot::model {

FieldIdx For(const SenderFieldIdx& fields, MachineIdx machine) {
  if (machine < 0 || machine >= static_cast<MachineIdx>(fields.size())) return -1;
  return fields[static_cast<size_t>(machine)];
}

}  // namespace ot::model
