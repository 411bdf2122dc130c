// Index types of the compiled scenario.
//
// Each is a signed integer addressing one list of the scenario; -1 means none wherever an
// index may be unset.
#pragma once

#include <cstdint>

namespace ot::model {

using MachineIdx = int64_t;    // StateMachines of the config
using FieldIdx = int64_t;      // Fields of a machine
using MessageIdx = int64_t;    // MessageNames and MessageSchemas of the config
using TaxonomyIdx = int64_t;   // TaxonomyNames of the config
using ValueIdx = int64_t;      // Values of a taxonomy
using DimensionIdx = int32_t;  // texts of a DimensionRegistry; 0 is the empty text
using MessageID = int64_t;     // a message in flight

}  // namespace ot::model
