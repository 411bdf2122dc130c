// Base64 with the standard alphabet and padding, for binary values kept inside JSON texts.
//
//   std::string text = Base64Encode("pcg:...");           // "cGNnOi4uLg=="
//   std::optional<std::string> bytes = Base64Decode(text);  // nullopt for anything malformed
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ot::text {

std::string Base64Encode(std::string_view bytes);

// The decoded bytes; nullopt for a length that is not a multiple of 4, a character outside the
// alphabet, padding anywhere but at the end, or padding bits that are not zero.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace ot::text
