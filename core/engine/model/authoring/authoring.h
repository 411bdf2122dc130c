// The authored scenario document: the records a scenario's YAML (or JSON) text decodes into
// before the compile passes turn it into a compiled scenario.
//
//   ot::yaml::Document doc;   // owns the YAML nodes the record keeps; outlive every use of them
//   ot::authoring::RawConfig raw;
//   if (ot::Status r = ot::authoring::DecodeConfig(text, doc, raw); !r) {
//     // r.error().message() may read:
//     //   yaml: unmarshal errors:
//     //     line 2: field bogus not found in type authoring.RawConfig
//     //     line 7: cannot unmarshal !!str `abc` into int
//     return r;
//   }
//   raw.name;                          // "Harbour"
//   raw.run_seed->value;               // when `run_seed` was given
//   raw.parameters.Order;              // parameter names in authored order
//   raw.state_machines.at("Boat").states;   // machines, states, events, actions as written
//
// Headers: raw_config.h (the root), blocks.h (metadata, timing, scheduling, export, asset
// albums), parameters.h and run_seed.h, machine.h (machines, with state.h, field.h, dwell.h,
// reference.h, probabilities.h, condition.h, where.h, action.h), taxonomy.h, catalog.h,
// policy_table.h, environment.h (with its layer, rule and topology records), decode_config.h
// (the strict decode), known_keys.h (the accepted keys of the blocks with readers of their own).
#pragma once

#include "core/engine/model/authoring/action.h"
#include "core/engine/model/authoring/action_new_entity.h"
#include "core/engine/model/authoring/blocks.h"
#include "core/engine/model/authoring/catalog.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/authoring/decode_config.h"
#include "core/engine/model/authoring/dwell.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/authoring/environment_fields.h"
#include "core/engine/model/authoring/environment_layer.h"
#include "core/engine/model/authoring/environment_rule.h"
#include "core/engine/model/authoring/environment_topology.h"
#include "core/engine/model/authoring/field.h"
#include "core/engine/model/authoring/known_keys.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/authoring/machine_messages.h"
#include "core/engine/model/authoring/parameters.h"
#include "core/engine/model/authoring/policy_table.h"
#include "core/engine/model/authoring/probabilities.h"
#include "core/engine/model/authoring/raw_config.h"
#include "core/engine/model/authoring/reference.h"
#include "core/engine/model/authoring/run_seed.h"
#include "core/engine/model/authoring/state.h"
#include "core/engine/model/authoring/taxonomy.h"
#include "core/engine/model/authoring/where.h"
