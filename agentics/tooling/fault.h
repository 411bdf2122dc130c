// Faults of the built-in tool table: programming errors met while the catalog is built at
// start-up, which stop the program with a message on standard error.
#pragma once

#include <string>

namespace ot::tooling {

[[noreturn]] void DefinitionFault(const std::string& message);

}  // namespace ot::tooling
