// The page the shell embeds (ui/), found by path the way a web server finds a file: the path, the
// path with ".html", the folder's "index.html", and "index.html" for anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ot::shell {

std::optional<std::string> PageAsset(std::string_view path);

// The page's content security policy, its inline script and style allowed by `nonce` alone.
std::string ContentSecurityPolicy(std::string_view nonce);

}  // namespace ot::shell
