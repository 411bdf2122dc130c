/*
 * Holds the out-of-line half of fault counting: the filter behind the inline ok check, the drain,
 * and the surface names.
 */
#include "core/engine/runtime/eval/faults.h"

#include <utility>

namespace ot::eval {

// Every name is a string literal, so the returned view never dangles.
std::string_view String(Surface surface) {
  switch (surface) {
    case Surface::kCondition:
      return "condition";
    case Surface::kUpdate:
      return "update";
    case Surface::kAggregate:
      return "aggregate";
    case Surface::kPayload:
      return "payload";
    case Surface::kNewEntityField:
      return "new_entity field";
    case Surface::kDwell:
      return "dwell";
    case Surface::kSetNextWake:
      return "set_next_wake";
    case Surface::kEnvironment:
      return "environment";
    case Surface::kFieldInit:
      return "field init";
  }
  return "unknown";
}

// A new key starts at zero, so its first fault counts 1 and a repeat from the same site makes it
// 2.
void Faults::RecordNotOK(int64_t machine, Surface surface, const void* site, calc::Outcome outcome) {
  if (!calc::Fault(outcome) && surface != Surface::kSetNextWake) return;
  ++counts_[FaultKey{.Machine = machine, .Surface = surface, .Site = site, .Outcome = outcome}];
}

// The map is moved out rather than copied, so counting restarts from zero.
std::map<FaultKey, int64_t> Faults::Drain() { return std::exchange(counts_, {}); }

}  // namespace ot::eval
