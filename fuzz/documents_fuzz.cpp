// Fuzz target for features/artifacts and features/assetgen: the input is an experiment's
// document index as an imported bundle may carry it, and an album definition from a scenario
// file. Decoding never crashes; a decoded index writes back to bytes that decode to the same
// records; an album file path never leaves the album's folder under assets/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "features/artifacts/artifacts.h"
#include "features/assetgen/assetgen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  ot::Result<std::vector<ot::artifacts::DocumentRecord>> records = ot::artifacts::DecodeDocumentIndex(input);
  if (records.ok()) {
    ot::Result<std::string> again = ot::artifacts::MarshalDocumentIndex(*records);
    if (again.ok()) {
      ot::Result<std::vector<ot::artifacts::DocumentRecord>> back = ot::artifacts::DecodeDocumentIndex(*again);
      if (!back.ok() || back->size() != records->size()) __builtin_trap();
      ot::Result<std::string> third = ot::artifacts::MarshalDocumentIndex(*back);
      if (!third.ok() || *third != *again) __builtin_trap();
    }
  }

  // The album's name, prefix and format from the input's three NUL-separated parts.
  size_t a = input.find('\0');
  size_t b = a == std::string_view::npos ? a : input.find('\0', a + 1);
  ot::model::AssetSpec album{.Name = std::string(input.substr(0, a)), .Count = 12};
  if (a != std::string_view::npos)
    album.Prefix = std::string(input.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
  if (b != std::string_view::npos) album.Format = std::string(input.substr(b + 1));
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{12}, int64_t{13}}) {
    ot::Result<std::string> rel = ot::assetgen::AssetRelPath(album, n);
    if (!rel.ok()) continue;
    const std::string folder = "assets/" + album.Name + "/";
    const std::string file = rel->substr(folder.size());
    if (!rel->starts_with(folder) || file.empty() || file.find('/') != std::string::npos || file == "." ||
        file == ".." || album.Name == "." || album.Name == ".." || album.Name.find('/') != std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
