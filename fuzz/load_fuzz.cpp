// Fuzz target for the compile entry: the bytes go through LoadConfig as an in-memory scenario,
// and every issue it returns is printed to text and JSON. Issues are expected; a crash, leak,
// hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/engine/compile/load/load_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ot::load::LoadResult result =
      ot::load::LoadConfig(ot::load::BytesSource{.Buf = ot::load::NewSourceBuffer(std::move(text), "."), .SeedFiles = {}, .Parameters = {}});
  for (const auto& issue : result.Issues) {
    (void)issue.String();
    (void)ot::issue::ToJSON(issue).dump();
  }
  return 0;
}
