// An authored plain value as a formatting argument: %v prints it as the scenario decoded it
// ("3", "2.5", "warm", "true", "[1 2]", "map[a:1]", "<nil>") and %T gives its decoded type
// ("int", "float64", "string", "bool", "[]interface {}", "map[string]interface {}", "<nil>").
#pragma once

#include "base/printfmt/printfmt.h"
#include "core/engine/model/plain_value.h"

namespace ot::validate {

printfmt::Arg PlainValueArg(const model::PlainValue& value);

}  // namespace ot::validate
