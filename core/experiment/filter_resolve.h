// Instance and event filters checked against the compiled scenario: each field predicate becomes
// a typed bound, and the filters become SQL conditions over the dataset's machine tables and its
// event log. Values travel only as bound arguments; names through sqlname::QuoteColumn.
//
//   OT_ASSIGN_OR_RETURN(auto where, compileInstanceWhere(cfg, "Account", filters));
//   // where.cond: current_state IN (?, ?) AND ("balance" >= ? AND NOT isnan("balance"))
//
// Every failure wraps ErrInvalidFilter. Pure functions of the config; thread-safe.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/view.h"
#include "core/experiment/filters.h"

namespace ot::experiment {

struct EventFilters {
  std::string EntityType{};
  std::string ActionType{};
  std::string EventName{};  // an event's or a message's name
  FilterOp TimestampOp = FilterEq;
  std::string TimestampValue{};  // empty: no time bound
};

// A predicate checked against its machine.
struct resolvedPredicate {
  model::FieldIdx fieldIdx = -1;
  const model::Field* field = nullptr;
  model::FilterKind kind = model::FilterKind::kNone;
  FilterOp op = FilterEq;
  int64_t want = 0;  // a turn, an integer, a taxonomy value index or a location
  double wantFloat = 0;
  std::string label{};  // lower-cased for the catalog label and dimension kinds
};

// An SQL condition and its arguments in placeholder order.
struct sqlWhere {
  std::string cond{};
  std::vector<std::any> args{};
};

// The machine of that exact name, else "%w: unknown machine type %q".
Result<const model::StateMachine*> filterMachine(const model::Config& cfg, std::string_view name);
// Every state must be one of the machine's, else "%w: machine %q has no state %q".
ot::Status checkStates(const model::StateMachine& machine, const std::vector<std::string>& states);
Result<resolvedPredicate> resolvePredicate(const model::Config& cfg, const model::StateMachine& machine,
                                           const FieldPredicate& predicate);
// The turn bound of a timestamp filter: "gte" off a turn boundary moves to the next turn.
// `label` names the filter in messages ("field \"born\"", "timestamp").
Result<int64_t> timestampTurn(const model::Config& cfg, FilterOp op, std::string_view value, std::string_view label);
// The time a timestamp filter names, read in the offset of the scenario's start time.
Result<model::TimePoint> parseTimestampBound(const model::Config& cfg, std::string_view value, std::string_view label);

// The condition of a predicate over the machine's table, with its argument when it has one.
sqlWhere predicateSQL(const model::Config& cfg, const resolvedPredicate& p);
// The machine and the WHERE condition of a page or export of its instances ("TRUE" without
// filters).
Result<sqlWhere> compileInstanceWhere(const model::Config& cfg, std::string_view machine,
                                      const InstanceFilters& filters, const model::StateMachine** found = nullptr);
// The WHERE condition over the event log ("TRUE" without filters).
Result<sqlWhere> compileEventFilters(const model::Config& cfg, const EventFilters& filters);

// ">=", "<=" or "=".
std::string_view sqlComparison(FilterOp op);

}  // namespace ot::experiment
