// Fuzz target for manage/laboratory/scenario's folder access: the input is split at 0x1f into a
// path to write, a path to read and check, and the bytes written. A scratch scenario folder holds
// a link to a folder outside it and a real file. Checks that nothing outside the scenario folder
// is ever written or created, that an accepted path splits into plain segments only, and that
// a write that succeeded reads back. A crash, sanitizer report or broken invariant is a bug.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "manage/laboratory/scenario/package_dir.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  std::string root, package, outside;
  Scratch() {
    char pattern[] = "/tmp/ot-fuzz-packagedir-XXXXXX";
    root = mkdtemp(pattern);
    package = root + "/pkg";
    outside = root + "/outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/secret") << "secret";
  }
  // The package as each run starts: a real file and a link that leads outside.
  void Reset() const {
    std::error_code ec;
    fs::remove_all(package, ec);
    fs::create_directories(package + "/seed");
    std::ofstream(package + "/seed/a.csv") << "id\n";
    fs::create_directory_symlink(outside, package + "/linked", ec);
  }
  void CheckOutsideUntouched() const {
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(outside)) {
      (void)e;
      ++entries;
    }
    std::ifstream in(outside + "/secret");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (entries != 1 || text != "secret") __builtin_trap();
    for (const auto& e : fs::directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (name != "pkg" && name != "outside") __builtin_trap();
    }
  }
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

std::vector<std::string> Fields(std::string_view input) {
  std::vector<std::string> fields;
  while (fields.size() < 2) {
    size_t cut = input.find('\x1f');
    if (cut == std::string_view::npos) break;
    fields.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  fields.emplace_back(input);
  fields.resize(3);
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ls = ot::labscenario;
  if (size > 4096) return 0;
  const Scratch& s = scratch();
  s.Reset();
  const std::vector<std::string> f = Fields(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& rel : {f[0], f[1]}) {
    if (auto segments = ls::SplitRelative(rel)) {
      for (const std::string& segment : *segments) {
        if (segment.empty() || segment == "." || segment == ".." || segment.find('/') != std::string::npos ||
            segment.find('\0') != std::string::npos) {
          __builtin_trap();
        }
      }
    }
  }
  auto dir = ls::PackageDir::Open(s.package);
  if (!dir) __builtin_trap();
  (void)dir->Check(f[1]);
  (void)dir->Read(f[1]);
  std::vector<std::string> made;
  if (dir->Write(f[0], f[2], &made).ok()) {
    auto back = dir->Read(f[0]);
    if (!back || !*back || **back != f[2]) __builtin_trap();
    if (!dir->Remove(f[0]).ok()) __builtin_trap();
    dir->RemoveEmptyFolders(made);
  }
  (void)dir->Remove(f[1]);
  s.CheckOutsideUntouched();
  return 0;
}
