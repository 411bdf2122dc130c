/*
 * A thread-local pointer names the innermost live scope, which alone receives the counts; each
 * scope restores the one before it, so scopes must end in reverse order on their own thread.
 */
#include "core/engine/reference/faults.h"

namespace ot::reference {
namespace {

thread_local const CountingFaults* current = nullptr;

}  // namespace

CountingFaults::CountingFaults(const model::Config& cfg, FaultCounts& counts)
    : outer_(current), cfg_(cfg), counts_(counts) {
  current = this;
}

CountingFaults::~CountingFaults() { current = outer_; }

void RecordFault(const model::StateMachine* machine, eval::Surface surface, const void* site, calc::Outcome outcome) {
  if (current == nullptr || outcome == calc::Outcome::kOK) return;
  if (!calc::Fault(outcome) && surface != eval::Surface::kSetNextWake) return;
  // The subtraction needs a machine stored in this config's own vector.
  const int64_t m = machine != nullptr ? machine - current->cfg_.StateMachines.data() : eval::kNoMachine;
  ++current->counts_[eval::FaultKey{.Machine = m, .Surface = surface, .Site = site, .Outcome = outcome}];
}

}  // namespace ot::reference
