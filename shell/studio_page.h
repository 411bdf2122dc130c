// The page the shell embeds (ui/), found by path the way a web server finds a file: the path, the
// path with ".html", the folder's "index.html", and "index.html" for anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ot::shell {

struct PageFile {
  std::string key;    // the index entry found, "/index.html"
  std::string bytes;  // decompressed
  bool html = false;
};

std::optional<PageFile> PageAsset(std::string_view path);

// The content security policy of the page `key`: its inline scripts allowed by their hashes, its
// inline script and style also by `nonce`; no script text is evaluated.
std::string ContentSecurityPolicy(std::string_view key, std::string_view nonce);

}  // namespace ot::shell
