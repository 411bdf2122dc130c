// Machine names as they arrive from the outside (a path segment, a query parameter): written
// as the machine is named, in snake or kebab case, in another case, or as the slug the
// generated API uses.
//
//   ResolveMachineName(cfg, "order_line");   // {"Order Line", true}
//   SlugifyMachineType("GPU Node");           // "gpu-node"
//
// Pure functions of the config; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/engine/model/config.h"

namespace ot::experiment {

// The machine a type parameter names: the parameter as written, then titleCase of it with "_"
// read as a blank, with "-" read as a blank, and as written; the first exact machine name
// wins. Otherwise the first machine in config order whose slug is the parameter. Else
// {"", false}.
std::pair<std::string, bool> ResolveMachineName(const model::Config& cfg, std::string_view param);

// The name lower-cased, each blank replaced by "-".
std::string SlugifyMachineType(std::string_view name);

// Each blank-separated word with its first character upper-cased (ASCII letters only: a word
// that begins with another byte keeps it) and the rest lower-cased by lowerText; words joined
// by one blank, empty words dropped.
std::string titleCase(std::string_view text);

}  // namespace ot::experiment
