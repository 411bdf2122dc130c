// Aggregates: count, sum, max or min of a member field over the entities in some reference
// slots (`over`) or in one collection, keeping the members that pass `where` predicates.
//
//   AggregateSource src{.Op = "sum", .Collection = "orders", .ChildField = "total"};
//   Result<model::Aggregate> agg = BuildAggregate(src, shop, cfg, at, warnings);
//   // agg->Member is the Order machine, agg->ChildFloat when total is a float
//   Status s = LinkAggregateCondition(cond, raw_cond, shop, cfg, at, warnings);
//   // cond.Operand holds the AggregateFold; an int threshold against a float sum became float
//
// They need resolved reference slots and collections, so they run after the reference
// linking, while conditions and actions are linked. Each stops at its first problem and
// returns it as one violation at `at` (the condition's or the action's path); the caller adds
// its context. Warnings (a text threshold in a predicate) go to `warnings`. Dimension texts of
// predicates are interned in the config's registry.
#pragma once

#include <span>
#include <string>

#include "base/errors/status.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/aggregate.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/where.h"

namespace ot::authoring {
struct RawAction;
struct RawCondition;
struct RawPredicate;
}  // namespace ot::authoring
namespace ot::model {
struct Action;
struct Condition;
struct Config;
struct StateMachine;
}  // namespace ot::model

namespace ot::load {

// What an aggregate is built from: a condition's `aggregate` or an action's `operator` as Op,
// and the `over`, `collection`, `child_field` and `where` keys of either.
struct AggregateSource {
  std::string Op{};
  std::span<const std::string> Over{};
  std::string Collection{};
  std::string ChildField{};
  std::span<const authoring::RawPredicate> Where{};
};

// Sets the operand of `cond`, the compiled aggregate condition (operator and threshold set, no
// operand), to the fold of its aggregate, widening an int threshold against a float result.
// On failure the condition keeps no operand.
Status LinkAggregateCondition(model::Condition& cond, const authoring::RawCondition& raw,
                              const model::StateMachine& owner, model::Config& cfg, const provenance::ConfigPath& at,
                              issue::Warnings& warnings);

// Sets Value (the fold) and Into (the target field's value type) of `action`, a compiled
// aggregate action whose Field is its target (negative for none). On failure both stay unset.
Status LinkAggregateAction(model::Action& action, const authoring::RawAction& raw, const model::StateMachine& owner,
                           model::Config& cfg, const provenance::ConfigPath& at, issue::Warnings& warnings);

// The aggregate of `src` over the members of `owner`'s slots or collection, every name checked.
Result<model::Aggregate> BuildAggregate(const AggregateSource& src, const model::StateMachine& owner,
                                        model::Config& cfg, const provenance::ConfigPath& at,
                                        issue::Warnings& warnings);

// One predicate compiled against the member machine: its state, an own field, its age or an
// expression over its own fields.
Result<model::WherePredicate> BuildWherePredicate(const authoring::RawPredicate& p, const model::StateMachine& member,
                                                  model::Config& cfg, const provenance::ConfigPath& at,
                                                  issue::Warnings& warnings);

}  // namespace ot::load
