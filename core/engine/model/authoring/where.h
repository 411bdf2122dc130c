// A member predicate: one item of a `where` list, under a condition, a `for_each` or an
// `aggregate` action. It tests a member (a reference target or a collection child) by an own
// field of the member, by `field: state`, or by an expression.
//
//   where:
//     - {field: state, operator: is, value: Waiting}
//     - {expr: "age * 2", operator: atLeast, value: 10}
//
// The reader accepts the keys of kWhereKeys and reports any other as
//   line 7: where: unknown field "colour"
// while still decoding the known ones; mistyped values give the decoder's lines, after the
// unknown-key lines.
#pragma once

#include <string>
#include <tuple>
#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"

namespace ot::authoring {

struct RawCondition;  // condition.h

struct RawPredicate {
  std::string field;
  std::string expr;
  std::string operator_;  // YAML key "operator"
  RawValue value;

  // A condition holding these four keys and nothing else (declared in condition.h).
  RawCondition Condition() const;

  bool operator==(const RawPredicate&) const = default;
};

// Reads one `where` item into `out`; the errors are TypeErrors lines.
Status ReadPredicate(const yaml::Node& node, RawPredicate& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawPredicate> {
  static constexpr std::string_view kName = "authoring.RawPredicate";
  static Status Read(const Node& node, ot::authoring::RawPredicate& out) {
    return ot::authoring::ReadPredicate(node, out);
  }
};

namespace ot::authoring {
// (The scenario schema derives this block's members from the list below.)
// RawPredicate decoded key by key, without its reader.
struct PredicateFields : RawPredicate {};
}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::PredicateFields> {
  using T = ot::authoring::RawPredicate;
  static constexpr std::string_view kName = "authoring.RawPredicate";
  static constexpr auto kFields = std::tuple{Field("field", &T::field), Field("expr", &T::expr),
                                             Field("operator", &T::operator_), Field("value", &T::value)};
};
