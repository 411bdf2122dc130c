// The built-in functions (and and or are evaluated lazily by the executor).
#pragma once

#include <span>

#include "base/errors/status.h"
#include "base/template/node.h"
#include "base/template/value.h"

namespace ot::tmpl {

// Calls `func` with its evaluated arguments; errors are plain messages the executor positions.
Result<Value> CallFunc(Func func, std::span<const Value> args);

}  // namespace ot::tmpl
