// Instance filters: the states to keep and the field predicates of a page or export of a
// machine's entities, parsed from request keys such as "tier" or "balance.gte".
//
//   OT_ASSIGN_OR_RETURN(auto p, FieldPredicateFromKey("balance.gte", "100"));   // {balance, >=, 100}
//   OT_ASSIGN_OR_RETURN(auto f, NewInstanceFilters({"Active"}, {{"tier", {"gold"}}}));
//
// Every failure wraps ErrInvalidFilter. Pure functions; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::experiment {

enum class FilterOp : int {
  FilterEq = 0,   // equality; text form empty
  FilterGte = 1,  // "gte": at least
  FilterLte = 2,  // "lte": at most
};
inline constexpr FilterOp FilterEq = FilterOp::FilterEq;
inline constexpr FilterOp FilterGte = FilterOp::FilterGte;
inline constexpr FilterOp FilterLte = FilterOp::FilterLte;

// "", "gte", "lte".
std::string_view String(FilterOp op);
// The filter key back: the field alone for equality, else field + "." + the operator's text.
std::string FilterKey(std::string_view field, FilterOp op);

// Pages of entities and events: a limit below 1 is the default, the largest is the maximum.
inline constexpr int DefaultPageLimit = 100;
inline constexpr int MaxPageLimit = 1000;

struct FieldPredicate {
  std::string Field{};
  FilterOp Op = FilterEq;
  std::string Value{};  // as the user wrote it
  bool operator==(const FieldPredicate&) const = default;
};

struct InstanceFilters {
  std::vector<std::string> States{};  // empty keeps every state
  std::vector<FieldPredicate> Predicates{};
  bool operator==(const InstanceFilters&) const = default;
};

// The key cut at its first ".": no dot is equality on the whole key; "gte" or "lte" after the
// dot is that operator; any other suffix fails with
// "invalid instance filter: field %q has unknown operator suffix %q (use .gte or .lte)".
Result<FieldPredicate> FieldPredicateFromKey(std::string_view key, std::string_view value);

// `States` unchanged and one predicate per key and value: keys in ascending byte order, each
// key's values in their order. The first failing key stops it.
Result<InstanceFilters> NewInstanceFilters(std::vector<std::string> states,
                                           const std::map<std::string, std::vector<std::string>>& fields);

}  // namespace ot::experiment
