// Authored values as the machine compiler reads them: their kind, and their plain form and type
// name for messages.
//
//   model::JSONValue v = RawToJSON(action.value);
//   IsMapping(v);                         // a {distribution: ...} mapping, say
//   printfmt::Sprintf("%v (%T)", ValueArg(v), ValueArg(v));   // "[1 2] ([]interface {})"
#pragma once

#include "base/printfmt/printfmt.h"
#include "core/engine/model/catalog_json.h"

namespace ot::load {

inline bool IsMapping(const model::JSONValue& v) { return std::holds_alternative<model::JSONValue::Object>(v.V); }
inline bool IsNull(const model::JSONValue& v) { return std::holds_alternative<std::monostate>(v.V); }
// An integer or a float.
inline bool IsNumber(const model::JSONValue& v) {
  return std::holds_alternative<int64_t>(v.V) || std::holds_alternative<double>(v.V);
}

// The value as a formatting argument: %v prints its plain form (a list as "[a b]", a mapping as
// "map[k:v]" with sorted keys, a text cut to the printed-value cap) and %T a type name: "int",
// "float64", "string", "bool", "[]interface {}", "map[string]interface {}" or "<nil>".
printfmt::Arg ValueArg(const model::JSONValue& value);

}  // namespace ot::load
