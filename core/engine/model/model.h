// Package model: the compiled scenario (machines, states, events, conditions, actions, message
// groups, policy tables, seeding), its typed values, payload schemas, distributions and dwells,
// entity ids, fingerprints and slot walks.
//
//   using namespace ot::model;
//   ProbabilityDistribution row = {0.2, 0.2};
//   Normalize(row, "Idle");                                   // {0.8, 0.2}
//   AgeMatrix m{.Rows = {row}};
//   const ProbabilityDistribution* now = m.RowForAge(30).Row;
//
//   ot::random::Pcg rng(seed, stream);
//   DwellSpec wait{.Kind = DwellKind::kUniform, .Min = 2, .Max = 5};
//   int64_t wake = WakeAfter(turn, wait.Sample(rng));
//
//   PlainValue shown = DecodePayloadValue(cfg, message.Payload[0]);
//   std::string text = ToString(shown);
//
//   const StateMachine* shop = cfg.GetStateMachine("Coffee Shop");
//   const State* open = shop->GetState("Open");
//   std::string id = FormatID(shop->Name, 7);                // "CoffeeShop-00000007"
//   Programs(open->Events[0].Actions[0], [](const ExprProgram& p) { return true; });
//
// Records are plain values, written while a scenario compiles and read-only afterwards.
#pragma once

#include "core/engine/model/action.h"
#include "core/engine/model/action_type.h"
#include "core/engine/model/age_matrix.h"
#include "core/engine/model/aggregate.h"
#include "core/engine/model/asset.h"
#include "core/engine/model/catalog.h"
#include "core/engine/model/catalog_json.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dimension.h"
#include "core/engine/model/distribution.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/model/environment_rule.h"
#include "core/engine/model/export.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/families.h"
#include "core/engine/model/field.h"
#include "core/engine/model/fingerprints.h"
#include "core/engine/model/index.h"
#include "core/engine/model/key_order.h"
#include "core/engine/model/logs.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/message.h"
#include "core/engine/model/metadata.h"
#include "core/engine/model/operand.h"
#include "core/engine/model/operator.h"
#include "core/engine/model/outcome.h"
#include "core/engine/model/parameter.h"
#include "core/engine/model/path.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/policy.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/regime.h"
#include "core/engine/model/seeding.h"
#include "core/engine/model/selector.h"
#include "core/engine/model/spawn.h"
#include "core/engine/model/state.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/model/timing.h"
#include "core/engine/model/value.h"
#include "core/engine/model/value_dist.h"
#include "core/engine/model/view.h"
#include "core/engine/model/vocabulary.h"
#include "core/engine/model/walk.h"
#include "core/engine/model/where.h"
