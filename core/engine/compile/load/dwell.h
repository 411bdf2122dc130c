// A dwell block checked against its distribution and turned into its static form.
//
//   dwell: {dist: uniform, min: 2, max: 5}   ->  StaticDwell{kUniform, .Min = 2, .Max = 5}
//   dwell: forever                           ->  StaticDwell{kForever}
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/authoring/dwell.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::load {

// The static dwell of `dwell`, or its first problem at `at` behind `context` (the owner, such as
// "machine \"Cow\", state \"Idle\""): W2303 for an unknown dist, W2300 for a parameter the dist
// does not take, W2301 for a missing one, W2302 for one out of range. The `_expr` keys are not
// read here, but the plain parameter each needs as its fallback is required all the same.
Result<model::StaticDwell> ConvertDwell(const provenance::ConfigPath& at, const authoring::RawDwell& dwell,
                                        std::string_view context);

}  // namespace ot::load
