// A condition: one item of an event's or a handler's `conditions`, all of which must hold for
// it to fire.
//
//   conditions:
//     - {field: energy, operator: atMost, value: 2}
//     - {field: temperature, lag: 3, operator: atLeast, value: 30}
//     - {aggregate: count, collection: calves, where: [{field: state, operator: is, value: Weaned}],
//        operator: atLeast, value: 2}
//
// Conditions have no reader of their own: the strict decoder of the document reads them, so an
// unknown key reads "line N: field colour not found in type authoring.RawCondition". Their
// `where` items have a reader (where.h). The machine compiler judges the values.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/authoring/where.h"

namespace ot::authoring {

// The keys of an aggregate condition that name what it folds; few conditions fold, so a
// condition holds them boxed.
struct RawFoldKeys {
  std::string aggregate;          // count, sum, max, min
  std::vector<std::string> over;  // reference slots folded
  std::string collection;         // the collection slot whose children are folded
  std::string child_field;        // the children's field folded

  bool operator==(const RawFoldKeys&) const = default;
};

struct RawCondition {
  std::string field;               // an own field, or a path such as self.<slot>.<field>
  std::string expr;                // an expression compared instead of a field
  std::string operator_;           // YAML key "operator": is, is_not, atLeast, atMost
  RawValue value;                  // what is compared against
  std::string value_from_payload;  // a payload key compared instead of `value` (handlers)
  int lag = 0;                     // turns back in the field's history; 0 when not given
  yaml::Box<RawFoldKeys> fold;     // present only when one of its keys is given
  std::vector<RawPredicate> where;
  std::string frame;  // snapshot or live

  // Whether the condition folds over slots or children: some aggregate key is given.
  bool Folds() const { return fold.has_value() || !where.empty(); }

  bool operator==(const RawCondition&) const = default;
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawCondition> {
  using T = ot::authoring::RawCondition;
  static constexpr std::string_view kName = "authoring.RawCondition";
  static constexpr auto kFields =
      std::tuple{Field("field", &T::field),
                 Field("expr", &T::expr),
                 Field("operator", &T::operator_),
                 Field("value", &T::value),
                 Field("value_from_payload", &T::value_from_payload),
                 Field("lag", &T::lag),
                 PartField("aggregate", &T::fold, &ot::authoring::RawFoldKeys::aggregate),
                 PartField("over", &T::fold, &ot::authoring::RawFoldKeys::over),
                 PartField("collection", &T::fold, &ot::authoring::RawFoldKeys::collection),
                 PartField("child_field", &T::fold, &ot::authoring::RawFoldKeys::child_field),
                 Field("where", &T::where),
                 Field("frame", &T::frame)};
};
