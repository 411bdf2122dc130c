// Static dwells: an authored dwell block checked against its distribution.
//
//   Result<model::StaticDwell> d = ConvertDwell(state_path, raw.dwell, "machine \"Cow\", state \"Grazing\"");
//   // {dist: uniform, min: 2, max: 5} -> {.Kind = kUniform, .Min = 2, .Max = 5}
//
// The `_expr` keys are not read: a dwell with expressions is made computed later, and each
// expression falls back on its plain parameter, so the plain parameters are checked here in
// every case. Pure.
#pragma once

#include <string_view>

#include "base/errors/status.h"
#include "core/engine/compile/load/lazy_text.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::authoring {
struct RawDwell;
}  // namespace ot::authoring

namespace ot::load {

// The dwell, or the first problem of the block at `at` behind `context` (the owner): W2303 for
// an unknown `dist`, W2300 for a parameter the distribution does not take, W2301 for a
// missing one, W2302 for a value out of range. Parameters a distribution does not use stay 0;
// a normal dwell's Min defaults to 1 and a normal or exponential dwell's Max to 0 (no cap).
Result<model::StaticDwell> ConvertDwell(issue::LazyPath at, const authoring::RawDwell& raw, LazyText context);

}  // namespace ot::load
