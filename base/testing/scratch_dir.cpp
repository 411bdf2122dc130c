/*
 * Makes a uniquely named folder, writes files into it for a test and deletes it all at the end.
 */
#include "base/testing/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace ot::testing {

ScratchDir::ScratchDir(std::string_view prefix) {
  // mkdtemp replaces the six X in place, so they must end the string and the string must be
  // writable; afterwards it holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("making scratch folder " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;  // a test that already failed should not fail again for its cleanup
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDir::Write(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path file = path_ / name;
  // Existing folders are no error, so several files may share one.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed here because the stream's destructor would swallow a failed write.
  if (!out.flush()) throw std::runtime_error("writing scratch file " + file.string());
  return file;
}

}  // namespace ot::testing
