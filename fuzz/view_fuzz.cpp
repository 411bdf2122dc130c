// Fuzz target for the scenario view: the bytes go through LoadConfig as an in-memory scenario,
// and whatever config comes back, partial or not, is built into the view in both forms, written
// as JSON and parsed back. A crash, leak, hang, sanitizer report or JSON that does not parse is a
// bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/engine/compile/load/load_config.h"
#include "core/engine/compile/projection/projection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ot::load::LoadResult result = ot::load::LoadConfig(
      ot::load::BytesSource{.Buf = ot::load::NewSourceBuffer(std::move(text), "."), .SeedFiles = {}, .Parameters = {}});
  if (result.Config == nullptr) return 0;
  for (const ot::projection::ModelForm form : {ot::projection::ModelFormAuthored, ot::projection::ModelFormLowered}) {
    auto view = ot::projection::BuildScenarioModel(result.Config.get(), form, result.SourceMap.get());
    if (!view) std::abort();  // only an absent config fails
    const std::string json = ot::projection::ToJSON(*view);
    if (!nlohmann::json::accept(json)) std::abort();
  }
  return 0;
}
