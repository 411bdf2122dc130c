#include "shell/studio_page.h"

#include <brotli/decode.h>

#include <map>

#include "shell/studio_assets.h"

namespace ot::shell {

std::optional<PageFile> PageAsset(std::string_view path) {
  const auto& assets = EmbeddedAssets();
  std::string base(path.empty() ? "/" : path);
  if (base.back() == '/') base.pop_back();
  for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    auto it = assets.find(candidate);
    if (it == assets.end()) continue;
    PageFile file{.key = candidate, .bytes = std::string(it->second.size, '\0'), .html = candidate.ends_with(".html")};
    size_t size = file.bytes.size();
    if (BrotliDecoderDecompress(it->second.brotli.size(), reinterpret_cast<const uint8_t*>(it->second.brotli.data()),
                                &size,
                                reinterpret_cast<uint8_t*>(file.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != it->second.size)
      return std::nullopt;
    return file;
  }
  return std::nullopt;
}

std::string ContentSecurityPolicy(std::string_view key, std::string_view nonce) {
  const std::string n = "'nonce-" + std::string(nonce) + "'";
  std::string scripts = "'self' 'wasm-unsafe-eval'";
  const auto& hashes = PageScriptHashes();
  if (auto it = hashes.find(key); it != hashes.end())
    for (const std::string& hash : it->second) scripts += " " + hash;
  return "default-src 'self'; script-src " + scripts + " " + n + "; style-src 'self' " + n +
         "; style-src-attr 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace ot::shell
