// A scratch folder for one test: made empty on construction, removed with everything in it on
// destruction, so a test that stops at a failed assertion leaves nothing behind.
//
//   ot::testing::ScratchDir dir;
//   dir.Write("data/menu.csv", "sku\nA\n");
//   Compile(scenario, dir.path().string());
//
// Each instance gets a folder of its own under the system's temporary folder, so tests may run
// in parallel. Construction throws std::runtime_error when no folder can be made.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ot::testing {

class ScratchDir {
 public:
  // `prefix` starts the folder's name, to tell the folders of different tests apart.
  explicit ScratchDir(std::string_view prefix = "ot-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `bytes` to the file `name` (relative to the folder), making its parent folders;
  // returns the file's path.
  std::filesystem::path Write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace ot::testing
