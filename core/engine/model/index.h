// Index types of the compiled scenario.
//
// Each is a signed integer addressing one list of the scenario; -1 means none wherever an
// index may be unset.
#pragma once

#include <cstdint>

namespace ot::model {

using MachineIdx = int64_t;           // StateMachines of the config
using StateIdx = int64_t;             // States of a machine
using FieldIdx = int64_t;             // Fields of a machine
using MessageIdx = int64_t;           // MessageNames and MessageSchemas of the config
using EventIdx = int64_t;             // Events of a state
using HandlerIdx = int64_t;           // Handlers of an accepted-message group
using ActionIdx = int64_t;            // actions of an event or handler
using ConditionIdx = int64_t;         // conditions of an event or handler
using MessagesAcceptedIdx = int64_t;  // accepted-message groups of a state or machine
using ReferenceIdx = int64_t;         // ReferenceSlots of a machine
using CollectionIdx = int64_t;        // CollectionSlots of a machine
using PolicyTableIdx = int64_t;       // PolicyTables of the config
using TaxonomyIdx = int64_t;          // TaxonomyNames of the config
using ValueIdx = int64_t;             // Values of a taxonomy
using SlotIdx = int64_t;              // one column list (int, float or dimension) of a machine
using DimensionIdx = int32_t;         // texts of a DimensionRegistry; 0 is the empty text
using EntityID = int64_t;             // an entity's sequence number within its machine, from 1
using MessageID = int64_t;            // a message in flight

// Rows of the analysis tables.
using ElementID = int32_t;
using GateID = int32_t;
using SiteID = int32_t;
using RunID = int32_t;
using StateFactsID = int32_t;

}  // namespace ot::model
