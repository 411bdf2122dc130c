// The files carried inside the program (generated from examples/ by ot_embed_files).
#pragma once

#include <optional>
#include <string_view>

namespace ot::docgen {

// A carried file's bytes by its path ("examples/certificate.html"), or nullopt.
std::optional<std::string_view> BuiltinFile(std::string_view path);

}  // namespace ot::docgen
