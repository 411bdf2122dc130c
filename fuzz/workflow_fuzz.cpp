// Fuzz target for the raw JSON a workflow step carries into the database (asks, results,
// transcript content from model output). Errors returned as values are expected; a crash, a
// sanitizer report, or text accepted as storable that does not marshal, or whose compact form
// is not a fixed point and storable again, is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/models/workflow.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!ot::models::CheckStorableJSON(text).ok()) return 0;
  ot::Result<std::string> compact = ot::models::RawJSON(text).MarshalJSON();
  Check(compact.ok());
  Check(ot::models::CheckStorableJSON(*compact).ok());
  ot::Result<std::string> again = ot::models::RawJSON(*compact).MarshalJSON();
  Check(again.ok() && *again == *compact);
  return 0;
}
