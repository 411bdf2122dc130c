// The files of ui/, embedded at build time (the generated studio_assets.cpp): each keyed by
// "/name", its bytes compressed with Brotli, and the hash sources of each page's inline scripts.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ot::shell {

struct EmbeddedAsset {
  std::string_view brotli;  // the compressed bytes
  size_t size;              // the size once decompressed
};

const std::map<std::string, EmbeddedAsset, std::less<>>& EmbeddedAssets();
const std::map<std::string, std::vector<std::string>, std::less<>>& PageScriptHashes();

}  // namespace ot::shell
