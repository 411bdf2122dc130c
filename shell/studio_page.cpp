/*
 * Turns a request path into a decompressed embedded file and builds the security policy for a
 * page. PageAsset decodes the path, tries candidate names in order and unpacks the first one in
 * the asset index. ContentSecurityPolicy looks up script hashes by the key found there, not by the
 * requested path.
 */
#include "shell/studio_page.h"

#include <brotli/decode.h>

#include <map>

#include "base/text/utf8.h"
#include "shell/studio_assets.h"

namespace ot::shell {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request's path as a file name: "%XX" escapes decoded (a "%" without two hex digits stays
// as it is), bytes that are not UTF-8 replaced.
std::string Decoded(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path, so a trailing "%4" is copied literally. Decoded output
    // is not scanned again: "%2541" gives "%41", not "A".
    if (path[i] == '%' && i + 2 < path.size() && HexDigit(path[i + 1]) >= 0 && HexDigit(path[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(path[i + 1]) * 16 + HexDigit(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return text::ToValidUTF8(out);
}

}  // namespace

std::optional<PageFile> PageAsset(std::string_view requested) {
  const auto& assets = EmbeddedAssets();
  const std::string path = Decoded(requested);
  std::string base(path.empty() ? "/" : path);
  // The line above made an empty path "/", so back() has a character to read. "/" becomes "",
  // whose third candidate is "/index.html".
  if (base.back() == '/') base.pop_back();
  for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    auto it = assets.find(candidate);
    if (it == assets.end()) continue;
    PageFile file{.key = candidate, .bytes = std::string(it->second.size, '\0'), .html = candidate.ends_with(".html")};
    size_t size = file.bytes.size();
    // size goes in as the buffer's capacity and comes back as the bytes written, so a short result
    // fails too. Failure ends the search without trying later candidates.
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
