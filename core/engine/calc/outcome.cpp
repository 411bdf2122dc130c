/*
 * Maps each evaluation outcome to its printed name and sorts outcomes into faults and mere
 * absences of a value. Both switches list every enumerator and have no default, so compilers that
 * warn about unhandled enumerators can point out a newly added one.
 */
#include "core/engine/calc/outcome.h"

namespace ot::calc {

std::string_view String(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOK:
      return "ok";
    case Outcome::kUnresolvedPath:
      return "unresolved_path";
    case Outcome::kMissingPayload:
      return "missing_payload";
    case Outcome::kDivideByZero:
      return "divide_by_zero";
    case Outcome::kNonFinite:
      return "non_finite";
    case Outcome::kOverflow:
      return "overflow";
    case Outcome::kNoValue:
      return "no_value";
    case Outcome::kClamped:
      return "clamped";
    case Outcome::kNarrowing:
      return "narrowing";
    case Outcome::kUnsupported:
      return "unsupported";
    case Outcome::kOutOfBounds:
      return "out_of_bounds";
    case Outcome::kUnplaced:
      return "unplaced";
    case Outcome::kUnreachable:
      return "unreachable";
    case Outcome::kBlocked:
      return "blocked";
  }
  // Reached only by a number cast to Outcome that matches no enumerator.
  return "unknown";
}

bool Fault(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDivideByZero:
    case Outcome::kNonFinite:
    case Outcome::kOverflow:
    case Outcome::kClamped:
    case Outcome::kNarrowing:
    case Outcome::kUnsupported:
      return true;
    // These say that there was nothing to answer with, or that all went well; the computation
    // itself did not go wrong.
    case Outcome::kOK:
    case Outcome::kUnresolvedPath:
    case Outcome::kMissingPayload:
    case Outcome::kNoValue:
    case Outcome::kOutOfBounds:
    case Outcome::kUnplaced:
    case Outcome::kUnreachable:
    case Outcome::kBlocked:
      return false;
  }
  // An unknown number counts as no fault.
  return false;
}

}  // namespace ot::calc
