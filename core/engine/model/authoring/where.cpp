#include "core/engine/model/authoring/where.h"

#include <tuple>
#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {
namespace {

// RawPredicate decoded key by key, without its reader.
struct PredicateFields : RawPredicate {};

}  // namespace
}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::PredicateFields> {
  using T = ot::authoring::RawPredicate;
  static constexpr std::string_view kName = "authoring.RawPredicate";
  static constexpr auto kFields = std::tuple{Field("field", &T::field), Field("expr", &T::expr),
                                             Field("operator", &T::operator_), Field("value", &T::value)};
};

namespace ot::authoring {

Status ReadPredicate(const yaml::Node& node, RawPredicate& out) {
  PredicateFields decoded;
  Status result = yaml::DecodeKnown(node, kWhereLabel, kWhereKeys, decoded);
  out = std::move(decoded);
  return result;
}

RawCondition RawPredicate::Condition() const {
  RawCondition condition;
  condition.field = field;
  condition.expr = expr;
  condition.operator_ = operator_;
  condition.value = value;
  return condition;
}

}  // namespace ot::authoring
