// Fuzz target for the compile entry: the bytes go through LoadConfig as an in-memory scenario,
// and every issue it returns is printed to text and JSON. Issues are expected; a crash, leak,
// hang or sanitizer report is a bug.
//
// The files a scenario names are read from the folder in OT_FUZZ_SCENARIO_DIR (default "."):
// scripts/fuzz --smoke points it at a folder of hostile files it makes at run time (links out,
// FIFOs, devices, sparse 1 GiB files, million-column headers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/engine/compile/load/load_config.h"

namespace {

const std::string& ScenarioFolder() {
  static const std::string folder = [] {
    const char* set = std::getenv("OT_FUZZ_SCENARIO_DIR");
    return std::string(set != nullptr && *set != '\0' ? set : ".");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ot::load::LoadResult result = ot::load::LoadConfig(ot::load::BytesSource{
      .Buf = ot::load::NewSourceBuffer(std::move(text), ScenarioFolder()), .SeedFiles = {}, .Parameters = {}});
  for (const auto& issue : result.Issues) {
    (void)issue.String();
    (void)ot::issue::ToJSON(issue).dump();
  }
  return 0;
}
