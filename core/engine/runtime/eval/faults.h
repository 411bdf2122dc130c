// Faults: run-time evaluation faults counted per {machine, surface, site, outcome}.
//
//   Faults faults;
//   faults.Record(kNoMachine, Surface::kEnvironment, rule.Where.get(), calc::Outcome::kDivideByZero);
//   std::map<FaultKey, int64_t> counts = faults.Drain();   // and the record is empty again
//
// A record belongs to one partition (or to one run for initialisers) and is never shared
// between tasks.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string_view>

#include "core/engine/calc/outcome.h"

namespace ot::eval {

// The machine of a fault that no entity caused (environment rules and initialisers).
inline constexpr int64_t kNoMachine = -1;

// Where an evaluation ran.
enum class Surface : uint8_t {
  kCondition = 1,
  kUpdate = 2,
  kAggregate = 3,
  kPayload = 4,
  kNewEntityField = 5,
  kDwell = 6,
  kSetNextWake = 7,
  kEnvironment = 8,
  kFieldInit = 9,
};

// "condition", "update", ..., "field init"; "unknown" outside 1..9.
std::string_view String(Surface surface);

struct FaultKey {
  int64_t Machine = kNoMachine;
  eval::Surface Surface = Surface::kCondition;
  const void* Site = nullptr;  // the compiled element that failed, by identity
  calc::Outcome Outcome = calc::Outcome::kOK;

  auto operator<=>(const FaultKey&) const = default;
};

class Faults {
 public:
  // ok adds nothing; a fault outcome adds 1; any other outcome adds 1 only on set_next_wake.
  // The ok check is inline: every evaluation reports its outcome, and almost all are ok.
  void Record(int64_t machine, Surface surface, const void* site, calc::Outcome outcome) {
    if (outcome != calc::Outcome::kOK) [[unlikely]]
      RecordNotOK(machine, surface, site, outcome);
  }
  // The counts so far; the record is left empty.
  std::map<FaultKey, int64_t> Drain();
  const std::map<FaultKey, int64_t>& Counts() const { return counts_; }

 private:
  void RecordNotOK(int64_t machine, Surface surface, const void* site, calc::Outcome outcome);

  std::map<FaultKey, int64_t> counts_{};
};

}  // namespace ot::eval
