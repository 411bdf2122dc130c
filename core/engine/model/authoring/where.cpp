/*
 * Decodes a `where` item through PredicateFields, whose record lists the keys; decoding
 * RawPredicate here would call this reader again.
 */
#include "core/engine/model/authoring/where.h"

#include <tuple>
#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {

Status ReadPredicate(const yaml::Node& node, RawPredicate& out) {
  PredicateFields decoded;
  Status result = yaml::DecodeKnown(node, kWhereLabel, kWhereKeys, decoded);
  // Assigned even after an error, so the keys that decoded still reach `out`.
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
