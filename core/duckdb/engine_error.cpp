/*
 * Builds typed errors from the engine's messages. When the caller has no type, the message's
 * prefix is looked up in a fixed name table and the type found there is stored beside the
 * unchanged text. Both EngineFailure overloads end in the same Typed call, so ot::As<EngineError>
 * finds either kind.
 */
#include "core/duckdb/engine_error.h"

#include <array>
#include <utility>

namespace ot::duckdb {
namespace {

// The engine's own name of each error type, as it prefixes messages.
constexpr std::array<std::pair<std::string_view, ErrorType>, 41> kTypeNames = {{
    {"Out of Range", ErrorType::kOutOfRange},
    {"Conversion", ErrorType::kConversion},
    {"Unknown Type", ErrorType::kUnknownType},
    {"Decimal", ErrorType::kDecimal},
    {"Mismatch Type", ErrorType::kMismatchType},
    {"Divide by Zero", ErrorType::kDivideByZero},
    {"Object Size", ErrorType::kObjectSize},
    {"Invalid type", ErrorType::kInvalidType},
    {"Serialization", ErrorType::kSerialization},
    {"TransactionContext", ErrorType::kTransaction},
    {"Not implemented", ErrorType::kNotImplemented},
    {"Expression", ErrorType::kExpression},
    {"Catalog", ErrorType::kCatalog},
    {"Parser", ErrorType::kParser},
    {"Planner", ErrorType::kPlanner},
    {"Scheduler", ErrorType::kScheduler},
    {"Executor", ErrorType::kExecutor},
    {"Constraint", ErrorType::kConstraint},
    {"Index", ErrorType::kIndex},
    {"Stat", ErrorType::kStat},
    {"Connection", ErrorType::kConnection},
    {"Syntax", ErrorType::kSyntax},
    {"Settings", ErrorType::kSettings},
    {"Binder", ErrorType::kBinder},
    {"Network", ErrorType::kNetwork},
    {"Optimizer", ErrorType::kOptimizer},
    {"NullPointer", ErrorType::kNullPointer},
    {"IO", ErrorType::kIO},
    {"INTERRUPT", ErrorType::kInterrupt},
    {"FATAL", ErrorType::kFatal},
    {"INTERNAL", ErrorType::kInternal},
    {"Invalid Input", ErrorType::kInvalidInput},
    {"Out of Memory", ErrorType::kOutOfMemory},
    {"Permission", ErrorType::kPermission},
    {"Parameter Not Resolved", ErrorType::kParameterNotResolved},
    {"Parameter Not Allowed", ErrorType::kParameterNotAllowed},
    {"Dependency", ErrorType::kDependency},
    {"HTTP", ErrorType::kHTTP},
    {"Missing Extension", ErrorType::kMissingExtension},
    {"Extension Autoloading", ErrorType::kAutoload},
    {"Sequence", ErrorType::kSequence},
}};

}  // namespace

// Linear search over the table. The suffix must follow the name directly, so a name matches only
// as a whole and the order of the entries does not matter. Matching is case-sensitive.
ErrorType ErrorTypeOfMessage(std::string_view message) {
  constexpr std::string_view kSuffix = " Error: ";
  for (const auto& [name, type] : kTypeNames) {
    // The strict comparison asks for at least one character after the prefix: "Parser Error: x"
    // has 15 characters against 6 + 8 and matches, while a bare "Parser Error: " falls through to
    // kInvalid. It also keeps substr within the message.
    if (message.size() > name.size() + kSuffix.size() && message.starts_with(name) &&
        message.substr(name.size(), kSuffix.size()) == kSuffix) {
      return type;
    }
  }
  return ErrorType::kInvalid;
}

ot::Error EngineFailure(ErrorType type, std::string_view message) {
  // The message is copied, so the view may point into a result that is destroyed afterwards.
  return ot::Error::Typed(EngineError{type, std::string(message)}, "*duckdb.Error");
}

ot::Error EngineFailure(std::string_view message) { return EngineFailure(ErrorTypeOfMessage(message), message); }

}  // namespace ot::duckdb
