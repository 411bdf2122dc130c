// Evaluation faults: the expressions of a run that fell back to a default, counted as the
// engine's fault report counts them, by machine, surface, the compiled element that failed (by
// identity) and outcome. A fault outcome counts on every surface, any other outcome without a
// value only on set_next_wake.
//
//   std::map<eval::FaultKey, int64_t> counts;
//   { const CountingFaults counting(cfg, counts); ... run the turns ... }
//   RecordFault(&machine, eval::Surface::kUpdate, &action, calc::Outcome::kDivideByZero);
#pragma once

#include <cstdint>
#include <map>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/config.h"
#include "core/engine/runtime/eval/faults.h"

namespace ot::reference {

using FaultCounts = std::map<eval::FaultKey, int64_t>;

// While alive, the faults the thread records go into `counts`.
class CountingFaults {
 public:
  CountingFaults(const model::Config& cfg, FaultCounts& counts);
  ~CountingFaults();
  CountingFaults(const CountingFaults&) = delete;
  CountingFaults& operator=(const CountingFaults&) = delete;

 private:
  const CountingFaults* outer_;
  const model::Config& cfg_;
  FaultCounts& counts_;
  friend void RecordFault(const model::StateMachine*, eval::Surface, const void*, calc::Outcome);
};

// Counts one evaluation of `site` on `surface` that answered `outcome`; `machine` is the one
// whose entity evaluated it, null for the environment's own rules and initialisers.
void RecordFault(const model::StateMachine* machine, eval::Surface surface, const void* site, calc::Outcome outcome);

}  // namespace ot::reference
