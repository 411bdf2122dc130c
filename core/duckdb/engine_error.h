// Failures raised by the DuckDB engine itself, with their error type.
//
//   if (const EngineError* e = ot::As<EngineError>(err); e && e->type == ErrorType::kParser) ...
//
// The type comes from the C interface where it reports one (query results) and otherwise from
// the "<Type> Error: " prefix the engine puts before every message (prepared statements,
// statement extraction), which names the same types.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::duckdb {

// DuckDB's error types in the C interface's numbering.
enum class ErrorType : int {
  kInvalid = 0,
  kOutOfRange = 1,
  kConversion = 2,
  kUnknownType = 3,
  kDecimal = 4,
  kMismatchType = 5,
  kDivideByZero = 6,
  kObjectSize = 7,
  kInvalidType = 8,
  kSerialization = 9,
  kTransaction = 10,
  kNotImplemented = 11,
  kExpression = 12,
  kCatalog = 13,
  kParser = 14,
  kPlanner = 15,
  kScheduler = 16,
  kExecutor = 17,
  kConstraint = 18,
  kIndex = 19,
  kStat = 20,
  kConnection = 21,
  kSyntax = 22,
  kSettings = 23,
  kBinder = 24,
  kNetwork = 25,
  kOptimizer = 26,
  kNullPointer = 27,
  kIO = 28,
  kInterrupt = 29,
  kFatal = 30,
  kInternal = 31,
  kInvalidInput = 32,
  kOutOfMemory = 33,
  kPermission = 34,
  kParameterNotResolved = 35,
  kParameterNotAllowed = 36,
  kDependency = 37,
  kHTTP = 38,
  kMissingExtension = 39,
  kAutoload = 40,
  kSequence = 41,
};

// An engine failure: its type and the engine's whole message ("Parser Error: syntax error ...").
struct EngineError {
  ErrorType type = ErrorType::kInvalid;
  std::string msg;
  std::string Error() const { return msg; }
};

// The engine error for a message, its type read from the message's prefix (kInvalid when the
// prefix names no known type).
ot::Error EngineFailure(std::string_view message);
// The engine error with a known type (from a query result).
ot::Error EngineFailure(ErrorType type, std::string_view message);
// The type named by a message's "<Type> Error: " prefix.
ErrorType ErrorTypeOfMessage(std::string_view message);

}  // namespace ot::duckdb
