// How the evaluation of an expression, or of one builtin, ended.
//
//   Answer a = Abs(ExprValue{.I = INT64_MIN});   // a.Outcome == Outcome::kOverflow
//   String(Outcome::kDivideByZero);              // "divide_by_zero"
//   Fault(Outcome::kNoValue);                    // false: the absence of a value, not a fault
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/model/value.h"

namespace ot::calc {

// Every way an evaluation can end. Only kOK carries a value; whether the others are reported
// is the caller's decision, guided by Fault.
enum class Outcome : uint8_t {
  kOK = 0,
  kUnresolvedPath = 1,
  kMissingPayload = 2,
  kDivideByZero = 3,
  kNonFinite = 4,
  kOverflow = 5,
  kNoValue = 6,
  kClamped = 7,
  kNarrowing = 8,
  kUnsupported = 9,
  kOutOfBounds = 10,
  kUnplaced = 11,
  kUnreachable = 12,
  kBlocked = 13,
};

// "ok", "unresolved_path", ..., "blocked"; "unknown" for any value above 13.
std::string_view String(Outcome outcome);
// True for the faults of the computation itself: divide_by_zero, non_finite, overflow,
// clamped, narrowing and unsupported.
bool Fault(Outcome outcome);

// What a builtin answers: a value, meaningful only when Outcome is kOK (otherwise the zero
// value, int 0).
struct Answer {
  model::ExprValue Value{};
  calc::Outcome Outcome = Outcome::kOK;
};

}  // namespace ot::calc
