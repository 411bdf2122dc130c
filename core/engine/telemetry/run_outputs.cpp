/*
 * Turns a table tag into its display name, adding the machine index for the two tables kept per
 * machine.
 */
#include "core/engine/telemetry/run_outputs.h"

#include <type_traits>

namespace ot::telemetry {

std::string String(const RunTable& table) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, EventLog>) {
          return "event_log";
        } else if constexpr (std::is_same_v<T, DecisionLog>) {
          return "decision_log";
        } else if constexpr (std::is_same_v<T, MachineSnapshot>) {
          return "machine_snapshot(" + std::to_string(t.Machine) + ")";
        } else if constexpr (std::is_same_v<T, RetiredSegment>) {
          return "retired_segment(" + std::to_string(t.Machine) + ")";
        } else {
          // Makes a new RunTable alternative fail to compile until it has a branch, instead of
          // passing as an environment snapshot.
          static_assert(std::is_same_v<T, EnvironmentSnapshot>);
          return "environment_snapshot";
        }
      },
      table);
}

}  // namespace ot::telemetry
