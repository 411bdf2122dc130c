/*
 * Writes the message and flushes it first, since abort needn't flush streams.
 */
#include "agentics/tooling/fault.h"

#include <cstdio>
#include <cstdlib>

namespace ot::tooling {

void DefinitionFault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ot::tooling
