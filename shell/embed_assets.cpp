// Build step: writes the C++ source of the page's asset index. Every file under the ui folder is
// compressed with Brotli and keyed by "/relative/path"; beside the index stand the content
// security policy's hashes of each page's inline scripts, so the page's own code runs while a
// script added as text does not.
// Usage: ot_shell_embed_assets UI_DIR OUTPUT
#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/fingerprint/fingerprint.h"
#include "base/text/base64.h"

namespace fs = std::filesystem;

namespace {

std::string Escaped(const std::string& bytes) {
  std::string out;
  char hex[5];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  }
  return out;
}

// The hash sources of the inline scripts (no src attribute) of an HTML page.
std::vector<std::string> InlineScriptHashes(const std::string& html) {
  std::vector<std::string> hashes;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    size_t open_end = html.find('>', at);
    size_t close = html.find("</script>", open_end);
    if (open_end == std::string::npos || close == std::string::npos) break;
    if (html.substr(at, open_end - at).find(" src=") != std::string::npos) continue;
    std::string body = html.substr(open_end + 1, close - open_end - 1);
    auto digest = ot::fingerprint::Sha256(body);
    hashes.push_back(
        "'sha256-" +
        ot::text::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'");
  }
  return hashes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ot_shell_embed_assets UI_DIR OUTPUT\n";
    return 2;
  }
  const fs::path ui = argv[1];
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(ui))
    if (entry.is_regular_file()) files["/" + fs::relative(entry.path(), ui).generic_string()] = entry.path();

  std::ostringstream index, hashes;
  for (const auto& [key, path] : files) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    size_t size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(compressed.data()))) {
      std::cerr << "compressing " << path << " failed\n";
      return 1;
    }
    compressed.resize(size);
    index << "      {\"" << key << "\", {std::string_view(\"" << Escaped(compressed) << "\", " << size << "), "
          << bytes.size() << "}},\n";
    if (path.extension() == ".html") {
      hashes << "      {\"" << key << "\", {";
      for (const std::string& hash : InlineScriptHashes(bytes)) hashes << "\"" << hash << "\", ";
      hashes << "}},\n";
    }
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "// Generated from shell/ui by ot_shell_embed_assets.\n#include \"shell/studio_assets.h\"\n\n"
      << "namespace ot::shell {\n\n"
      << "const std::map<std::string, EmbeddedAsset, std::less<>>& EmbeddedAssets() {\n"
      << "  static const std::map<std::string, EmbeddedAsset, std::less<>> assets{\n"
      << index.str() << "  };\n  return assets;\n}\n\n"
      << "const std::map<std::string, std::vector<std::string>, std::less<>>& PageScriptHashes() {\n"
      << "  static const std::map<std::string, std::vector<std::string>, std::less<>> hashes{\n"
      << hashes.str() << "  };\n  return hashes;\n}\n\n}  // namespace ot::shell\n";
  return out ? 0 : 1;
}
