#include "shell/studio_page.h"

#include <map>

#include "shell/studio_assets.h"

namespace ot::shell {

std::optional<std::string> PageAsset(std::string_view path) {
  const std::map<std::string, std::string_view, std::less<>>& assets = EmbeddedAssets();
  std::string base(path.empty() ? "/" : path);
  if (base.back() == '/') base.pop_back();
  for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if (auto it = assets.find(candidate); it != assets.end()) return std::string(it->second);
  }
  return std::nullopt;
}

std::string ContentSecurityPolicy(std::string_view nonce) {
  const std::string n = "'nonce-" + std::string(nonce) + "'";
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' " + n + "; style-src 'self' " + n +
         "; style-src-attr 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace ot::shell
