// The media types of files a scenario serves, from one built-in table by extension (the
// text from the name's last "." on, compared without regard to ASCII case). Text types carry
// "; charset=utf-8". Unknown or missing extensions are "application/octet-stream".
#pragma once

#include <string_view>

namespace ot::scenario {

struct MediaType {
  std::string_view Extension;  // with its dot, lower case
  std::string_view Type;
};

inline constexpr MediaType kMediaTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
};

inline constexpr std::string_view kOctetStream = "application/octet-stream";

std::string_view MediaTypeOf(std::string_view name);

}  // namespace ot::scenario
