// The authored scenario document: the records a scenario's YAML (or JSON) text decodes into
// before the compile passes turn it into a compiled scenario.
//
//   ot::yaml::Document doc;   // owns the YAML nodes the record keeps; outlive every use of them
//   ot::authoring::RawConfig raw;
//   if (ot::Result<void> r = ot::authoring::DecodeConfig(text, doc, raw); !r) {
//     // r.error().message() may read:
//     //   yaml: unmarshal errors:
//     //     line 2: field bogus not found in type authoring.RawConfig
//     //     line 7: cannot unmarshal !!str `abc` into int
//     return r;
//   }
//   raw.name;                          // "Harbour"
//   raw.run_seed->value;               // when `run_seed` was given
//   raw.parameters.Order;              // parameter names in authored order
//   raw.state_machines->kind;          // the block's YAML node, read by a later pass
//
// Headers: raw_config.h (the root), blocks.h (metadata, timing, scheduling, export, asset
// albums), parameters.h and run_seed.h (the blocks with readers of their own), decode_config.h
// (the strict decode), known_keys.h (the accepted keys of the blocks with readers of their own).
#pragma once

#include "core/engine/model/authoring/blocks.h"
#include "core/engine/model/authoring/decode_config.h"
#include "core/engine/model/authoring/known_keys.h"
#include "core/engine/model/authoring/parameters.h"
#include "core/engine/model/authoring/raw_config.h"
#include "core/engine/model/authoring/run_seed.h"
