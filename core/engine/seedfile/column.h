// What a seed file's header cell names on its machine.
//
//   Column c = ClassifyColumn(shop, "owner");   // {kReference, .Slot = 0} when "owner" is a slot
//   ClassifyColumn(shop, "owner_id").Kind;      // kIgnored
//
// Header texts are compared exactly: case-sensitive, no trimming. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/model/index.h"
#include "core/engine/model/machine.h"

namespace ot::seedfile {

enum class ColumnKind : uint8_t {
  kUnknown = 0,    // names nothing of the machine: warned (L1205) and ignored
  kIgnored = 1,    // bookkeeping of exports: "StateMachine", "instance_id", "<slot>_id", timestamps
  kState = 2,      // "state" or "current_state"
  kID = 3,         // "ID"
  kReference = 4,  // a reference slot's name
  kField = 5,      // a field's name, timestamp fields excepted
};

struct Column {
  ColumnKind Kind = ColumnKind::kUnknown;
  int64_t Slot = -1;           // the reference slot, for kReference
  model::FieldIdx Field = -1;  // the field, for kField
};

// The kind of the header cell, tried in this order: state, id, "StateMachine" and
// "instance_id", a reference slot, "<slot>_id", a field; anything else is kUnknown.
Column ClassifyColumn(const model::StateMachine& machine, std::string_view header);

}  // namespace ot::seedfile
