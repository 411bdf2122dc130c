/*
 * Converts request keys to typed field predicates and back. FieldPredicateFromKey cuts a key into
 * field and operator, NewInstanceFilters calls it once per key and value and returns at the first
 * failure, and FilterKey joins field and operator into a key again. The functions share no state,
 * so they may be called in any order.
 */
#include "core/experiment/filters.h"

#include "base/printfmt/printfmt.h"
#include "core/experiment/errors.h"

namespace ot::experiment {

std::string_view String(FilterOp op) {
  switch (op) {
    case FilterOp::FilterEq:
      return "";
    case FilterOp::FilterGte:
      return "gte";
    case FilterOp::FilterLte:
      return "lte";
  }
  return "";
}

std::string FilterKey(std::string_view field, FilterOp op) {
  // Equality returns before the dot is added: a key such as "tier." has an empty suffix, which
  // FieldPredicateFromKey refuses.
  if (op == FilterEq) return std::string(field);
  return std::string(field) + "." + std::string(String(op));
}

Result<FieldPredicate> FieldPredicateFromKey(std::string_view key, std::string_view value) {
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos) {
    return FieldPredicate{.Field = std::string(key), .Op = FilterEq, .Value = std::string(value)};
  }
  const std::string_view field = key.substr(0, dot);
  // For "a.b.gte" the field is "a" and the suffix is "b.gte", which matches neither operator, so
  // the key fails.
  const std::string_view suffix = key.substr(dot + 1);
  FilterOp op = FilterEq;
  if (suffix == "gte") {
    op = FilterGte;
  } else if (suffix == "lte") {
    op = FilterLte;
  } else {
    return Fail(printfmt::Errorf("%w: field %q has unknown operator suffix %q (use .gte or .lte)",
                              Error::From(ErrInvalidFilter), field, suffix));
  }
  return FieldPredicate{.Field = std::string(field), .Op = op, .Value = std::string(value)};
}

Result<InstanceFilters> NewInstanceFilters(std::vector<std::string> states,
                                           const std::map<std::string, std::vector<std::string>>& fields) {
  InstanceFilters out{.States = std::move(states)};
  // std::map orders its keys by byte (char_traits compares as unsigned char).
  for (const auto& [key, values] : fields) {
    // A key with no values adds no predicate; "tier" with gold and silver adds two.
    for (const std::string& value : values) {
      OT_ASSIGN_OR_RETURN(FieldPredicate p, FieldPredicateFromKey(key, value));
      out.Predicates.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace ot::experiment
