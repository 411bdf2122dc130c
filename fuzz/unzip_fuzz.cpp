// Fuzz target for fsutil's archive extraction: writes the input as an archive and extracts it
// under tight bounds into a scratch folder. Errors returned as values are expected; a crash, a
// leak, a sanitizer report, or any file appearing outside the destination is a bug.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/filesystem/fsutil/fsutil.h"

namespace {

namespace fs = std::filesystem;

// The process's scratch folder, removed when the process exits normally.
struct ScratchFolder {
  fs::path dir = fs::temp_directory_path() / ("ot-unzip-fuzz-" + std::to_string(::getpid()));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& scratch = Scratch();
  const fs::path archive = scratch / "in.zip";
  const fs::path box = scratch / "box";
  const fs::path destination = box / "out";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)ot::fsutil::UnzipToDir(archive.string(), destination.string(),
                               ot::fsutil::UnzipLimits{.max_bytes = 1 << 20, .max_entries = 256});
  // Nothing but the destination may appear beside it, and no link inside it.
  for (const auto& entry : fs::directory_iterator(box)) {
    if (entry.path() != destination) std::abort();
  }
  if (fs::exists(destination)) {
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
      if (entry.is_symlink()) std::abort();
    }
  }
  fs::remove_all(destination);
  return 0;
}
