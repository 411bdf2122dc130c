// Fuzz target for manage/laboratory/labmanifest: the input is the text of a lab.yaml found in a
// lab folder. Save patches it in a scratch folder; when it succeeds, Load must return exactly
// what was saved, and a second Save must succeed and read back the same. A crash, sanitizer
// report or broken invariant below is a bug.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "manage/laboratory/labmanifest/labmanifest.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/labmanifest-fuzz-XXXXXX";
    std::string root = mkdtemp(pattern) ? pattern : "/tmp";
    std::string lab = root + "/acme";
    std::error_code ignored;
    std::filesystem::create_directories(lab, ignored);
    return lab;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lm = ot::labmanifest;
  const std::string& folder = Folder();
  std::ofstream(folder + "/lab.yaml", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const lm::LabManifest manifest{"acme", "Acme \"R&D\"\n# not a comment", {{"Core: 1", "- core"}}};
  if (!lm::Save(folder, manifest).ok()) return 0;
  auto loaded = lm::Load(folder);
  if (!loaded.ok() || *loaded != manifest) __builtin_trap();
  const lm::LabManifest renamed{"acme", "", {}};
  if (!lm::Save(folder, renamed).ok()) __builtin_trap();
  loaded = lm::Load(folder);
  if (!loaded.ok() || *loaded != renamed) __builtin_trap();
  return 0;
}
