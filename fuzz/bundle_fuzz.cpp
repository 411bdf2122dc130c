// Fuzz target for bundle import: the input as bundle bytes unpacked under small bounds, its
// package found, its manifest and carried experiments read; and the input as the text of each
// manifest. Errors returned as values are expected; a crash, a leak, a sanitizer report, a file
// outside the staging folder or a link inside it, or a manifest that does not read back as it
// was written is a bug.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "manage/laboratory/bundle/bundle.h"

namespace {

namespace fs = std::filesystem;

struct ScratchFolder {
  fs::path dir = fs::temp_directory_path() / ("ot-bundle-fuzz-" + std::to_string(::getpid()));
  ScratchFolder() {
    fs::remove_all(dir);
    fs::create_directories(dir / "box");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const fs::path& Scratch() {
  static const ScratchFolder scratch;
  return scratch.dir;
}

void CheckManifests(std::string_view text) {
  namespace b = ot::bundle;
  if (auto m = b::DecodeScenarioManifest(text)) {
    auto again = b::DecodeScenarioManifest(b::EncodeScenarioManifest(*m));
    if (!again || *again != *m) std::abort();
  }
  if (auto m = b::DecodeExperimentManifest(text)) {
    auto again = b::DecodeExperimentManifest(b::EncodeExperimentManifest(*m));
    if (!again || *again != *m) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckManifests(input);

  const fs::path box = Scratch() / "box";
  const fs::path stage = box / "stage";
  if (ot::bundle::UnzipBytesToDir(input, stage.string(), {.max_bytes = 1 << 20, .max_entries = 256}).ok()) {
    if (auto pkg = ot::bundle::FindScenarioPackageDir(stage.string())) {
      (void)ot::bundle::ReadScenarioManifest(*pkg);
      (void)ot::bundle::VerifyBundleExperiments(*pkg);
    }
  }
  for (const auto& entry : fs::directory_iterator(box)) {
    if (entry.path() != stage) std::abort();
  }
  if (fs::exists(stage)) {
    for (const auto& entry : fs::recursive_directory_iterator(stage)) {
      if (entry.is_symlink()) std::abort();
    }
  }
  fs::remove_all(stage);
  return 0;
}
