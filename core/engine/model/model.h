// Package model: the typed values, payload schemas, distributions and dwells of the compiled
// scenario.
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
// Records are plain values, written while a scenario compiles and read-only afterwards.
#pragma once

#include "core/engine/model/age_matrix.h"
#include "core/engine/model/aggregate.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dimension.h"
#include "core/engine/model/distribution.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/export.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/field.h"
#include "core/engine/model/index.h"
#include "core/engine/model/message.h"
#include "core/engine/model/outcome.h"
#include "core/engine/model/path.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/model/value.h"
#include "core/engine/model/value_dist.h"
#include "core/engine/model/view.h"
