// Turning authored values (YAML nodes) and JSON values into the model's values.
//
//   model::JSONValue json = RawToJSON(entry.at("price"));   // 4.5 as a float, "A-1" as a text
//   model::PlainValue plain = JSONToPlain(json);            // what a catalog slot or lookup holds
//
// A catalog's inline entries are fingerprinted as JSON, and every catalog attribute and taxonomy
// lookup ends up as a PlainValue, so both passes go through these two steps. Pure functions.
#pragma once

#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/catalog_json.h"
#include "core/engine/model/plain_value.h"

namespace ot::load {

// The JSON form of an authored value, read by its resolved YAML tag: null (absent, or a !!null
// scalar), a truth value, an integer (an integer beyond int64 becomes a float), a float, a text
// (any other scalar, its text as decoded), a list or a table keyed by the keys' texts. Aliases
// are followed.
model::JSONValue RawToJSON(const authoring::RawValue& value);

// The plain value of a JSON value, of the same kind: null is absent, a truth value stays one,
// and a list or table becomes a PlainComposite holding its compact JSON text (empty when it
// holds a float that is not finite, which JSON cannot write).
model::PlainValue JSONToPlain(const model::JSONValue& value);

}  // namespace ot::load
